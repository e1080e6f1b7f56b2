#include "app/console.h"

#include <cerrno>
#include <unistd.h>

namespace nuvolk {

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
        text.remove_prefix(static_cast<size_t>(w));
    }
}

}  // namespace nuvolk
