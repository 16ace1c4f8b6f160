// Test-only access to the Hankel functions of order zero and to I0.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>
#include <stdexcept>
#include <tuple>

#include "module/entry_points.h"
#include "module/vectorize.h"
#include "special/bessel_i0.h"
#include "special/hankel0.h"

namespace py = pybind11;

namespace nia {

namespace {

// Rejects a kind before any evaluation starts; pybind11 turns std::invalid_argument into
// ValueError, so kind 0 or 3 raises in Python instead of returning NaN.
void check_kind(int kind) {
    if (kind != 1 && kind != 2) throw std::invalid_argument("kind must be 1 or 2");
}

}  // namespace

void register_hankel_testing(py::module_& m) {
    m.def(
        "guarded_hankel0",
        [](int kind, const ComplexArrayIn& z) {
            check_kind(kind);
            // The kind was checked once above, so the lambda carries it by value and the
            // elementwise walk does not test it again.
            return map_complex(z, [kind](cplx v) { return guarded_hankel0(kind, v); });
        },
        py::arg("kind"), py::arg("z"),
        R"(H0 of kind 1 or 2, elementwise; NaN where no value can be delivered.)");

    m.def(
        "bessel_i0",
        [](const ComplexArrayIn& u) {
            return map_complex(u, [](cplx v) {
                constexpr double nan = std::numeric_limits<double>::quiet_NaN();
                cplx value(nan, nan);
                // A negative return discards whatever zbinu may have left in value, so a failed
                // element reads NaN in both its real and imaginary parts.
                return zbinu(v, value) < 0 ? cplx(nan, nan) : value;
            });
        },
        py::arg("u"), R"(I0(u) for Re u >= 0, elementwise; NaN where the method reports NZ < 0.)");

    m.def(
        "zbesh",
        [](int kind, cplx z) {
            check_kind(kind);
            constexpr double nan = std::numeric_limits<double>::quiet_NaN();
            // Starting from NaN rather than zero keeps a slot that the driver leaves unwritten
            // from passing for a computed result.
            cplx value(nan, nan);
            int ierr = 0;
            const int nz = zbesh(z, kind, value, ierr);
            // nz and ierr go back uninterpreted, in the order hankel_status takes them, so a test
            // can feed the pair straight to it.
            return std::make_tuple(value, nz, ierr);
        },
        py::arg("kind"), py::arg("z"),
        R"(The H0 driver at one argument: (value, nz, ierr); the value slot starts as NaN.)");

    m.def("hankel_status", &hankel_status, py::arg("nz"), py::arg("ierr"),
          R"(Status code of an (nz, ierr) pair.)");
}

}  // namespace nia
