/*
 * Turns a refused reservation of table memory into a Python MemoryError whose text gives the
 * sizes; a granted one returns silently, before any message is built.
 */
#include "binding/table_claim.h"

#include <cstdio>

#include "binding/call_guard.h"

namespace nia {

void raise_memory_error(const std::string& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    // error_already_set picks up the pending Python error, so it must be set first.
    throw pybind11::error_already_set();
}

std::string gigabytes(double bytes) {
    char text[64];
    // Decimal gigabytes to three significant digits: 1.5e8 bytes gives "0.15 GB".
    std::snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
    return text;
}

void claim_table_memory(TableReservation& reservation, const TablesHeld& tables, int threads) {
    double room = 0.0, held = 0.0;
    const double need = tables.bytes;
    // The calling thread already has its stack: 4 threads count 3, 1 counts none.
    const double stacks =
        static_cast<double>(threads - 1) * static_cast<double>(thread_stack_bytes());
    if (reservation.reserve(need, table_memory_budget(), stacks, room, held)) return;
    std::string message = "column tables need " + gigabytes(need) + " at once (" +
                          std::to_string(tables.tables) +
                          (tables.tables == 1 ? " table" : " tables") + ", the largest " +
                          gigabytes(tables.largest) + "), more than the " + gigabytes(room) +
                          " of memory available";
    if (held > 0.0) message += " (" + gigabytes(held) + " more is held by running calls)";
    raise_memory_error(message);
}

}  // namespace nia
