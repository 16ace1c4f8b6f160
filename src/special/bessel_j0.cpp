// J0(z), the Bessel function of the first kind and order zero, complex argument.
//
// Regimes, chosen by s = |z|^2:
//   s < 1e-12          two terms, 1 - z^2/4 (z^4/64 is below rounding).
//   1e-12 <= s < 64    power series sum (-z^2/4)^k / (k!)^2, at most 79 terms.
//   64 <= s < 625      Miller's backward recurrence from order 2 trunc(0.75|z| + 16),
//                      normalised by 1 = J0 + 2 (J2 + J4 + ...).
//   s >= 625           Hankel's expansion sqrt(2/(pi z)) (P cos chi - Q sin chi),
//                      chi = z - pi/4.
// Real arguments (Im z == 0) take a path in real arithmetic only and return
// (value, +0.0); complex arguments with Re z < 0 are reflected to -z first.
//
// Relative error measured against mpmath at 40 digits (away from the zeros of J0):
//   series       |z| < 4: 1.1e-15 real, 1.4e-15 complex.  Beyond, the alternating
//                terms (sum of moduli I0(|z|)) cancel to J0, and the error is about
//                1e-16 I0(|z|)/|J0(z)|: 2.6e-14 at 6.42, 1.2e-13 at 7.97, real or complex.
//   recurrence   real: absolute error below 2.8e-15 sqrt(2/(pi x)), i.e. 1.6e-15
//                relative at the crests; complex, |Im z| <= 3: 3.8e-15.  The
//                normalisation sums terms of size e^|Im z| to 1 and loses about
//                1e-16 e^|Im z|: 2.0e-14 at 10i, 5.6e-13 at 7.45 + 10i, 8.9e-9 at
//                8.49 + 20i, 9.5e-7 at 0.98 + 24.9i.
//   asymptotic   6.1e-16 real, 7.0e-16 complex (|Im z| up to 50).
#include "special/bessel_j0.h"

#include <cmath>

namespace nia {
namespace detail {

// Entry k is the double nearest to 1/k (k = 1..81), entry 0 is unused; every
// 1/k of the series and asymptotic loops is read from here, never divided.
constexpr double reciprocal_table[82] = {
    0.0, 1.0, 0.5, 0.3333333333333333, 0.25, 0.2, 0.16666666666666666, 0.14285714285714285, 0.125,
    0.1111111111111111, 0.1, 0.09090909090909091, 0.08333333333333333, 0.07692307692307693,
    0.07142857142857142, 0.06666666666666667, 0.0625, 0.058823529411764705, 0.05555555555555555,
    0.05263157894736842, 0.05, 0.047619047619047616, 0.045454545454545456, 0.043478260869565216,
    0.041666666666666664, 0.04, 0.038461538461538464, 0.037037037037037035, 0.03571428571428571,
    0.034482758620689655, 0.03333333333333333, 0.03225806451612903, 0.03125, 0.030303030303030304,
    0.029411764705882353, 0.02857142857142857, 0.027777777777777776, 0.02702702702702703,
    0.02631578947368421, 0.02564102564102564, 0.025, 0.024390243902439025, 0.023809523809523808,
    0.023255813953488372, 0.022727272727272728, 0.022222222222222223, 0.021739130434782608,
    0.02127659574468085, 0.020833333333333332, 0.02040816326530612, 0.02, 0.0196078431372549,
    0.019230769230769232, 0.018867924528301886, 0.018518518518518517, 0.01818181818181818,
    0.017857142857142856, 0.017543859649122806, 0.017241379310344827, 0.01694915254237288,
    0.016666666666666666, 0.01639344262295082, 0.016129032258064516, 0.015873015873015872,
    0.015625, 0.015384615384615385, 0.015151515151515152, 0.014925373134328358,
    0.014705882352941176, 0.014492753623188406, 0.014285714285714285, 0.014084507042253521,
    0.013888888888888888, 0.0136986301369863, 0.013513513513513514, 0.013333333333333334,
    0.013157894736842105, 0.012987012987012988, 0.01282051282051282, 0.012658227848101266, 0.0125,
    0.012345679012345678};

// Compile-time proof that each literal is the correctly rounded 1/k.
constexpr bool reciprocal_table_is_exact() {
    for (int k = 1; k < 82; ++k)
        if (reciprocal_table[k] != 1.0 / k) return false;
    return reciprocal_table[0] == 0.0;
}
static_assert(reciprocal_table_is_exact(), "reciprocal_table entry k must be the double nearest 1/k");

}  // namespace detail

namespace {

constexpr double kTwoTermBound = 1e-12;     // s below it (|z| < 1e-6): z^4/64 is below rounding
constexpr double kSeriesBound = 64.0;       // s below it (|z| < 8): power series
constexpr double kAsymptoticBound = detail::kJ0AsymptoticBound;  // s at or above it (|z| >= 25): Hankel's expansion
constexpr int kSeriesTermCap = 79;          // series terms k = 1..79 at most
constexpr double kSeriesTol = 1e-38;        // |t_k|^2 against the largest |t_j|^2: 1e-19 on moduli
constexpr double kRecurrenceSeed = 1e-280;  // value given to J_N at the start order
constexpr double kRescaleAbove = 1e250;     // a recurrence value past this triggers rescaling
constexpr double kRescaleFactor = 1e-250;   // applied to every live recurrence quantity at once
constexpr int kAsymptoticTermCap = 40;      // asymptotic terms k = 1..40 at most
constexpr double kAsymptoticTol = 1e-40;    // |a_k|^2 below it ends the sums: 1e-20 absolute
constexpr double kPi = 3.141592653589793;      // pi, complex asymptotic prefactor sqrt(1/(pi z))
constexpr double kHyperbolicDirect = 709.0;    // cosh and sinh are finite below this (overflow at 710.48)

using detail::reciprocal_table;

// Start order of the backward recurrence: 2 trunc(0.75 |z| + 16), even, far above |z|.
inline int recurrence_start(double s) {
    return 2 * static_cast<int>(0.75 * std::sqrt(s) + 16.0);
}

// v cosh y and v sinh y without overflow merely because cosh y or sinh y alone
// would overflow.  Below kHyperbolicDirect both come from one expm1 (accurate
// for small |y|); past it e^-|y| is below rounding, cosh|y| = sinh|y| = e^|y|/2,
// and the product is formed as ((v/2) e^(|y|/2)) e^(|y|/2), finite whenever
// v e^|y|/2 is (the halving of |y| is exact, so no argument rounding enters).
struct ScaledHyperbolic {
    double ch;     // cosh y, or e^(|y|/2) when split
    double sh;     // sinh y, or sign(y) e^(|y|/2) when split
    bool split;

