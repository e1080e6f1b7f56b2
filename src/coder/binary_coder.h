// The binary arithmetic coder of the dense format: 32-bit low and high
// bounds, probabilities of a one bit in 16 bits, a byte out whenever the top
// bytes of both bounds agree. Everything is integer arithmetic, so encoder
// and decoder agree on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvolk {

class BinaryEncoder {
public:
    explicit BinaryEncoder(std::vector<uint8_t>& out) : out_(out) {}

    // p1: probability of a one, 1 .. 65535 out of 65536.
    void encode(int bit, uint32_t p1) {
        uint32_t mid = low_ + static_cast<uint32_t>((static_cast<uint64_t>(high_ - low_) * p1) >> 16);
        if (bit)
            high_ = mid;
        else
            low_ = mid + 1;
        while (((low_ ^ high_) & 0xFF000000u) == 0) {
            out_.push_back(static_cast<uint8_t>(high_ >> 24));
            low_ <<= 8;
            high_ = (high_ << 8) | 255;
        }
    }

    // One closing byte: the decoder reads 0xFF past the end, so the top byte
    // of low followed by ones lies inside the final interval.
    void finish() { out_.push_back(static_cast<uint8_t>(low_ >> 24)); }

    // Bytes in the output so far.
    size_t size() const { return out_.size(); }

private:
    std::vector<uint8_t>& out_;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFFFFFFu;
};

class BinaryDecoder {
public:
    BinaryDecoder(const uint8_t* data, size_t size) : data_(data), end_(data + size) {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next();
    }

    int decode(uint32_t p1) {
        uint32_t mid = low_ + static_cast<uint32_t>((static_cast<uint64_t>(high_ - low_) * p1) >> 16);
        int bit = code_ <= mid;
        if (bit)
            high_ = mid;
        else
            low_ = mid + 1;
        while (((low_ ^ high_) & 0xFF000000u) == 0) {
            low_ <<= 8;
            high_ = (high_ << 8) | 255;
            code_ = (code_ << 8) | next();
        }
        return bit;
    }

    // Bytes asked for beyond the end of the data (each read as 0xFF).
    uint64_t overrun() const { return overrun_; }

private:
    uint32_t next() {
        if (data_ < end_) return *data_++;
        ++overrun_;
        return 255;
    }
    const uint8_t* data_;
    const uint8_t* end_;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    uint64_t overrun_ = 0;
};

}  // namespace nuvolk
