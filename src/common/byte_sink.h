// Where bytes go: the compressed file, the temporary statistics file, or
// memory. The writers buffer and hand over large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvolk {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes size bytes or throws Failure (e.g. "disk full.\n", 9).
    virtual void write(const uint8_t* data, size_t size) = 0;
    // The blocks a writer should hand over at most: a reader that takes the
    // bytes while they are produced wants them soon.
    virtual size_t block_size() const { return size_t{1} << 16; }
};

class MemorySink final : public ByteSink {
public:
    void write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<uint8_t> bytes;
};

// An open descriptor, not owned. A write the file does not take fails with
// "disk full.\n", exit code 9.
class DescriptorSink final : public ByteSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    void write(const uint8_t* data, size_t size) override;

private:
    int fd_;
};

}  // namespace nuvolk
