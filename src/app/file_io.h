// Whole-file reading and the small file tests of the drivers and the batch
// loop, on plain descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/memory.h"

namespace nuvolk {

// True when the name can be opened for reading (the file is closed again).
bool can_open_for_reading(const char* name);

struct FileContents {
    std::unique_ptr<uint8_t[], FreeDeleter> data;
    size_t size = 0;       // the file's size, taken when it was opened
    size_t read = 0;       // bytes actually read (less than size on a short read)
    bool allocated = true; // false when the whole-file buffer could not be had
};

// Reads the open descriptor fd whole: takes its size, allocates one buffer
// for it and reads until the size is reached or the file ends early. Only a
// regular file has a size; anything else (a directory, a device) is empty.
FileContents read_whole_file(int fd);

// Standard input read to its end (a pipe has no size to take first).
FileContents read_standard_input();

}  // namespace nuvolk
