// H0^(1)(z) and H0^(2)(z) of complex argument: the driver ZBESH of ACM TOMS
// Algorithm 644 at order zero (one member, unscaled output), with K0 by ZBKNU
// and its continuation ZACON.  H0^(1)(z) = -(2i/pi) K0(-iz) and
// H0^(2)(z) = (2i/pi) K0(iz); the rotated argument zn = -iz or iz decides the
// route:
//   K route (Re zn >= 0: kind 1 with Im z >= 0, kind 2 with Im z < 0, the
//   integrator's rays among them), K0(zn) by ZBKNU:
//     |zn| <= 2             power series of K0                       1.9e-15
//     2 < |zn| < R2         Miller backward recurrence, start index
//                           by the closed formula                    6e-16
//     |zn| >= R2            start index by a forward recurrence      6e-16
//     Re zn > kAlim         the same, scaled by e^zn, then screened
//                           for underflow                            up to ~1e-16 |z|
//                           (2.7e-14 at 680i, 7.5e-14 at |z| = 1042)
//   continuation route (Re zn < 0), K0(zn) = K0(-zn) -+ i pi I0(-zn)  9e-16,
//     4.3e-15 near the real axis (I0 by Miller near its imaginary axis)
// (worst relative errors measured against mpmath at 40+ digits, random
// arguments up to |z| = 500 and along the integrator's rays).
//
// Known limits of the algorithm as written, kept as they are:
//   - on the scaled branch ln(K0 e^zn) - zn is rounded at the scale of |zn|:
//     its imaginary part (the phase) at the scale of |Re z|, its real part
//     (the modulus) at the scale of |Im z|, so the relative error grows like
//     |z| * 1e-16 (values there are below 1e-289);
//   - the continuation route returns NaN once K0(-zn) underflows or I0(-zn)
//     would overflow, that is from |Im z| near 698 on (696.5 to 697.9 measured,
//     by the phase of z), although H0 is finite;
//   - values below about 1e-303 come back as zero.
#include "special/hankel0.h"

#include <cmath>
#include <limits>

#include "special/bessel_i0.h"
#include "special/bessel_limits.h"

