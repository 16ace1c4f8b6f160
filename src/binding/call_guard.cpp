#include "binding/call_guard.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdlib>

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

// The stack size the OpenMP runtime gives the threads it creates, from
// OMP_STACKSIZE (or its older name GOMP_STACKSIZE): a number with an optional
// unit B, K, M or G, kilobytes without one.  0 when unset or unreadable.
std::size_t omp_stack_bytes() noexcept {
    const char* text = std::getenv("OMP_STACKSIZE");
    if (text == nullptr) text = std::getenv("GOMP_STACKSIZE");
    if (text == nullptr) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text) return 0;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    unsigned long long unit = 1024;
    switch (std::toupper(static_cast<unsigned char>(*end))) {
        case 'B': unit = 1; break;
        case '\0': case 'K': unit = 1024; break;
        case 'M': unit = 1024ULL * 1024; break;
        case 'G': unit = 1024ULL * 1024 * 1024; break;
        default: return 0;
    }
    return static_cast<std::size_t>(value * unit);
}

// True when `count` stacks of `bytes` each can be mapped at once: one writable
// private mapping of their total, made and unmapped at once, is charged as the
// stacks would be (address space, and commit where overcommit is strict).
bool stacks_fit(std::size_t count, std::size_t bytes) noexcept {
    if (count > static_cast<std::size_t>(-1) / bytes) return false;
    const std::size_t total = count * bytes;
    void* at = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (at == MAP_FAILED) return false;
    ::munmap(at, total);
    return true;
}

}  // namespace

std::size_t thread_stack_bytes() noexcept {
    // The C library's default for a thread created without a size: the stack
    // limit (RLIMIT_STACK) or its own fallback.
    constexpr std::size_t kFallbackStack = 8u << 20;
    std::size_t stack = omp_stack_bytes();
    std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) == 0) {
        std::size_t size = 0, g = 0;
        if (stack == 0 && ::pthread_attr_getstacksize(&attr, &size) == 0) stack = size;
        if (::pthread_attr_getguardsize(&attr, &g) == 0 && g > guard) guard = g;
        ::pthread_attr_destroy(&attr);
    }
    if (stack == 0) stack = kFallbackStack;
    return stack + guard;
}

int usable_threads(int wanted) noexcept {
    if (wanted <= 1 || !team_usable()) return 1;
    // The runtime keeps a pool of threads per calling thread, but other code in
    // the process may have shrunk it: ask for room for every thread but this one.
    const std::size_t bytes = thread_stack_bytes();
    std::size_t extra = static_cast<std::size_t>(wanted - 1);
    while (extra > 0 && !stacks_fit(extra, bytes)) extra /= 2;
    return 1 + static_cast<int>(extra);
}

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
