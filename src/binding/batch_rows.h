// The batch path's loop over triples, one adaptive point plan each: the checks of
// near_interface_six_batch in its order, then one OpenMP loop with the interpreter
// lock released.  Shared by the extension's entry point (OpenMP's count) and the
// package's _tables.batch_rows (a count the caller may lower), so that both run the
// same loop and give the same rows.
#pragma once

#include <pybind11/numpy.h>

#include <complex>
#include <cstdint>

namespace nia {

using BatchRealArray = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// The (n, 6) rows of the triples (rho[i], z[i], zp[i]) on `threads` threads, a count
// the caller took from usable_threads (1: the calling thread, outside any parallel
// region).  The rows do not depend on the thread count.  Raises the entry point's ValueError messages, RuntimeError when a
// rotated tail does not go quiet, and what Python's SIGINT handler raises.
pybind11::array_t<std::complex<double>> six_batch_rows(
    double k_p, std::complex<double> k_m, const BatchRealArray& rho_in,
    const BatchRealArray& z_in, const BatchRealArray& zp_in, double rtol, double lam_mult,
    std::int32_t depth, double detour, const BatchRealArray& gx_in,
    const BatchRealArray& gw_in, int threads);

}  // namespace nia
