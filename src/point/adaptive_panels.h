// Adaptive two-half Gauss rule over one parameter interval [t0, t1] of a contour.
//
// The whole-interval panel sum is compared with the sum of its two halves; where
// the largest componentwise difference E exceeds rtol times the largest modulus M
// of the two-half sum (M floored at 1e-300), both halves are refined with one less
// level of depth, each taking its parent's half sum as its own whole estimate, so a
// refinement costs two panel sums.  Depth first: the left half is finished before
// the right one is begun.  Without refinement (including depth <= 0) the two-half
// sum is returned; running out of depth is silent.
//
// One routine for every path kind: the path's panel_sum overload is all that differs.
//
// The recursion is bounded by kMaxBisections levels whatever depth is asked for,
// so that no thread's stack can overflow.  The bound changes no result with
// rtol >= 0: an interval of finite ends is at most 2^1025 wide and the doubles are
// at least 2^-1074 apart, so after 2099 halvings its midpoint equals one of its
// ends; one half is then empty and the other equals the whole, E = 0 and the
// refinement stops by itself.  Only rtol < 0 (which refines every interval to the
// depth budget, 2^depth leaves) reaches the bound.  The rule also stops
// bisecting where one more level would not fit on the thread's stack (only a
// thread started with a small stack gets there; see stack_room.h): its results
// then differ from an unbounded stack's, where the call would have crashed.
//
// A left half whose result is NaN in every part ends the interval: the sum is
// NaN in every part whatever the right half holds, so the right half is not
// computed.  This changes no value, and it ends the work where an integrand of
// rounding noise (every estimate above the tolerance) also holds NaN nodes:
// without it every interval there would be bisected to the depth budget.
//
// A raised cancellation flag makes every call return at once with an unspecified
// partial sum; the caller discards it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/cancel_flag.h"
#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"
#include "point/stack_room.h"

namespace nia {

// Deepest recursion the rule takes: 2099 halvings collapse any finite interval,
// one more level sees E = 0; the rest is margin.  Each level holds a few SixSums
// on the stack, about 700 bytes: 1.5 MB for all levels.
constexpr int32_t kMaxBisections = 2112;

// A sum whose every part (real and imaginary, all six components) is NaN:
// adding anything to it leaves it so, so no further work can change a total
// that holds it.
inline bool all_nan(const SixSums& s) {
    for (int c = 0; c < 6; ++c)
        if (!std::isnan(s.c[c].real()) || !std::isnan(s.c[c].imag())) return false;
    return true;
}

// Every part of every component NaN.
inline void set_nan(SixSums& s) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (cplx& v : s.c) v = cplx(nan, nan);
}

// The first three panel sums of one interval: the whole and its two halves.
struct PanelStart {
    SixSums whole, left, right;
};

