/*
 * Reads whole inputs through plain descriptors into one buffer, sized from fstat() for a file and
 * doubled as data arrives for standard input. Problems are left in the result: callers test
 * allocated first, then compare read with size. The descriptor given to read_whole_file() stays
 * open for its caller to close.
 */
#include "app/file_io.h"

#include <cerrno>
#include <cstdlib>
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
        // End of file or a read error: read stays below size, which is how the caller learns of
        // it.
        if (n <= 0) break;
        file.read += static_cast<size_t>(n);
    }
    return file;
}

FileContents read_standard_input() {
    FileContents contents;
    size_t capacity = 1 << 16;
    contents.data.reset(static_cast<uint8_t*>(std::malloc(capacity)));
    if (!contents.data) {
        contents.allocated = false;
        return contents;
    }
    for (;;) {
        // Growing from 65536 to 131072 bytes and so on keeps read() from being asked for zero
        // bytes, whose result of 0 would look like the end of the input.
        if (contents.read == capacity) {
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(contents.data.get(), capacity * 2));
            if (grown == nullptr) {
                contents.data.reset();
                contents.allocated = false;
                return contents;
            }
            // realloc() has already disposed of the old block, so its pointer is given up without
            // freeing it. On failure the old block is still owned, and the reset() above frees it.
            contents.data.release();
            contents.data.reset(grown);
            capacity *= 2;
        }
        ssize_t n = ::read(0, contents.data.get() + contents.read, capacity - contents.read);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        contents.read += static_cast<size_t>(n);
    }
    contents.size = contents.read;
    return contents;
}

}  // namespace nuvolk
