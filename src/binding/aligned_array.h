// NumPy arrays may be C-contiguous yet unaligned (views into pickled or raw
// byte buffers, as arrays arriving from another process can be).  The cores
// read arrays through typed pointers, which needs natural alignment, so an
// unaligned array is copied into a fresh, aligned one; an aligned array passes
// through untouched.
#pragma once

#include <pybind11/numpy.h>

namespace nia {

constexpr int kNumpyAlignedFlag = 0x0100;  // NPY_ARRAY_ALIGNED in ndarray.flags

template <class Array>
Array aligned(const Array& a) {
    if (a.flags() & kNumpyAlignedFlag) return a;
    return Array::ensure(a.attr("copy")());
}

}  // namespace nia
