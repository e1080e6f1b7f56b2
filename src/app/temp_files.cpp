#include "app/temp_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/signals.h"
#include "common/failure.h"

namespace nuvolk {

int WorkingDirectoryTemp::create() {
    // mkostemps creates the file with O_CREAT | O_EXCL under a fresh name.
    // A signal between creating and registering would leave the file
    // behind, so it waits until the file is registered.
    char pattern[] = "zq)temp(XXXXXX.tmp";
    int fd;
    {
        SignalHold hold;
        fd = ::mkostemps(pattern, 4, O_CLOEXEC);
        if (fd >= 0) {
            slot_ = registry_.add(fd, pattern);
            if (slot_ < 0) {
                ::close(fd);
                ::unlink(pattern);
                fd = -1;
            }
        }
    }
    if (fd < 0) fail("TEMP file cannot open.\n", exit_code::GENERAL);
    name_ = pattern;
    return fd;
}

void WorkingDirectoryTemp::release(int fd) {
    registry_.drop_descriptor(slot_);
    ::close(fd);
    ::unlink(name_.c_str());
    registry_.drop(slot_);
    slot_ = -1;
}

}  // namespace nuvolk
