// J0(z), the Bessel function of the first kind and order zero, complex argument.
#pragma once

#include <cmath>
#include <utility>

#include "special/complex_ops.h"

namespace nia {

// J0(z) for any complex z; reentrant, allocates nothing, throws nothing.
cplx bessel_j0(cplx z);

namespace detail {

constexpr double kJ0AsymptoticBound = 625.0;  // |z|^2 at or above it (|z| >= 25): Hankel's expansion
constexpr double kJ0InvPi = 0.3183098861837907;  // 1/pi, real asymptotic prefactor sqrt(1/(pi a))

// Real asymptotic regime, a >= 25, from ps = P + Q, pd = P - Q and sin a, cos a:
// sqrt(2/(pi a)) (P cos chi - Q sin chi), chi = a - pi/4, through
// cos chi = (cos a + sin a)/sqrt 2 and sin chi = (sin a - cos a)/sqrt 2.
inline double j0_asymptotic_real(double a, double ps, double pd, double sn, double cs) {
    return std::sqrt(kJ0InvPi / a) * (ps * cs + pd * sn);
}

// Hankel's order-zero sums P(z), Q(z) for |z| >= 25: real variant (a > 0) and
// complex variant (Re z >= 0).
std::pair<double, double> asymptotic_pq0(double a);
std::pair<cplx, cplx> asymptotic_pq0(cplx z);

}  // namespace detail
}  // namespace nia
