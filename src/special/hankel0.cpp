// PLACEHOLDER until the Hankel routines land: returns NaN.
#include "special/hankel0.h"

#include <limits>

namespace nia {

cplx guarded_hankel0(int, cplx) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

}  // namespace nia
