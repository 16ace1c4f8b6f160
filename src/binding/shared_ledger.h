// One ledger of table memory per process.  Each extension module links its own
// copy of the core, with its own counter of reserved table bytes; without
// sharing, a grid call of near_interface_accel._tables and a column call of
// _near_interface_accel running at once would each check against the budget
// without seeing the other's tables.
#pragma once

namespace nia {

// Call once in a module's body, with the interpreter lock held.  The first
// module loaded in the process publishes its counter in a capsule held by a
// private module object registered in sys.modules; every module loaded later
// finds it there and reserves against that counter instead of its own.
// Extension modules are never unloaded, so the published counter lives as long
// as the process.
void share_table_ledger();

}  // namespace nia
