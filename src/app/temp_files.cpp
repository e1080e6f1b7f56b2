#include "app/temp_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/failure.h"

namespace nuvolk {

int WorkingDirectoryTemp::create() {
    // mkostemps creates the file with O_CREAT | O_EXCL under a fresh name.
    // An interrupt between creating and registering would leave the file
    // behind, so it waits until the file is registered.
    char pattern[] = "zq)temp(XXXXXX.tmp";
    int fd;
    {
        InterruptHold hold;
        fd = ::mkostemps(pattern, 4, O_CLOEXEC);
        if (fd >= 0) registry_.register_temp(fd, pattern);
    }
    if (fd < 0) fail("TEMP file cannot open.\n", exit_code::GENERAL);
    name_ = pattern;
    return fd;
}

void WorkingDirectoryTemp::release(int fd) {
    registry_.clear_temp_stream();
    ::close(fd);
    ::unlink(name_.c_str());
    registry_.clear_temp_name();
}

}  // namespace nuvolk
