// Where the statistics pass puts its records: the record buffer in memory or,
// in low-memory mode, the temporary statistics file.
#pragma once

#include <cstring>

#include "common/output_stream.h"
#include "model/records.h"

namespace nuvolk {

class RecordSink {
public:
    explicit RecordSink(StatRecord* cursor) : cursor_(cursor) {}
    explicit RecordSink(OutputStream& file) : file_(&file) {}

    void emit(const StatRecord& record) {
        if (file_ != nullptr) {
            file_->write(&record, sizeof record);
        } else {
            *cursor_++ = record;
        }
    }

private:
    StatRecord* cursor_ = nullptr;
    OutputStream* file_ = nullptr;
};

}  // namespace nuvolk
