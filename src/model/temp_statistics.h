// The temporary statistics file of low-memory mode: the records of the
// statistics pass go to disk while the pass holds its context store, and come
// back into memory once the store is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/cleanup_registry.h"
#include "common/console.h"
#include "common/output_stream.h"
#include "model/records.h"

namespace nuvolk {

class TempStatisticsFile {
public:
    // Creates a new file in the current directory under a unique name that
    // begins with "zq)temp(", never opening an existing one, and registers
    // it. "TEMP file cannot open.\n", exit code 9, when that fails.
    TempStatisticsFile(Console& console, CleanupRegistry& registry);
    // On an early exit: closes what is open and deletes the file.
    ~TempStatisticsFile();
    TempStatisticsFile(const TempStatisticsFile&) = delete;
    TempStatisticsFile& operator=(const TempStatisticsFile&) = delete;

    // The records are written through this stream.
    OutputStream& stream() { return *stream_; }
    const std::string& name() const { return name_; }

    // Flushes the stream, takes it out of the registry and closes the file.
    void finish_writing();
    // Reads count records into buffer with one bulk read; a file that cannot
    // be reopened or holds fewer records: "TEMP file cannot open.\n", exit 9.
    void read_back(StatRecord* buffer, size_t count);
    // Deletes the file and clears its registered name.
    void remove();

private:
    Console& console_;
    CleanupRegistry& registry_;
    std::string name_;
    int fd_ = -1;
    bool exists_ = false;
    std::unique_ptr<OutputStream> stream_;
};

}  // namespace nuvolk
