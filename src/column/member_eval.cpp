// Completing a column table and evaluating its members.
#include <cmath>
#include <cstddef>
#include <limits>

#include "column/block_math.h"
#include "column/column_table.h"

namespace nia {

namespace {

constexpr int kBlock = 64;          // nodes per exponent block
constexpr int kLanes = 8;           // partial sums per block sum (vector lanes)
constexpr double kDeadBlock = -746.0;  // e^x is 0 below about -745.13: a block whose largest exponent is below adds nothing

// Sum of term_i * e_i over the nb nodes of one block, in kLanes fixed partial
// sums combined in a fixed tree: the same order on every thread.
NIA_ALWAYS_INLINE void block_sum(const double* tr, const double* ti, const double* er,
                                 const double* ei, int nb, double& sum_re, double& sum_im) {
    double lr[kLanes] = {}, li[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= nb; i += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            const double a = tr[i + j], b = ti[i + j], c = er[i + j], d = ei[i + j];
            lr[j] = std::fma(a, c, std::fma(-b, d, lr[j]));
            li[j] = std::fma(a, d, std::fma(b, c, li[j]));
        }
    }
    for (int j = 0; i < nb; ++i, ++j) {
        const double a = tr[i], b = ti[i], c = er[i], d = ei[i];
        lr[j] = std::fma(a, c, std::fma(-b, d, lr[j]));
        li[j] = std::fma(a, d, std::fma(b, c, li[j]));
    }
    sum_re = ((lr[0] + lr[1]) + (lr[2] + lr[3])) + ((lr[4] + lr[5]) + (lr[6] + lr[7]));
    sum_im = ((li[0] + li[1]) + (li[2] + li[3])) + ((li[4] + li[5]) + (li[6] + li[7]));
}

NIA_ALWAYS_INLINE void member_sums(const ColumnTable& table, std::size_t n_nodes, double z,
                                   double zp, SixSums& out) {
    const double* gpr = table.gp_re.data();
    const double* gpi = table.gp_im.data();
    const double* gmr = table.gm_re.data();
    const double* gmi = table.gm_im.data();
    const double* tr = table.term_re.data();
    const double* ti = table.term_im.data();
    double acc_re[6] = {}, acc_im[6] = {};
    alignas(64) double x[kBlock];
    alignas(64) double phase[kBlock];
    alignas(64) double g[kBlock];
    alignas(64) double sn[kBlock];
    alignas(64) double cs[kBlock];
    alignas(64) double er[kBlock];
    alignas(64) double ei[kBlock];
    for (std::size_t base = 0; base < n_nodes; base += kBlock) {
        const std::size_t left = n_nodes - base;
        const int nb = left < static_cast<std::size_t>(kBlock) ? static_cast<int>(left) : kBlock;
        // Decay exponent zp Re gamma_m - z Re gamma_p (zp Re gamma_m exact in the fused form).
        for (int i = 0; i < nb; ++i)
            x[i] = std::fma(zp, gmr[base + i], -(z * gpr[base + i]));
        double xmax = -std::numeric_limits<double>::infinity();
        for (int i = 0; i < nb; ++i) xmax = (x[i] > xmax) ? x[i] : xmax;  // NaN ignored
        if (xmax < kDeadBlock) continue;
        for (int i = 0; i < nb; ++i)
            phase[i] = std::fma(zp, gmi[base + i], -(z * gpi[base + i]));
        detail::block_exp_values(x, g, nb);
        detail::block_sincos_values(phase, sn, cs, nb);
        for (int i = 0; i < nb; ++i) {
            er[i] = g[i] * cs[i];
            ei[i] = g[i] * sn[i];
        }
        for (int k = 0; k < 6; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * n_nodes + base;
            double s_re, s_im;
            block_sum(tr + at, ti + at, er, ei, nb, s_re, s_im);
            acc_re[k] += s_re;
            acc_im[k] += s_im;
        }
    }
    for (int k = 0; k < 6; ++k) out.c[k] = cplx(acc_re[k], acc_im[k]);
}

__attribute__((target("avx2,fma"))) void member_sums_avx2(const ColumnTable& table,
                                                          std::size_t n_nodes, double z,
                                                          double zp, SixSums& out) {
    member_sums(table, n_nodes, z, zp, out);
}

void member_sums_generic(const ColumnTable& table, std::size_t n_nodes, double z, double zp,
                         SixSums& out) {
    member_sums(table, n_nodes, z, zp, out);
}

__attribute__((target("avx2,fma"))) void block_exp_avx2(const double* x, double* y, int n) {
    detail::block_exp_values(x, y, n);
}
void block_exp_generic(const double* x, double* y, int n) { detail::block_exp_values(x, y, n); }

__attribute__((target("avx2,fma"))) void block_sincos_avx2(const double* phi, double* s,
                                                           double* c, int n) {
    detail::block_sincos_values(phi, s, c, n);
}
void block_sincos_generic(const double* phi, double* s, double* c, int n) {
    detail::block_sincos_values(phi, s, c, n);
}

// AVX2 with FMA when the processor has both; the generic build computes the
// same fused operations through the library and gives the same values.
bool has_avx2_fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

}  // namespace

void finish_column_table(cplx k_p, cplx k_m, ColumnTable& table) {
    const std::size_t n = table.nodes.size();
    table.gp_re.resize(n);
    table.gp_im.resize(n);
    table.gm_re.resize(n);
    table.gm_im.resize(n);
    table.term_re.resize(6 * n);
    table.term_im.resize(6 * n);
    const cplx kp2(k_p.real() * k_p.real() - k_p.imag() * k_p.imag(),
                   k_p.real() * k_p.imag() + k_p.imag() * k_p.real());
    const cplx km2(k_m.real() * k_m.real() - k_m.imag() * k_m.imag(),
                   k_m.real() * k_m.imag() + k_m.imag() * k_m.real());
    for (std::size_t i = 0; i < n; ++i) {
        const cplx lambda = table.nodes[i];
        const cplx c = table.factors[i];
        const cplx gp = vertical_gamma(lambda, k_p);
        const cplx gm = vertical_gamma(lambda, k_m);
        const cplx num(2.0 * lambda.real(), 2.0 * lambda.imag());
        const cplx t1 = cdiv(num, gp + gm);
        const cplx t2 = cdiv(num, cmul(km2, gp) + cmul(kp2, gm));
        const cplx x = cmul(gp - gm, t2);
        const cplx terms[6] = {t1, t2, x, -cmul(gp, x), -cmul(t2, cmul(gp, gm)), cmul(gm, x)};
        for (int k = 0; k < 6; ++k) {
            const cplx v = cmul(terms[k], c);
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
    if (has_avx2_fma())
        member_sums_avx2(table, N, z, zp, out);
    else
        member_sums_generic(table, N, z, zp, out);
}

void column_member_row(const ColumnTable& table, double z, double zp, SixSums& out) noexcept {
    if (!table.tail_laid) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (cplx& v : out.c) v = cplx(nan, nan);
        return;
    }
    evaluate_member(table, table.nodes.size(), z, zp, out);
}

void block_exp(const double* x, double* y, int n) noexcept {
    if (has_avx2_fma())
        block_exp_avx2(x, y, n);
    else
        block_exp_generic(x, y, n);
}

void block_sincos(const double* phi, double* s, double* c, int n) noexcept {
    if (has_avx2_fma())
        block_sincos_avx2(phi, s, c, n);
    else
        block_sincos_generic(phi, s, c, n);
}

}  // namespace nia
