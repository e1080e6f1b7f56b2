// The temporary statistics file of low-memory mode: the records of the
// statistics pass go to the caller's temporary storage while the pass holds
// its context store, and come back into memory once the store is gone.
#pragma once

#include <cstddef>
#include <memory>

#include "codec/codec.h"
#include "common/output_stream.h"
#include "model/records.h"

namespace nuvolk {

class TempStatisticsFile {
public:
    // Asks storage for a new file ("TEMP file cannot open.\n", exit code 9,
    // when there is none).
    explicit TempStatisticsFile(TempStorage& storage);
    // On an early exit: hands the file back.
    ~TempStatisticsFile();
    TempStatisticsFile(const TempStatisticsFile&) = delete;
    TempStatisticsFile& operator=(const TempStatisticsFile&) = delete;

    // The records are written through this stream.
    OutputStream& stream() { return *stream_; }

    // Flushes the stream.
    void finish_writing();
    // Reads count records into buffer from the start of the file; a file
    // that holds fewer records: "TEMP file cannot open.\n", exit 9.
    void read_back(StatRecord* buffer, size_t count);
    // Hands the file back to the storage, which may remove it.
    void remove();

private:
    TempStorage& storage_;
    int fd_ = -1;
    std::unique_ptr<DescriptorSink> sink_;
    std::unique_ptr<OutputStream> stream_;
};

}  // namespace nuvolk