namespace detail {
constexpr double kModulusFloor = 1e-300;  // keeps the tolerance positive when all sums vanish

template <class Path>
void halves(const Path& path, double t0, double t1, const GaussRule& rule, SixSums& left,
            SixSums& right) {
    const double mid = (t1 + t0) * 0.5;
    panel_sum(path, t0, mid, rule, left);
    panel_sum(path, mid, t1, rule, right);
}

// The two-half sum `both` and whether its error against `whole` asks for
// refinement: E > rtol max(M, 1e-300), NaN moduli taking no part.
inline bool wants_refinement(const SixSums& whole, const SixSums& left, const SixSums& right,
                             double rtol, SixSums& both) {
    double e_max = 0.0, m_max = 0.0;  // NaN moduli never replace the running maximum
    for (int c = 0; c < 6; ++c) {
        both.c[c] = right.c[c] + left.c[c];
        const double e = cabs(both.c[c] - whole.c[c]);
        const double m = cabs(both.c[c]);
        if (e > e_max) e_max = e;
        if (m > m_max) m_max = m;
    }
    const double tol = rtol * (m_max > kModulusFloor ? m_max : kModulusFloor);
    return e_max > tol;  // false for a NaN tolerance
}

template <class Path>
SixSums adaptive_levels(const Path& path, double t0, double t1, double rtol, int32_t depth,
                        const GaussRule& rule, const SixSums& whole, const SixSums& left,
                        const SixSums& right, const CancelFlag* cancel, StackRoom& stack);

// One level below the first: the interval's halves are summed here.
template <class Path>
SixSums adaptive_child(const Path& path, double t0, double t1, double rtol, int32_t depth,
                       const GaussRule& rule, const SixSums& whole, const CancelFlag* cancel,
                       StackRoom& stack) {
    SixSums left, right;
    halves(path, t0, t1, rule, left, right);
    return adaptive_levels(path, t0, t1, rtol, depth, rule, whole, left, right, cancel, stack);
}

template <class Path>
SixSums adaptive_levels(const Path& path, double t0, double t1, double rtol, int32_t depth,
                        const GaussRule& rule, const SixSums& whole, const SixSums& left,
                        const SixSums& right, const CancelFlag* cancel, StackRoom& stack) {
    SixSums both;
    const bool refine = wants_refinement(whole, left, right, rtol, both);
    if (depth > 0 && !cancelled(cancel) && stack.room(&both) && refine) {
        const double mid = (t1 + t0) * 0.5;
        SixSums out = adaptive_child(path, t0, mid, rtol, depth - 1, rule, left, cancel, stack);
        if (cancelled(cancel)) return out;  // the right half is never begun
        // A left result that is NaN in every part makes the sum NaN in every
        // part whatever the right half holds: it is not computed.  (Where the
        // integrand is rounding noise the right half could take 2^depth sums.)
        if (all_nan(out)) return out;
        const SixSums r = adaptive_child(path, mid, t1, rtol, depth - 1, rule, right, cancel,
                                         stack);
        add_into(out, r);
        return out;
    }
    return both;
}

inline int32_t bounded_depth(int32_t depth) {
    return (depth < kMaxBisections) ? depth : kMaxBisections;
}
}  // namespace detail

// The whole-interval sum and the two half sums that the rule begins with.
template <class Path>
void panel_start(const Path& path, double t0, double t1, const GaussRule& rule,
                 PanelStart& start) {
    panel_sum(path, t0, t1, rule, start.whole);
    detail::halves(path, t0, t1, rule, start.left, start.right);
}

// True when the rule, begun from `start`, returns the two-half sum without
// refining and that sum is NaN in every part (needs rtol >= 0: a negative
// tolerance refines even a NaN sum).
inline bool settles_all_nan(const PanelStart& start, double rtol) {
    SixSums both;
    return !detail::wants_refinement(start.whole, start.left, start.right, rtol, both) &&
           all_nan(both);
}

// The rule over [t0, t1] from sums the caller already made with panel_start on
// the same interval: the same result as adaptive_panels with no whole estimate.
template <class Path>
SixSums adaptive_panels_from(const Path& path, double t0, double t1, double rtol, int32_t depth,
                             const GaussRule& rule, const PanelStart& start,
                             const CancelFlag* cancel = nullptr) {
    StackRoom stack;
    return detail::adaptive_levels(path, t0, t1, rtol, detail::bounded_depth(depth), rule,
                                   start.whole, start.left, start.right, cancel, stack);
}

// whole: the panel sum over [t0, t1] when the caller has it, nullptr otherwise.
// cancel: the call's cancellation flag, or nullptr.
template <class Path>
SixSums adaptive_panels(const Path& path, double t0, double t1, double rtol, int32_t depth,
                        const GaussRule& rule, const SixSums* whole,
                        const CancelFlag* cancel = nullptr) {
    StackRoom stack;
    SixSums own;
    if (whole == nullptr) {
        panel_sum(path, t0, t1, rule, own);
        whole = &own;
    }
    return detail::adaptive_child(path, t0, t1, rtol, detail::bounded_depth(depth), rule, *whole,
                                  cancel, stack);
}

}  // namespace nia
