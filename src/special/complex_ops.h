// Complex arithmetic whose corner cases the results depend on.
//
//   cdiv      Smith's scaled division.  NaN in both parts when a part of the
//             divisor is NaN or the scaled denominator is NaN or zero; an
//             exactly zero divisor divides each part of the dividend by that
//             zero (giving signed infinities or NaN).
//   csqrt     principal square root: real part never negative, imaginary part
//             with the sign of the argument's imaginary part, signed zero
//             included (sqrt(-4 - 0i) = -2i, sqrt(-4 + 0i) = +2i).
//   cexp      e^(x + iy) = e^x (cos y + i sin y).
//   clog      principal logarithm, imaginary part atan2(Im, Re).
//   cmul      the written-out product (ac - bd) + i(ad + bc).
//
// Products use the written-out formula everywhere (the build also compiles
// operator* that way); divisions must go through cdiv, never operator/.
#pragma once

#include <cmath>
#include <complex>
#include <limits>

namespace nia {

using cplx = std::complex<double>;

inline cplx cmul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(),
            a.real() * b.imag() + a.imag() * b.real()};
}

inline cplx cdiv(cplx n, cplx d) {
    const double c = d.real(), e = d.imag();
    const double a = n.real(), b = n.imag();
    if (c == 0.0 && e == 0.0) return {a / c, b / c};
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(c) || std::isnan(e)) return {nan, nan};
    if (std::fabs(c) >= std::fabs(e)) {
        const double r = e / c;          // |r| <= 1
        const double den = c + e * r;
        if (!(den != 0.0)) return {nan, nan};  // zero or NaN scaled denominator
        return {(a + b * r) / den, (b - a * r) / den};
    }
    const double r = c / e;              // |r| < 1
    const double den = c * r + e;
    if (!(den != 0.0)) return {nan, nan};
    return {(a * r + b) / den, (b * r - a) / den};
}

// Real numerator over a complex denominator.
inline cplx cdiv(double n, cplx d) { return cdiv(cplx(n, 0.0), d); }

// Principal root by the half-angle formulas: with m = |z| and t = sqrt((|x| + m)/2),
// sqrt(z) = (t, y/(2t)) for x >= 0 and (|y|/(2t), t with the sign of y) for x < 0,
// so the sign of a zero imaginary part picks the side of the cut.  Zeros,
// infinities, NaN and moduli where x^2 + y^2 could over- or underflow go to the
// library root, which handles them by the same rules.
inline cplx csqrt(cplx z) {
    const double x = z.real(), y = z.imag();
    const double m2 = x * x + y * y;
    if (!(m2 > 1e-300 && m2 < 1e300)) return std::sqrt(z);  // also zero, inf and NaN
    const double t = std::sqrt(0.5 * (std::fabs(x) + std::sqrt(m2)));
    if (x >= 0.0) return {t, y / (2.0 * t)};
    return {std::fabs(y) / (2.0 * t), std::copysign(t, y)};
}

inline cplx cexp(cplx z) {
    const double g = std::exp(z.real());
    return {g * std::cos(z.imag()), g * std::sin(z.imag())};
}

// |z| without intermediate overflow: sqrt(x^2 + y^2) where the squares cannot over-
// or underflow (within one unit in the last place of the correctly rounded value,
// and exactly |x| when y = 0), the library's hypot elsewhere and for inf and NaN.
inline double cabs(cplx z) {
    const double x = z.real(), y = z.imag();
    const double m2 = x * x + y * y;
    if (m2 > 1e-300 && m2 < 1e300) return std::sqrt(m2);
    return std::hypot(x, y);
}

inline cplx clog(cplx z) {
    return {std::log(cabs(z)), std::atan2(z.imag(), z.real())};
}

}  // namespace nia
