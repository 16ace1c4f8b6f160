// Exponential and sine-cosine over the short arrays of one exponent block,
// written as plain loops that the compiler turns into vector code.
//
//   block_exp_values     e^x.  x is clamped to [-1400, 710] (e^x is 0 below and
//                        infinite above, as for the library exponential; NaN
//                        passes the clamp).  n = round(x / ln 2), r = x - n ln 2
//                        with ln 2 in two parts (the first product is exact under
//                        the fused form), e^r by its Taylor polynomial of degree
//                        13 (Estrin's scheme for the high terms) (|r| <= 0.347: truncation below 5e-18), scaled by
//                        2^n1 * 2^n2 with n1 = n/2 rounded: n in [-2020, 1024]
//                        keeps both scales normal, so a subnormal result is
//                        rounded once (and every result below 2^-1075 is 0).
//                        Measured: within 1 ulp of the correctly rounded value.
//   block_sincos_values  sin and cos.  n = round(phi 2/pi), r = phi - n pi/2 with
//                        pi/2 in three parts (exact first step, each further step
//                        rounded relative to its own result), Taylor polynomials
//                        to r^17 (sin) and r^16 (cos) on |r| <= pi/4, and the
//                        quadrant from the low two bits of n.  Accurate for
//                        |phi| <= 2^20; larger, infinite or NaN phases are
//                        recomputed with std::sin / std::cos.  sin(-0) gives +0.
//                        Measured: within 1 ulp of the correctly rounded values.
//
// The bodies are always inlined so that each caller compiles them for its own
// instruction set; the code path is the same on every thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#define NIA_ALWAYS_INLINE inline __attribute__((always_inline))

