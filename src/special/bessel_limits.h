// Machine-dependent limits shared by the order-zero complex Bessel routines
// (K0 and the Hankel functions in hankel0.cpp, I0 in bessel_i0.cpp).
//
// They are the IEEE double instances of the limits of ACM TOMS Algorithm 644,
// written as the fixed values those definitions yield (never recomputed).
#pragma once

namespace nia {
namespace detail {

constexpr double kTol = 2.220446049250313e-16;     // 2^-52, the unit roundoff
constexpr double kElim = 700.9217936944459;        // 2.303*(1021*log10(2) - 3): exp() over/underflows beyond this exponent
constexpr double kAlim = 664.8716455337102;        // kElim - 36.05014816073573: start of the scaled range below kElim
constexpr double kRl = 21.784271729432426;         // 1.2*DIG + 3 (DIG = 15.653559774527022): |u| from which I0 uses its asymptotic expansion
constexpr double kUfl = 2.2250738585072014e-305;   // 1000 * smallest normal double: smallest accepted modulus
constexpr double kAscle = 1.0020841800044864e-289;  // kUfl / kTol: underflow bound of the K0 screen, scaling threshold of the Hankel last step

}  // namespace detail
}  // namespace nia
