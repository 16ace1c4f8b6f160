#include "module/entry_points.h"

namespace nia {

void register_columns(pybind11::module_&) {}

}  // namespace nia
