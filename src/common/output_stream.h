// A buffered byte output over a ByteSink: the arithmetic coder's bytes and
// the records of the temporary statistics file pass through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/byte_sink.h"

namespace nuvolk {

class OutputStream {
public:
    // The stream does not own the sink.
    explicit OutputStream(ByteSink& sink);

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void put(uint8_t byte) {
        if (used_ == limit_) drain();
        buffer_[used_++] = byte;
    }
    void write(const void* data, size_t size);
    // Hands every buffered byte to the sink.
    void flush();

    // Bytes given to the stream so far, buffered ones included.
    uint64_t bytes_written() const { return drained_ + used_; }

private:
    static constexpr size_t CAPACITY = 1 << 16;
    void drain();

    ByteSink& sink_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t limit_;  // bytes buffered before they go to the sink
    size_t used_ = 0;
    uint64_t drained_ = 0;
};

}  // namespace nuvolk