namespace nia {
namespace detail {

constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52: v + it rounds v (|v| < 2^51) to an integer kept in the low mantissa bits
constexpr double kLog2e = 1.4426950408889634;        // 1 / ln 2
constexpr double kLn2Hi = 0.6931471805599453;        // ln 2 rounded to double
constexpr double kLn2Lo = 2.3190468138462996e-17;    // ln 2 - kLn2Hi
constexpr double kExpLow = -1400.0;                  // e^x is 0 below (underflow from -745.2)
constexpr double kExpHigh = 710.0;                   // e^x is infinite above (overflow from 709.79)
constexpr double kTwoOverPi = 0.6366197723675814;    // 2 / pi
constexpr double kPio2Part1 = 1.5707963267948966;    // pi/2 rounded to double
constexpr double kPio2Part2 = 6.123233995736766e-17; // pi/2 minus the first part, rounded
constexpr double kPio2Part3 = -1.4973849048591698e-33;  // pi/2 minus the first two parts, rounded
constexpr double kSinCosReduced = 1048576.0;         // 2^20: largest |phi| reduced here

NIA_ALWAYS_INLINE std::uint64_t bits_of(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

NIA_ALWAYS_INLINE double double_of(std::uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// 2^k for an integral k in [-1022, 1023] held as a double.
NIA_ALWAYS_INLINE double power_of_two(double k) {
    const std::uint64_t i = bits_of(k + kRoundMagic) - bits_of(kRoundMagic);
    return double_of((i + 1023u) << 52);
}

// e^x for one value (inlined into vectorised loops).
NIA_ALWAYS_INLINE double exp_value(double v) {
    {
        v = (v < kExpLow) ? kExpLow : v;
        v = (v > kExpHigh) ? kExpHigh : v;
        const double t = std::fma(v, kLog2e, kRoundMagic);
        const double k = t - kRoundMagic;
        double r = std::fma(-k, kLn2Hi, v);
        r = std::fma(-k, kLn2Lo, r);
        // e^r = 1 + r (1 + r (1/2 + r H(r))), H(r) = sum of r^j / (j + 3)!, j = 0 .. 10,
        // by Estrin's scheme (short dependency chains); the last three steps in
        // Horner form keep the rounding of the leading terms to one step each.
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double h01 = std::fma(0.041666666666666664, r, 0.16666666666666666);
        const double h23 = std::fma(0.001388888888888889, r, 0.008333333333333333);
        const double h45 = std::fma(2.48015873015873e-05, r, 0.0001984126984126984);
        const double h67 = std::fma(2.755731922398589e-07, r, 2.7557319223985893e-06);
        const double h89 = std::fma(2.08767569878681e-09, r, 2.505210838544172e-08);
        const double h03 = std::fma(h23, r2, h01);
        const double h47 = std::fma(h67, r2, h45);
        const double h8x = std::fma(1.6059043836821613e-10, r2, h89);
        const double hh = std::fma(std::fma(h8x, r4, h47), r4, h03);
        double q = std::fma(hh, r, 0.5);
        q = std::fma(q, r, 1.0);
        q = std::fma(q, r, 1.0);
        const double k1 = std::fma(k, 0.5, kRoundMagic) - kRoundMagic;  // k/2 rounded
        const double k2 = k - k1;
        return (q * power_of_two(k1)) * power_of_two(k2);
    }
}

NIA_ALWAYS_INLINE void block_exp_values(const double* x, double* y, int n) {
    for (int i = 0; i < n; ++i) y[i] = exp_value(x[i]);
}

// sin and cos of one phase |v| <= 2^20 (inlined into vectorised loops); other
// phases need sincos_outside.
NIA_ALWAYS_INLINE void sincos_value(double v, double& s_out, double& c_out) {
    {
        const double t = std::fma(v, kTwoOverPi, kRoundMagic);
        const double k = t - kRoundMagic;
        const std::uint64_t quadrant = bits_of(t);  // low two bits: k mod 4
        double r = std::fma(-k, kPio2Part1, v);
        r = std::fma(-k, kPio2Part2, r);
        r = std::fma(-k, kPio2Part3, r);
        const double r2 = r * r;
        const double r4 = r2 * r2;
        // sin r = r + r^3 (-1/3! + r^2 S(r^2)), S(u) = sum of (-1)^j u^j / (2j + 5)!,
        // j = 0 .. 6, by Estrin's scheme.
        const double s01 = std::fma(-0.0001984126984126984, r2, 0.008333333333333333);
        const double s23 = std::fma(-2.505210838544172e-08, r2, 2.7557319223985893e-06);
        const double s45 = std::fma(-7.647163731819816e-13, r2, 1.6059043836821613e-10);
        const double s46 = std::fma(2.8114572543455206e-15, r4, s45);
        const double ss = std::fma(std::fma(s46, r4, s23), r4, s01);
        const double ps = std::fma(ss, r2, -0.16666666666666666);
        const double sr = std::fma(r * r2, ps, r);
        // cos r = 1 + r^2 (-1/2 + r^2 C(r^2)), C(u) = sum of (-1)^j u^j / (2j + 4)!,
        // j = 0 .. 6, by Estrin's scheme.
        const double c01 = std::fma(-0.001388888888888889, r2, 0.041666666666666664);
        const double c23 = std::fma(-2.755731922398589e-07, r2, 2.48015873015873e-05);
        const double c45 = std::fma(-1.1470745597729725e-11, r2, 2.08767569878681e-09);
        const double c46 = std::fma(4.779477332387385e-14, r4, c45);
        const double cc = std::fma(std::fma(c46, r4, c23), r4, c01);
        const double pc = std::fma(cc, r2, -0.5);
        const double cr = std::fma(r2, pc, 1.0);
        // Quadrant k mod 4: (sin, cos) = (s, c), (c, -s), (-s, -c), (-c, s).
        const bool swap = (quadrant & 1u) != 0;
        const double so = swap ? cr : sr;
        const double co = swap ? sr : cr;
        const std::uint64_t sign_s = (quadrant & 2u) << 62;
        const std::uint64_t sign_c = ((quadrant + 1u) & 2u) << 62;
        s_out = double_of(bits_of(so) ^ sign_s);
        c_out = double_of(bits_of(co) ^ sign_c);
    }
}

// True for a phase that sincos_value does not reduce accurately (|v| > 2^20,
// infinite or NaN).
NIA_ALWAYS_INLINE bool sincos_outside(double v) { return !(std::fabs(v) <= kSinCosReduced); }

NIA_ALWAYS_INLINE void block_sincos_values(const double* phi, double* s, double* c, int n) {
    int outside = 0;
    for (int i = 0; i < n; ++i) {
        outside |= sincos_outside(phi[i]);
        sincos_value(phi[i], s[i], c[i]);
    }
    if (outside) {
        for (int i = 0; i < n; ++i) {
            const double v = phi[i];
            if (sincos_outside(v)) {
                s[i] = std::sin(v);
                c[i] = std::cos(v);
            }
        }
    }
}

}  // namespace detail
}  // namespace nia
