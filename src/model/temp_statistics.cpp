/*
 * Carries statistics records through a uniquely named disk file: they are written through a stream
 * on the open descriptor and later read back by name through a new one. The calls must run in the
 * order writing, finish_writing, read_back, remove. The registry knows the descriptor and the name
 * while they are in use, and fd_ and exists_ tell the destructor what is left to undo.
 */
#include "model/temp_statistics.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/failure.h"

namespace nuvolk {

namespace {
constexpr const char* TEMP_CANNOT_OPEN = "TEMP file cannot open.\n";
}

TempStatisticsFile::TempStatisticsFile(Console& console, CleanupRegistry& registry)
    : console_(console), registry_(registry) {
    // mkstemps creates the file with O_CREAT | O_EXCL under a fresh name.
    char pattern[] = "zq)temp(XXXXXX.tmp";
    const int fd = ::mkostemps(pattern, 4, O_CLOEXEC);
    if (fd < 0) fail(console_, TEMP_CANNOT_OPEN, exit_code::GENERAL);
    name_ = pattern;
    fd_ = fd;
    exists_ = true;
    registry_.register_temp(fd_, name_.c_str());
    stream_ = std::make_unique<OutputStream>(console_, fd_);
}

TempStatisticsFile::~TempStatisticsFile() {
    if (fd_ >= 0) {
        registry_.clear_temp_stream();
        ::close(fd_);
        fd_ = -1;
    }
    if (exists_) remove();
}

void TempStatisticsFile::finish_writing() {
    stream_->flush();
    // Deregistered before the close, since the system may give the same number to the next file
    // opened.
    registry_.clear_temp_stream();
    ::close(fd_);
    fd_ = -1;
}

void TempStatisticsFile::read_back(StatRecord* buffer, size_t count) {
    const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(console_, TEMP_CANNOT_OPEN, exit_code::GENERAL);
    const size_t wanted = count * sizeof(StatRecord);
    char* to = reinterpret_cast<char*>(buffer);
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from got; end of file or a
    // real error leaves got short of wanted.
    while (got < wanted) {
        const ssize_t r = ::read(fd, to + got, wanted - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got < wanted) fail(console_, TEMP_CANNOT_OPEN, exit_code::GENERAL);
}

void TempStatisticsFile::remove() {
    ::unlink(name_.c_str());
    registry_.clear_temp_name();
    exists_ = false;
}

}  // namespace nuvolk
