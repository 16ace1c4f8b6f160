// NumPy arrays may be C-contiguous yet unaligned (views into pickled or raw
// byte buffers, as arrays arriving from another process can be).  The cores
// read arrays through typed pointers, which needs natural alignment, so an
// unaligned array is copied into a fresh, aligned one; an aligned array passes
// through untouched.
#pragma once

#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace nia {

constexpr int kNumpyAlignedFlag = 0x0100;  // NPY_ARRAY_ALIGNED in ndarray.flags

template <class Array>
Array aligned(const Array& a) {
    if (a.flags() & kNumpyAlignedFlag) return a;
    return Array::ensure(a.attr("copy")());
}

// A 1-D array's values as a vector (its own copy, which a core may keep), read
// through aligned(); std::invalid_argument naming `name` for any other shape.
template <class T>
std::vector<T> copied_1d(const pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>& a_in,
                         const char* name) {
    const auto a = aligned(a_in);
    if (a.ndim() != 1) throw std::invalid_argument(std::string(name) + " must be 1-D");
    return std::vector<T>(a.data(), a.data() + a.size());
}

}  // namespace nia
