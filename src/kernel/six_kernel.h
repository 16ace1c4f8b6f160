// The six spectral components of the transmitted field at one complex lambda.
//
// With gamma_p = vertical_gamma(lambda, k_p), gamma_m = vertical_gamma(lambda, k_m)
// and the decay factor e = exp(zp gamma_m - z gamma_p):
//   1  T1 = 2 lambda e / (gamma_p + gamma_m)
//   2  T2 = 2 lambda e / (k_m^2 gamma_p + k_p^2 gamma_m)
//   3  P  = T2 (gamma_p - gamma_m)
//   4  -gamma_p P            (d/dz of component 3)
//   5  -gamma_p gamma_m T2   (d^2/dz dzp of component 2)
//   6  gamma_m P             (d/dzp of component 3)
// This order is the order of every accumulator and of every result row.
#pragma once

#include "special/complex_ops.h"

namespace nia {

struct SixSums {
    cplx c[6];
};

inline void set_zero(SixSums& s) {
    for (cplx& v : s.c) v = cplx(0.0, 0.0);
}

// out[c] += in[c], component by component.
inline void add_into(SixSums& out, const SixSums& in) {
    for (int c = 0; c < 6; ++c) out.c[c] += in.c[c];
}

// k_p + 0i, k_m, k_p^2 + 0i, k_m^2.
struct MediumPair {
    cplx k_p, k_m, k_p2, k_m2;
};

inline MediumPair make_medium_pair(double k_p, cplx k_m) {
    const double re = k_m.real(), im = k_m.imag();
    return {cplx(k_p, 0.0), k_m, cplx(k_p * k_p, 0.0),
            cplx(re * re - im * im, re * im + im * re)};
}

struct KernelContext {
    double z;   // field-point height, >= 0
    double zp;  // source height, <= 0
    MediumPair media;
};

// gamma(lambda, k) = sqrt(i (lambda + k)) sqrt(i (k - lambda)), the product of two
// principal roots.  Its square is lambda^2 - k^2; the split puts the branch cuts
// on the vertical lines lambda = k - i t and lambda = -k + i t (t > 0), so the
// positive real axis gives +i sqrt(k^2 - lambda^2) below k and +sqrt(lambda^2 - k^2)
// above it.  A single root sqrt(lambda^2 - k^2) would take other branches off the axis.
inline cplx vertical_gamma(cplx lambda, cplx k) {
    const cplx u(-(k.imag() + lambda.imag()), k.real() + lambda.real());  // i (lambda + k)
    const cplx v(lambda.imag() - k.imag(), k.real() - lambda.real());     // i (k - lambda)
    return cmul(csqrt(u), csqrt(v));
}

// All six components at lambda from given gamma_p and gamma_m, every one
// overwritten.  Off the branch cuts these are vertical_gamma's; on a cut, the
// side's value.
// The six components from num = 2 lambda e (e the decay factor), every one
// overwritten: the kernel's shape times num.
inline void six_terms_of(const MediumPair& md, cplx num, cplx gp, cplx gm, SixSums& out) {
    const cplx t1 = cdiv(num, gp + gm);
    const cplx t2 = cdiv(num, cmul(md.k_m2, gp) + cmul(md.k_p2, gm));
    const cplx p = cmul(t2, gp - gm);
    out.c[0] = t1;
    out.c[1] = t2;
    out.c[2] = p;
    out.c[3] = -cmul(p, gp);
    out.c[4] = -cmul(t2, cmul(gp, gm));
    out.c[5] = cmul(p, gm);
}

inline void six_terms(const KernelContext& ctx, cplx lambda, cplx gp, cplx gm, SixSums& out) {
    const cplx expo(ctx.zp * gm.real() - ctx.z * gp.real(),
                    ctx.zp * gm.imag() - ctx.z * gp.imag());
    const cplx e = cexp(expo);
    six_terms_of(ctx.media, cmul(lambda, cplx(2.0 * e.real(), 2.0 * e.imag())), gp, gm, out);
}

// All six components at lambda, every one overwritten.
inline void six_kernel(const KernelContext& ctx, cplx lambda, SixSums& out) {
    six_terms(ctx, lambda, vertical_gamma(lambda, ctx.media.k_p),
              vertical_gamma(lambda, ctx.media.k_m), out);
}

}  // namespace nia
