#include "common/output_stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/failure.h"

namespace nuvolk {

OutputStream::OutputStream(Console& console) : console_(console), buffer_(new uint8_t[CAPACITY]) {}

OutputStream::OutputStream(Console& console, int fd)
    : console_(console), fd_(fd), buffer_(new uint8_t[CAPACITY]) {}

void OutputStream::write(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (used_ == CAPACITY) drain();
        size_t n = CAPACITY - used_;
        if (n > size) n = size;
        std::memcpy(buffer_.get() + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
    }
}

void OutputStream::flush() { drain(); }

void OutputStream::drain() {
    if (fd_ < 0) {
        memory_.insert(memory_.end(), buffer_.get(), buffer_.get() + used_);
    } else {
        size_t done = 0;
        while (done < used_) {
            ssize_t w = ::write(fd_, buffer_.get() + done, used_ - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail(console_, "disk full.\n", 9);
            done += static_cast<size_t>(w);
        }
    }
    drained_ += used_;
    used_ = 0;
}

}  // namespace nuvolk
