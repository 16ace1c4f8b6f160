// How much memory the column tables of one call may take at once.
#pragma once

namespace nia {

// Bytes this process can still allocate without running the machine out of
// memory: the smallest of the memory the system reports available, the room
// left under a control group's memory limit, and the room left under an
// address-space limit (RLIMIT_AS).  +infinity when none of them can be read.
double table_memory_budget() noexcept;

}  // namespace nia
