// Reading and writing files so that no run loses one:
//  - inputs open without blocking, whatever the name refers to;
//  - an output is written aside, under a temporary name in its own
//    directory, and takes its final name by rename only once the run has
//    succeeded, so a failed or interrupted run leaves the old file (or no
//    file) as it was, concurrent runs never mix their bytes, and a link at
//    the final name is replaced, never followed;
//  - existence is any directory entry (a dangling link, a FIFO, a file
//    nobody may read).
#pragma once

#include <sys/types.h>

#include <string>

#include "app/cleanup_registry.h"

namespace nuvolk {

// The temporary names of outputs begin with this, followed by the process
// id: "nuvolk-tmp-<pid>-<random>". A process killed outright (SIGKILL, a
// power cut) can leave such files behind.
constexpr const char TEMP_OUTPUT_PREFIX[] = "nuvolk-tmp-";

// Opens name for reading with O_NONBLOCK, so that a FIFO or a device opens
// at once instead of waiting. -1 when it cannot be opened.
int open_input(const char* name);

// True when name is a directory entry of any kind (lstat).
bool entry_exists(const char* name);
// True when name is a directory itself (not a link to one).
bool is_directory(const char* name);

// Bits for unique file names (the kernel's random source, else the clock).
uint64_t random_bits();

// Creates name new (O_EXCL) for reading and writing and registers it for
// cleanup; the descriptor, or -1 with errno set. *slot is the registry slot.
int create_registered(CleanupRegistry& registry, const char* name, mode_t mode, int* slot);

// A file's identity: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    bool same_as(const FileIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};
FileIdentity identity_of(int fd);
// Follows links: a link to the input, or a hard link of it, has the
// input's identity.
FileIdentity identity_of(const char* name);

// An output written aside and renamed into place. The temporary file is
// registered while it exists, so that a failure or a signal
// removes it; a destroyed OutputFile that was not committed removes it too.
class OutputFile {
public:
    explicit OutputFile(CleanupRegistry& registry) : registry_(registry) {}
    ~OutputFile() { abort(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file (O_CREAT | O_EXCL, read-write, mode 0644
    // less the umask) in the directory of final_name. False, with errno
    // set, when it cannot be created or registered.
    bool create(const std::string& final_name);

    // Read-write descriptor of the temporary file; -1 before create and
    // after commit or abort.
    int fd() const { return fd_; }
    const std::string& temp_name() const { return temp_name_; }
    const std::string& final_name() const { return final_name_; }

    enum class Commit {
        done,           // the file has its final name
        exists,         // without replace: the final name was taken meanwhile
        write_failed,   // fsync or close failed: the data may not be on disk
        rename_failed,  // the final name could not be given (errno says why)
    };
    // Makes the file durable (fsync), closes it and renames it to the final
    // name, then syncs the directory. With replace, whatever entry has the
    // name is replaced; without, the rename happens only while the name is
    // free, atomically, so that two runs can never both take it. On any
    // result but done the temporary file has been removed.
    Commit commit(bool replace);

    // Closes and removes the temporary file; nothing once committed.
    void abort() noexcept;

private:
    bool move_into_place(bool replace);

    CleanupRegistry& registry_;
    std::string final_name_;
    std::string temp_name_;
    int fd_ = -1;
    int slot_ = -1;
};

}  // namespace nuvolk
