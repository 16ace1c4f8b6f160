// I0(u) of complex argument, Re u >= 0: the routine ZBINU of ACM TOMS
// Algorithm 644 at order zero, one member, unscaled output.
//
// Regimes (by |u|) and the worst relative error measured against mpmath
// (random arguments, 3000 samples, Re u >= 0):
//   |u| <= 2          power series sum (u^2/4)^k / (k!)^2            5e-16
//   2 < |u| < kRl     Miller's backward recurrence, normalised by
//                     e^u = I0 + 2 (I1 + I2 + ...)                    7e-16, 4.3e-15 near the
//                                                                     imaginary axis (|u| ~ 20)
//   |u| >= kRl        large-argument expansion with its e^-2u term    9e-16
// Beyond |Re u| = kElim (with |u| >= kRl) I0 would overflow: NZ = -1.
#include "special/bessel_i0.h"

#include <cmath>

#include "special/bessel_limits.h"

namespace nia {
namespace detail {

constexpr double kRtr1 = 4.7170688552396617e-153;  // sqrt(kUfl): below it (u/2)^2 is taken as 0
constexpr double kRtpi = 0.15915494309189535;     // 1/(2 pi), leading factor of the expansion
constexpr int kAsyPasses = 45;                     // trunc(kRl + kRl) + 2: pass limit of the expansion
constexpr int kMillerSearchPasses = 80;            // pass limit of the start-index search
constexpr double kScle = 1.0020841800044864e-292;  // smallest normal double / kTol: start value of the recurrence
constexpr int kSeriesPasses = 12;                  // |u| <= 2: 2/(k!)^2 < kTol from k = 12 on, so the series stops by then

}  // namespace detail

using namespace detail;

int zseri(cplx u, double az, cplx& value) {
    const cplx hz(0.5 * u.real(), 0.5 * u.imag());
    // (u/2)^2, or 0 when it would underflow.
    const cplx cz = az > kRtr1 ? cmul(hz, hz) : cplx(0.0, 0.0);
    const double acz = cabs(cz);
    // Leading coefficient (u/2)^0 / Gamma(1) is exactly 1 at order zero.
    const double atol = kTol * acz;
    cplx s1(1.0, 0.0);
    if (acz >= kTol) {
        cplx ak1(1.0, 0.0);  // cz^k / (k!)^2
        double ak = 3.0;     // 2k + 1: step from k^2 to (k+1)^2
        double s = 1.0;      // k^2
        double aa = 2.0;     // bound on the next term
        for (int pass = 0; pass < kSeriesPasses; ++pass) {
            const double rs = 1.0 / s;
            ak1 = cmul(ak1, cz) * rs;
            s1 += ak1;
            s += ak;
            ak += 2.0;
            aa = aa * acz * rs;
            if (!(aa > atol)) break;
        }
    }
    value = s1;
    return 0;
}

int zasyi(cplx u, double az, cplx& value) {
    cplx ak1 = csqrt(cdiv(kRtpi, u));  // 1/sqrt(2 pi u)
    if (std::fabs(u.real()) > kElim) return -1;  // e^u overflows
    ak1 = cmul(ak1, cexp(u));
    const cplx ez(8.0 * u.real(), 8.0 * u.imag());
    const double aez = 8.0 * az;
    const double s = kTol / aez;
    // Phase of the e^-2u term: i sign(Im u) (the published -0.0 real part kept).
    cplx p1(0.0, 0.0);
    if (u.imag() > 0.0) {
        p1 = cplx(-0.0, 1.0);
    } else if (u.imag() < 0.0) {
        p1 = cplx(-0.0, -1.0);
    }
    double sqk = -1.0;  // 4 nu^2 - (2k - 1)^2 at nu = 0
    const double atol = s * std::fabs(sqk);
    double sgn = 1.0;
    cplx cs1(1.0, 0.0);  // sum of (-1)^k a_k / (8u)^k: the e^u series
    cplx cs2(1.0, 0.0);  // sum of a_k / (8u)^k: the e^-u series
    cplx ck(1.0, 0.0);
    double ak = 0.0;
    double aa = 1.0;
    double bb = aez;
    cplx dk = ez;
    bool settled = false;
    for (int pass = 0; pass < kAsyPasses; ++pass) {
        ck = cmul(ck, cdiv(cplx(sqk, 0.0), dk));
        cs2 += ck;
        sgn = -sgn;
        cs1 += ck * sgn;
        dk += ez;
        aa = aa * std::fabs(sqk) / bb;
        bb += aez;
        ak += 8.0;
        sqk -= ak;
        if (aa <= atol) {
            settled = true;
            break;
        }
    }
    if (!settled) return -2;
    cplx s2 = cs1;
    // The e^-2u term only where it does not underflow.
    if (u.real() + u.real() < kElim) {
        const cplx e2 = cexp(cplx(-2.0 * u.real(), -2.0 * u.imag()));
        s2 += cmul(cmul(e2, p1), cs2);
    }
    value = cmul(s2, ak1);
    return 0;
}

int zmlri(cplx u, double az, cplx& value) {
    const int iaz = static_cast<int>(az);  // trunc(|u|), at least 2 here
    const double at = iaz + 1.0;
    cplx ck = cdiv(at, u);
    const cplx rz = cdiv(2.0, u);
    cplx p1(0.0, 0.0);
    cplx p2(1.0, 0.0);
    // Start index: run the recurrence forward until it exceeds the bound
    // that makes the backward recurrence accurate to kTol.
    const double ack = (at + 1.0) / az;
    const double rho = ack + std::sqrt(ack * ack - 1.0);
    const double rho2 = rho * rho;
    const double tst = (rho2 + rho2) / ((rho2 - 1.0) * (rho - 1.0)) / kTol;
    double ak = at;
    int leave = 0;  // the pass at which the search settled, 0 if it did not
    for (int i = 1; i <= kMillerSearchPasses; ++i) {
        const cplx pt = p2;
        p2 = p1 - cmul(ck, pt);
        p1 = pt;
        ck += rz;
        const double ap = cabs(p2);
        if (ap > tst * ak * ak) {
            leave = i;
            break;
        }
        ak += 1.0;
    }
    if (leave == 0) return -2;
    const int kk = leave + 1 + iaz;
    // Backward recurrence I_{k-1} = I_{k+1} + (2k/u) I_k from index kk, and
    // the normalisation sum 2 (I1 + I2 + ...).
    double fkk = kk;
    p1 = cplx(0.0, 0.0);
    p2 = cplx(kScle, 0.0);
    cplx sum(0.0, 0.0);
    for (int i = 0; i < kk; ++i) {
        const cplx pt = p2;
        p2 = p1 + cmul(rz, pt) * fkk;
        p1 = pt;
        sum += 2.0 * p1;
        fkk -= 1.0;
    }
    // I0 = p2 e^u / (p2 + sum), dividing through the modulus of the sum.
    const cplx q = p2 + sum;
    const double ap = cabs(q);
    const double r = 1.0 / ap;
    const cplx cn = cexp(u) * r;
    const cplx pt = std::conj(q) * r;
    value = cmul(p2, cmul(cn, pt));
    return 0;
}

int zbinu(cplx u, cplx& value) { return zbinu(u, cabs(u), value); }

int zbinu(cplx u, double az, cplx& value) {
    if (az <= 2.0) return zseri(u, az, value);  // (u/2)^2 <= 1: the series converges fast
    const int nw = az >= kRl ? zasyi(u, az, value) : zmlri(u, az, value);
    if (nw < 0) return nw == -2 ? -2 : -1;
    return 0;
}

}  // namespace nia
