// Registration of the two exported functions, one file each.
#pragma once

#include <pybind11/pybind11.h>

namespace nia {

void register_batch(pybind11::module_& m);    // near_interface_six_batch
void register_columns(pybind11::module_& m);  // near_interface_six_columns

}  // namespace nia
