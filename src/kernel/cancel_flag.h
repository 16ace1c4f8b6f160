// Cooperative cancellation of a long numerical call.
//
// The caller owns one flag per call and sets it, from any thread or from a
// signal handler, to ask the call's loops to stop.  The loops read it with a
// relaxed load at coarse points (one adaptive step, one tail panel, one table
// section, one column, one group of members) and then return at once with
// unspecified partial values, which the caller discards.  A null flag never
// stops anything.
#pragma once

#include <atomic>
#include <cstddef>

namespace nia {

using CancelFlag = std::atomic<bool>;

// Signal handlers may store to the flag only if the store takes no lock.
static_assert(CancelFlag::is_always_lock_free, "the cancellation flag must be lock-free");

// Nodes a table loop handles between two looks at the flag: a few hundred
// microseconds of Bessel or kernel evaluations.
constexpr std::size_t kNodesPerCancelCheck = 4096;

inline bool cancelled(const CancelFlag* flag) noexcept {
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace nia
