// The floor loop of member evaluation, for benchmarks only: the least work any
// evaluation of one member does.  One pass over the nodes, eight at a time,
// forming the exponent and the phase, e^x and the sine-cosine (the routines of
// the production loops) and the six complex multiply-adds into lane
// accumulators, with no block maximum, no skip and no per-block combining.
// Its sums agree with the rows up to rounding; it runs in no production path,
// so it lives with the test-only module.
#include "testing/member_floor.h"

#include <cstddef>

#include "simd/lane_math.h"
#include "simd/vector_isa.h"

// Vectors pass by value only between always-inlined helpers, so the calling
// convention of wide vectors never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nia {

namespace {

// The floor loop: one member, W doubles per vector, 8 / W vectors per group of
// eight nodes; lane j of the eight takes nodes j, j + 8, ... of the whole table.
template <int W>
NIA_ALWAYS_INLINE void floor_sums(const MemberLists& t, double z, double zp, SixSums& out) {
    typedef typename detail::Lanes<W>::V V;
    constexpr int P = 8 / W;
    const std::size_t n = t.n_nodes;
    const std::size_t full = n - n % 8;
    const V vz = detail::splat<V>(z), vzp = detail::splat<V>(zp);
    V lr[6][P], li[6][P];
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k)
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q) lr[k][q] = li[k][q] = V{};
    // Zero-padded copies of the last n % 8 nodes.
    alignas(64) double pad_g[4][8] = {};
    alignas(64) double pad_t[2][6][8] = {};
    for (std::size_t i = full; i < n; ++i) {
        pad_g[0][i - full] = t.gp_re[i];
        pad_g[1][i - full] = t.gp_im[i];
        pad_g[2][i - full] = t.gm_re[i];
        pad_g[3][i - full] = t.gm_im[i];
        for (int k = 0; k < 6; ++k) {
            pad_t[0][k][i - full] = t.term_re[k * n + i];
            pad_t[1][k][i - full] = t.term_im[k * n + i];
        }
    }
    for (std::size_t base = 0; base < n; base += 8) {
        const bool padded = base == full;
        const double* gpr = padded ? pad_g[0] : t.gp_re + base;
        const double* gpi = padded ? pad_g[1] : t.gp_im + base;
        const double* gmr = padded ? pad_g[2] : t.gm_re + base;
        const double* gmi = padded ? pad_g[3] : t.gm_im + base;
#pragma GCC unroll 2
        for (int q = 0; q < P; ++q) {
            const int o = q * W;
            const V x = detail::fma_lanes(vzp, detail::load_lanes<V>(gmr + o),
                                          -(vz * detail::load_lanes<V>(gpr + o)));
            const V phase = detail::fma_lanes(vzp, detail::load_lanes<V>(gmi + o),
                                              -(vz * detail::load_lanes<V>(gpi + o)));
            V er, ei;
            detail::decay_lanes<W>(x, phase, er, ei);
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                const double* a = padded ? pad_t[0][k] : t.term_re + k * n + base;
                const double* b = padded ? pad_t[1][k] : t.term_im + k * n + base;
                const V va = detail::load_lanes<V>(a + o), vb = detail::load_lanes<V>(b + o);
                lr[k][q] += va * er;
                lr[k][q] -= vb * ei;
                li[k][q] += va * ei;
                li[k][q] += vb * er;
            }
        }
    }
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
        double r[8], m[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            r[j] = lr[k][j / W][j % W];
            m[j] = li[k][j / W][j % W];
        }
        out.c[k] = cplx(((r[0] + r[4]) + (r[2] + r[6])) + ((r[1] + r[5]) + (r[3] + r[7])),
                        ((m[0] + m[4]) + (m[2] + m[6])) + ((m[1] + m[5]) + (m[3] + m[7])));
    }
}

NIA_TARGET_AVX512 NIA_FLATTEN void floor_avx512(const MemberLists& t, double z, double zp, SixSums& out) {
    floor_sums<8>(t, z, zp, out);
}
NIA_TARGET_AVX2 NIA_FLATTEN void floor_avx2(const MemberLists& t, double z, double zp, SixSums& out) {
    floor_sums<4>(t, z, zp, out);
}
NIA_FLATTEN void floor_generic(const MemberLists& t, double z, double zp, SixSums& out) {
    floor_sums<2>(t, z, zp, out);
}


}  // namespace

bool floor_member_in_build(int build, const MemberLists& lists, double z, double zp,
                           SixSums& out) noexcept {
    if (!build_runs(build)) return false;
    if (build == 2)
        floor_avx512(lists, z, zp, out);
    else if (build == 1)
        floor_avx2(lists, z, zp, out);
    else
        floor_generic(lists, z, zp, out);
    return true;
}

}  // namespace nia
