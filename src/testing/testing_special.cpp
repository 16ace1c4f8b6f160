// Test-only bindings of the J0 core.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "testing/testing_bindings.h"
#include "testing/vectorize.h"
#include "special/bessel_j0.h"

namespace py = pybind11;

namespace nia {

void register_special_testing(py::module_& m) {
    // The lambda runs inside map_complex with the GIL released, so it must not touch Python
    // objects; ComplexArrayIn first converts real or strided input to contiguous complex128.
    m.def(
        "bessel_j0",
        [](const ComplexArrayIn& z) { return map_complex(z, [](cplx v) { return bessel_j0(v); }); },
        py::arg("z"),
        R"(J0(z) elementwise over a complex array of any shape; complex128 result of the same shape.)");
}

}  // namespace nia
