// The infinite tail of the contour along one ray lambda = b + t d, t >= 0: adaptive
// panels of doubling length, [0, L0], [L0, 3 L0], [3 L0, 7 L0], ..., until two
// consecutive panels are quiet, within a budget of 90 panels.
//
// A panel is quiet when the running total is exactly zero, or when the largest
// componentwise modulus of the panel is not >= rtol times the largest modulus of
// the total so far (a NaN comparison counts as quiet), or, for rtol > 0, when the
// panel is exactly zero (where rtol times a subnormal total underflows to zero).
// NaN moduli never count towards either maximum.
#pragma once

#include <cstdint>

#include "kernel/cancel_flag.h"
#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"
#include "point/adaptive_panels.h"

namespace nia {

namespace detail {
constexpr int kTailPanelBudget = 90;        // panels per ray before the tail is given up
constexpr double kFirstPanelFactor = 0.25;  // first panel at most a quarter of the tail scale
constexpr int kQuietPanelsNeeded = 2;       // consecutive quiet panels that end the ray

// Largest complex modulus over the six components, starting from 0; NaN never wins.
inline double largest_modulus(const SixSums& s) {
    double best = 0.0;
    for (int c = 0; c < 6; ++c) {
        const double m = cabs(s.c[c]);
        if (m > best) best = m;
    }
    return best;
}
}  // namespace detail

// Length of a ray's first panel: b, or a quarter of the tail scale s if less.
inline double first_tail_length(double b, double s) {
    return (b < detail::kFirstPanelFactor * s) ? b : detail::kFirstPanelFactor * s;
}

// The starting sums of a ray's first panel, as rotated_tail makes them.
template <class Path>
void first_tail_panel(const Path& ray, double b, double s, const GaussRule& rule,
                      PanelStart& start) {
    panel_start(ray, 0.0, 0.0 + first_tail_length(b, s), rule, start);
}

// Returns true with the ray's integral in total, or false after the budget (total
// then holds the partial sum, which the caller does not use).  A raised
// cancellation flag ends the ray after its current panel, as a failure.
//
// Two shortcuts change no result.  A total that is NaN in every part stays so,
// and its largest modulus is 0, so every later panel is quiet: the ray ends
// there as a success (if the budget holds one more panel).  And while the quiet count is 0 the panel after the
// current one is looked at first (its three starting sums, which it reuses when
// it is integrated): when it will be NaN in every part without refinement, the
// total will be too, whatever the current panel holds, and the current panel
// cannot end the ray, so the ray ends as a success without integrating the
// current panel.  Where a panel's integrand is rounding noise its refinement
// would take 2^depth panel sums.
//
// first: the starting sums of the first panel (from first_tail_panel) when the
// caller already has them, nullptr otherwise.
template <class Path>
bool rotated_tail(const Path& ray, double b, double s, double rtol, int32_t depth,
                  const GaussRule& rule, SixSums& total, const CancelFlag* cancel = nullptr,
                  const PanelStart* first = nullptr) {
    set_zero(total);
    int quiet = 0;
    double t = 0.0;
    double len = first_tail_length(b, s);
    PanelStart next;
    bool have_next = first != nullptr;  // next holds the starting sums of this panel
    if (have_next) next = *first;
    for (int panel = 0; panel < detail::kTailPanelBudget; ++panel) {
        PanelStart here;
        if (have_next) {
            here = next;
        } else {
            panel_start(ray, t, t + len, rule, here);
        }
        have_next = false;
        if (quiet == 0 && panel + 1 < detail::kTailPanelBudget) {
            const double t_next = t + len;
            const double len_next = 2.0 * len;
            panel_start(ray, t_next, t_next + len_next, rule, next);
            have_next = true;
            // Inside the budget the panel after next (if needed) is quiet too.
            if (panel + 2 < detail::kTailPanelBudget && settles_all_nan(next, rtol)) {
                SixSums both;
                for (int c = 0; c < 6; ++c) both.c[c] = next.right.c[c] + next.left.c[c];
                add_into(total, both);
                return !cancelled(cancel);
            }
        }
        const SixSums p = adaptive_panels_from(ray, t, t + len, rtol, depth, rule, here, cancel);
        if (cancelled(cancel)) return false;
        add_into(total, p);
        const double tot = detail::largest_modulus(total);
        const double pan = detail::largest_modulus(p);
        // A panel that adds exactly nothing is quiet for any rtol > 0, also where
        // rtol * tot underflows to zero (a total below about 4.9e-324 / rtol, as far
        // from the interface in a lossy ground, where the decay factor is e^-700):
        // the comparison alone would call it loud (0 >= 0), and the ray would run on
        // through panels of exact zeros until rho |lambda| passed 2^51, where the
        // Hankel factor has no value (NaN) and the row became NaN.  Where rtol * tot
        // is not zero, and for rtol <= 0, this is the comparison's own answer.
        const bool is_quiet =
            (tot == 0.0) || !(pan >= rtol * tot) || (pan == 0.0 && rtol > 0.0);
        quiet = is_quiet ? quiet + 1 : 0;
        if (quiet == detail::kQuietPanelsNeeded) return true;
        // Quiet now, and the next panel too, if the budget holds one.
        if (all_nan(total) && panel + 1 < detail::kTailPanelBudget) return true;
        t = t + len;
        len = 2.0 * len;
    }
    return false;
}

}  // namespace nia
