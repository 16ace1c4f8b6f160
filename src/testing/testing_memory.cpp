// Test-only access to the reservations of table memory: the margin kept back,
// what is held, and reservations a test can make and give back.  The cores are
// linked into each module, but this module reserves in the process's one ledger
// (share_table_ledger in its module body), as the extension's calls do: a
// reservation held here is seen by their checks.
#include <pybind11/pybind11.h>

#include <memory>

#include "column/table_memory.h"
#include "testing/testing_bindings.h"

namespace py = pybind11;

namespace nia {

namespace {

// A reservation held from Python until release() (or the end of a with block).
struct HeldTables {
    std::unique_ptr<TableReservation> reservation = std::make_unique<TableReservation>();
    void release() { reservation->release(); }
};

}  // namespace

void register_memory_testing(py::module_& m) {
    py::class_<HeldTables>(m, "HeldTables")
        .def("release", &HeldTables::release)
        .def("__enter__", [](HeldTables& h) -> HeldTables& { return h; },
             py::return_value_policy::reference)
        .def("__exit__", [](HeldTables& h, py::args) { h.release(); });
    m.def(
        "reserve_table_bytes",
        [](double bytes, double budget, double thread_stacks) -> py::object {
            HeldTables held;
            double room = 0.0, others = 0.0;
            if (!held.reservation->reserve(bytes, budget, thread_stacks, room, others))
                return py::none();
            return py::cast(std::move(held));
        },
        "Reserves bytes against a budget as a call whose team stacks take thread_stacks "
        "bytes would: a HeldTables, or None when they do not fit.",
        py::arg("bytes"), py::arg("budget"), py::arg("thread_stacks"));
    m.def("table_bytes_reserved", &table_bytes_reserved,
          "Bytes the tables of the running calls (and held reservations) have reserved.");
    m.def("table_memory_margin", &table_memory_margin,
          "Bytes of a budget kept back from the tables of a call whose team stacks take "
          "thread_stacks bytes.",
          py::arg("budget"), py::arg("thread_stacks"));
}

}  // namespace nia
