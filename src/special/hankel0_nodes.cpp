// guarded_hankel0 over the nodes of one panel block at once.
//
// Each node takes the route, branches and iteration counts of guarded_hankel0.
// The common case of the rays, the K route by Miller's algorithm with the
// unscaled factor e^-w (2 < |w|, Re w <= kAlim, |z| <= sqrt(kAa)), is split in
// three passes over the block: per node the checks, COEF's root and quotient,
// |arg w| and the start index; then e^-Re w, cos Im w and sin Im w in vector
// lanes (the 1 ulp block routines of the column path); then the backward
// recurrences of all nodes side by side, one lane per node.  The recurrence runs
// its pass index j from the largest start index down to 1, the same j in every
// lane, and a lane joins when j reaches its own start index, so each node runs
// exactly its own passes with the coefficients of its own j; the lanes only
// overlap the latency of one pass with the others'.  Every other node (the
// series, the continuation route, the scaled branch, the rejected and the
// extreme arguments, an unsettled start index) is evaluated by guarded_hankel0.
#include <cmath>

#include "simd/vector_isa.h"
#include "simd/block_math.h"
#include "special/bessel_limits.h"
#include "special/hankel0.h"

namespace nia {

namespace {

constexpr int kLanes = 16;                      // nodes per call at most (the panel block)
constexpr double kSqrtAaNodes = 47453132.81212578;  // sqrt(2^51): above it the driver flags IERR 3
constexpr double kR1Nodes = 2.0;                 // |w| up to which K0 is a power series
constexpr double kRthpiNodes = 1.2533141373155003;  // sqrt(pi/2)

NIA_ALWAYS_INLINE void hankel_nodes_body(int kind, const double* zr, const double* zi, int n,
                                         double* hr, double* hi) {
    using namespace detail;
    alignas(64) double wr[kLanes], wi[kLanes], cr[kLanes], ci[kLanes], ew[kLanes];
    alignas(64) double p1r[kLanes], p1i[kLanes], p2r[kLanes], p2i[kLanes];
    alignas(64) double sr[kLanes], si[kLanes], sn[kLanes], cs[kLanes];
    int start[kLanes];
    int kmax = 0;
    const double fmm = 3.0 - 2.0 * kind;  // +1 kind 1, -1 kind 2
    for (int l = 0; l < kLanes; ++l) {
        start[l] = -1;  // -1: not a Miller lane
        wr[l] = wi[l] = 1.0;
        cr[l] = ci[l] = 0.0;
    }
    for (int l = 0; l < n; ++l) {
        const double x = zr[l], y = zi[l];
        bool miller = !std::isnan(x) && !std::isnan(y) && !(x == 0.0 && y == 0.0);
        double az = 0.0;
        if (miller) {
            az = cabs(cplx(x, y));
            miller = az <= kSqrtAaNodes && az >= kUfl;
        }
        const cplx w(fmm * y, -(fmm * x));  // zn = -i fmm z
        if (miller) {
            const bool continuation =
                w.real() < 0.0 || (w.real() == 0.0 && w.imag() < 0.0 && kind == 2);
            miller = !continuation && az > kR1Nodes && !(w.real() > kAlim);
        }
        double fk = 0.0;
        if (miller) {
            const double theta = std::fabs(std::atan2(w.imag(), w.real()));  // |arg w|
            miller = miller_start(az, theta, fk);
        }
        if (!miller) {
            const cplx v = guarded_hankel0(kind, cplx(x, y));
            hr[l] = v.real();
            hi[l] = v.imag();
            continue;
        }
        const cplx coef = cdiv(kRthpiNodes, csqrt(w));  // sqrt(pi/(2w))
        wr[l] = w.real();
        wi[l] = w.imag();
        cr[l] = coef.real();
        ci[l] = coef.imag();
        start[l] = static_cast<int>(fk);
        if (start[l] > kmax) kmax = start[l];
    }

    // COEF e^-w, e^-Re w and the sine and cosine of Im w in lanes.
    int outside = 0;
    for (int l = 0; l < kLanes; ++l) {
        ew[l] = exp_value(-wr[l]);
        outside |= start[l] >= 0 && sincos_outside(wi[l]);
        sincos_value(wi[l], sn[l], cs[l]);
    }
    if (outside) {
        for (int l = 0; l < n; ++l)
            if (start[l] >= 0 && sincos_outside(wi[l])) {
                sn[l] = std::sin(wi[l]);
                cs[l] = std::cos(wi[l]);
            }
    }
    for (int l = 0; l < kLanes; ++l) {
        const double fr = ew[l] * cs[l], fi = -ew[l] * sn[l];
        const double ar = cr[l], ai = ci[l];
        cr[l] = ar * fr - ai * fi;
        ci[l] = ar * fi + ai * fr;
        p1r[l] = p1i[l] = 0.0;
        p2r[l] = kTol;
        p2i[l] = 0.0;
        sr[l] = kTol;
        si[l] = 0.0;
    }

    // Backward recurrences side by side: pass j updates the lanes whose start
    // index is at least j, p_{j-1} = p_j ((j + w) rak_j akb_j) - p_{j+1} akb_j.
    for (int j = kmax; j >= 1; --j) {
        const BackwardStep st = backward_step(j);
        const double fkj = j;
        for (int l = 0; l < kLanes; ++l) {
            const bool live = j <= start[l];
            const double c_r = (fkj + wr[l]) * st.rak_akb, c_i = wi[l] * st.rak_akb;
            const double qr = p1r[l] * st.akb, qi = p1i[l] * st.akb;
            const double nr = (p2r[l] * c_r - p2i[l] * c_i) - qr;
            const double ni = (p2r[l] * c_i + p2i[l] * c_r) - qi;
            p1r[l] = live ? p2r[l] : p1r[l];
            p1i[l] = live ? p2i[l] : p1i[l];
            p2r[l] = live ? nr : p2r[l];
            p2i[l] = live ? ni : p2i[l];
            sr[l] = live ? sr[l] + nr : sr[l];
            si[l] = live ? si[l] + ni : si[l];
        }
    }

    // K0 = COEF p / cs through the modulus of cs, then the driver's last step.
    for (int l = 0; l < n; ++l) {
        if (start[l] < 0) continue;
        const cplx sum(sr[l], si[l]);
        const double tm = cabs(sum);
        const cplx a(p2r[l] / tm, p2i[l] / tm);
        const cplx b(sum.real() / tm, -sum.imag() / tm);
        const cplx k0 = cmul(cplx(cr[l], ci[l]), cmul(a, b));
        const cplx v = zbesh_last_step(kind, k0);
        hr[l] = v.real();
        hi[l] = v.imag();
    }
}


NIA_TARGET_AVX512 void hankel_nodes_avx512(int kind, const double* zr, const double* zi, int n,
                                           double* hr, double* hi) {
    hankel_nodes_body(kind, zr, zi, n, hr, hi);
}
NIA_TARGET_AVX2 void hankel_nodes_avx2(int kind, const double* zr, const double* zi, int n,
                                       double* hr, double* hi) {
    hankel_nodes_body(kind, zr, zi, n, hr, hi);
}
void hankel_nodes_generic(int kind, const double* zr, const double* zi, int n, double* hr,
                          double* hi) {
    hankel_nodes_body(kind, zr, zi, n, hr, hi);
}


}  // namespace

void guarded_hankel0_nodes(int kind, const double* zr, const double* zi, int n, double* hr,
                           double* hi) {
    const Isa isa = vector_isa();
    for (int l0 = 0; l0 < n; l0 += kLanes) {
        const int m = (n - l0 < kLanes) ? n - l0 : kLanes;
        switch (isa) {
            case Isa::avx512: hankel_nodes_avx512(kind, zr + l0, zi + l0, m, hr + l0, hi + l0); break;
            case Isa::avx2: hankel_nodes_avx2(kind, zr + l0, zi + l0, m, hr + l0, hi + l0); break;
            default: hankel_nodes_generic(kind, zr + l0, zi + l0, m, hr + l0, hi + l0);
        }
    }
}

}  // namespace nia
