// J0(z), the Bessel function of the first kind and order zero, complex argument.
#pragma once

#include "special/complex_ops.h"

namespace nia {

cplx bessel_j0(cplx z);

}  // namespace nia
