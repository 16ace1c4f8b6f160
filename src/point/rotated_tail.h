// The infinite tail of the contour along one ray lambda = b + t d, t >= 0: adaptive
// panels of doubling length, [0, L0], [L0, 3 L0], [3 L0, 7 L0], ..., until two
// consecutive panels are quiet, within a budget of 90 panels.
//
// A panel is quiet when the running total is exactly zero, or when the largest
// componentwise modulus of the panel is not >= rtol times the largest modulus of
// the total so far (a NaN comparison counts as quiet).  NaN moduli never count
// towards either maximum.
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

// Returns true with the ray's integral in total, or false after the budget (total
// then holds the partial sum, which the caller does not use).  A raised
// cancellation flag ends the ray after its current panel, as a failure.
template <class Path>
bool rotated_tail(const Path& ray, double b, double s, double rtol, int32_t depth,
                  const GaussRule& rule, SixSums& total, const CancelFlag* cancel = nullptr) {
    set_zero(total);
    int quiet = 0;
    double t = 0.0;
    double len = (b < detail::kFirstPanelFactor * s) ? b : detail::kFirstPanelFactor * s;
    for (int panel = 0; panel < detail::kTailPanelBudget; ++panel) {
        const SixSums p = adaptive_panels(ray, t, t + len, rtol, depth, rule, nullptr, cancel);
        if (cancelled(cancel)) return false;
        add_into(total, p);
        const double tot = detail::largest_modulus(total);
        const bool is_quiet = (tot == 0.0) || !(detail::largest_modulus(p) >= rtol * tot);
        quiet = is_quiet ? quiet + 1 : 0;
        if (quiet == detail::kQuietPanelsNeeded) return true;
        t = t + len;
        len = 2.0 * len;
    }
    return false;
}

}  // namespace nia
