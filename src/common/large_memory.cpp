#include "common/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace nuvolk {

LargeMemory::LargeMemory(size_t bytes, size_t map_from) {
    if (bytes == 0) bytes = 1;
    size_ = bytes;
    if (bytes >= map_from && bytes <= SIZE_MAX - 2 * HUGE_PAGE) {
        // Map 2 MiB more than needed and give back what lies before the
        // first 2 MiB boundary and after the end, so that the block starts
        // on a huge page; the tail beyond its last whole huge page keeps
        // ordinary pages.
        const size_t length = (bytes + 4095) & ~size_t{4095};
        void* p = mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(p);
            const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
            if (aligned > start) munmap(p, aligned - start);
            const size_t after = HUGE_PAGE - (aligned - start);
            if (after > 0) munmap(reinterpret_cast<void*>(aligned + length), after);
            data_ = raw_ = reinterpret_cast<void*>(aligned);
            mapped_ = length;
            // Without huge pages (kernel setting) the block still works.
            madvise(raw_, length, MADV_HUGEPAGE);
            return;
        }
        // The kernel refused the larger mapping: try the C library's.
    }
    if (bytes > SIZE_MAX - 64) return;
    raw_ = std::calloc(bytes + 64, 1);
    if (raw_ == nullptr) return;
    data_ = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw_) + 63) & ~uintptr_t{63});
}

void LargeMemory::release() {
    if (mapped_ != 0) {
        munmap(raw_, mapped_);
    } else {
        std::free(raw_);
    }
    data_ = raw_ = nullptr;
    mapped_ = 0;
}

}  // namespace nuvolk
