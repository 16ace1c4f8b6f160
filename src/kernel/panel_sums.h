// Gauss panel sums of the six kernel components times their Bessel or Hankel
// factor and the path derivative, along the three contour kinds of the batch path:
//
//   real    lambda = t                        factor J0(rho lambda)
//   detour  lambda = t + i h sin(pi t / a)    factor J0(rho lambda) (1 + i h (pi/a) cos(pi t / a))
//   ray     lambda = lambda0 + t d            factor d H0^(kind)(rho lambda) / 2, or d alone
//                                              when kind is neither 1 nor 2 (rho = 0)
//
// Each sum overwrites out with sum_j (half w_j) K_c(lambda_j) F_j, half = (t1 - t0)/2,
// the nodes taken in order j = 0 .. n-1.  t1 < t0 integrates backwards.
#pragma once

#include <cstdint>

#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"

namespace nia {

struct RealPath {
    const KernelContext& ctx;
    double rho;
};

struct DetourPath {
    const RealPath& real;
    double a;  // detour end, > 0
    double h;  // detour height
};

struct RayPath {
    const KernelContext& ctx;
    cplx lambda0;  // origin on the real axis
    cplx d;        // unit direction
    double rho;
    int32_t kind;  // 1, 2: Hankel function of that kind; anything else: no factor
};

void real_panel_sum(const RealPath& path, double t0, double t1, const double* x,
                    const double* w, int32_t n, SixSums& out);
void detour_panel_sum(const DetourPath& path, double t0, double t1, const double* x,
                      const double* w, int32_t n, SixSums& out);
void ray_panel_sum(const RayPath& path, double t0, double t1, const double* x,
                   const double* w, int32_t n, SixSums& out);

// One name for the three sums, so that the adaptive rule is written once.
inline void panel_sum(const RealPath& p, double t0, double t1, const GaussRule& g, SixSums& out) {
    real_panel_sum(p, t0, t1, g.x, g.w, g.m, out);
}
inline void panel_sum(const DetourPath& p, double t0, double t1, const GaussRule& g,
                      SixSums& out) {
    detour_panel_sum(p, t0, t1, g.x, g.w, g.m, out);
}
inline void panel_sum(const RayPath& p, double t0, double t1, const GaussRule& g, SixSums& out) {
    ray_panel_sum(p, t0, t1, g.x, g.w, g.m, out);
}

}  // namespace nia
