// H0^(1)(z) and H0^(2)(z), the Hankel functions of order zero, complex argument.
#pragma once

#include "special/complex_ops.h"

namespace nia {

// H0 of kind 1 or 2 at z; (NaN, NaN) when the value cannot be delivered,
// (NaN, 1e300) for kind 2 at z = 0, zero when it underflows.
cplx guarded_hankel0(int kind, cplx z);

// guarded_hankel0(kind, zr[l] + i zi[l]) for l = 0 .. n-1, into hr[l] + i hi[l]:
// the nodes of one panel block at once, each with its own route, branches and
// iteration counts.
void guarded_hankel0_nodes(int kind, const double* zr, const double* zi, int n, double* hr,
                           double* hi);

// The driver: H0 of the given kind at z written into `value` through K0 of the
// rotated argument zn = -i (3 - 2 kind) z.  Returns NZ (0; 1 when the value
// underflowed to zero; -2 when the Miller start-index search did not settle,
// the last step then applied to the slot's prior content) and writes IERR
// (0; 1 z = 0; 2 overflow or |z| < kUfl; 3 |z| > sqrt(kAa), value computed
// but less accurate; 4 |z| > kAa, nothing computed; 5 no convergence).
int zbesh(cplx z, int kind, cplx& value, int& ierr);

// K0(w) for Re w >= 0, w != 0.  Returns NZ: 0; 1 (value set to zero, it
// underflowed); -2 (start-index search did not settle, value untouched).
int zbknu(cplx w, cplx& value);
// The same with caz = |w| = hypot(Re w, Im w) already known to the caller.
int zbknu(cplx w, double caz, cplx& value);

// K0(w) for w in the left half-plane by continuation from K0(-w) and I0(-w):
// K0(w) = K0(-w) - mr i pi I0(-w), mr = -1 or +1.  Returns NZ: 0; -1
// (overflow); -2 (no convergence); on a negative NZ `value` holds no result.
int zacon(cplx w, int mr, cplx& value);
// The same with az = |w| already known to the caller.
int zacon(cplx w, double az, int mr, cplx& value);

namespace detail {

// Pass k of the K0 backward recurrence: akb = (k^2 + k)/(k^2 - k + 1/4) and
// rak*akb with rak = 2/(k + 1).
struct BackwardStep {
    double akb;
    double rak_akb;
};
BackwardStep backward_step(int k);

// Start index of Miller's algorithm for |w| = caz > 2 and |arg w| = theta; false
// when its forward recurrence does not settle (ZBKNU then returns NZ = -2).
bool miller_start(double caz, double theta, double& fk);

// The driver's last step: the slot times -(3 - 2 kind) (2i/pi).
cplx zbesh_last_step(int kind, cplx value);

}  // namespace detail

// Status code of an (NZ, IERR) pair: 2 when NZ != 0; otherwise 7, 3, 5, 6, 6,
// 10 for IERR = 1 .. 6, and 0 for any other IERR.
int hankel_status(int nz, int ierr);

}  // namespace nia
