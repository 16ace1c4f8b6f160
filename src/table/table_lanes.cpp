// The table reader's leaf loop, one point per vector lane: W points of one leaf
// share the leaf's records, so each stored term is broadcast once and multiplied
// into all W lanes.
//
// Per batch of W points:
//   - the unit coordinates x, y, w on the leaf and T_0 .. T_{n-1} of each by the
//     three-term recurrence;
//   - G = sum over records (i, j, nk) and k < nk of c_ijk * (T_i(x) T_j(y)) T_k(w):
//     one product and twelve multiply-adds (six complex values) per kept term, in
//     twelve lane accumulators;
//   - the factors R_h, R_a, 1 + c / R_h, Q5 = (-2 / S) (2 h^2 - rho^2) / R_h^5
//     exp(-(R_h / c)^2), and exp(-Im k_m zp) e^(i (Re k_m zp - k_p R_a));
//   - row = G F + (0, 0, 0, 0, Q5, 0).
//
// Builds.  The AVX-512 and AVX2 builds fuse the sums' multiply-adds and take
// e^x and the sine-cosine from src/simd's lane routines: they give the same bits.
// The generic build (plain x86-64, no fused multiply-add instruction) rounds the
// sums' products separately and takes the library's exp, sin and cos.  Everything
// else (the unit coordinates, the Chebyshev recurrence, both distances, the phase
// argument, Q5's shape and the final products) is written once here, in plain
// operations that every build rounds alike; the phase argument (up to k_p rho_max
// in size) is therefore the same in all three builds, and the generic build's rows
// differ from the vector builds' only by the sums' rounding and the last bit of
// e^x, sin and cos (measured in the tests: a few units in the last place of the
// row's largest modulus).  This file is compiled with -ffp-contract=off, so that no
// product is fused unless written so.
#include "table/table_lanes.h"

#include <cmath>
#include <cstring>

#include "simd/lane_math.h"
#include "simd/vector_isa.h"

