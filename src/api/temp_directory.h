// Temporary storage of the low-memory mode for C API callers: new files in
// the directory the caller named, each removed from the directory as soon as
// it is open, so nothing is left behind whatever happens to the process.
#pragma once

#include <string>
#include <vector>

#include "codec/codec.h"

namespace nuvolk::api {

class DirectoryTempStorage final : public TempStorage {
public:
    explicit DirectoryTempStorage(std::string directory) : directory_(std::move(directory)) {}
    // Closes whatever the codec did not release (after a failure).
    ~DirectoryTempStorage() override;
    DirectoryTempStorage(const DirectoryTempStorage&) = delete;
    DirectoryTempStorage& operator=(const DirectoryTempStorage&) = delete;

    int create() override;
    void release(int fd) override;

private:
    std::string directory_;
    std::vector<int> open_;
};

}  // namespace nuvolk::api
