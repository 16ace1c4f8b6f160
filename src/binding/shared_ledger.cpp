#include "binding/shared_ledger.h"

#include <pybind11/pybind11.h>

#include "column/table_memory.h"

namespace py = pybind11;

namespace nia {

namespace {

// Name of the private module object in sys.modules that holds the counter.
constexpr const char* kLedgerModule = "_near_interface_table_ledger";
// Its attribute holding the capsule.
constexpr const char* kLedgerAttribute = "bytes_reserved";
// The capsule's name: module and attribute, and the layout of what it points
// to (one std::atomic<std::uint64_t> of bytes), so that a module built with a
// different layout refuses it rather than misreading it.
constexpr const char* kLedgerCapsule = "_near_interface_table_ledger.bytes_reserved.atomic_u64";

constexpr const char* kLedgerDoc =
    "Bytes of column tables reserved by the running calls of this process, shared by "
    "the modules of near_interface_accel (private).";

}  // namespace

void share_table_ledger() {
    py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains(kLedgerModule)) {
        const py::object holder = modules[kLedgerModule];
        const py::object capsule = holder.attr(kLedgerAttribute);
        void* counter = PyCapsule_GetPointer(capsule.ptr(), kLedgerCapsule);
        if (counter == nullptr) throw py::error_already_set();
        use_table_ledger(*static_cast<TableLedger*>(counter));
        return;
    }
    py::module_ holder = py::reinterpret_steal<py::module_>(PyModule_New(kLedgerModule));
    if (!holder) throw py::error_already_set();
    holder.doc() = kLedgerDoc;
    holder.attr(kLedgerAttribute) = py::capsule(&own_table_ledger(), kLedgerCapsule);
    modules[kLedgerModule] = holder;
}

}  // namespace nia
