// Bytes passed from one thread that produces them to another that reads
// them while they come: the compressed file on its way to the verifying
// decoder. The buffer is reserved whole up front (pages are touched only as
// bytes arrive), so what has arrived never moves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/large_memory.h"

namespace nuvolk {

class ByteStream {
public:
    // Room for capacity bytes; valid() is false when it cannot be had.
    explicit ByteStream(size_t capacity);
    bool valid() const { return data_ != nullptr; }

    // The producer's side. append() takes the bytes, or, beyond the
    // capacity, cuts the stream off (overflowed() then holds) and returns
    // false. close() marks the end; abandon() stops the reader instead.
    bool append(const uint8_t* bytes, size_t size);
    void close();
    void abandon();
    bool overflowed() const;

    // The reader's side: the bytes, and a wait until more than position of
    // them have arrived or the stream has been closed, giving the number of
    // bytes there then. Throws Failure when the stream was abandoned or cut.
    const uint8_t* data() const { return data_; }
    size_t wait_beyond(size_t position);
    // Waits until the stream is closed; the number of bytes.
    size_t wait_end();

private:
    LargeMemory memory_;
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;
    bool closed_ = false;
    bool stopped_ = false;  // abandoned or overflowed
    bool overflowed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
};

}  // namespace nuvolk
