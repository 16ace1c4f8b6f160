#include "module/entry_points.h"

namespace nia {

void register_batch(pybind11::module_&) {}

}  // namespace nia
