// PLACEHOLDER until the J0 regimes land: returns NaN.
#include "special/bessel_j0.h"

#include <limits>

namespace nia {

cplx bessel_j0(cplx) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

}  // namespace nia
