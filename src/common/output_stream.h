// A buffered byte output: to a file descriptor (the compressed file, the
// temporary statistics file) or to memory (tests, fuzzing). A write that the
// file does not take reports "disk full.\n" and fails with exit code 9.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/console.h"

namespace nuvolk {

class OutputStream {
public:
    // Collects the bytes in memory().
    explicit OutputStream(Console& console);
    // Writes to fd; the stream does not own or close it.
    OutputStream(Console& console, int fd);

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void put(uint8_t byte) {
        if (used_ == CAPACITY) drain();
        buffer_[used_++] = byte;
    }
    void write(const void* data, size_t size);
    // Hands every buffered byte to the file.
    void flush();

    // Bytes given to the stream so far, buffered ones included.
    uint64_t bytes_written() const { return drained_ + used_; }
    const std::vector<uint8_t>& memory() const { return memory_; }
    int fd() const { return fd_; }

private:
    static constexpr size_t CAPACITY = 1 << 16;
    void drain();

    Console& console_;
    int fd_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    uint64_t drained_ = 0;
    std::vector<uint8_t> memory_;
};

}  // namespace nuvolk
