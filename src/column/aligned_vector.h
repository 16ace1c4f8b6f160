// Growable lists whose storage starts on a 64-byte boundary (one cache line,
// one 512-bit vector), so that the vector loads of member evaluation never
// straddle a cache line at a list's start: the lists of a column table.
//
// Two things keep a giant table's lists out of the way of Ctrl-C:
//   - elements made without a value (resize) are left unwritten: every list is
//     written in full by the loop that fills it, which polls the cancellation
//     flag and takes the page faults as it goes.  Zero-filling the 5.4 GB of
//     kernel lists of a 42-million-node table first took 2.6 to 4 s that no
//     flag could interrupt.
//   - lists of kMappedBytes and more are mapped on their own and marked for huge
//     pages (a hint the system may ignore).  Freeing 7.4 GB held in 4 KiB pages
//     took 0.3 to 0.8 s at the end of every call, a cancelled one included; in
//     2 MiB pages it takes a few hundredths of a second, and the first touch of
//     the pages, inside the filling loops, costs a fraction as much.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace nia {

namespace detail {

constexpr std::size_t kListAlignment = 64;         // bytes: one cache line
constexpr std::size_t kMappedBytes = 64u << 20;    // lists from 64 MiB on are mapped on their own

// Storage of `bytes` bytes on a kListAlignment boundary; throws std::bad_alloc.
void* allocate_list(std::size_t bytes);
// Frees what allocate_list(bytes) returned.
void free_list(void* at, std::size_t bytes) noexcept;

}  // namespace detail

template <class T>
struct CacheLineAllocator {
    typedef T value_type;

    CacheLineAllocator() noexcept = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(detail::allocate_list(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::free_list(p, n * sizeof(T)); }
    // Default-initialised (for double: unwritten) when no value is given.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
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
