#include "app/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvolk {

bool can_open_for_reading(const char* name) {
    // Without blocking: a FIFO with no writer opens at once.
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

FileContents read_whole_file(int fd) {
    FileContents file;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        file.size = static_cast<size_t>(info.st_size);
    file.data = try_calloc<uint8_t>(file.size);
    if (!file.data) {
        file.allocated = false;
        return file;
    }
    while (file.read < file.size) {
        ssize_t n = ::read(fd, file.data.get() + file.read, file.size - file.read);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        file.read += static_cast<size_t>(n);
    }
    return file;
}

}  // namespace nuvolk
