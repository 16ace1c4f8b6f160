// One-pass member evaluation: the loop the AVX2 build runs in production (see
// the dispatch in member_eval.cpp for the measurements behind that choice).
// Per member and 64-node block: the exponents and the skip test, then one pass
// that forms E = e^x (cos phase + i sin phase) and adds term * E into the lane
// sums, E never leaving registers.  Its rows are bit for bit those of the
// block-staged loop in every build.
#include "column/member_forms.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "simd/block_math.h"
#include "simd/lane_math.h"
#include "simd/vector_isa.h"

namespace nia {

namespace {

constexpr int kBlock = 64;             // nodes per exponent block
constexpr double kDeadBlock = -746.0;  // e^x is 0 below about -745.13: a block whose largest exponent is below adds nothing
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kGroup = 4;              // members taken block by block together, sharing the block's cache lines

// One 64-node block of the table: gamma parts from node base on, and the six
// components' term parts.  The short last block reads zero-padded copies.
struct BlockLists {
    const double* gpr;
    const double* gpi;
    const double* gmr;
    const double* gmi;
    const double* a6[6];  // Re term k
    const double* b6[6];  // Im term k
};

// Zero-padded copies of a short last block (nb < kBlock nodes).
struct ShortBlock {
    alignas(64) double g[4][kBlock];
    alignas(64) double a[6][kBlock];
    alignas(64) double b[6][kBlock];
};

NIA_ALWAYS_INLINE BlockLists block_lists(const ColumnTable& table, std::size_t n_nodes,
                                         std::size_t base, int nb, ShortBlock& pad) {
    const double* gp_re = table.gp_re.data();
    const double* gp_im = table.gp_im.data();
    const double* gm_re = table.gm_re.data();
    const double* gm_im = table.gm_im.data();
    BlockLists lists;
    if (nb == kBlock) {
        lists.gpr = gp_re + base;
        lists.gpi = gp_im + base;
        lists.gmr = gm_re + base;
        lists.gmi = gm_im + base;
        for (int k = 0; k < 6; ++k) {
            lists.a6[k] = table.term_re.data() + static_cast<std::size_t>(k) * n_nodes + base;
            lists.b6[k] = table.term_im.data() + static_cast<std::size_t>(k) * n_nodes + base;
        }
        return lists;
    }
    for (int i = 0; i < kBlock; ++i) {
        const bool in = i < nb;
        pad.g[0][i] = in ? gp_re[base + i] : 0.0;
        pad.g[1][i] = in ? gp_im[base + i] : 0.0;
        pad.g[2][i] = in ? gm_re[base + i] : 0.0;
        pad.g[3][i] = in ? gm_im[base + i] : 0.0;
        for (int k = 0; k < 6; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * n_nodes + base + i;
            pad.a[k][i] = in ? table.term_re[at] : 0.0;
            pad.b[k][i] = in ? table.term_im[at] : 0.0;
        }
    }
    lists.gpr = pad.g[0];
    lists.gpi = pad.g[1];
    lists.gmr = pad.g[2];
    lists.gmi = pad.g[3];
    for (int k = 0; k < 6; ++k) {
        lists.a6[k] = pad.a[k];
        lists.b6[k] = pad.b[k];
    }
    return lists;
}

// One member over one block, W doubles per vector register, 8 / W registers
// per group of eight nodes.
//   1. Exponents x = zp Re gamma_m - z Re gamma_p (fused: zp Re gamma_m exact,
//      minus the rounded z Re gamma_p) into x; the block is skipped when no
//      exponent is >= -746 (NaN exponents never are), which is exactly "the
//      largest exponent, NaN ignored, is below -746".
//   2. One pass over the eight groups of eight nodes: the phase, E = e^x
//      (cos phase + i sin phase), and term * E into the six components' lane
//      sums, E never leaving registers.  Lane j takes nodes j, j + 8, ...,
//      j + 56, each lane sum updated as re += a er, re -= b ei, im += a ei,
//      im += b er.
//   3. Each component's eight lanes combined in the fixed tree
//      ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)) and added to its accumulator.
// In a short block (Short) the entries past the nb nodes have x = -inf and
// phase 0, so their E is exactly 0, and their terms are zero.
template <int W, bool Short>
NIA_ALWAYS_INLINE void member_block(const BlockLists& bl, int nb, double z, double zp,
                                    double* x_scratch, double* acc_re, double* acc_im) {
    typedef typename detail::Lanes<W>::V V;
    typedef typename detail::Lanes<W>::M M;
    constexpr int P = 8 / W;
    const V vz = detail::splat<V>(z), vzp = detail::splat<V>(zp);
    V lane_index;
#pragma GCC unroll 8
    for (int j = 0; j < W; ++j) lane_index[j] = j;
    const V n_valid = detail::splat<V>(static_cast<double>(nb));
    M live = M{};
#pragma GCC unroll 8
    for (int i = 0; i < kBlock; i += W) {
        V x = detail::fma_lanes(vzp, detail::load_lanes<V>(bl.gmr + i),
                                -(vz * detail::load_lanes<V>(bl.gpr + i)));
        if (Short) x = (lane_index + static_cast<double>(i) < n_valid) ? x : detail::splat<V>(-kInf);
        detail::store_lanes(x_scratch + i, x);
        live |= (x >= detail::splat<V>(kDeadBlock));
    }
    if (!detail::any_lane(live)) return;
    V lr[6][P], li[6][P];
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k)
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q) lr[k][q] = li[k][q] = V{};
#pragma GCC unroll 8
    for (int g = 0; g < kBlock; g += 8) {
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q) {
            const int i = g + q * W;
            const V x = detail::load_lanes<V>(x_scratch + i);
            V phase = detail::fma_lanes(vzp, detail::load_lanes<V>(bl.gmi + i),
                                        -(vz * detail::load_lanes<V>(bl.gpi + i)));
            if (Short) phase = (lane_index + static_cast<double>(i) < n_valid) ? phase : V{};
            V er, ei;
            detail::decay_lanes<W>(x, phase, er, ei);
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                const V va = detail::load_lanes<V>(bl.a6[k] + i);
                const V vb = detail::load_lanes<V>(bl.b6[k] + i);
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
        acc_re[k] += ((r[0] + r[4]) + (r[2] + r[6])) + ((r[1] + r[5]) + (r[3] + r[7]));
        acc_im[k] += ((m[0] + m[4]) + (m[2] + m[6])) + ((m[1] + m[5]) + (m[3] + m[7]));
    }
}

