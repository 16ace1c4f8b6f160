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
#pragma once

#include <cstdint>

#include "kernel/gauss_rule.h"
#include "kernel/six_kernel.h"

namespace nia {

namespace detail {
constexpr double kModulusFloor = 1e-300;  // keeps the tolerance positive when all sums vanish
}  // namespace detail

// whole: the panel sum over [t0, t1] when the caller has it, nullptr otherwise.
template <class Path>
SixSums adaptive_panels(const Path& path, double t0, double t1, double rtol, int32_t depth,
                        const GaussRule& rule, const SixSums* whole) {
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
    if (depth > 0) {
        const double tol = rtol * (m_max > detail::kModulusFloor ? m_max : detail::kModulusFloor);
        if (e_max > tol) {  // false for a NaN tolerance
            SixSums out = adaptive_panels(path, t0, mid, rtol, depth - 1, rule, &left);
            const SixSums r = adaptive_panels(path, mid, t1, rtol, depth - 1, rule, &right);
            add_into(out, r);
            return out;
        }
    }
    return both;
}

}  // namespace nia
