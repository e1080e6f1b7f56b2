/*
 * One mutex and one condition variable join a producer thread to a waiting reader. The reader
 * takes only a byte count under the lock and may then read that many bytes without it, since
 * stored bytes are not rewritten. Closing ends a wait normally; stopping makes it throw.
 */
#include "common/byte_stream.h"

#include <cstring>

#include "common/failure.h"

namespace nuvolk {

ByteStream::ByteStream(size_t capacity) : memory_(capacity) {
    data_ = static_cast<uint8_t*>(memory_.data());
    if (data_ != nullptr) capacity_ = capacity;
}

bool ByteStream::append(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After abandon() the bytes are dropped but the result is still true; false means overflow
    // alone.
    if (stopped_) return !overflowed_;
    // Subtracting cannot wrap, as size_ stays within capacity_: with 8 of 10 bytes used, 3 more
    // cut the stream and none are copied.
    if (size > capacity_ - size_) {
        overflowed_ = stopped_ = true;
        arrived_.notify_all();
        return false;
    }
    std::memcpy(data_ + size_, bytes, size);
    size_ += size;
    arrived_.notify_all();
    return true;
}

void ByteStream::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
}

void ByteStream::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    arrived_.notify_all();
}

bool ByteStream::overflowed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflowed_;
}

size_t ByteStream::wait_beyond(size_t position) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once closed, the count returned may be position or less, which tells the caller the data has
    // ended.
    arrived_.wait(lock, [&] { return stopped_ || closed_ || size_ > position; });
    // The producer's failure or the cut is what the caller reports.
    if (stopped_) fail("verify error.\n", exit_code::GENERAL);
    return size_;
}

size_t ByteStream::wait_end() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return stopped_ || closed_; });
    if (stopped_) fail("verify error.\n", exit_code::GENERAL);
    return size_;
}

}  // namespace nuvolk
