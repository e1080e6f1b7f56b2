#include "api/temp_directory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "common/failure.h"

namespace nuvolk::api {

DirectoryTempStorage::~DirectoryTempStorage() {
    for (int fd : open_) ::close(fd);
}

int DirectoryTempStorage::create() {
    std::string pattern = directory_;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += "nuvolk-XXXXXX.tmp";
    open_.reserve(open_.size() + 1);  // so that recording the descriptor cannot fail
    // mkostemps opens with O_CREAT | O_EXCL and mode 0600 under a fresh name.
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) throw Failure{exit_code::GENERAL, "TEMP file cannot open.\n"};
    ::unlink(pattern.c_str());
    open_.push_back(fd);
    return fd;
}

void DirectoryTempStorage::release(int fd) {
    auto it = std::find(open_.begin(), open_.end(), fd);
    if (it == open_.end()) return;
    open_.erase(it);
    ::close(fd);
}

}  // namespace nuvolk::api
