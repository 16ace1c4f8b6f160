// The caller's Gauss-Legendre rule on [-1, 1]: the only quadrature rule of both paths.
#pragma once

#include <cstdint>

namespace nia {

struct GaussRule {
    const double* x;  // nodes on [-1, 1]
    const double* w;  // weights
    int32_t m;        // node count, >= 1 once the entry point has checked it
};

}  // namespace nia
