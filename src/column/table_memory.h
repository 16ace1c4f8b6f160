// How much memory the column tables of one call may take at once, and the
// process-wide ledger of what the running calls' tables have reserved.
#pragma once

#include <atomic>
#include <cstdint>

namespace nia {

// Bytes this process can still allocate without running the machine out of
// memory: the smallest of the memory the system reports available, the room
// left under a control group's memory limit, and the room left under an
// address-space limit (RLIMIT_AS).  +infinity when none of them can be read.
double table_memory_budget() noexcept;

// Part of a budget kept back from the tables of a call whose team threads'
// stacks take `thread_stacks` bytes (created after the budget is read): a tenth
// of the budget, and those stacks (nothing for an infinite budget).  The tenth
// is for what the tables' counted size leaves out and the call and the process
// allocate beside them while the tables are built: the result array's pages as
// they are written, the threads' allocator arenas, the allocator's own rounding
// and Python's growth meanwhile; and the budget itself is a moment's reading
// (the system's available memory is an estimate that other processes move).
// Without the margin a call whose tables came to 0.99 of the budget passed the
// check and ran out of memory seconds into the build.
double table_memory_margin(double budget, double thread_stacks) noexcept;

// The counter of the ledger: bytes reserved by the tables of the running calls.
using TableLedger = std::atomic<std::uint64_t>;

// This copy of the core's own counter.  Every module that links the core has
// one; the bindings make all the modules of a process use the counter of the
// first one loaded (src/binding/shared_ledger.cpp), so that the ledger is the
// process's, as the budget is.
TableLedger& own_table_ledger() noexcept;

// Makes reservations go to `ledger` from now on.  Called once, when a module is
// loaded and before any of its calls can reserve.
void use_table_ledger(TableLedger& ledger) noexcept;

// Bytes reserved by the tables of the calls running in this process now.
double table_bytes_reserved() noexcept;

// A call's claim on the ledger of table memory, released when the object is
// destroyed (the call's end, by return or by exception, Ctrl-C included).
class TableReservation {
public:
    TableReservation() = default;
    ~TableReservation() { release(); }
    TableReservation(const TableReservation&) = delete;
    TableReservation& operator=(const TableReservation&) = delete;

    // Reserves `bytes` when they fit in `budget` less its margin (for team
    // stacks of `thread_stacks` bytes) less what the running calls already
    // hold, in one atomic step; otherwise reserves nothing and returns false.
    // `room` receives the bytes this call could have had, `held` what the
    // running calls held at that moment.
    bool reserve(double bytes, double budget, double thread_stacks, double& room,
                 double& held) noexcept;

    // Gives the reservation back (at most once).
    void release() noexcept;

private:
    std::uint64_t bytes_ = 0;
    TableLedger* ledger_ = nullptr;  // the counter the bytes went to
};

}  // namespace nia