namespace nia {
namespace detail {

constexpr double kAa = 2251799813685248.0;        // min(0.5/kTol, half the largest double) = 2^51: largest accepted |z|
constexpr double kSqrtAa = 47453132.81212578;     // sqrt(kAa): above it the value is flagged less accurate (IERR 3)
constexpr double kHpi = 1.5707963267948966;       // pi/2
constexpr double kPi = 3.141592653589793;         // pi
constexpr double kTwoPow52 = 4503599627370496.0;  // 2^52 = 1/kTol: lifts values below kAscle before the last product
constexpr double kR1 = 2.0;                       // |w| up to which K0 is summed by its power series
constexpr double kR2 = 28.666666666666664;        // 52*0.6666666666666666 - 6: |w| from which the Miller start index comes from a forward recurrence
constexpr int kKmax = 30;                         // passes allowed to that forward recurrence
constexpr double kRthpi = 1.2533141373155003;     // sqrt(pi/2)
constexpr double kSpi = 1.909859317102744;        // 6/pi
constexpr double kFpi = 1.8976999933151775;       // constant of the Miller start-index formula
constexpr double kCc1 = 0.5772156649015329;       // Euler's constant, first coefficient of the K series
constexpr int kKSeriesPasses = 18;                // |w| <= 2: A1 <= 1/k! < kTol from k = 18 on, so the series stops by then

}  // namespace detail

using namespace detail;

namespace {

// A complex value divided by a real one, part by part.
inline cplx rdiv(cplx a, double d) { return {a.real() / d, a.imag() / d}; }

// K0(w) by its power series, |w| <= 2:
// K0 = sum (w^2/4)^k / (k!)^2 * (f_k), f_0 = -gamma + log(2/w),
// f_k = (k f_{k-1} + p_{k-1} + q_{k-1}) / k^2, p_k = q_k = 1/(2 k!).
cplx k0_series(cplx w, double caz) {
    const cplx smu = clog(cdiv(2.0, w));
    // At order zero the reciprocal-gamma factors are 1 and the CC series
    // stops after its first term: G1 = -Euler's constant, G2 = 1.
    const double g1 = -kCc1;
    cplx f(g1 + smu.real(), smu.imag());
    double p = 0.5;
    double q = 0.5;
    cplx s1 = f;
    cplx ck(1.0, 0.0);
    double bk = 1.0;
    double ak = 1.0;
    double a1 = 1.0;
    if (caz >= kTol) {
        const double wr = w.real(), wi = w.imag();
        const cplx cz((wr * wr - wi * wi) / 4.0, 2.0 * wr * wi / 4.0);  // w^2/4
        const double t = caz * caz / 4.0;
        for (int pass = 0; pass < kKSeriesPasses; ++pass) {
            f = rdiv(f * ak + cplx(p + q, 0.0), bk);
            p /= ak;
            q /= ak;
            ck = rdiv(cmul(ck, cz), ak);
            s1 += cmul(ck, f);
            a1 = a1 * t / ak;
            bk = bk + 2.0 * ak + 1.0;
            ak += 1.0;
            if (!(a1 > kTol)) break;
        }
    }
    return s1;
}

}  // namespace

namespace detail {

// Coefficients of pass k of the K0 backward recurrence (fhs = 1/4):
// akb = (k^2 + k)/(k^2 - k + 1/4) and rak = 2/(k + 1), kept as akb and
// rak*akb.  Formed by the same operations at compile time (table) and at run
// time (beyond the table), so both give the same bits.
constexpr BackwardStep backward_step_of(int k) {
    const double fk = k;
    const double fks = fk * fk;
    const double akb = (fks + fk) / (fks - fk + 0.25);
    const double rak = 2.0 / (fk + 1.0);
    return {akb, rak * akb};
}

// The start index is at most 158 (|w| just above 2 on the imaginary axis).
constexpr int kBackwardTableMax = 158;

struct BackwardTable {
    BackwardStep step[kBackwardTableMax + 1];
    constexpr BackwardTable() : step() {
        for (int k = 0; k <= kBackwardTableMax; ++k) step[k] = backward_step_of(k);
    }
};

constexpr BackwardTable kBackwardTable{};

BackwardStep backward_step(int k) {
    return k <= kBackwardTableMax ? kBackwardTable.step[k] : backward_step_of(k);
}

// Start index FK of Miller's algorithm at |w| = caz, |arg w| = theta; false
// when the forward recurrence does not settle within kKmax passes.
bool miller_start(double caz, double theta, double& fk_out) {
    double fhs = 0.25;  // |1/4 - nu^2| at nu = 0
    const double ak = 1.0;  // |cos(pi nu)| at nu = 0
    double fk;
    if (caz < kR2) {
        // Start index by the fitted closed formula.
        const double akf =
            (std::log(kFpi * ak / (kTol * std::sqrt(std::sqrt(caz)))) +
             caz * std::cos(3.0 * theta / (1.0 + caz)) / (1.0 + 0.008 * caz)) /
            std::cos(14.7 * theta / (28.0 + caz));
        fk = 0.12125 * akf * akf / caz + 1.5;
    } else {
        // Start index by running the real recurrence forward until it
        // exceeds the error test (within 13 passes for every |w| >= R2).
        const double etest = ak / (kPi * caz * kTol);
        fk = 1.0;
        if (etest >= 1.0) {
            double fks = 2.0;
            double ckr = caz + caz + 2.0;
            double p1 = 0.0;
            double p2 = 1.0;
            bool settled = false;
            for (int pass = 0; pass < kKmax; ++pass) {
                const double akr = fhs / fks;
                const double cbr = ckr / (fk + 1.0);
                const double pt = p2;
                p2 = cbr * pt - p1 * akr;
                p1 = pt;
                ckr += 2.0;
                fks = fks + fk + fk + 2.0;
                fhs = fhs + fk + fk;
                fk += 1.0;
                if (etest < std::fabs(p2) * fk) {
                    settled = true;
                    break;
                }
            }
            if (!settled) return false;
            fk += kSpi * theta * std::sqrt(kR2 / caz);  // FHS is 1/4 again for the backward pass
        }
    }
    fk_out = fk;
    return true;
}

// ZBESH's last step on the slot: the product with -fmm (2i/pi) = (-0.0, 1/sgn),
// sgn = -fmm pi/2, lifting values at or below kAscle by 2^52 first so that the
// product does not lose them.
cplx zbesh_last_step(int kind, cplx value) {
    const double fmm = 3.0 - 2.0 * kind;  // +1 kind 1, -1 kind 2
    const double sgn = fmm > 0.0 ? -kHpi : kHpi;
    const double rhpi = 1.0 / sgn;
    double a = value.real(), b = value.imag();
    double atol = 1.0;
    if (std::fmax(std::fabs(a), std::fabs(b)) <= kAscle) {
        a *= kTwoPow52;
        b *= kTwoPow52;
        atol = kTol;
    }
    return cplx((a * (-0.0) - b * rhpi) * atol, (a * rhpi + b * (-0.0)) * atol);
}

}  // namespace detail

int zbknu(cplx w, cplx& value) { return zbknu(w, cabs(w), value); }

int zbknu(cplx w, double caz, cplx& value) {
    if (caz <= kR1) {
        value = k0_series(w, caz);
        return 0;
    }

    // Miller's algorithm: backward recurrence of the K_k-type solution,
    // normalised by its sum; COEF = sqrt(pi/(2w)) e^-w.
    cplx coef = cdiv(kRthpi, csqrt(w));
    int iflag = 0;
    if (w.real() > kAlim) {
        // e^-w would lose the value: keep K0(w) e^w and screen it below.
        iflag = 1;
    } else {
        const double e = std::exp(-w.real());
        coef = cmul(coef, cplx(e * std::cos(w.imag()), -e * std::sin(w.imag())));
    }
    const double theta = std::fabs(std::atan2(w.imag(), w.real()));  // |arg w|

    double fk;
    if (!miller_start(caz, theta, fk)) return -2;  // value untouched

    // Backward recurrence from index K down to 0, summing the terms:
    // p_{k-1} = (p_k (k + w) 2/(k+1) - p_{k+1}) akb_k.  fks stays k^2 exactly,
    // so akb_k = (k^2 + k)/(k^2 - k + 1/4) and 2/(k+1) do not depend on w
    // and come from a table; the product is regrouped as
    // p_k ((k + w) rak_k akb_k) - p_{k+1} akb_k to shorten the chain from one
    // pass to the next.
    const int k = static_cast<int>(fk);
    cplx p1(0.0, 0.0);
    cplx p2(kTol, 0.0);
    cplx cs(kTol, 0.0);
    for (int j = k; j >= 1; --j) {
        const BackwardStep st = backward_step(j);
        const double fkj = j;
        const cplx c((fkj + w.real()) * st.rak_akb, w.imag() * st.rak_akb);
        const cplx q = p1 * st.akb;
        const cplx pt = p2;
        p2 = cmul(pt, c) - q;
        p1 = pt;
        cs += p2;
    }
    // K0 = COEF * p2 / cs, dividing through the modulus of cs.
    const double tm = cabs(cs);
    const cplx s1 = cmul(coef, cmul(rdiv(p2, tm), rdiv(std::conj(cs), tm)));
    if (iflag == 0) {
        value = s1;
        return 0;
    }

    // Scaled branch: s1 = K0(w) e^w.  Unscale through the logarithm and set
    // the value to zero where K0(w) underflows.  Values below about 1e-303
    // come back as zero here.  L = log(s1) - w rounds at the scale of |w|:
    // Im L at |Im w| = |Re z| (the phase), Re L at Re w = |Im z| (the
    // modulus), so the relative error grows like |z| * 1e-16 on this branch.
    const double acs = std::log(cabs(s1)) - w.real();
    if (acs < -kElim) {
        value = cplx(0.0, 0.0);
        return 1;
    }
    const cplx l = clog(s1) - w;
    const double mag = std::exp(l.real()) / kTol;
    const cplx v(mag * std::cos(l.imag()), mag * std::sin(l.imag()));
    const double small = std::fmin(std::fabs(v.real()), std::fabs(v.imag()));
    const double large = std::fmax(std::fabs(v.real()), std::fabs(v.imag()));
    if (small <= kAscle && large < small / kTol) {
        value = cplx(0.0, 0.0);
        return 1;
    }
    value = v * kTol;
    return 0;
}

int zacon(cplx w, int mr, cplx& value) { return zacon(w, cabs(w), mr, value); }

int zacon(cplx w, double az, int mr, cplx& value) {
    const cplx u = -w;  // |u| = |w| = az
    int nw = zbinu(u, az, value);  // I0(-w) in the slot
    if (nw < 0) return nw == -2 ? -2 : -1;
    cplx ku;
    nw = zbknu(u, az, ku);
    // An underflowed K0(-w) counts as an overflow of the continuation: with
    // the scaled branch this makes the route NaN from |Re w| near 698 on.
    if (nw != 0) return nw == -2 ? -2 : -1;
    const double sgn = mr < 0 ? kPi : -kPi;
    const cplx i0 = value;
    value = cplx(ku.real() - sgn * i0.imag(), ku.imag() + sgn * i0.real());
    return 0;
}

int zbesh(cplx z, int kind, cplx& value, int& ierr) {
    const double x = z.real(), y = z.imag();
    ierr = 0;
    if (x == 0.0 && y == 0.0) {  // either signed zero
        ierr = 1;
        return 0;
    }
    const double az = cabs(z);
    if (az > kAa) {  // infinite parts included
        ierr = 4;
        return 0;
    }
    if (az > kSqrtAa) ierr = 3;
    if (az < kUfl) {
        ierr = 2;
        return 0;
    }
    const double fmm = 3.0 - 2.0 * kind;  // +1 kind 1, -1 kind 2
    const cplx zn(fmm * y, -(fmm * x));   // -i fmm z
    // Continuation when zn is in the left half-plane; on the imaginary axis
    // only kind 2 with Im zn < 0 (z on the negative real axis).  Signed zeros
    // compare equal to zero, so y = -0.0 takes the route of y = +0.0.
    int nz;
    const bool continuation =
        zn.real() < 0.0 || (zn.real() == 0.0 && zn.imag() < 0.0 && kind == 2);
    if (!continuation) {
        // |zn| = |z| (hypot ignores order and signs).  NZ = -2 included: the
        // last step then runs on the prior slot.
        nz = zbknu(zn, az, value);
    } else {
        const int mr = 2 * kind - 3;  // -1 kind 1, +1 kind 2
        const int nw = zacon(zn, az, mr, value);
        if (nw < 0) {
            ierr = nw == -1 ? 2 : 5;
            return 0;
        }
        nz = nw;
    }
    value = zbesh_last_step(kind, value);
    return nz;
}

int hankel_status(int nz, int ierr) {
    if (nz != 0) return 2;
    switch (ierr) {
        case 1: return 7;  // argument rejected (z = 0)
        case 2: return 3;  // overflow
        case 3: return 5;  // value available, precision reduced
        case 4: return 6;  // nothing computed (|z| too large)
        case 5: return 6;  // nothing computed (no convergence)
        case 6: return 10;  // never produced here
        default: return 0;
    }
}

cplx guarded_hankel0(int kind, cplx z) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(z.real()) || std::isnan(z.imag())) return {nan, nan};
    // H0^(2) at the origin: the logarithmic pole, marked by a finite imaginary part.
    if (kind == 2 && z.real() == 0.0 && z.imag() == 0.0) return {nan, 1e300};
    cplx value(nan, nan);
    int ierr = 0;
    const int nz = zbesh(z, kind, value, ierr);
    const int status = hankel_status(nz, ierr);
    if (status == 3 || status == 6 || status == 7) return {nan, nan};
    return value;
}

}  // namespace nia
