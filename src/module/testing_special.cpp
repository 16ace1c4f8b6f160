/*
 * Supplies a registration function that adds nothing to the module passed in.
 */
#include "module/entry_points.h"

namespace nia {

void register_special_testing(pybind11::module_&) {}

}  // namespace nia
