/*
 * Makes and removes the scratch file: create leaves its name and registry slot in the object, and
 * release needs both, so one object serves one file at a time.
 */
#include "app/temp_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/safe_output.h"
#include "common/failure.h"

namespace nuvolk {

int WorkingDirectoryTemp::create() {
    // A fresh name "zq)temp(XXXXXX.tmp" in the working directory, created
    // with O_EXCL and registered before it exists.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        uint64_t bits = random_bits();
        name = "zq)temp(";
        // Six base-62 digits, lowest first: bits of 63 gives "bbaaaa".
        for (int i = 0; i < 6; ++i, bits /= 62) name += letters[bits % 62];
        name += ".tmp";
        fd = create_registered(registry_, name.c_str(), 0600, &slot_);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail("TEMP file cannot open.\n", exit_code::GENERAL);
    name_ = name;
    return fd;
}

void WorkingDirectoryTemp::release(int fd) {
    // The name stays registered until after the unlink, so a signal in between can still find it.
    registry_.drop_descriptor(slot_);
    ::close(fd);
    ::unlink(name_.c_str());
    registry_.drop(slot_);
    slot_ = -1;
}

}  // namespace nuvolk
