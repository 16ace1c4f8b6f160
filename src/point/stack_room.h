// How deep a recursion may still go on the calling thread's stack.
//
// The adaptive rule recurses once per bisection level, a few hundred bytes a
// level.  Threads with the usual stacks (megabytes) hold every level the rule
// can reach; a thread started with a small stack (a Python thread after
// threading.stack_size, an OpenMP worker under a small OMP_STACKSIZE) may not.
// StackRoom answers "may one more level go down?" cheaply: only after the
// recursion has used kStackAskAfter bytes does it ask the system once where the
// thread's stack ends.
#pragma once

#include <cstddef>

namespace nia {

class StackRoom {
public:
    // Marks the current stack position as the top of the recursion.
    StackRoom() noexcept : top_(static_cast<const char*>(__builtin_frame_address(0))) {}

    // True while the frame at `here` (an address in the deepest frame so far)
    // leaves kStackReserve bytes above the end of the stack.
    bool room(const void* here) noexcept {
        const char* at = static_cast<const char*>(here);
        if (static_cast<std::size_t>(top_ - at) < kStackAskAfter) return true;
        if (floor_ == nullptr) floor_ = lowest_safe_address();
        return at > floor_;
    }

private:
    // Bytes of recursion that any thread's stack holds (a stack is never smaller
    // than PTHREAD_STACK_MIN plus this in practice); below it nothing is asked.
    static constexpr std::size_t kStackAskAfter = 32 * 1024;
    // Room kept free below the deepest level, for the panel sums it calls (their
    // node blocks and the Bessel and Hankel routines) and the signal handler.
    static constexpr std::size_t kStackReserve = 96 * 1024;

    const char* lowest_safe_address() const noexcept;

    const char* top_;
    const char* floor_ = nullptr;
};

}  // namespace nia
