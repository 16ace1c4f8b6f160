#include "kernel/panel_sums.h"

#include <cmath>

#include "special/bessel_j0.h"
#include "special/hankel0.h"

namespace nia {

namespace {

constexpr double kPi = 3.141592653589793;      // pi rounded to double
constexpr double kHalfPi = 1.5707963267948966;  // pi/2 rounded to double

// out[c] += v (K[c] f), real and imaginary part each one multiply-add with the real weight v.
inline void accumulate(SixSums& out, const SixSums& k, cplx f, double v) {
    for (int c = 0; c < 6; ++c) {
        const cplx g = cmul(k.c[c], f);
        out.c[c] = cplx(out.c[c].real() + v * g.real(), out.c[c].imag() + v * g.imag());
    }
}

}  // namespace

void real_panel_sum(const RealPath& path, double t0, double t1, const double* x,
                    const double* w, int32_t n, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const double rho = path.rho;
    SixSums k;
    for (int32_t j = 0; j < n; ++j) {
        const double t = mid + half * x[j];
        six_kernel(path.ctx, cplx(t, 0.0), k);
        // Imaginary part exactly zero: J0 takes its real-argument branch.
        const cplx f = bessel_j0(cplx(rho * t, rho * 0.0));
        accumulate(out, k, f, half * w[j]);
    }
}

void detour_panel_sum(const DetourPath& path, double t0, double t1, const double* x,
                      const double* w, int32_t n, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const double width = t1 - t0;
    const double sum = t0 + t1;
    const double a = path.a, h = path.h, rho = path.real.rho;
    const double slope = (kPi / a) * h;  // h pi / a, the amplitude of d(Im lambda)/dt
    SixSums k;
    for (int32_t j = 0; j < n; ++j) {
        const double t = mid + half * x[j];
        // pi t formed from the panel ends, so that a node at x = -1 on a panel from 0
        // gives phi = 0 exactly and the path touches the real axis there.
        const double phi = (kHalfPi * (x[j] * width) + kHalfPi * sum) / a;
        const double sn = std::sin(phi), cs = std::cos(phi);  // one sincos after optimisation
        const cplx lambda(t, h * sn);
        const double q = cs * slope;  // dlambda/dt = 1 + i q
        six_kernel(path.real.ctx, lambda, k);
        const cplx j0 = bessel_j0(cplx(rho * lambda.real(), rho * lambda.imag()));
        const double v = half * w[j];
        for (int c = 0; c < 6; ++c) {
            const cplx g = cmul(k.c[c], j0);
            const double re = g.real() - q * g.imag();
            const double im = g.imag() + q * g.real();
            out.c[c] = cplx(out.c[c].real() + v * re, out.c[c].imag() + v * im);
        }
    }
}

void ray_panel_sum(const RayPath& path, double t0, double t1, const double* x,
                   const double* w, int32_t n, SixSums& out) {
    set_zero(out);
    const double mid = (t0 + t1) * 0.5;
    const double half = (t1 - t0) * 0.5;
    const cplx l0 = path.lambda0, d = path.d;
    const double rho = path.rho;
    const bool hankel = path.kind == 1 || path.kind == 2;
    SixSums k;
    for (int32_t j = 0; j < n; ++j) {
        const double t = mid + half * x[j];
        const cplx lambda(l0.real() + t * d.real(), l0.imag() + t * d.imag());
        six_kernel(path.ctx, lambda, k);
        cplx f = d;
        if (hankel) {
            const cplx hv = guarded_hankel0(path.kind, cplx(rho * lambda.real(), rho * lambda.imag()));
            // d H / 2: J0 = (H0^(1) + H0^(2)) / 2, each half on its own ray.
            f = cplx((d.real() * hv.real()) / 2 - (d.imag() * hv.imag()) / 2,
                     (d.real() * hv.imag()) / 2 + (d.imag() * hv.real()) / 2);
        }
        accumulate(out, k, f, half * w[j]);
    }
}

}  // namespace nia
