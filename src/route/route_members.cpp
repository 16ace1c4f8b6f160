// The route's member sums in vector lanes: per member and group of eight nodes,
// the exponents x = zp Re gamma_m - z Re gamma_p and phases, E = e^x (cos + i sin)
// by the lane routines of src/simd, and term * E added into eight lane sums per
// component; then each component's eight lanes combined in the fixed tree
// ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)).  Every product-and-sum is one fused
// multiply-add written out (std::fma lane by lane in the generic build), so the
// three builds give the same bits.
#include <cmath>
#include <cstddef>

#include "route/cut_route.h"
#include "simd/block_math.h"
#include "simd/lane_math.h"
#include "simd/vector_isa.h"

namespace nia {

namespace {

// One member over the whole table, W doubles per register, 8 / W registers per
// group of eight nodes.
template <int W>
NIA_ALWAYS_INLINE void member_sums(const RouteTable& t, double z, double zp, SixSums& out) {
    typedef typename detail::Lanes<W>::V V;
    constexpr int P = 8 / W;
    const std::size_t n = t.padded;
    const double* gpr = t.gp_re.data();
    const double* gpi = t.gp_im.data();
    const double* gmr = t.gm_re.data();
    const double* gmi = t.gm_im.data();
    const double* tre = t.term_re.data();
    const double* tim = t.term_im.data();
    const V vz = detail::splat<V>(z), vzp = detail::splat<V>(zp);
    V lr[6][P], li[6][P];
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k)
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q) lr[k][q] = li[k][q] = V{};
    for (std::size_t g = 0; g < n; g += kRouteLanes) {
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q) {
            const std::size_t i = g + static_cast<std::size_t>(q * W);
            const V x = detail::fma_lanes(vzp, detail::load_lanes<V>(gmr + i),
                                          -(vz * detail::load_lanes<V>(gpr + i)));
            const V phase = detail::fma_lanes(vzp, detail::load_lanes<V>(gmi + i),
                                              -(vz * detail::load_lanes<V>(gpi + i)));
            V er, ei;
            detail::decay_lanes<W>(x, phase, er, ei);
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                const V va = detail::load_lanes<V>(tre + k * n + i);
                const V vb = detail::load_lanes<V>(tim + k * n + i);
                lr[k][q] = detail::fma_lanes(va, er, lr[k][q]);
                lr[k][q] = detail::fma_lanes(-vb, ei, lr[k][q]);
                li[k][q] = detail::fma_lanes(va, ei, li[k][q]);
                li[k][q] = detail::fma_lanes(vb, er, li[k][q]);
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

NIA_TARGET_AVX512 NIA_FLATTEN void members_avx512(const RouteTable& t, std::size_t count,
                                                  const double* z, const double* zp,
                                                  SixSums* out) {
    for (std::size_t m = 0; m < count; ++m) member_sums<8>(t, z[m], zp[m], out[m]);
}

NIA_TARGET_AVX2 NIA_FLATTEN void members_avx2(const RouteTable& t, std::size_t count,
                                              const double* z, const double* zp, SixSums* out) {
    for (std::size_t m = 0; m < count; ++m) member_sums<4>(t, z[m], zp[m], out[m]);
}

NIA_FLATTEN void members_generic(const RouteTable& t, std::size_t count, const double* z,
                                 const double* zp, SixSums* out) {
    for (std::size_t m = 0; m < count; ++m) member_sums<2>(t, z[m], zp[m], out[m]);
}

}  // namespace

bool route_members_in_build(int build, const RouteTable& table, std::size_t count,
                            const double* z, const double* zp, SixSums* out) {
    if (!build_runs(build)) return false;
    if (build == 2)
        members_avx512(table, count, z, zp, out);
    else if (build == 1)
        members_avx2(table, count, z, zp, out);
    else
        members_generic(table, count, z, zp, out);
    return true;
}

void route_members(const RouteTable& table, std::size_t count, const double* z, const double* zp,
                   SixSums* out) {
    switch (vector_isa()) {
        case Isa::avx512: members_avx512(table, count, z, zp, out); break;
        case Isa::avx2: members_avx2(table, count, z, zp, out); break;
        default: members_generic(table, count, z, zp, out);
    }
}

}  // namespace nia
