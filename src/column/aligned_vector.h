// Growable lists of doubles whose storage starts on a 64-byte boundary (one
// cache line, one 512-bit vector), so that the vector loads of member
// evaluation never straddle a cache line at a list's start.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace nia {

template <class T>
struct CacheLineAllocator {
    typedef T value_type;
    static constexpr std::size_t kAlignment = 64;  // bytes: one cache line

    CacheLineAllocator() noexcept = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kAlignment)));
    }
    void deallocate(T* p, std::size_t) noexcept {
        ::operator delete(p, std::align_val_t(kAlignment));
    }
    template <class U>
    struct rebind {
        typedef CacheLineAllocator<U> other;
    };
};

template <class T, class U>
bool operator==(const CacheLineAllocator<T>&, const CacheLineAllocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const CacheLineAllocator<T>&, const CacheLineAllocator<U>&) noexcept {
    return false;
}

typedef std::vector<double, CacheLineAllocator<double>> AlignedDoubles;

}  // namespace nia
