// Memory errors of the calls that build column tables, shared by the bindings
// of both extension modules: the size in GB, MemoryError with a message, and
// the check of a call's tables against the memory the process has left.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "column/table_memory.h"

namespace nia {

// Raises Python's MemoryError with `message` (the interpreter lock is held).
[[noreturn]] void raise_memory_error(const std::string& message);

// Bytes as "12.3 GB".
std::string gigabytes(double bytes);

// What a call's tables hold at once: `bytes` in all (with whatever the call keeps
// beside them), in `tables` tables, the largest `largest` bytes (its nodes times
// kTableBytesPerNode, the one figure both extension modules give a table).
struct TablesHeld {
    double bytes = 0.0;
    std::int64_t tables = 0;
    double largest = 0.0;
};

// Reserves held.bytes of table memory for a call whose team has `threads`
// threads, or raises MemoryError "column tables need X GB at once (N tables, the
// largest Z GB), more than the Y GB of memory available" before anything is
// built, so that one grid gives one table size on either path: the tables must fit
// in what the process has left, less a margin and less what the calls running
// in other threads have reserved for their own tables (not yet all built, so
// not yet seen by the system).  The reservation holds until `reservation` is
// destroyed, however the call ends.
void claim_table_memory(TableReservation& reservation, const TablesHeld& held, int threads);

}  // namespace nia
