// Test-only access to the Hankel functions of order zero and to I0.
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "testing/testing_bindings.h"
#include "testing/vectorize.h"
#include "special/bessel_i0.h"
#include "special/hankel0.h"

namespace py = pybind11;

namespace nia {

namespace {

// An unsupported kind is turned away before any evaluation; pybind11 passes std::invalid_argument
// on to Python as a ValueError.
void check_kind(int kind) {
    if (kind != 1 && kind != 2) throw std::invalid_argument("kind must be 1 or 2");
}

}  // namespace

void register_hankel_testing(py::module_& m) {
    m.def(
        "guarded_hankel0",
        [](int kind, const ComplexArrayIn& z) {
            check_kind(kind);
            // kind is checked once for the whole array and then captured by value for the
            // elementwise calls.
            return map_complex(z, [kind](cplx v) { return guarded_hankel0(kind, v); });
        },
        py::arg("kind"), py::arg("z"),
        R"(H0 of kind 1 or 2, elementwise; NaN where no value can be delivered.)");

    m.def(
        "guarded_hankel0_nodes",
        [](int kind, const ComplexArrayIn& z, int block) {
            check_kind(kind);
            if (block < 1 || block > 16) throw std::invalid_argument("block must be 1 .. 16");
            const py::ssize_t n = z.size();
            // The block routine takes real and imaginary parts in separate arrays, so the complex
            // input is split here and the results are joined again after the loop.
            std::vector<double> zr(n), zi(n), hr(n), hi(n);
            for (py::ssize_t i = 0; i < n; ++i) {
                zr[i] = z.data()[i].real();
                zi[i] = z.data()[i].imag();
            }
            {
                // The loop works only on the four vectors, which hold copies, so no Python object
                // is touched while the GIL is released. The output array is created after this
                // scope, with the GIL held again.
                py::gil_scoped_release release;
                for (py::ssize_t i = 0; i < n; i += block) {
                    // The last call takes what is left: with n = 35 and block = 16 the calls get
                    // 16, 16 and 3 nodes, and n = 0 makes no call.
                    const int m = static_cast<int>(n - i < block ? n - i : block);
                    guarded_hankel0_nodes(kind, zr.data() + i, zi.data() + i, m, hr.data() + i,
                                          hi.data() + i);
                }
            }
            ComplexArrayOut out(n);
            for (py::ssize_t i = 0; i < n; ++i) out.mutable_data()[i] = cplx(hr[i], hi[i]);
            return out;
        },
        py::arg("kind"), py::arg("z"), py::arg("block") = 16,
        R"(H0 of kind 1 or 2 over a flat array, block nodes per call of the block routine (1 .. 16).)");

    m.def(
        "bessel_i0",
        [](const ComplexArrayIn& u) {
            return map_complex(u, [](cplx v) {
                constexpr double nan = std::numeric_limits<double>::quiet_NaN();
                cplx value(nan, nan);
                // A negative return wins over whatever the slot holds, so a value written before
                // the failure is not passed on.
                return zbinu(v, value) < 0 ? cplx(nan, nan) : value;
            });
        },
        py::arg("u"), R"(I0(u) for Re u >= 0, elementwise; NaN where the method reports NZ < 0.)");

    m.def(
        "zbesh",
        [](int kind, cplx z) {
            check_kind(kind);
            constexpr double nan = std::numeric_limits<double>::quiet_NaN();
            // If the driver returns without writing value, the caller sees NaN beside nz and ierr.
            cplx value(nan, nan);
            int ierr = 0;
            const int nz = zbesh(z, kind, value, ierr);
            return std::make_tuple(value, nz, ierr);
        },
        py::arg("kind"), py::arg("z"),
        R"(The H0 driver at one argument: (value, nz, ierr); the value slot starts as NaN.)");

    m.def("hankel_status", &hankel_status, py::arg("nz"), py::arg("ierr"),
          R"(Status code of an (nz, ierr) pair.)");
}

}  // namespace nia
