// What every parallel call of the module needs around its OpenMP regions:
//   - Ctrl-C: while a call runs on the main thread with the interpreter lock
//     released, SIGINT raises the call's cancellation flag instead of waiting
//     for Python; after the regions the call re-delivers the signal to Python,
//     which raises KeyboardInterrupt (or runs the handler the program set).
//   - fork: OpenMP's thread team does not survive fork(); in a child forked
//     after the team was started, the loops run on the calling thread alone.
//   - room for threads: the OpenMP runtime ends the process when it cannot
//     create a team's threads; a call asks for no more threads than there is
//     room for, and runs its loops on the calling thread when there is none.
#pragma once

#include <signal.h>

#include <cstddef>

#include "kernel/cancel_flag.h"

namespace nia {

// False in a process forked from one in which the module was loaded: a team
// started before the fork cannot be woken in the child, so its loops must run
// with one thread.  The rows do not depend on the thread count.
bool team_usable() noexcept;

// How many threads (the calling one included) a parallel region of this call
// may use, at most `wanted`: 1 in a forked child (see team_usable), otherwise
// the largest count whose new threads' stacks (the OpenMP stack size, or the
// default thread stack size, plus a guard page) can be mapped now, found by
// mapping and unmapping that much memory.  1 means: run on the calling thread,
// without entering a parallel region.  The rows do not depend on the count.
int usable_threads(int wanted) noexcept;

// Address space one new team thread takes for its stack: the OpenMP stack size
// (OMP_STACKSIZE) or the default thread stack size, and its guard page(s).
std::size_t thread_stack_bytes() noexcept;

// Installs a SIGINT handler that raises `flag` for the life of the guard, if the
// call runs on the process's main thread and SIGINT is not ignored; otherwise
// does nothing.  Construct and destroy it with the interpreter lock held.
class SigintGuard {
public:
    // After installing, runs the handlers of signals Python has already seen
    // (a SIGINT during the argument checks): throws what they raise.
    explicit SigintGuard(CancelFlag& flag);
    // Restores the previous handler; a SIGINT not yet handed to Python is then
    // re-delivered, so Python sees it at its next check.
    ~SigintGuard();
    SigintGuard(const SigintGuard&) = delete;
    SigintGuard& operator=(const SigintGuard&) = delete;

    // Call with the interpreter lock held, after the parallel regions.  Restores
    // the previous handler and returns false if no SIGINT arrived.  Otherwise
    // hands the signal to Python and throws the exception its handler raises
    // (KeyboardInterrupt by default); if the program's own handler returns
    // without raising, returns true: the program chose to go on, and the cut-short
    // call must be run again.
    bool finish();

private:
    bool restore() noexcept;  // previous handler back; true if the flag was raised

    CancelFlag& flag_;
    bool installed_ = false;
    struct sigaction previous_ {};
};

}  // namespace nia
