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
// A raised cancellation flag makes every call return at once with an unspecified
// partial sum; the caller discards it.
#pragma once

#include <cstdint>

#include "kernel/cancel_flag.h"
#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"
#include "point/stack_room.h"

namespace nia {

// Deepest recursion the rule takes: 2099 halvings collapse any finite interval,
// one more level sees E = 0; the rest is margin.  Each level holds a few SixSums
// on the stack, about 700 bytes: 1.5 MB for all levels.
constexpr int32_t kMaxBisections = 2112;

namespace detail {
constexpr double kModulusFloor = 1e-300;  // keeps the tolerance positive when all sums vanish

template <class Path>
SixSums adaptive_levels(const Path& path, double t0, double t1, double rtol, int32_t depth,
                        const GaussRule& rule, const SixSums* whole, const CancelFlag* cancel,
                        StackRoom& stack) {
    SixSums own;
    if (whole == nullptr) {
        panel_sum(path, t0, t1, rule, own);
        whole = &own;
    }
    const double mid = (t1 + t0) * 0.5;
    SixSums left, right;
    panel_sum(path, t0, mid, rule, left);
    panel_sum(path, mid, t1, rule, right);

    SixSums both;
    double e_max = 0.0, m_max = 0.0;  // NaN moduli never replace the running maximum
    for (int c = 0; c < 6; ++c) {
        both.c[c] = right.c[c] + left.c[c];
        const double e = cabs(both.c[c] - whole->c[c]);
        const double m = cabs(both.c[c]);
        if (e > e_max) e_max = e;
        if (m > m_max) m_max = m;
    }
    if (depth > 0 && !cancelled(cancel) && stack.room(&own)) {
        const double tol = rtol * (m_max > kModulusFloor ? m_max : kModulusFloor);
        if (e_max > tol) {  // false for a NaN tolerance
            SixSums out = adaptive_levels(path, t0, mid, rtol, depth - 1, rule, &left, cancel, stack);
            if (cancelled(cancel)) return out;  // the right half is never begun
            const SixSums r = adaptive_levels(path, mid, t1, rtol, depth - 1, rule, &right, cancel,
                                              stack);
            add_into(out, r);
            return out;
        }
    }
    return both;
}
}  // namespace detail

// whole: the panel sum over [t0, t1] when the caller has it, nullptr otherwise.
// cancel: the call's cancellation flag, or nullptr.
template <class Path>
SixSums adaptive_panels(const Path& path, double t0, double t1, double rtol, int32_t depth,
                        const GaussRule& rule, const SixSums* whole,
                        const CancelFlag* cancel = nullptr) {
    const int32_t levels = (depth < kMaxBisections) ? depth : kMaxBisections;
    StackRoom stack;
    return detail::adaptive_levels(path, t0, t1, rtol, levels, rule, whole, cancel, stack);
}

}  // namespace nia
