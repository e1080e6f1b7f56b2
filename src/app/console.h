// The program's message sink. Every console text of the program (usage,
// progress, statistics, warnings, errors) goes through one Console: in the
// program it writes to standard error, in tests it collects the bytes in a
// buffer. It is the Reporter the program hands to the codec.
#pragma once

#include <string>
#include <string_view>

#include "common/reporter.h"

namespace nuvolk {

class Console final : public Reporter {
public:
    // Collects everything in captured().
    Console() = default;
    // Writes to the file descriptor (2 for the program).
    explicit Console(int fd) : fd_(fd) {}

    void text(std::string_view bytes) override { write(bytes); }
    void write(std::string_view text);

    const std::string& captured() const { return buffer_; }
    void clear() { buffer_.clear(); }
    bool capturing() const { return fd_ < 0; }

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace nuvolk
