// Completing a column table, and the member evaluation each build runs: the
// block-staged loop (member_staged.cpp) or the one-pass loop
// (member_one_pass.cpp), chosen once per call from the processor's widest
// vector unit.
#include <cmath>
#include <cstddef>
#include <limits>

#include "column/column_table.h"
#include "column/member_forms.h"
#include "simd/block_math.h"
#include "simd/vector_isa.h"

namespace nia {

namespace {

// The build each instruction set runs.  Measured on one table (all blocks
// live): with AVX2 the one-pass loop is about 1.45 times faster than the
// block-staged loops; with AVX-512 and in the generic build the block-staged
// loops are faster (the one-pass loop costs about 1.5 and 1.04 times as much),
// so those builds keep them.  Both give the same rows bit for bit.
MemberLists lists_of(const ColumnTable& table, std::size_t n_nodes) {
    MemberLists lists = member_lists(table);
    // The stride of the component-major term lists is this N: term k of node i is looked up at k N
    // + i. It must therefore be the table's full node count. A smaller value would not give a
    // shorter sum but would read the wrong entries for every k above 0.
    lists.n_nodes = n_nodes;
    return lists;
}

// The bool that staged_members_in_build returns is dropped here, and with it the only sign that
// the processor cannot run the build and out was left untouched. Call this only after vector_isa()
// has reported avx512.
void members_sums_avx512(const ColumnTable& table, std::size_t n_nodes, std::size_t count,
                         const double* z, const double* zp, SixSums* out) {
    staged_members_in_build(2, lists_of(table, n_nodes), count, z, zp, out);
}

// Takes the table itself, not a MemberLists, because the one-pass loop finds its lists there. The
// result is dropped here too, so the caller must already know that the widest set is not generic.
void members_sums_avx2(const ColumnTable& table, std::size_t n_nodes, std::size_t count,
                       const double* z, const double* zp, SixSums* out) {
    fused_members_in_build(1, table, n_nodes, count, z, zp, out);
}

void members_sums_generic(const ColumnTable& table, std::size_t n_nodes, std::size_t count,
                          const double* z, const double* zp, SixSums* out) {
    staged_members_in_build(0, lists_of(table, n_nodes), count, z, zp, out);
}

// One body, block_exp_values, is wrapped once per instruction set. The targeted wrappers may be
// entered only through a vector_isa() switch, as in block_exp below.
NIA_TARGET_AVX512 void block_exp_avx512(const double* x, double* y, int n) {
    detail::block_exp_values(x, y, n);
}
NIA_TARGET_AVX2 void block_exp_avx2(const double* x, double* y, int n) {
    detail::block_exp_values(x, y, n);
}
void block_exp_generic(const double* x, double* y, int n) { detail::block_exp_values(x, y, n); }

NIA_TARGET_AVX512 void block_sincos_avx512(const double* phi, double* s, double* c, int n) {
    detail::block_sincos_values(phi, s, c, n);
}
NIA_TARGET_AVX2 void block_sincos_avx2(const double* phi, double* s, double* c, int n) {
    detail::block_sincos_values(phi, s, c, n);
}
void block_sincos_generic(const double* phi, double* s, double* c, int n) {
    detail::block_sincos_values(phi, s, c, n);
}

}  // namespace

void finish_column_table(cplx k_p, cplx k_m, ColumnTable& table, const CancelFlag* cancel) {
    // Nodes and factors are read in step, so factors must hold at least n entries.
    const std::size_t n = table.nodes.size();
    table.gp_re.resize(n);
    table.gp_im.resize(n);
    table.gm_re.resize(n);
    table.gm_im.resize(n);
    table.term_re.resize(6 * n);
    table.term_im.resize(6 * n);
    // k squared, multiplied out in real and imaginary parts: k = 3 - i gives (9 - 1) + (-3 - 3) i
    // = 8 - 6i.
    const cplx kp2(k_p.real() * k_p.real() - k_p.imag() * k_p.imag(),
                   k_p.real() * k_p.imag() + k_p.imag() * k_p.real());
    const cplx km2(k_m.real() * k_m.real() - k_m.imag() * k_m.imag(),
                   k_m.real() * k_m.imag() + k_m.imag() * k_m.real());
    for (std::size_t i = 0; i < n; ++i) {
        // The test also holds at i = 0, so a flag raised beforehand returns before any node is
        // computed. The lists then have their full size but unwritten entries, and nothing in the
        // table records this: the caller must look at the flag again before evaluating.
        if (i % kNodesPerCancelCheck == 0 && cancelled(cancel)) return;
        const cplx lambda = table.nodes[i];
        const cplx c = table.factors[i];
        const cplx gp = vertical_gamma(lambda, k_p);
        const cplx gm = vertical_gamma(lambda, k_m);
        const cplx num(2.0 * lambda.real(), 2.0 * lambda.imag());
        const cplx t1 = cdiv(num, gp + gm);
        // The squared wavenumbers are crossed: km2 goes with gp and kp2 with gm. Swapping them
        // changes the result whenever the two media differ.
        const cplx t2 = cdiv(num, cmul(km2, gp) + cmul(kp2, gm));
        // With equal media gp = gm, so x is 0 and components 2, 3 and 5 vanish, leaving 0, 1 and
        // 4.
        const cplx x = cmul(gp - gm, t2);
        // The order fixes the component index k, which evaluation carries unchanged into out.c[k].
        const cplx terms[6] = {t1, t2, x, -cmul(gp, x), -cmul(t2, cmul(gp, gm)), cmul(gm, x)};
        for (int k = 0; k < 6; ++k) {
            const cplx v = cmul(terms[k], c);
            // With n = 1000, component 2 of node 5 lands at 2005, so consecutive nodes of one
            // component are adjacent and can be loaded as a vector.
            table.term_re[k * n + i] = v.real();
            table.term_im[k * n + i] = v.imag();
        }
        table.gp_re[i] = gp.real();
        table.gp_im[i] = gp.imag();
        table.gm_re[i] = gm.real();
        table.gm_im[i] = gm.imag();
    }
}

void evaluate_member(const ColumnTable& table, std::size_t N, double z, double zp,
                     SixSums& out) noexcept {
    // A single member is passed as arrays of length one through the same routines as
    // evaluate_members, which keeps the two entry points on one loop form per processor.
    switch (vector_isa()) {
        case Isa::avx512: members_sums_avx512(table, N, 1, &z, &zp, &out); break;
        case Isa::avx2: members_sums_avx2(table, N, 1, &z, &zp, &out); break;
        default: members_sums_generic(table, N, 1, &z, &zp, &out);
    }
}

bool evaluate_member_in_build(int build, const ColumnTable& table, std::size_t N, double z,
                              double zp, SixSums& out) noexcept {
    const Isa widest = vector_isa();
    if (build == 0) {
        members_sums_generic(table, N, 1, &z, &zp, &out);
        return true;
    }
    // The sets are nested: a processor whose widest set is avx512 also accepts build 1. Build 2
    // needs avx512 exactly, and any number other than 0, 1 or 2 falls through to false.
    if (build == 1 && widest != Isa::generic) {
        members_sums_avx2(table, N, 1, &z, &zp, &out);
        return true;
    }
    if (build == 2 && widest == Isa::avx512) {
        members_sums_avx512(table, N, 1, &z, &zp, &out);
        return true;
    }
    return false;
}

void evaluate_members(const ColumnTable& table, std::size_t N, std::size_t count,
                      const double* z, const double* zp, SixSums* out) noexcept {
    switch (vector_isa()) {
        case Isa::avx512: members_sums_avx512(table, N, count, z, zp, out); break;
        case Isa::avx2: members_sums_avx2(table, N, count, z, zp, out); break;
        default: members_sums_generic(table, N, count, z, zp, out);
    }
}

bool evaluate_members_in_build(int build, const ColumnTable& table, std::size_t N,
                               std::size_t count, const double* z, const double* zp,
                               SixSums* out) noexcept {
    // Same acceptance rule as evaluate_member_in_build; the two must change together.
    const Isa widest = vector_isa();
    if (build == 0) {
        members_sums_generic(table, N, count, z, zp, out);
        return true;
    }
    if (build == 1 && widest != Isa::generic) {
        members_sums_avx2(table, N, count, z, zp, out);
        return true;
    }
    if (build == 2 && widest == Isa::avx512) {
        members_sums_avx512(table, N, count, z, zp, out);
        return true;
    }
    return false;
}

void column_member_rows(const ColumnTable& table, std::size_t count, const double* z,
                        const double* zp, SixSums* out) noexcept {
    // Checked before any sum, because a table without nodes would sum to an ordinary zero, which
    // looks like a valid result. NaN in both parts of all six components cannot be mistaken for
    // one.
    if (!table.tail_laid) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t m = 0; m < count; ++m)
            for (cplx& v : out[m].c) v = cplx(nan, nan);
        return;
    }
    // Only tail_laid has been checked. finish_column_table must have run to its end on these same
    // nodes, since its lists are read with nodes.size() as both length and stride.
    evaluate_members(table, table.nodes.size(), count, z, zp, out);
}

// Must treat a missing tail exactly as column_member_rows does, so that a member's row does not
// depend on which of the two was called.
void column_member_row(const ColumnTable& table, double z, double zp, SixSums& out) noexcept {
    if (!table.tail_laid) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (cplx& v : out.c) v = cplx(nan, nan);
        return;
    }
    evaluate_member(table, table.nodes.size(), z, zp, out);
}

// Switches on vector_isa() as evaluate_member does, so a test exercises the instruction set that
// evaluation uses on that processor. The limit of 64 on n is not checked here.
void block_exp(const double* x, double* y, int n) noexcept {
    switch (vector_isa()) {
        case Isa::avx512: block_exp_avx512(x, y, n); break;
        case Isa::avx2: block_exp_avx2(x, y, n); break;
        default: block_exp_generic(x, y, n);
    }
}

void block_sincos(const double* phi, double* s, double* c, int n) noexcept {
    switch (vector_isa()) {
        case Isa::avx512: block_sincos_avx512(phi, s, c, n); break;
        case Isa::avx2: block_sincos_avx2(phi, s, c, n); break;
        default: block_sincos_generic(phi, s, c, n);
    }
}

}  // namespace nia
