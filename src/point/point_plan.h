// One result row of the batch path: the six integrals over lambda in [0, inf) for
// one triple (rho, z, zp), along
//   1. the sine detour [0, a], cut at a sorted breakpoint list,
//   2. the real axis from a to b (backwards when b < a),
//   3. one ray from b along e^{+i pi/4} (rho = 0, no Bessel factor), or two rays
//      from b carrying H0^(1)/2 along e^{+i pi/4} and H0^(2)/2 along e^{-i pi/4}.
// The row is (S_ab + S_seg) + S_tail.  Pure, reentrant, no heap allocation.
#pragma once

#include <cstdint>

#include "kernel/cancel_flag.h"
#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"

namespace nia {

constexpr int kBreakSlots = 28;  // fixed breakpoint array: 8 always, up to 10 more near k_p and |Re k_m|

// Where one triple's contour runs and how it is cut.
struct PlanLayout {
    KernelContext ctx;
    double a;  // detour end
    double b;  // real-section end, origin of the rays
    double h;  // detour height
    double s;  // tail scale sqrt(2) / ((z - zp) + rho)
    double breaks[kBreakSlots];
    int count;             // breakpoints after sort and collapse
    int n_rays;            // 1 (rho = 0) or 2
    int32_t ray_kind[2];   // Hankel kind of each ray, 0 for none
    cplx ray_dir[2];       // unit direction of each ray
};

void plan_layout(double k_p, cplx k_m, double rho, double z, double zp, double lam_mult,
                 double detour, PlanLayout& out) noexcept;

// false when a tail ray did not go quiet inside its panel budget, or when the
// cancellation flag was raised; row is then unset.
bool point_plan(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                double lam_mult, int32_t depth, double detour, const GaussRule& rule,
                SixSums& row, const CancelFlag* cancel = nullptr) noexcept;

}  // namespace nia
