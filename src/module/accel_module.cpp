// Module definition of _near_interface_accel: docstring, markers, the two entry points,
// and the process's one ledger of table memory.
#include <pybind11/pybind11.h>

#include "binding/shared_ledger.h"
#include "module/entry_points.h"

namespace py = pybind11;

PYBIND11_MODULE(_near_interface_accel, m, py::multiple_interpreters::not_supported()) {
    m.doc() =
        "vantrel#680 U2 and #899 item 1: the C++ twins of _near_interface.six_point and "
        "_near_interface.six_columns. Optional; _near_interface falls back to the numpy walks "
        "without it.";
    m.attr("near_interface_680") = true;
    m.attr("near_interface_columns_899") = true;
    nia::share_table_ledger();
    nia::register_batch(m);
    nia::register_columns(m);
}
