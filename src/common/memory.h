// Allocation that reports failure instead of throwing std::bad_alloc, so that
// each caller can fail with its own message and exit code.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace nuvolk {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// A zero-filled block of count elements of a trivially copyable T, or null.
template <class T>
std::unique_ptr<T[], FreeDeleter> try_calloc(size_t count) {
    if (count == 0) count = 1;
    return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

// Resizes v to n elements; false when the memory cannot be had.
template <class T>
bool try_resize(std::vector<T>& v, size_t n) {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace nuvolk
