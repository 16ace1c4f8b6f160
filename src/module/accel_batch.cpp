// near_interface_six_batch: n unrelated (rho, z, zp) triples, one adaptive point plan each.
#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>

#include "binding/batch_rows.h"
#include "binding/call_guard.h"
#include "module/entry_points.h"

namespace py = pybind11;

namespace nia {

namespace {

using RealArray = BatchRealArray;
using ResultArray = py::array_t<std::complex<double>>;

constexpr const char* kBatchDoc =
    R"(six_point over parallel (rho, z, zp) arrays -> (n, 6) complex. k_p/k_m arrive derived (k_medium keeps the branch choice); the U1 memo layer in Python hands this UNIQUE triples only.)";

// Adds only the thread count and passes everything else through unchanged, so argument checks and
// row layout rest with six_batch_rows. The count is read afresh on each call, so a changed OpenMP
// setting applies to the next one; unlike the column entry, callers cannot pass a limit.
ResultArray near_interface_six_batch(double k_p, std::complex<double> k_m,
                                     const RealArray& rho, const RealArray& z,
                                     const RealArray& zp, double rtol, double lam_mult,
                                     int32_t depth, double detour, const RealArray& gx,
                                     const RealArray& gw) {
    // The default team, or as many threads as there is room for.
    return six_batch_rows(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw,
                          usable_threads(omp_get_max_threads()));
}

}  // namespace

void register_batch(py::module_& m) {
    // Names pair with the C++ parameters by position: rho, z and zp share one type, so swapping
    // two names would still compile but bind keyword arguments to the wrong arrays. None has a
    // default, so callers must supply all eleven. No call guard is given, so the function is
    // entered holding the GIL.
    m.def("near_interface_six_batch", &near_interface_six_batch, kBatchDoc, py::arg("k_p"),
          py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"), py::arg("rtol"),
          py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"), py::arg("gw"));
}

}  // namespace nia
