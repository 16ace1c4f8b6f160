// I0(u), the modified Bessel function of the first kind and order zero, for
// complex u with Re u >= 0 and |u| >= kUfl (the continuation of K0 across the
// imaginary axis needs it at the reflected argument).
#pragma once

#include "special/complex_ops.h"

namespace nia {

// I0(u) by the method its modulus selects, written into `value`.  Returns NZ:
// 0 on success, -1 when |u| >= kRl and |Re u| > kElim (I0 would overflow),
// -2 when a method did not converge; on a negative NZ `value` holds no result.
int zbinu(cplx u, cplx& value);
// The same with az = |u| = hypot(Re u, Im u) already known to the caller.
int zbinu(cplx u, double az, cplx& value);

// The three methods, each for order zero and one member, given az = |u|;
// same NZ convention.
int zseri(cplx u, double az, cplx& value);  // power series, |u| <= 2
int zmlri(cplx u, double az, cplx& value);  // Miller's backward recurrence, 2 < |u| < kRl
int zasyi(cplx u, double az, cplx& value);  // large-argument asymptotic expansion, |u| >= kRl

}  // namespace nia