// G members (z[m], zp[m]) block by block: per block each member in turn, so
// that the block's gamma and terms are read from the cache by all but the
// first.  Blocks are added to the accumulators in node order.
template <int W, int G>
NIA_ALWAYS_INLINE void group_sums(const ColumnTable& table, std::size_t n_nodes, const double* z,
                                  const double* zp, SixSums* out) {
    double acc_re[G][6] = {}, acc_im[G][6] = {};
    alignas(64) double x_scratch[kBlock];
    ShortBlock pad;
    for (std::size_t base = 0; base < n_nodes; base += kBlock) {
        const std::size_t left = n_nodes - base;
        const int nb = left < static_cast<std::size_t>(kBlock) ? static_cast<int>(left) : kBlock;
        const BlockLists bl = block_lists(table, n_nodes, base, nb, pad);
        if (nb == kBlock) {
            for (int m = 0; m < G; ++m)
                member_block<W, false>(bl, nb, z[m], zp[m], x_scratch, acc_re[m], acc_im[m]);
        } else {
            for (int m = 0; m < G; ++m)
                member_block<W, true>(bl, nb, z[m], zp[m], x_scratch, acc_re[m], acc_im[m]);
        }
    }
    for (int m = 0; m < G; ++m)
        for (int k = 0; k < 6; ++k) out[m].c[k] = cplx(acc_re[m][k], acc_im[m][k]);
}

// count members in groups of kGroup, the rest in one smaller group.
template <int W>
NIA_ALWAYS_INLINE void members_sums(const ColumnTable& table, std::size_t n_nodes,
                                    std::size_t count, const double* z, const double* zp,
                                    SixSums* out) {
    std::size_t m = 0;
    for (; m + kGroup <= count; m += kGroup)
        group_sums<W, kGroup>(table, n_nodes, z + m, zp + m, out + m);
    switch (count - m) {
        case 3: group_sums<W, 3>(table, n_nodes, z + m, zp + m, out + m); break;
        case 2: group_sums<W, 2>(table, n_nodes, z + m, zp + m, out + m); break;
        case 1: group_sums<W, 1>(table, n_nodes, z + m, zp + m, out + m); break;
        default: break;
    }
}

NIA_TARGET_AVX512 NIA_FLATTEN void fused_avx512(const ColumnTable& table, std::size_t n_nodes,
                                           std::size_t count, const double* z, const double* zp,
                                           SixSums* out) {
    members_sums<8>(table, n_nodes, count, z, zp, out);
}

NIA_TARGET_AVX2 NIA_FLATTEN void fused_avx2(const ColumnTable& table, std::size_t n_nodes,
                                       std::size_t count, const double* z, const double* zp,
                                       SixSums* out) {
    members_sums<4>(table, n_nodes, count, z, zp, out);
}

NIA_FLATTEN void fused_generic(const ColumnTable& table, std::size_t n_nodes, std::size_t count,
                          const double* z, const double* zp, SixSums* out) {
    members_sums<2>(table, n_nodes, count, z, zp, out);
}

}  // namespace

bool fused_members_in_build(int build, const ColumnTable& table, std::size_t N,
                            std::size_t count, const double* z, const double* zp,
                            SixSums* out) noexcept {
    if (!build_runs(build)) return false;
    if (build == 2)
        fused_avx512(table, N, count, z, zp, out);
    else if (build == 1)
        fused_avx2(table, N, count, z, zp, out);
    else
        fused_generic(table, N, count, z, zp, out);
    return true;
}

}  // namespace nia
