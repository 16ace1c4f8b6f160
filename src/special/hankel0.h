// H0^(1)(z) and H0^(2)(z), the Hankel functions of order zero, complex argument.
#pragma once

#include "special/complex_ops.h"

namespace nia {

// H0 of kind 1 or 2 at z; (NaN, NaN) when the value cannot be delivered,
// (NaN, 1e300) for kind 2 at z = 0, zero when it underflows.
cplx guarded_hankel0(int kind, cplx z);

}  // namespace nia
