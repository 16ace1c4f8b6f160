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
#include "kernel/panel_sums.h"
#include "kernel/six_kernel.h"
#include "point/adaptive_panels.h"
#include "point/rotated_tail.h"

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

// Passes each path record on as it is.
struct SamePaths {
    template <class Path>
    const Path& operator()(const Path& path) const {
        return path;
    }
};

// Integrates a laid-out plan into row: every detour segment and the real section
// adaptively, then the tail rays, the row (S_ab + S_seg) + S_tail.  Each path
// record goes through `through` before it is integrated: point_plan passes them
// as they are, the test module wraps them (counting their panel sums, or taking
// them one node at a time).  false when a ray failed or the call was cancelled.
template <class Through>
bool integrate_layout(const PlanLayout& lay, double rho, double rtol, int32_t depth,
                      const GaussRule& rule, const Through& through, SixSums& row,
                      const CancelFlag* cancel) {
    const RealPath real{lay.ctx, rho};
    const DetourPath bend{real, lay.a, lay.h};

    // Where the row is bound to be NaN in every part, the detour and the real
    // section are not integrated (where their integrand is rounding noise, or
    // the section endless, they could take 2^depth panel sums): when a ray's
    // first panel is NaN in every part without refinement (the ray's total is
    // then NaN, and the ray succeeds), or once the detour's sum is.  The rays
    // are still integrated: their failure, not their values, decides the
    // outcome.  The row's values are those of the full integration (its NaNs
    // may carry another sign bit).  Each ray's first panel is begun here and
    // handed on to its ray.
    PanelStart ray_first[2];
    const int second = (lay.n_rays > 1) ? 1 : 0;  // rho = 0 lays one ray only
    const RayPath rays[2] = {
        {lay.ctx, cplx(lay.b, 0.0), lay.ray_dir[0], rho, lay.ray_kind[0]},
        {lay.ctx, cplx(lay.b, 0.0), lay.ray_dir[second], rho, lay.ray_kind[second]}};
    bool row_nan = false;
    for (int r = 0; r < lay.n_rays; ++r) {
        first_tail_panel(through(rays[r]), lay.b, lay.s, rule, ray_first[r]);
        if (settles_all_nan(ray_first[r], rtol)) row_nan = true;
    }
    SixSums seg;
    set_nan(seg);  // what the row becomes when nothing below is integrated
    if (!row_nan) set_zero(seg);
    for (int k = 0; k + 1 < lay.count && !row_nan; ++k) {
        const SixSums piece = adaptive_panels(through(bend), lay.breaks[k], lay.breaks[k + 1],
                                              rtol, depth, rule, nullptr, cancel);
        if (k == 0) {
            seg = piece;
        } else {
            add_into(seg, piece);
        }
        row_nan = all_nan(seg);
    }
    SixSums ab = seg;  // NaN in every part when not integrated
    if (!row_nan)
        ab = adaptive_panels(through(real), lay.a, lay.b, rtol, depth, rule, nullptr, cancel);

    SixSums tail;
    set_zero(tail);
    for (int r = 0; r < lay.n_rays; ++r) {
        SixSums piece;
        if (!rotated_tail(through(rays[r]), lay.b, lay.s, rtol, depth, rule, piece, cancel,
                          &ray_first[r]))
            return false;
        if (r == 0) {
            tail = piece;
        } else {
            add_into(tail, piece);
        }
    }
    if (cancelled(cancel)) return false;
    for (int c = 0; c < 6; ++c) row.c[c] = (ab.c[c] + seg.c[c]) + tail.c[c];
    return true;
}

// false when a tail ray did not go quiet inside its panel budget, or when the
// cancellation flag was raised; row is then unset.
bool point_plan(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                double lam_mult, int32_t depth, double detour, const GaussRule& rule,
                SixSums& row, const CancelFlag* cancel = nullptr) noexcept;

}  // namespace nia
