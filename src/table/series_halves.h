// A SixTable leaf's Chebyshev series re-expanded on the halves of the leaf, and the
// terms a series stores: the build cuts its fitted leaves further for reading
// (near_interface_accel._six_table._reading_tree), where a half's series needs fewer
// terms than the whole leaf's.
#pragma once

#include <cstdint>

namespace nia {

// A leaf's series: n^3 terms c[i][j][k] (k fastest), each six complex values as
// twelve doubles.  `map` is n x n, row-major: along `axis`, c'_m = sum_t map[m][t] c_t.
// out holds n^3 terms.
void series_half(const double* coef, int n, int axis, const double* map, double* out) noexcept;

// The terms a series stores within `budget`: the smallest (by the largest modulus of
// their six values, ties in storage order) are dropped while their moduli add up to
// at most budget; per (i, j) every k below the last one kept is stored, and (0, 0)
// stores one term at least.  room: 2 n^3 doubles.  With `reach` (3 doubles): per
// axis the highest index of a kept term, plus its kept terms' mean index weighted by
// their sizes over n (below 1: it orders axes of one highest index).
std::int64_t stored_terms(const double* coef, int n, double budget, double* room,
                          double* reach = nullptr) noexcept;

}  // namespace nia
