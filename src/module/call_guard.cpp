#include "module/call_guard.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <pybind11/pybind11.h>

namespace nia {

namespace {

// Process-wide by nature: fork state and the target of the SIGINT handler.
// Only the main thread installs the handler, so at most one call is its target.
std::atomic<bool> g_forked_child{false};
std::atomic<CancelFlag*> g_sigint_target{nullptr};

static_assert(std::atomic<CancelFlag*>::is_always_lock_free,
              "the signal handler reads the target without a lock");

void on_fork_child() { g_forked_child.store(true, std::memory_order_relaxed); }

void on_sigint(int) {
    CancelFlag* target = g_sigint_target.load(std::memory_order_relaxed);
    if (target != nullptr) target->store(true, std::memory_order_relaxed);
}

bool on_main_thread() noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

bool team_usable() noexcept {
    // Registered before this process's first parallel region; a child forked
    // before that has no team to lose, and the registration is inherited.
    static const int registered = ::pthread_atfork(nullptr, nullptr, &on_fork_child);
    (void)registered;
    return !g_forked_child.load(std::memory_order_relaxed);
}

SigintGuard::SigintGuard(CancelFlag& flag) : flag_(flag) {
    if (!on_main_thread()) return;
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0) return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
    struct sigaction ours {};
    ours.sa_handler = &on_sigint;
    ::sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    g_sigint_target.store(&flag_, std::memory_order_relaxed);
    if (::sigaction(SIGINT, &ours, &previous_) != 0) {
        g_sigint_target.store(nullptr, std::memory_order_relaxed);
        return;
    }
    installed_ = true;
    // A SIGINT that came before the handler was installed tripped Python's own.
    if (PyErr_CheckSignals() != 0) {
        restore();
        throw pybind11::error_already_set();
    }
}

SigintGuard::~SigintGuard() {
    if (installed_ && restore()) ::raise(SIGINT);
}

bool SigintGuard::restore() noexcept {
    ::sigaction(SIGINT, &previous_, nullptr);
    g_sigint_target.store(nullptr, std::memory_order_relaxed);
    installed_ = false;
    return flag_.load(std::memory_order_relaxed);
}

bool SigintGuard::finish() {
    if (!installed_ || !restore()) return false;
    // Re-deliver the signal to the handler the program had, so that Python (or
    // the program's own SIGINT disposition) sees it as if it had just arrived.
    ::raise(SIGINT);
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    return true;
}

}  // namespace nia
