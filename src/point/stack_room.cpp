#include "point/stack_room.h"

#include <pthread.h>

namespace nia {

const char* StackRoom::lowest_safe_address() const noexcept {
    // Fallback when the system cannot say: assume only 256 KiB below the top.
    const char* fallback = top_ - 256 * 1024 + kStackReserve;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return fallback;
    void* low = nullptr;
    std::size_t size = 0;
    const int got = ::pthread_attr_getstack(&attr, &low, &size);
    ::pthread_attr_destroy(&attr);
    if (got != 0 || low == nullptr || size == 0) return fallback;
    return static_cast<const char*>(low) + kStackReserve;
}

}  // namespace nia
