#include "column/aligned_vector.h"

#include <sys/mman.h>

namespace nia {

namespace detail {

void* allocate_list(std::size_t bytes) {
    if (bytes < kMappedBytes) return ::operator new(bytes, std::align_val_t(kListAlignment));
    // A mapping of its own starts on a page boundary (a multiple of 64 bytes).
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: where huge pages are off or scarce the list keeps small ones.
    ::madvise(at, bytes, MADV_HUGEPAGE);
#endif
    return at;
}

void free_list(void* at, std::size_t bytes) noexcept {
    if (at == nullptr) return;
    if (bytes < kMappedBytes) {
        ::operator delete(at, std::align_val_t(kListAlignment));
        return;
    }
    ::munmap(at, bytes);
}

}  // namespace detail

}  // namespace nia
