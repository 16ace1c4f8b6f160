// Registration of the table reader of near_interface_accel.SixTable in _tables.
#pragma once

#include <pybind11/pybind11.h>

namespace nia {

void register_six_table(pybind11::module_& m);

}  // namespace nia