    double times_cosh(double v) const {
        if (!split) return v * ch;
        if (v == 0.0) return v;
        return (0.5 * v * ch) * ch;
    }
    double times_sinh(double v) const {
        if (!split) return v * sh;
        const double vs = v * std::copysign(1.0, sh);
        if (vs == 0.0) return vs;
        return (0.5 * vs * ch) * ch;
    }
};

inline ScaledHyperbolic scaled_hyperbolic(double y) {
    const double ay = std::fabs(y);
    if (!(ay >= kHyperbolicDirect)) {
        const double em = std::expm1(ay);           // e^|y| - 1
        const double inv = 1.0 / (em + 1.0);        // e^-|y|
        // (e^|y| - e^-|y|)/2 = em (em + 2)/(2 e^|y|) and (e^|y| + e^-|y|)/2 = 1 + em^2/(2 e^|y|),
        // free of cancellation for small |y|; each ratio to e^|y| is formed first so
        // that em^2 cannot overflow.
        const double sh = 0.5 * em * ((em + 2.0) * inv);
        const double ch = 1.0 + 0.5 * em * (em * inv);
        return {ch, std::copysign(sh, y), false};
    }
    const double e = std::exp(0.5 * ay);
    return {e, std::copysign(e, y), true};
}

// ---- two-term formula, s < 1e-12 -----------------------------------------

inline cplx two_term(double x, double y) {
    // 1 - z^2/4 with z^2 = (x^2 - y^2) + i 2xy; the imaginary part is the signed -xy/2.
    return {1.0 - 0.25 * (x * x - y * y), -0.25 * (2.0 * x * y)};
}

// ---- power series, 1e-12 <= s < 64 ---------------------------------------

double series_real(double a) {
    const double q = -0.25 * a * a;  // -a^2/4
    double sum = 1.0, peak = 1.0, t = 1.0;
    for (int k = 1; k <= kSeriesTermCap; ++k) {
        const double r = reciprocal_table[k];
        t *= q * r * r;  // t_k = t_(k-1) (-a^2/4) / k^2
        sum += t;
        const double t2 = t * t;
        peak = t2 > peak ? t2 : peak;  // finite here: s < 64
        if (!(t2 > kSeriesTol * peak)) break;
    }
    return sum;
}

cplx series_complex(cplx z) {
    const double x = z.real(), y = z.imag();
    const cplx q{-0.25 * (x * x - y * y), -0.25 * (2.0 * x * y)};  // -z^2/4
    cplx sum{1.0, 0.0}, t{1.0, 0.0};
    double peak = 1.0;
    for (int k = 1; k <= kSeriesTermCap; ++k) {
        const double rr = reciprocal_table[k] * reciprocal_table[k];
        t = cmul(t, cplx(q.real() * rr, q.imag() * rr));
        sum += t;
        const double t2 = t.real() * t.real() + t.imag() * t.imag();
        peak = t2 > peak ? t2 : peak;  // finite here: s < 64
        if (!(t2 > kSeriesTol * peak)) break;
    }
    return sum;
}

// ---- backward recurrence, 64 <= s < 625 ----------------------------------
// J_(n-1) = (2n/z) J_n - J_(n+1) from n = N down to 1, S = 2 (J_2 + ... + J_N)
// gathered on the way; J0 = J_0 / (J_0 + S).  N is even, so the loop runs in
// pairs (even n, then odd n - 1).

double recurrence_real(double a, double s) {
    const int n_start = recurrence_start(s);
    const double u = 2.0 / a;
    double j_next = 0.0, j_cur = kRecurrenceSeed, sum = 0.0;
    for (int n = n_start; n > 0; n -= 2) {
        sum += 2.0 * j_cur;
        double j_new = (static_cast<double>(n) * u) * j_cur - j_next;
        if (std::fabs(j_new) > kRescaleAbove) {
            j_new *= kRescaleFactor;
            j_cur *= kRescaleFactor;
            sum *= kRescaleFactor;
        }
        j_next = j_cur;
        j_cur = j_new;
        j_new = (static_cast<double>(n - 1) * u) * j_cur - j_next;
        if (std::fabs(j_new) > kRescaleAbove) {
            j_new *= kRescaleFactor;
            j_cur *= kRescaleFactor;
            sum *= kRescaleFactor;
        }
        j_next = j_cur;
        j_cur = j_new;
    }
    return j_cur / (j_cur + sum);
}

// max(|Re v|, |Im v|) > 1e250, written without a call to fmax.
inline bool exceeds_rescale(cplx v) {
    return std::fabs(v.real()) > kRescaleAbove || std::fabs(v.imag()) > kRescaleAbove;
}

cplx recurrence_complex(cplx z, double s) {
    const int n_start = recurrence_start(s);
    const cplx u = cdiv(2.0, z);
    cplx j_next{0.0, 0.0}, j_cur{kRecurrenceSeed, 0.0}, sum{0.0, 0.0};
    for (int n = n_start; n > 0; n -= 2) {
        sum += 2.0 * j_cur;
        const double ne = static_cast<double>(n);
        cplx j_new = cmul(cplx(ne * u.real(), ne * u.imag()), j_cur) - j_next;
        if (exceeds_rescale(j_new)) {
            j_new *= kRescaleFactor;
            j_cur *= kRescaleFactor;
            sum *= kRescaleFactor;
        }
        j_next = j_cur;
        j_cur = j_new;
        const double no = static_cast<double>(n - 1);
        j_new = cmul(cplx(no * u.real(), no * u.imag()), j_cur) - j_next;
        if (exceeds_rescale(j_new)) {
            j_new *= kRescaleFactor;
            j_cur *= kRescaleFactor;
            sum *= kRescaleFactor;
        }
        j_next = j_cur;
        j_cur = j_new;
    }
    return cmul(j_cur, cdiv(1.0, j_cur + sum));
}

// ---- Hankel's expansion, s >= 625 ----------------------------------------

double asymptotic_real(double a) {
    const auto [p, q] = detail::asymptotic_pq0(a);
    double sn, c;
    __builtin_sincos(a, &sn, &c);  // one combined sine and cosine
    return detail::j0_asymptotic_real(a, p + q, p - q, sn, c);
}

// The products with cosh y and sinh y stay finite as long as they are
// representable, but (P + Q) cos z + (P - Q) sin z has modulus about
// e^|y|/sqrt 2 and overflows from |Im z| near 710.1 on, before the prefactor
// sqrt(1/(pi z)) brings it down: J0 itself stays finite up to |Im z| near 714,
// and this regime returns infinities or NaN there.
cplx asymptotic_complex(cplx z) {
    const auto [p, q] = detail::asymptotic_pq0(z);
    const double x = z.real(), y = z.imag();
    double sx, cx;
    __builtin_sincos(x, &sx, &cx);  // one combined sine and cosine
    const ScaledHyperbolic hy = scaled_hyperbolic(y);
    // cos z = cos x cosh y - i sin x sinh y, sin z = sin x cosh y + i cos x sinh y
    const cplx cos_z{hy.times_cosh(cx), -hy.times_sinh(sx)};
    const cplx sin_z{hy.times_cosh(sx), hy.times_sinh(cx)};
    const cplx w = csqrt(cdiv(1.0, cplx(kPi * x, kPi * y)));  // sqrt(1/(pi z))
    return cmul(w, cmul(p + q, cos_z) + cmul(p - q, sin_z));
}

}  // namespace

namespace detail {

// P = 1 - a_2 + a_4 - ..., Q = a_1 - a_3 + a_5 - ..., a_k = a_(k-1) (-(2k-1)^2) / (8 k z),
// a_0 = 1.  Stops before a term that is not smaller than the one before it, and
// after a term whose squared modulus is below 1e-40.  The loop takes k in pairs
// (odd k into Q, even k + 1 into P); `sign` is + for k = 1 (mod 4), when a_k is
// added to Q and a_(k+1) subtracted from P, and - for k = 3 (mod 4).
namespace {

// -(2k-1)^2 / (8k), with 1/k from the table.
inline double pq_ratio(int k) {
    const double odd = static_cast<double>(2 * k - 1);
    return -(odd * odd) * 0.125 * reciprocal_table[k];
}

}  // namespace

std::pair<double, double> asymptotic_pq0(double a) {
    const double w = 1.0 / a;
    double p_sum = 1.0, q_sum = 0.0, term = 1.0;
    double prev2 = HUGE_VAL;  // squared previous term; +inf never rejects a_1
    double sign = 1.0;
    for (int k = 1; k < kAsymptoticTermCap; k += 2) {
        double t = term * (pq_ratio(k) * w);  // odd k: into Q
        double t2 = t * t;
        if (t2 >= prev2) break;
        q_sum += sign * t;
        if (t2 < kAsymptoticTol) break;
        term = t;
        prev2 = t2;

        t = term * (pq_ratio(k + 1) * w);  // even k + 1: into P
        t2 = t * t;
        if (t2 >= prev2) break;
        p_sum -= sign * t;
        if (t2 < kAsymptoticTol) break;
        term = t;
        prev2 = t2;
        sign = -sign;
    }
    return {p_sum, q_sum};
}

std::pair<cplx, cplx> asymptotic_pq0(cplx z) {
    const cplx w = cdiv(1.0, z);
    cplx p_sum{1.0, 0.0}, q_sum{0.0, 0.0}, term{1.0, 0.0};
    double prev2 = HUGE_VAL;  // squared modulus of the previous term; +inf never rejects a_1
    double sign = 1.0;
    for (int k = 1; k < kAsymptoticTermCap; k += 2) {
        double c = pq_ratio(k);  // odd k: into Q
        cplx t = cmul(term, cplx(c * w.real(), c * w.imag()));
        double t2 = t.real() * t.real() + t.imag() * t.imag();
        if (t2 >= prev2) break;
        q_sum += sign * t;
        if (t2 < kAsymptoticTol) break;
        term = t;
        prev2 = t2;

        c = pq_ratio(k + 1);  // even k + 1: into P
        t = cmul(term, cplx(c * w.real(), c * w.imag()));
        t2 = t.real() * t.real() + t.imag() * t.imag();
        if (t2 >= prev2) break;
        p_sum -= sign * t;
        if (t2 < kAsymptoticTol) break;
        term = t;
        prev2 = t2;
        sign = -sign;
    }
    return {p_sum, q_sum};
}

}  // namespace detail

cplx bessel_j0(cplx z) {
    const double x = z.real(), y = z.imag();
    const double s = x * x + y * y;
    if (!(s >= kTwoTermBound)) return two_term(x, y);  // also NaN in either part

    if (y == 0.0) {  // real argument, either sign of zero: real arithmetic on |x|
        const double a = std::fabs(x);
        double v;
        if (s < kSeriesBound)
            v = series_real(a);
        else if (s < kAsymptoticBound)
            v = recurrence_real(a, s);
        else
            v = asymptotic_real(a);
        return {v, 0.0};
    }

    const cplx zr = x < 0.0 ? cplx(-x, -y) : z;  // J0(-z) = J0(z): work with Re z >= 0
    if (s < kSeriesBound) return series_complex(zr);
    if (s < kAsymptoticBound) return recurrence_complex(zr, s);
    return asymptotic_complex(zr);
}

}  // namespace nia
