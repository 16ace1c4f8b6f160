// Block-staged member evaluation: the loop the AVX-512 and the generic builds
// run in production (see the dispatch in member_eval.cpp for the measurements
// behind that choice).  Per member and 64-node block: the exponents, the block
// maximum and the skip test, then e^x and the sine-cosine stored for the whole
// block, then the block sums read back from memory.  Up to four members share
// each pass over the table.  Its rows are bit for bit those of the one-pass
// loop in every build.
#include "column/member_forms.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "simd/block_math.h"
#include "simd/lane_math.h"
#include "simd/vector_isa.h"

// Vectors pass by value only between always-inlined helpers, so the calling
// convention of wide vectors never applies (the warning appears where a build
// without optimisation of every call keeps one out of line).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nia {

namespace {

constexpr int kBlock = 64;             // nodes per exponent block
constexpr double kDeadBlock = -746.0;  // e^x is 0 below about -745.13: a block whose largest exponent is below adds nothing
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kGroup = 4;             // members sharing one pass over the table

// Eight doubles as one value: the block sums below keep their eight partial
// sums in registers (one 512-bit register, two 256-bit ones or four 128-bit
// ones, by build).
typedef double Lanes8 __attribute__((vector_size(64)));

NIA_ALWAYS_INLINE void load8(Lanes8& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// Block sums of term * E over 64 nodes for three components at once (terms
// a_c + i b_c, E = er + i ei): per component eight partial sums, lane j taking
// nodes j, j + 8, ..., j + 56, then combined in a fixed tree.  The order of
// additions is the same on every thread.
NIA_ALWAYS_INLINE void block_sums3(const double* const a[3], const double* const b[3],
                                   const double* er, const double* ei, double s_re[3],
                                   double s_im[3]) {
    Lanes8 lr[3] = {}, li[3] = {};
    for (int i = 0; i < kBlock; i += 8) {
        Lanes8 vr, vi;
        load8(vr, er + i);
        load8(vi, ei + i);
        for (int c = 0; c < 3; ++c) {
            Lanes8 va, vb;
            load8(va, a[c] + i);
            load8(vb, b[c] + i);
            lr[c] += va * vr;
            lr[c] -= vb * vi;
            li[c] += va * vi;
            li[c] += vb * vr;
        }
    }
    for (int c = 0; c < 3; ++c) {
        const Lanes8 r = lr[c], m = li[c];
        s_re[c] = ((r[0] + r[4]) + (r[2] + r[6])) + ((r[1] + r[5]) + (r[3] + r[7]));
        s_im[c] = ((m[0] + m[4]) + (m[2] + m[6])) + ((m[1] + m[5]) + (m[3] + m[7]));
    }
}

// Largest of the 64 entries of x, NaN entries ignored: eight running maxima
// from -infinity (a NaN never compares greater), then the eight combined.
NIA_ALWAYS_INLINE double block_max(const double* x) {
    Lanes8 m = {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf};
    for (int i = 0; i < kBlock; i += 8) {
        Lanes8 v;
        load8(v, x + i);
        m = (v > m) ? v : m;
    }
    double best = m[0];
    for (int j = 1; j < 8; ++j) best = (m[j] > best) ? m[j] : best;
    return best;
}

// Pointers to the six components' terms of the block starting at node base.  A
// short last block (nb < kBlock nodes) is copied into pad with zeros after its
// nodes, so the fixed-length sums add nothing there (their E is 0 as well).
NIA_ALWAYS_INLINE void block_terms(const double* tr, const double* ti, std::size_t n_nodes,
                                   std::size_t base, int nb, double (*pad_re)[kBlock],
                                   double (*pad_im)[kBlock], const double* a6[6],
                                   const double* b6[6]) {
    for (int k = 0; k < 6; ++k) {
        const double* a = tr + static_cast<std::size_t>(k) * n_nodes + base;
        const double* b = ti + static_cast<std::size_t>(k) * n_nodes + base;
        if (nb == kBlock) {
            a6[k] = a;
            b6[k] = b;
            continue;
        }
        for (int i = 0; i < nb; ++i) {
            pad_re[k][i] = a[i];
            pad_im[k][i] = b[i];
        }
        for (int i = nb; i < kBlock; ++i) pad_re[k][i] = pad_im[k][i] = 0.0;
        a6[k] = pad_re[k];
        b6[k] = pad_im[k];
    }
}

// Decay factors of one member over one live block: phase = zp Im gamma_m - z Im gamma_p
// (fused as x is), E = e^x (cos phase + i sin phase).  Entries past the block's nb
// nodes get phase 0 (their x is -inf, so E is exactly 0).  Phases beyond the
// reduction's range (rare) are redone with the library's sine and cosine.
NIA_ALWAYS_INLINE void block_decay(double z, double zp, const double* gmi, const double* gpi,
                                   int nb, const double* x, double* phase, double* er,
                                   double* ei) {
    for (int i = 0; i < nb; ++i) phase[i] = std::fma(zp, gmi[i], -(z * gpi[i]));
    for (int i = nb; i < kBlock; ++i) phase[i] = 0.0;
    int outside = 0;
    for (int i = 0; i < kBlock; ++i) {
        const double g = detail::exp_value(x[i]);
        double sn, cs;
        detail::sincos_value(phase[i], sn, cs);
        outside |= detail::sincos_outside(phase[i]);
        er[i] = g * cs;
        ei[i] = g * sn;
    }
    if (outside) {
        for (int i = 0; i < kBlock; ++i) {
            if (detail::sincos_outside(phase[i])) {
                const double g = detail::exp_value(x[i]);
                er[i] = g * std::cos(phase[i]);
                ei[i] = g * std::sin(phase[i]);
            }
        }
    }
}

NIA_ALWAYS_INLINE void member_sums(const MemberLists& table, std::size_t n_nodes, double z,
                                   double zp, SixSums& out) {
    const double* gpr = table.gp_re;
    const double* gpi = table.gp_im;
    const double* gmr = table.gm_re;
    const double* gmi = table.gm_im;
    const double* tr = table.term_re;
    const double* ti = table.term_im;
    double acc_re[6] = {}, acc_im[6] = {};
    // Block scratch; entries past the block's last node hold x = -inf, phase 0,
    // so that their E is exactly 0 and the fixed-length loops add nothing.
    alignas(64) double x[kBlock];
    alignas(64) double phase[kBlock];
    alignas(64) double er[kBlock];
    alignas(64) double ei[kBlock];
    alignas(64) double pad_re[6][kBlock];
    alignas(64) double pad_im[6][kBlock];
    for (std::size_t base = 0; base < n_nodes; base += kBlock) {
        const std::size_t left = n_nodes - base;
        const int nb = left < static_cast<std::size_t>(kBlock) ? static_cast<int>(left) : kBlock;
        // Decay exponent zp Re gamma_m - z Re gamma_p (zp Re gamma_m exact in the fused form).
        for (int i = 0; i < nb; ++i)
            x[i] = std::fma(zp, gmr[base + i], -(z * gpr[base + i]));
        for (int i = nb; i < kBlock; ++i) x[i] = -kInf;
        if (block_max(x) < kDeadBlock) continue;
        block_decay(z, zp, gmi + base, gpi + base, nb, x, phase, er, ei);
        const double* a6[6];
        const double* b6[6];
        block_terms(tr, ti, n_nodes, base, nb, pad_re, pad_im, a6, b6);
        for (int k0 = 0; k0 < 6; k0 += 3) {
            double s_re[3], s_im[3];
            block_sums3(a6 + k0, b6 + k0, er, ei, s_re, s_im);
            for (int c = 0; c < 3; ++c) {
                acc_re[k0 + c] += s_re[c];
                acc_im[k0 + c] += s_im[c];
            }
        }
    }
    for (int k = 0; k < 6; ++k) out.c[k] = cplx(acc_re[k], acc_im[k]);
}

// Block sums of term * E for L members at once over C consecutive components
// starting at component pointers a, b: each term load serves every member.
// Per member and component the lanes take exactly the operations of
// block_sums3, in the same order, and are combined in the same tree.
template <int L, int C>
NIA_ALWAYS_INLINE void block_sums_shared(const double* const* a, const double* const* b,
                                         const double* const* er, const double* const* ei,
                                         double (*s_re)[C], double (*s_im)[C]) {
    Lanes8 lr[L][C], li[L][C];
#pragma GCC unroll 4
    for (int m = 0; m < L; ++m) {
#pragma GCC unroll 3
        for (int c = 0; c < C; ++c) lr[m][c] = li[m][c] = Lanes8{};
    }
    for (int i = 0; i < kBlock; i += 8) {
#pragma GCC unroll 3
        for (int c = 0; c < C; ++c) {
            Lanes8 va, vb;
            load8(va, a[c] + i);
            load8(vb, b[c] + i);
#pragma GCC unroll 4
            for (int m = 0; m < L; ++m) {
                Lanes8 vr, vi;
                load8(vr, er[m] + i);
                load8(vi, ei[m] + i);
                lr[m][c] += va * vr;
                lr[m][c] -= vb * vi;
                li[m][c] += va * vi;
                li[m][c] += vb * vr;
            }
        }
    }
#pragma GCC unroll 4
    for (int m = 0; m < L; ++m) {
#pragma GCC unroll 3
        for (int c = 0; c < C; ++c) {
            const Lanes8 r = lr[m][c], q = li[m][c];
            s_re[m][c] = ((r[0] + r[4]) + (r[2] + r[6])) + ((r[1] + r[5]) + (r[3] + r[7]));
            s_im[m][c] = ((q[0] + q[4]) + (q[2] + q[6])) + ((q[1] + q[5]) + (q[3] + q[7]));
        }
    }
}

// The six block sums of the L live members of a group (group indices live[0..L-1]),
// C components per pass over the block, added to the members' accumulators.
template <int L, int C>
NIA_ALWAYS_INLINE void add_block_sums(const double* const* a6, const double* const* b6,
                                      const double (*er)[kBlock], const double (*ei)[kBlock],
                                      const int* live, double (*acc_re)[6], double (*acc_im)[6]) {
    const double* er_live[L];
    const double* ei_live[L];
    for (int j = 0; j < L; ++j) {
        er_live[j] = er[live[j]];
        ei_live[j] = ei[live[j]];
    }
    for (int k0 = 0; k0 < 6; k0 += C) {
        double s_re[L][C], s_im[L][C];
        block_sums_shared<L, C>(a6 + k0, b6 + k0, er_live, ei_live, s_re, s_im);
        for (int j = 0; j < L; ++j) {
            for (int c = 0; c < C; ++c) {
                acc_re[live[j]][k0 + c] += s_re[j][c];
                acc_im[live[j]][k0 + c] += s_im[j][c];
            }
        }
    }
}

// G members (z[m], zp[m]) in one pass over the table.  Each member gets the
// operations of member_sums, in the same order: its own exponents, block
// maximum and skip, its own E, its block sums and accumulation in block
// order; only the loads of gamma and of the terms are shared.  Components per
// pass: C (three with 32 vector registers, fewer where registers are short).
template <int G, int C>
NIA_ALWAYS_INLINE void group_sums(const MemberLists& table, std::size_t n_nodes, const double* z,
                                  const double* zp, SixSums* out) {
    const double* gpr = table.gp_re;
    const double* gpi = table.gp_im;
    const double* gmr = table.gm_re;
    const double* gmi = table.gm_im;
    const double* tr = table.term_re;
    const double* ti = table.term_im;
    double acc_re[G][6] = {}, acc_im[G][6] = {};
    // Block scratch per member, padded past a short block's last node as in
    // member_sums (x = -inf, phase 0: E exactly 0).
    alignas(64) double x[G][kBlock];
    alignas(64) double phase[G][kBlock];
    alignas(64) double er[G][kBlock];
    alignas(64) double ei[G][kBlock];
    alignas(64) double pad_re[6][kBlock];
    alignas(64) double pad_im[6][kBlock];
    for (std::size_t base = 0; base < n_nodes; base += kBlock) {
        const std::size_t left = n_nodes - base;
        const int nb = left < static_cast<std::size_t>(kBlock) ? static_cast<int>(left) : kBlock;
        int live[G];
        int n_live = 0;
        for (int m = 0; m < G; ++m) {
            const double zm = z[m], zpm = zp[m];
            double* xm = x[m];
            for (int i = 0; i < nb; ++i)
                xm[i] = std::fma(zpm, gmr[base + i], -(zm * gpr[base + i]));
            for (int i = nb; i < kBlock; ++i) xm[i] = -kInf;
            if (block_max(xm) < kDeadBlock) continue;
            live[n_live++] = m;
        }
        if (n_live == 0) continue;
        for (int j = 0; j < n_live; ++j) {
            const int m = live[j];
            block_decay(z[m], zp[m], gmi + base, gpi + base, nb, x[m], phase[m], er[m], ei[m]);
        }
        const double* a6[6];
        const double* b6[6];
        block_terms(tr, ti, n_nodes, base, nb, pad_re, pad_im, a6, b6);
        // One instance per count of live members (at most G).
        switch (n_live) {
            case 1: add_block_sums<1, 3>(a6, b6, er, ei, live, acc_re, acc_im); break;
            case 2: add_block_sums<(G >= 2 ? 2 : 1), C>(a6, b6, er, ei, live, acc_re, acc_im); break;
            case 3: add_block_sums<(G >= 3 ? 3 : 1), C>(a6, b6, er, ei, live, acc_re, acc_im); break;
            default: add_block_sums<(G >= 4 ? 4 : 1), C>(a6, b6, er, ei, live, acc_re, acc_im);
        }
    }
    for (int m = 0; m < G; ++m)
        for (int k = 0; k < 6; ++k) out[m].c[k] = cplx(acc_re[m][k], acc_im[m][k]);
}

// count members in groups of kGroup, the rest in one smaller group.
template <int C>
NIA_ALWAYS_INLINE void members_sums(const MemberLists& table, std::size_t n_nodes,
                                    std::size_t count, const double* z, const double* zp,
                                    SixSums* out) {
    std::size_t m = 0;
    for (; m + kGroup <= count; m += kGroup)
        group_sums<kGroup, C>(table, n_nodes, z + m, zp + m, out + m);
    switch (count - m) {
        case 3: group_sums<3, C>(table, n_nodes, z + m, zp + m, out + m); break;
        case 2: group_sums<2, C>(table, n_nodes, z + m, zp + m, out + m); break;
        case 1: group_sums<1, 3>(table, n_nodes, z + m, zp + m, out + m); break;
        default: break;
    }
}
NIA_TARGET_AVX512 void staged_avx512(const MemberLists& t, std::size_t count, const double* z,
                                     const double* zp, SixSums* out) {
    members_sums<3>(t, t.n_nodes, count, z, zp, out);
}
NIA_TARGET_AVX2 void staged_avx2(const MemberLists& t, std::size_t count, const double* z,
                                 const double* zp, SixSums* out) {
    members_sums<1>(t, t.n_nodes, count, z, zp, out);
}
void staged_generic(const MemberLists& t, std::size_t count, const double* z, const double* zp,
                    SixSums* out) {
    members_sums<1>(t, t.n_nodes, count, z, zp, out);
}

}  // namespace

MemberLists member_lists(const ColumnTable& table) {
    return {table.gp_re.data(),   table.gp_im.data(),   table.gm_re.data(), table.gm_im.data(),
            table.term_re.data(), table.term_im.data(), table.gp_re.size()};
}

bool staged_members_in_build(int build, const MemberLists& lists, std::size_t count,
                             const double* z, const double* zp, SixSums* out) noexcept {
    if (!build_runs(build)) return false;
    if (build == 2)
        staged_avx512(lists, count, z, zp, out);
    else if (build == 1)
        staged_avx2(lists, count, z, zp, out);
    else
        staged_generic(lists, count, z, zp, out);
    return true;
}

}  // namespace nia
