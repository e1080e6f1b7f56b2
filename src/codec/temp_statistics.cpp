/*
 * Keeps statistics records in a temporary file while they are produced, then loads them into one
 * array. The calls must run in order: write through the stream, finish_writing, read_back, remove.
 * If a failure throws past the owner, the destructor does the removal.
 */
#include "codec/temp_statistics.h"

#include <cerrno>
#include <unistd.h>

#include "common/failure.h"

namespace nuvolk {

namespace {
constexpr const char* TEMP_CANNOT_OPEN = "TEMP file cannot open.\n";
}

TempStatisticsFile::TempStatisticsFile(TempStorage& storage) : storage_(storage) {
    fd_ = storage_.create();
    if (fd_ < 0) fail(TEMP_CANNOT_OPEN, exit_code::GENERAL);
    sink_ = std::make_unique<DescriptorSink>(fd_);
    stream_ = std::make_unique<OutputStream>(*sink_);
}

TempStatisticsFile::~TempStatisticsFile() {
    if (fd_ >= 0) remove();
}

void TempStatisticsFile::finish_writing() { stream_->flush(); }

void TempStatisticsFile::read_back(StatRecord* buffer, size_t count) {
    if (::lseek(fd_, 0, SEEK_SET) != 0) fail(TEMP_CANNOT_OPEN, exit_code::GENERAL);
    const size_t wanted = count * sizeof(StatRecord);
    char* to = reinterpret_cast<char*>(buffer);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t r = ::read(fd_, to + got, wanted - got);
        // An interrupted read is tried again; end of file or another error leaves got short, which
        // fails below.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got < wanted) fail(TEMP_CANNOT_OPEN, exit_code::GENERAL);
}

void TempStatisticsFile::remove() {
    const int fd = fd_;
    // Cleared first so that the destructor does not release the descriptor a second time.
    fd_ = -1;
    storage_.release(fd);
}

}  // namespace nuvolk