// Vectors pass by value only between always-inlined helpers, so the calling
// convention of wide vectors never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nia {
namespace table_detail {

namespace {

template <int W>
using Vec = typename detail::Lanes<W>::V;

// exp(-x) is zero in doubles (library and lane exponential alike) for x beyond
// 745.14 (half the least subnormal, 2^-1075, is e^-745.13); with a margin.
constexpr double kWindowGone = 746.0;

// a b + c: one rounding in the vector builds, two in the generic build.
template <int W>
NIA_ALWAYS_INLINE Vec<W> mul_add(Vec<W> a, Vec<W> b, Vec<W> c) {
    if constexpr (W == 2)
        return a * b + c;
    else
        return detail::fma_lanes(a, b, c);
}

template <int W>
NIA_ALWAYS_INLINE Vec<W> exp_of(Vec<W> x) {
    if constexpr (W == 2) {
        Vec<W> y;
        for (int j = 0; j < W; ++j) y[j] = std::exp(x[j]);
        return y;
    } else {
        return detail::exp_lanes<W>(x);
    }
}

// e^x (cos phase + i sin phase).
template <int W>
NIA_ALWAYS_INLINE void decay_of(Vec<W> x, Vec<W> phase, Vec<W>& er, Vec<W>& ei) {
    if constexpr (W == 2) {
        for (int j = 0; j < W; ++j) {
            const double g = std::exp(x[j]);
            er[j] = g * std::cos(phase[j]);
            ei[j] = g * std::sin(phase[j]);
        }
    } else {
        detail::decay_lanes<W>(x, phase, er, ei);
    }
}

// T_0 .. T_{n-1} at x in [-1, 1] (n >= 1).
template <int W>
NIA_ALWAYS_INLINE void chebyshev_lanes(Vec<W> x, std::int32_t n, Vec<W>* t) {
    t[0] = detail::splat<Vec<W>>(1.0);
    if (n > 1) t[1] = x;
    const Vec<W> two_x = x + x;
    for (std::int32_t k = 2; k < n; ++k) t[k] = two_x * t[k - 1] - t[k - 2];
}

// The leaf's position of v on [lo, hi], mapped onto [-1, 1].
template <int W>
NIA_ALWAYS_INLINE Vec<W> unit_lanes(Vec<W> v, double lo, double hi) {
    const Vec<W> vlo = detail::splat<Vec<W>>(lo), vhi = detail::splat<Vec<W>>(hi);
    return ((v - vlo) - (vhi - v)) / (vhi - vlo);
}

template <int W>
NIA_ALWAYS_INLINE void leaf_rows(const ReadContext& ctx, std::int32_t leaf,
                                 const LeafTerms& terms, const LeafPoints& points) {
    typedef Vec<W> V;
    using detail::splat;
    const SixTableData& d = *ctx.data;
    const std::size_t l3 = 3 * static_cast<std::size_t>(leaf);
    const double* lo = d.leaf_lo.data() + l3;
    const double* hi = d.leaf_hi.data() + l3;
    const std::int32_t* nt = d.leaf_n.data() + l3;
    const std::int64_t r0 = d.leaf_rec[leaf], r1 = d.leaf_rec[leaf + 1];
    const std::int32_t* rec_i = d.rec_i.data();
    const std::int32_t* rec_j = d.rec_j.data();
    const std::int32_t* rec_nk = d.rec_nk.data();
    const std::int64_t* rec_off = d.rec_off.data();
    const double* coef = d.coef.data();

    const std::int32_t count = points.count;
    for (std::int32_t b = 0; b < count; b += W) {
        // The batch's points; a short last batch repeats its last point.
        const std::int32_t m = count - b < W ? count - b : W;
        V vr, vz, vzp;
        if (m == W) {
            vr = detail::load_lanes<V>(points.rho + b);
            vz = detail::load_lanes<V>(points.z + b);
            vzp = detail::load_lanes<V>(points.zp + b);
        } else {
            for (int j = 0; j < W; ++j) {
                const std::int32_t p = b + (j < m ? j : m - 1);
                vr[j] = points.rho[p];
                vz[j] = points.z[p];
                vzp[j] = points.zp[p];
            }
        }

        V tx[kTableMaxTerms], ty[kTableMaxTerms], tw[kTableMaxTerms];
        chebyshev_lanes<W>(unit_lanes<W>(vr, lo[0], hi[0]), nt[0], tx);
        chebyshev_lanes<W>(unit_lanes<W>(vz, lo[1], hi[1]), nt[1], ty);
        chebyshev_lanes<W>(unit_lanes<W>(vzp, lo[2], hi[2]), nt[2], tw);

        V acc[kTermDoubles];
#pragma GCC unroll 12
        for (std::size_t q = 0; q < kTermDoubles; ++q) acc[q] = V{};
        if (terms.code != nullptr) {
            // One run of terms: T_i T_j per record first, then one flat loop.
            double* wij = terms.products;
            for (std::int64_t r = r0; r < r1; ++r)
                detail::store_lanes(wij + W * (r - r0), tx[rec_i[r]] * ty[rec_j[r]]);
            const double* c = coef + kTermDoubles * static_cast<std::size_t>(terms.first);
            for (std::int32_t t = 0; t < terms.count; ++t, c += kTermDoubles) {
                const std::uint16_t e = terms.code[t];
                const V p = detail::load_lanes<V>(wij + W * (e >> kTermCodeShift)) * tw[e & kTermCodeK];
#pragma GCC unroll 12
                for (std::size_t q = 0; q < kTermDoubles; ++q)
                    acc[q] = mul_add<W>(detail::broadcast_lanes<W>(c + q), p, acc[q]);
            }
        } else {
            for (std::int64_t r = r0; r < r1; ++r) {
                const V w = tx[rec_i[r]] * ty[rec_j[r]];
                const double* c = coef + kTermDoubles * static_cast<std::size_t>(rec_off[r]);
                const std::int32_t nk = rec_nk[r];
                for (std::int32_t k = 0; k < nk; ++k, c += kTermDoubles) {
                    const V p = w * tw[k];
#pragma GCC unroll 12
                    for (std::size_t q = 0; q < kTermDoubles; ++q)
                        acc[q] = mul_add<W>(detail::broadcast_lanes<W>(c + q), p, acc[q]);
                }
            }
        }

        if (ctx.stages == ReadStages::rows) {
            // R_h, R_a (from c below the interface), the corner's growth and Q5.
            const V vc = splat<V>(ctx.shift);
            const V h = vz - vzp;
            const V rho2 = vr * vr;
            const V rh = detail::sqrt_lanes(rho2 + h * h);
            const V za = vz + vc;
            const V air = detail::sqrt_lanes(rho2 + za * za);
            const V growth = splat<V>(1.0) + vc / rh;
            const V u = rh / vc;
            const V u2 = u * u;
            V q5r = V{}, q5i = V{};
            // Beyond u^2 = kWindowGone in every lane the window, and so Q5, is zero.
            if (detail::any_lane(u2 <= splat<V>(kWindowGone))) {
                const V window = exp_of<W>(-u2);
                const V rh2 = rh * rh;
                const V shape = ((splat<V>(2.0) * h) * h - rho2) / ((rh2 * rh2) * rh) * window;
                q5r = shape * splat<V>(ctx.q5_scale.real());
                q5i = shape * splat<V>(ctx.q5_scale.imag());
            }
            // F = exp(-Im k_m zp) e^(i (Re k_m zp - k_p R_a)) (1 + c / R_h).
            const V x = splat<V>(-d.k_m.imag()) * vzp;
            const V phase = splat<V>(d.k_m.real()) * vzp - splat<V>(d.k_p) * air;
            V er, ei;
            decay_of<W>(x, phase, er, ei);
            const V fr = er * growth, fi = ei * growth;
#pragma GCC unroll 6
            for (int c = 0; c < 6; ++c) {
                const V gr = acc[2 * c], gi = acc[2 * c + 1];
                acc[2 * c] = gr * fr - gi * fi;
                acc[2 * c + 1] = gr * fi + gi * fr;
            }
            acc[8] += q5r;
            acc[9] += q5i;
        }

        alignas(64) double v[kTermDoubles][W];
#pragma GCC unroll 12
        for (std::size_t q = 0; q < kTermDoubles; ++q) detail::store_lanes(v[q], acc[q]);
        for (int j = 0; j < m; ++j) {
            cplx* row = ctx.out + 6 * static_cast<std::size_t>(points.idx[b + j]);
            for (int c = 0; c < 6; ++c) row[c] = cplx(v[2 * c][j], v[2 * c + 1][j]);
        }
    }
}

}  // namespace

NIA_TARGET_AVX512 NIA_FLATTEN void leaf_rows_avx512(const ReadContext& ctx, std::int32_t leaf, const LeafTerms& terms, const LeafPoints& points) noexcept {
    leaf_rows<8>(ctx, leaf, terms, points);
}

NIA_TARGET_AVX2 NIA_FLATTEN void leaf_rows_avx2(const ReadContext& ctx, std::int32_t leaf, const LeafTerms& terms, const LeafPoints& points) noexcept {
    leaf_rows<4>(ctx, leaf, terms, points);
}

NIA_FLATTEN void leaf_rows_generic(const ReadContext& ctx, std::int32_t leaf, const LeafTerms& terms, const LeafPoints& points) noexcept {
    leaf_rows<2>(ctx, leaf, terms, points);
}

}  // namespace table_detail
}  // namespace nia
