// J0(z), the Bessel function of the first kind and order zero, complex argument.
#pragma once

#include <utility>

#include "special/complex_ops.h"

namespace nia {

// J0(z) for any complex z; reentrant, allocates nothing, throws nothing.
cplx bessel_j0(cplx z);

namespace detail {

// Hankel's order-zero sums P(z), Q(z) for |z| >= 25: real variant (a > 0) and
// complex variant (Re z >= 0).
std::pair<double, double> asymptotic_pq0(double a);
std::pair<cplx, cplx> asymptotic_pq0(cplx z);

}  // namespace detail
}  // namespace nia
