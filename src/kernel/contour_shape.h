// Where the contour of both paths (adaptive batch path, fixed column tables)
// ends its detour and its real section, and how high the detour rises.
#pragma once

#include "special/complex_ops.h"

namespace nia {

struct SectionEnds {
    double a;  // end of the sine detour [0, a]
    double b;  // end of the real section [a, b], origin of the tail rays
};

// kmax = max(|k_m|, k_p) (k_p when |k_m| is NaN); a = 1.1 kmax, b = lam_mult kmax.
// Dead range: when dz > 0 the vertical decay e^(-lambda dz) reaches e^-60 at
// R = 60/dz; if R < b (or b is NaN) the sections are pulled in to a = max(min(a, R),
// 2.2 k_p) and b = max(1.5 a, R), the floor 2.2 k_p keeping k_p's branch point
// inside the detour.  The pull is skipped when it would leave b <= |Re k_m|: the
// tail rays would then leave the real axis left of k_m and cross gamma_m's
// vertical branch cut below it.
SectionEnds section_ends(double k_p, cplx k_m, double lam_mult, double dz);

// Height of the sine detour: max(1e-6 a, min(0.35 a, detour / max(1e-12, rho))).
// The two paths differ only in the last comparison when the quotient is NaN
// (NaN detour): the batch path keeps the NaN, the column table falls back to
// 1e-6 a.
enum class NanHeight { keep, floor };
double detour_height(double a, double detour, double rho, NanHeight nan_rule);

}  // namespace nia
