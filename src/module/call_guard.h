// What every parallel call of the module needs around its OpenMP regions:
//   - Ctrl-C: while a call runs on the main thread with the interpreter lock
//     released, SIGINT raises the call's cancellation flag instead of waiting
//     for Python; after the regions the call re-delivers the signal to Python,
//     which raises KeyboardInterrupt (or runs the handler the program set).
//   - fork: OpenMP's thread team does not survive fork(); in a child forked
//     after the team was started, the loops run on the calling thread alone.
#pragma once

#include <signal.h>

#include "kernel/cancel_flag.h"

namespace nia {

// False in a process forked from one in which the module was loaded: a team
// started before the fork cannot be woken in the child, so its loops must run
// with one thread.  The rows do not depend on the thread count.
bool team_usable() noexcept;

// Installs a SIGINT handler that raises `flag` for the life of the guard, if the
// call runs on the process's main thread and SIGINT is not ignored; otherwise
// does nothing.  Construct and destroy it with the interpreter lock held.
class SigintGuard {
public:
    explicit SigintGuard(CancelFlag& flag) noexcept;
    ~SigintGuard();
    SigintGuard(const SigintGuard&) = delete;
    SigintGuard& operator=(const SigintGuard&) = delete;

    // Restores the previous handler.  If a SIGINT arrived meanwhile, hands it to
    // Python and throws the exception Python raises for it (KeyboardInterrupt by
    // default).  Call with the interpreter lock held, after the parallel regions.
    void finish();

private:
    CancelFlag& flag_;
    bool installed_ = false;
    struct sigaction previous_ {};
};

}  // namespace nia
