#include "kernel/contour_shape.h"

#include <cmath>

namespace nia {

namespace {
constexpr double kDetourEndFactor = 1.1;   // a = 1.1 kmax: the detour passes both branch points
constexpr double kDeadExponent = 60.0;     // e^-60: the integrand is dead beyond this decay
constexpr double kUpperFloorFactor = 2.2;  // a never below 2.2 k_p under the dead-range pull
constexpr double kTailStartFactor = 1.5;   // pulled b sits at least 1.5 a
}  // namespace

SectionEnds section_ends(double k_p, cplx k_m, double lam_mult, double dz) {
    const double m = std::hypot(k_m.real(), k_m.imag());
    const double kmax = (m > k_p) ? m : k_p;  // a NaN modulus yields k_p
    SectionEnds ends{kDetourEndFactor * kmax, kmax * lam_mult};
    if (dz > 0.0) {
        const double r = kDeadExponent / dz;
        if (!(r >= ends.b)) {
            const double a_cut = (ends.a <= r) ? ends.a : r;
            const double floor = kUpperFloorFactor * k_p;
            const double a = (a_cut > floor) ? a_cut : floor;
            const double b = (kTailStartFactor * a > r) ? kTailStartFactor * a : r;
            if (!(b <= std::fabs(k_m.real()))) ends = {a, b};
        }
    }
    return ends;
}

double detour_height(double a, double detour, double rho, NanHeight nan_rule) {
    const double divisor = (1e-12 > rho) ? 1e-12 : rho;  // rho = 0 divides by 1e-12
    const double q = detour / divisor;
    const double cap = 0.35 * a;
    const double low = 1e-6 * a;
    const double s = (cap < q) ? cap : q;  // a NaN quotient is taken
    if (nan_rule == NanHeight::keep) return (low > s) ? low : s;  // NaN stays NaN
    return (s > low) ? s : low;                                   // NaN becomes 1e-6 a
}

}  // namespace nia
