// Registration of the two exported functions, one file each.
#pragma once

#include <pybind11/pybind11.h>

namespace nia {

void register_batch(pybind11::module_& m);    // near_interface_six_batch
void register_columns(pybind11::module_& m);  // near_interface_six_columns

// Test-only module pieces.
void register_special_testing(pybind11::module_& m);
void register_hankel_testing(pybind11::module_& m);
void register_kernel_testing(pybind11::module_& m);
void register_column_testing(pybind11::module_& m);
void register_reliability_testing(pybind11::module_& m);
void register_reference_testing(pybind11::module_& m);
void register_memory_testing(pybind11::module_& m);

}  // namespace nia
