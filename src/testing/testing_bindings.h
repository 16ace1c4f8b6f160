// Registration of the test-only module's pieces, one file each.
#pragma once

#include <pybind11/pybind11.h>

namespace nia {

void register_special_testing(pybind11::module_& m);
void register_hankel_testing(pybind11::module_& m);
void register_kernel_testing(pybind11::module_& m);
void register_column_testing(pybind11::module_& m);
void register_reliability_testing(pybind11::module_& m);
void register_reference_testing(pybind11::module_& m);
void register_memory_testing(pybind11::module_& m);
void register_route_testing(pybind11::module_& m);
void register_table_testing(pybind11::module_& m);

}  // namespace nia
