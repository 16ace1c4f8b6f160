// Elementwise maps over NumPy arrays of any shape for the test-only module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <vector>

namespace nia {

using ComplexArrayIn =
    pybind11::array_t<std::complex<double>, pybind11::array::c_style | pybind11::array::forcecast>;
using ComplexArrayOut = pybind11::array_t<std::complex<double>>;

// out[i] = f(in[i]) over a complex array, same shape, complex128, GIL released for the loop.
template <class F>
ComplexArrayOut map_complex(const ComplexArrayIn& in, F f) {
    std::vector<pybind11::ssize_t> shape(in.shape(), in.shape() + in.ndim());
    ComplexArrayOut out(shape);
    const std::complex<double>* src = in.data();
    std::complex<double>* dst = out.mutable_data();
    const pybind11::ssize_t n = in.size();
    {
        pybind11::gil_scoped_release release;
        for (pybind11::ssize_t i = 0; i < n; ++i) dst[i] = f(src[i]);
    }
    return out;
}

}  // namespace nia
