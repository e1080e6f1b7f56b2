#include "app/safe_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "app/signals.h"

namespace nuvolk {

namespace {

// The directory part of name, with its final slash; empty for a name in the
// working directory.
std::string directory_of(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

uint64_t random_bits() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    // No entropy yet: the clock and a counter still differ between tries.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^ (++counter * 0x9E3779B97F4A7C15ull);
}

int create_registered(CleanupRegistry& registry, const char* name, mode_t mode, int* slot) {
    // The name is registered before the file exists, so that a signal
    // handled on another thread (while a --jobs worker creates its file)
    // still finds it; in this thread the handled signals wait until both
    // are done.
    SignalHold hold;
    *slot = registry.add(-1, name);
    if (*slot < 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        registry.drop(*slot);
        *slot = -1;
        errno = error;
        return -1;
    }
    registry.attach_descriptor(*slot, fd);
    return fd;
}

namespace {

std::string temp_name_in(const std::string& directory) {
    char base[64];
    std::snprintf(base, sizeof base, "%s%ld-%012llx", TEMP_OUTPUT_PREFIX, static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random_bits() & 0xFFFFFFFFFFFFull));
    return directory + base;
}

// Makes a rename in directory durable. Some file systems cannot sync a
// directory; the rename has happened all the same.
void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int open_input(const char* name) { return ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

bool entry_exists(const char* name) {
    struct stat info;
    return ::lstat(name, &info) == 0;
}

bool is_directory(const char* name) {
    struct stat info;
    return ::lstat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

FileIdentity identity_of(int fd) {
    FileIdentity id;
    struct stat info;
    if (::fstat(fd, &info) == 0) id = {info.st_dev, info.st_ino, true};
    return id;
}

FileIdentity identity_of(const char* name) {
    FileIdentity id;
    struct stat info;
    if (::stat(name, &info) == 0) id = {info.st_dev, info.st_ino, true};
    return id;
}

bool OutputFile::create(const std::string& final_name) {
    abort();
    final_name_ = final_name;
    const std::string directory = directory_of(final_name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name_in(directory);
        int slot = -1;
        const int fd = create_registered(registry_, name.c_str(), 0644, &slot);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        fd_ = fd;
        slot_ = slot;
        temp_name_ = std::move(name);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool OutputFile::move_into_place(bool replace) {
    const char* from = temp_name_.c_str();
    const char* to = final_name_.c_str();
    if (replace) return ::rename(from, to) == 0;

    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // The file system has no exclusive rename: a hard link is exclusive too.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP)) return false;
    // Nor hard links (FAT, some network file systems): the last check is as
    // close to the rename as it gets.
    if (entry_exists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

OutputFile::Commit OutputFile::commit(bool replace) {
    if (fd_ < 0) return Commit::write_failed;
    // EINVAL: a file that cannot be synced (a special file system) is as
    // durable as it gets.
    bool written = ::fsync(fd_) == 0 || errno == EINVAL;
    registry_.drop_descriptor(slot_);
    written = (::close(fd_) == 0 || errno == EINTR) && written;
    fd_ = -1;
    if (!written) {
        const int saved = errno;
        abort();
        errno = saved;
        return Commit::write_failed;
    }
    if (!move_into_place(replace)) {
        const int saved = errno;
        abort();
        errno = saved;
        return saved == EEXIST ? Commit::exists : Commit::rename_failed;
    }
    registry_.drop(slot_);
    slot_ = -1;
    temp_name_.clear();
    sync_directory(directory_of(final_name_));
    return Commit::done;
}

void OutputFile::abort() noexcept {
    if (slot_ < 0) return;
    registry_.drop_descriptor(slot_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_name_.c_str());
    registry_.drop(slot_);
    slot_ = -1;
    temp_name_.clear();
}

}  // namespace nuvolk
