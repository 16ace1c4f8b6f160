// The exponential and sine-cosine of block_math.h on W doubles at once, held in
// a vector register (W = 8: one 512-bit register, 4: one 256-bit, 2: one
// 128-bit).  Each lane performs exactly the operations of exp_value and
// sincos_value, in the same order, so every lane gives the same bits as the
// scalar routine.  Multiply-adds are formed lane by lane with std::fma (one
// rounding): one vector instruction in the AVX2 and AVX-512 builds, the
// library's fused multiply-add per lane in the generic build.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "simd/vector_isa.h"
#include "simd/block_math.h"

// Inline every call of the function's body into it, so that the helpers of its
// instruction set are inlined (they cannot be inlined into a function of
// narrower target on their own).
#define NIA_FLATTEN __attribute__((flatten))

// The helpers below pass vectors by value; they are always inlined, so the
// calling convention of wide vectors never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nia {
namespace detail {

template <int W>
struct Lanes {
    typedef double V __attribute__((vector_size(8 * W)));
    typedef std::uint64_t U __attribute__((vector_size(8 * W)));
    typedef std::int64_t M __attribute__((vector_size(8 * W)));  // comparison results: -1 or 0
};

// v in every lane (exactly v: a signed zero keeps its sign).
template <class V>
NIA_ALWAYS_INLINE V splat(double v) {
    V r;
#pragma GCC unroll 8
    for (unsigned j = 0; j < sizeof(V) / sizeof(double); ++j) r[j] = v;
    return r;
}

template <class V>
NIA_ALWAYS_INLINE V load_lanes(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
NIA_ALWAYS_INLINE void store_lanes(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// a b + c with one rounding, and "some lane of a comparison result is set",
// per register width.  The vector forms carry their instruction set; they are
// inlined into the callers of that build, whose entry functions are flattened.
NIA_TARGET_AVX512 inline Lanes<8>::V fma_lanes(Lanes<8>::V a, Lanes<8>::V b, Lanes<8>::V c) {
    return (Lanes<8>::V)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
}
NIA_TARGET_AVX2 inline Lanes<4>::V fma_lanes(Lanes<4>::V a, Lanes<4>::V b, Lanes<4>::V c) {
    return (Lanes<4>::V)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
}
NIA_ALWAYS_INLINE Lanes<2>::V fma_lanes(Lanes<2>::V a, Lanes<2>::V b, Lanes<2>::V c) {
    Lanes<2>::V r;
    r[0] = std::fma(a[0], b[0], c[0]);
    r[1] = std::fma(a[1], b[1], c[1]);
    return r;
}

// *p in every lane, loaded by one broadcast (a plain splat of consecutive values
// is gathered by the compiler into a vector load and shuffles, which take the
// arithmetic units the multiply-adds need; the AVX-512 form folds into a
// multiply-add's memory operand).  The zero-masked form with every lane selected,
// as for sqrt_lanes.
NIA_TARGET_AVX512 inline Lanes<8>::V broadcast_lanes8(const double* p) {
    return (Lanes<8>::V)_mm512_maskz_broadcastsd_pd(static_cast<__mmask8>(0xff), _mm_load_sd(p));
}
NIA_TARGET_AVX2 inline Lanes<4>::V broadcast_lanes4(const double* p) {
    return (Lanes<4>::V)_mm256_broadcast_sd(p);
}
NIA_ALWAYS_INLINE Lanes<2>::V broadcast_lanes2(const double* p) {
    return (Lanes<2>::V)_mm_load1_pd(p);
}
template <int W>
NIA_ALWAYS_INLINE typename Lanes<W>::V broadcast_lanes(const double* p) {
    if constexpr (W == 8)
        return broadcast_lanes8(p);
    else if constexpr (W == 4)
        return broadcast_lanes4(p);
    else
        return broadcast_lanes2(p);
}

// The square root of every lane, correctly rounded (as std::sqrt) in every build.
// (The zero-masked form with every lane selected: GCC 12's plain _mm512_sqrt_pd
// starts from an undefined register and warns.)
NIA_TARGET_AVX512 inline Lanes<8>::V sqrt_lanes(Lanes<8>::V a) {
    return (Lanes<8>::V)_mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xff), (__m512d)a);
}
NIA_TARGET_AVX2 inline Lanes<4>::V sqrt_lanes(Lanes<4>::V a) {
    return (Lanes<4>::V)_mm256_sqrt_pd((__m256d)a);
}
NIA_ALWAYS_INLINE Lanes<2>::V sqrt_lanes(Lanes<2>::V a) {
    return (Lanes<2>::V)_mm_sqrt_pd((__m128d)a);
}

NIA_TARGET_AVX512 inline bool any_lane(Lanes<8>::M m) {
    return _mm512_movepi64_mask((__m512i)m) != 0;
}
NIA_TARGET_AVX2 inline bool any_lane(Lanes<4>::M m) {
    return _mm256_movemask_pd((__m256d)m) != 0;
}
NIA_ALWAYS_INLINE bool any_lane(Lanes<2>::M m) { return (m[0] | m[1]) != 0; }

// exp_value on every lane.
template <int W>
NIA_ALWAYS_INLINE typename Lanes<W>::V exp_lanes(typename Lanes<W>::V v) {
    typedef typename Lanes<W>::V V;
    typedef typename Lanes<W>::U U;
    const V magic = splat<V>(kRoundMagic);
    v = (v < splat<V>(kExpLow)) ? splat<V>(kExpLow) : v;
    v = (v > splat<V>(kExpHigh)) ? splat<V>(kExpHigh) : v;
    const V t = fma_lanes(v, splat<V>(kLog2e), magic);
    const V k = t - magic;
    V r = fma_lanes(-k, splat<V>(kLn2Hi), v);
    r = fma_lanes(-k, splat<V>(kLn2Lo), r);
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V h01 = fma_lanes(splat<V>(0.041666666666666664), r, splat<V>(0.16666666666666666));
    const V h23 = fma_lanes(splat<V>(0.001388888888888889), r, splat<V>(0.008333333333333333));
    const V h45 = fma_lanes(splat<V>(2.48015873015873e-05), r, splat<V>(0.0001984126984126984));
    const V h67 = fma_lanes(splat<V>(2.755731922398589e-07), r, splat<V>(2.7557319223985893e-06));
    const V h89 = fma_lanes(splat<V>(2.08767569878681e-09), r, splat<V>(2.505210838544172e-08));
    const V h03 = fma_lanes(h23, r2, h01);
    const V h47 = fma_lanes(h67, r2, h45);
    const V h8x = fma_lanes(splat<V>(1.6059043836821613e-10), r2, h89);
    const V hh = fma_lanes(fma_lanes(h8x, r4, h47), r4, h03);
    V q = fma_lanes(hh, r, splat<V>(0.5));
    q = fma_lanes(q, r, splat<V>(1.0));
    q = fma_lanes(q, r, splat<V>(1.0));
    const V k1 = fma_lanes(k, splat<V>(0.5), magic) - magic;  // k/2 rounded
    const V k2 = k - k1;
    // 2^k1 and 2^k2 from the integers held in the low mantissa bits of k + magic.
    const U bias = (U)magic;
    const V p1 = (V)((((U)(k1 + magic) - bias) + 1023u) << 52);
    const V p2 = (V)((((U)(k2 + magic) - bias) + 1023u) << 52);
    return (q * p1) * p2;
}

// sincos_value on every lane (|v| <= 2^20; other lanes need sincos_outside_lanes).
template <int W>
NIA_ALWAYS_INLINE void sincos_lanes(typename Lanes<W>::V v, typename Lanes<W>::V& s_out,
                                    typename Lanes<W>::V& c_out) {
    typedef typename Lanes<W>::V V;
    typedef typename Lanes<W>::U U;
    const V magic = splat<V>(kRoundMagic);
    const V t = fma_lanes(v, splat<V>(kTwoOverPi), magic);
    const V k = t - magic;
    const U quadrant = (U)t;  // low two bits: k mod 4
    V r = fma_lanes(-k, splat<V>(kPio2Part1), v);
    r = fma_lanes(-k, splat<V>(kPio2Part2), r);
    r = fma_lanes(-k, splat<V>(kPio2Part3), r);
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V s01 = fma_lanes(splat<V>(-0.0001984126984126984), r2, splat<V>(0.008333333333333333));
    const V s23 = fma_lanes(splat<V>(-2.505210838544172e-08), r2, splat<V>(2.7557319223985893e-06));
    const V s45 = fma_lanes(splat<V>(-7.647163731819816e-13), r2, splat<V>(1.6059043836821613e-10));
    const V s46 = fma_lanes(splat<V>(2.8114572543455206e-15), r4, s45);
    const V ss = fma_lanes(fma_lanes(s46, r4, s23), r4, s01);
    const V ps = fma_lanes(ss, r2, splat<V>(-0.16666666666666666));
    const V sr = fma_lanes(r * r2, ps, r);
    const V c01 = fma_lanes(splat<V>(-0.001388888888888889), r2, splat<V>(0.041666666666666664));
    const V c23 = fma_lanes(splat<V>(-2.755731922398589e-07), r2, splat<V>(2.48015873015873e-05));
    const V c45 = fma_lanes(splat<V>(-1.1470745597729725e-11), r2, splat<V>(2.08767569878681e-09));
    const V c46 = fma_lanes(splat<V>(4.779477332387385e-14), r4, c45);
    const V cc = fma_lanes(fma_lanes(c46, r4, c23), r4, c01);
    const V pc = fma_lanes(cc, r2, splat<V>(-0.5));
    const V cr = fma_lanes(r2, pc, splat<V>(1.0));
    // Quadrant k mod 4: (sin, cos) = (s, c), (c, -s), (-s, -c), (-c, s).
    const auto swap = (quadrant & 1u) != 0u;
    const V so = swap ? cr : sr;
    const V co = swap ? sr : cr;
    const U sign_s = (quadrant & 2u) << 62;
    const U sign_c = ((quadrant + 1u) & 2u) << 62;
    s_out = (V)((U)so ^ sign_s);
    c_out = (V)((U)co ^ sign_c);
}

// Lanes whose phase sincos_lanes does not reduce accurately (|v| > 2^20,
// infinite or NaN): -1 there, 0 elsewhere.
template <int W>
NIA_ALWAYS_INLINE typename Lanes<W>::M sincos_outside_lanes(typename Lanes<W>::V v) {
    typedef typename Lanes<W>::V V;
    typedef typename Lanes<W>::U U;
    const V a = (V)((U)v & 0x7fffffffffffffffu);
    return ~(a <= splat<V>(kSinCosReduced));
}


// Decay factors E = e^x (cos phase + i sin phase) of W nodes.  Lanes whose
// phase lies outside the reduction's range (rare) take the library's sine and
// cosine instead.
template <int W>
NIA_ALWAYS_INLINE void decay_lanes(typename Lanes<W>::V x, typename Lanes<W>::V phase,
                                   typename Lanes<W>::V& er, typename Lanes<W>::V& ei) {
    typedef typename Lanes<W>::V V;
    const V g = exp_lanes<W>(x);
    V sn, cs;
    sincos_lanes<W>(phase, sn, cs);
    const typename Lanes<W>::M outside = sincos_outside_lanes<W>(phase);
    if (__builtin_expect(any_lane(outside), 0)) {
        // Through memory: the vectors stay in registers on the common path.
        alignas(64) double ph[W], s[W], c[W];
        alignas(64) std::int64_t out[W];
        store_lanes(ph, phase);
        store_lanes(s, sn);
        store_lanes(c, cs);
        std::memcpy(out, &outside, sizeof out);
        for (int j = 0; j < W; ++j) {
            if (out[j]) {
                c[j] = std::cos(ph[j]);
                s[j] = std::sin(ph[j]);
            }
        }
        sn = load_lanes<V>(s);
        cs = load_lanes<V>(c);
    }
    er = g * cs;
    ei = g * sn;
}

}  // namespace detail
}  // namespace nia

#pragma GCC diagnostic pop
