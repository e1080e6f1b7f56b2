/*
 * Collects bytes in a fixed buffer and passes them to a sink in blocks; the descriptor sink
 * repeats short writes until all is taken. A full buffer is drained only when the next byte comes,
 * so the last block waits for flush().
 */
#include "common/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/failure.h"

namespace nuvolk {

void DescriptorSink::write(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd_, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail("disk full.\n", exit_code::GENERAL);
        done += static_cast<size_t>(w);
    }
}

OutputStream::OutputStream(ByteSink& sink)
    : sink_(sink), buffer_(new uint8_t[CAPACITY]), limit_(std::clamp<size_t>(sink.block_size(), 1, CAPACITY)) {}

void OutputStream::write(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (used_ == limit_) drain();
        size_t n = limit_ - used_;
        if (n > size) n = size;
        std::memcpy(buffer_.get() + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
    }
}

void OutputStream::flush() { drain(); }

void OutputStream::drain() {
    if (used_ > 0) sink_.write(buffer_.get(), used_);
    // Counted after the sink returns, so a throw leaves both counters unchanged.
    drained_ += used_;
    used_ = 0;
}

}  // namespace nuvolk
