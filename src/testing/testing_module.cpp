// _near_interface_testing: internal routines of the cores, for tests and benchmarks only.
#include <pybind11/pybind11.h>

#include "binding/shared_ledger.h"
#include "testing/testing_bindings.h"

namespace py = pybind11;

// The multiple-interpreters tag makes Python refuse to import this module in a subinterpreter.
PYBIND11_MODULE(_near_interface_testing, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Test-only access to the internal routines of _near_interface_accel.";
    // Runs during import, before Python can call anything registered below, so the first
    // reserve_table_bytes already counts against the ledger that the extension's calls use.
    nia::share_table_ledger();
    nia::register_special_testing(m);
    nia::register_hankel_testing(m);
    nia::register_kernel_testing(m);
    nia::register_column_testing(m);
    nia::register_reliability_testing(m);
    nia::register_reference_testing(m);
    nia::register_memory_testing(m);
    nia::register_route_testing(m);
    nia::register_table_testing(m);
}
