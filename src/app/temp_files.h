// The program's temporary storage for low-memory mode: a new file in the
// current directory whose name begins with "zq)temp(", registered for cleanup
// from the moment it exists.
#pragma once

#include <string>

#include "app/cleanup_registry.h"
#include "codec/codec.h"

namespace nuvolk {

class WorkingDirectoryTemp final : public TempStorage {
public:
    explicit WorkingDirectoryTemp(CleanupRegistry& registry) : registry_(registry) {}
    // Never opens an existing file; "TEMP file cannot open.\n", exit code 9,
    // when the file cannot be created.
    int create() override;
    // Closes and deletes the file and drops its registration.
    void release(int fd) override;
    // The name of the file created last.
    const std::string& name() const { return name_; }

private:
    CleanupRegistry& registry_;
    std::string name_;
    int slot_ = -1;
};

}  // namespace nuvolk
