/*
 * Formats text and either collects it in a string, when the descriptor is negative, or writes it
 * straight out. Formatting goes through a stack buffer first, with a heap string for longer text.
 */
#include "common/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace nuvolk {

int Console::report(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return 0;
    // n leaves out the terminator, so 511 characters still fit and 512 take the path below.
    if (static_cast<size_t>(n) < sizeof small) {
        write(std::string_view(small, static_cast<size_t>(n)));
        return n;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up args, so it must be started again.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    write(big);
    return n;
}

void Console::write(std::string_view text) {
    if (fd_ < 0) {
        buffer_.append(text);
        return;
    }
    // Console output is best effort: a closed or full standard error must not
    // change what the program does.
    while (!text.empty()) {
        ssize_t w = ::write(fd_, text.data(), text.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A short write leaves a remainder for the next round.
        text.remove_prefix(static_cast<size_t>(w));
    }
}

}  // namespace nuvolk
