// Zero-filled memory for the large arrays (context pools, hash arrays, the
// record buffer). Blocks of 2 MiB and more come straight from the kernel,
// aligned to 2 MiB and marked for huge pages, which cuts the page faults and
// TLB misses of the random accesses into them; their pages are touched only
// when used, like calloc's. Smaller blocks come from calloc.
#pragma once

#include <cstddef>

namespace nuvolk {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

class LargeMemory {
public:
    LargeMemory() = default;
    // bytes zero-filled bytes aligned to 64, or nothing (data() null) when
    // the memory cannot be had. Blocks of map_from bytes and more come from
    // the kernel (a caller that touches only part of a block may ask for
    // less than a huge page, so that the rest is never faulted in).
    explicit LargeMemory(size_t bytes, size_t map_from = HUGE_PAGE);
    ~LargeMemory() { release(); }
    LargeMemory(LargeMemory&& other) noexcept { take(other); }
    LargeMemory& operator=(LargeMemory&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    LargeMemory(const LargeMemory&) = delete;
    LargeMemory& operator=(const LargeMemory&) = delete;

    void* data() const { return data_; }
    // The bytes asked for; 0 without memory.
    size_t size() const { return data_ == nullptr ? 0 : size_; }
    void release();

private:
    void take(LargeMemory& other) {
        data_ = other.data_;
        raw_ = other.raw_;
        mapped_ = other.mapped_;
        size_ = other.size_;
        other.data_ = other.raw_ = nullptr;
        other.mapped_ = 0;
    }
    void* data_ = nullptr;
    void* raw_ = nullptr;  // what calloc or mmap gave
    size_t mapped_ = 0;    // bytes mapped from the kernel; 0 for calloc
    size_t size_ = 0;
};

}  // namespace nuvolk
