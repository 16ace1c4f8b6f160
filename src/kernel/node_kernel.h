// six_kernel over the nodes of one block of a panel at once, in vector lanes.
//
// Every lane runs the operations of six_kernel for its own lambda: the two
// vertical wavenumbers by the half-angle roots of csqrt, the exponent
// zp gamma_m - z gamma_p, the complex exponential, Smith's division for T1 and
// T2, and the products of components 3 to 6.  A branch of the scalar routines
// becomes a per-lane choice between the two results, so each lane takes its own
// branch.  The exponential and the sine-cosine are the 1 ulp block routines of
// the column path instead of the library's, so a lane agrees with six_kernel to
// rounding.
//
// A lane whose arguments leave the ranges the lanes handle (a root argument with
// squared modulus outside (1e-300, 1e300), zero, infinite or NaN; an exponent
// phase beyond 2^20, infinite or NaN; a divisor that is zero, NaN or has a zero
// or NaN scaled denominator) is recomputed by six_kernel itself, so its corner
// cases are exactly those of the scalar kernel.
//
// The body is always inlined, so that each caller compiles it for its own
// instruction set.
#pragma once

#include <cmath>

#include "simd/block_math.h"
#include "kernel/six_kernel.h"

namespace nia {

constexpr int kNodeBlock = 16;  // nodes per vector pass; a panel of m nodes takes ceil(m/16) passes

// Components of the kernel at the nodes of one block, real and imaginary parts
// apart: re[c][l], im[c][l] for component c and lane l.
struct NodeKernels {
    alignas(64) double re[6][kNodeBlock];
    alignas(64) double im[6][kNodeBlock];
};

namespace detail {

// Principal root of x + iy by the half-angle formulas of csqrt; false when the
// squared modulus lies outside (1e-300, 1e300) (zero, infinite and NaN included),
// where csqrt hands over to the library root and the lane is recomputed.
NIA_ALWAYS_INLINE bool lane_sqrt(double x, double y, double& re, double& im) {
    const double m2 = x * x + y * y;
    const bool inside = m2 > 1e-300 && m2 < 1e300;
    const double t = std::sqrt(0.5 * (std::fabs(x) + std::sqrt(m2)));
    const bool right = x >= 0.0;
    const double q = (right ? y : std::fabs(y)) / (2.0 * t);
    re = right ? t : q;
    im = right ? q : std::copysign(t, y);
    return inside;
}

// vertical_gamma(lambda, k) = sqrt(i (lambda + k)) sqrt(i (k - lambda)).
NIA_ALWAYS_INLINE bool lane_gamma(double lr, double li, double kr, double ki, double& gr,
                                  double& gi) {
    double ur, ui, vr, vi;
    const bool a = lane_sqrt(-(ki + li), kr + lr, ur, ui);
    const bool b = lane_sqrt(li - ki, kr - lr, vr, vi);
    gr = ur * vr - ui * vi;
    gi = ur * vi + ui * vr;
    return a && b;
}

// Smith's division (a + ib) / (c + ie), both parts multiplied by one reciprocal
// of the scaled denominator (one rounding more than two quotients); false where cdiv takes one of its special
// answers (zero divisor, NaN part, zero or NaN scaled denominator).
NIA_ALWAYS_INLINE bool lane_cdiv(double a, double b, double c, double e, double& qr,
                                 double& qi) {
    const bool wide = std::fabs(c) >= std::fabs(e);
    const double r = wide ? e / c : c / e;
    const double den = wide ? c + e * r : c * r + e;
    const double nr = wide ? a + b * r : a * r + b;
    const double ni = wide ? b - a * r : b * r - a;
    const double inv = 1.0 / den;  // one reciprocal for both parts
    qr = nr * inv;
    qi = ni * inv;
    const bool zero = c == 0.0 && e == 0.0;
    return !zero && !std::isnan(c) && !std::isnan(e) && den != 0.0;
}

}  // namespace detail

// The six components at lambda_l = (lr[l], li[l]), l = 0 .. n-1 (n <= kNodeBlock).
NIA_ALWAYS_INLINE void six_kernel_nodes(const KernelContext& ctx, const double* lr,
                                        const double* li, int n, NodeKernels& out) {
    const MediumPair& md = ctx.media;
    const double kpr = md.k_p.real(), kpi = md.k_p.imag();
    const double kmr = md.k_m.real(), kmi = md.k_m.imag();
    const double p2r = md.k_p2.real(), p2i = md.k_p2.imag();
    const double m2r = md.k_m2.real(), m2i = md.k_m2.imag();
    const double z = ctx.z, zp = ctx.zp;
    bool plain[kNodeBlock];
    int odd = 0;
    for (int l = 0; l < n; ++l) {
        const double xr = lr[l], xi = li[l];
        double gpr, gpi, gmr, gmi;
        const bool rp = detail::lane_gamma(xr, xi, kpr, kpi, gpr, gpi);
        const bool rm = detail::lane_gamma(xr, xi, kmr, kmi, gmr, gmi);
        const double er = zp * gmr - z * gpr;
        const double ei = zp * gmi - z * gpi;
        const double g = detail::exp_value(er);
        double sn, cs;
        detail::sincos_value(ei, sn, cs);
        const double exr = g * cs, exi = g * sn;
        // N = lambda (2 e)
        const double e2r = 2.0 * exr, e2i = 2.0 * exi;
        const double nr = xr * e2r - xi * e2i;
        const double ni = xr * e2i + xi * e2r;
        double t1r, t1i, t2r, t2i;
        const bool d1 = detail::lane_cdiv(nr, ni, gpr + gmr, gpi + gmi, t1r, t1i);
        const double dr = (m2r * gpr - m2i * gpi) + (p2r * gmr - p2i * gmi);
        const double di = (m2r * gpi + m2i * gpr) + (p2r * gmi + p2i * gmr);
        const bool d2 = detail::lane_cdiv(nr, ni, dr, di, t2r, t2i);
        // P = T2 (gamma_p - gamma_m)
        const double sr = gpr - gmr, si = gpi - gmi;
        const double pr = t2r * sr - t2i * si;
        const double pi = t2r * si + t2i * sr;
        // gamma_p gamma_m
        const double qr = gpr * gmr - gpi * gmi;
        const double qi = gpr * gmi + gpi * gmr;
        out.re[0][l] = t1r;
        out.im[0][l] = t1i;
        out.re[1][l] = t2r;
        out.im[1][l] = t2i;
        out.re[2][l] = pr;
        out.im[2][l] = pi;
        out.re[3][l] = -(pr * gpr - pi * gpi);
        out.im[3][l] = -(pr * gpi + pi * gpr);
        out.re[4][l] = -(t2r * qr - t2i * qi);
        out.im[4][l] = -(t2r * qi + t2i * qr);
        out.re[5][l] = pr * gmr - pi * gmi;
        out.im[5][l] = pr * gmi + pi * gmr;
        const bool ok = rp && rm && !detail::sincos_outside(ei) && d1 && d2;
        plain[l] = ok;
        odd |= !ok;
    }
    if (odd) {
        for (int l = 0; l < n; ++l) {
            if (plain[l]) continue;
            SixSums k;
            six_kernel(ctx, cplx(lr[l], li[l]), k);
            for (int c = 0; c < 6; ++c) {
                out.re[c][l] = k.c[c].real();
                out.im[c][l] = k.c[c].imag();
            }
        }
    }
}

}  // namespace nia
