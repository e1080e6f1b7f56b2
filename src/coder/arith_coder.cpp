#include "coder/arith_coder.h"

#include <cmath>

#include "common/failure.h"

namespace nuvolk {

void ArithEncoder::finish() {
    // encoder_finish: one more pending bit, then bit 30 of low followed by the
    // pending opposite bits.
    ++pending_bits_;
    emit((low_ >> 30) & 1u);
    // bit_writer_flush: the partial byte, padded with zeros at its low end.
    if (bit_count_ > 0) {
        out_.put(static_cast<uint8_t>(accumulator_ << (8 - bit_count_)));
        accumulator_ = 0;
        bit_count_ = 0;
    }
}

ArithDecoder::ArithDecoder(const uint8_t* data, size_t size, size_t position)
    : data_(data), size_(size), position_(position) {
    load_byte();  // bit_reader_start
    for (int i = 0; i < 32; ++i) code_ = (code_ << 1) | get();
}

ArithDecoder::ArithDecoder(ByteStream& stream, size_t position)
    : data_(stream.data()), size_(0), position_(position), stream_(&stream) {
    load_byte();
    for (int i = 0; i < 32; ++i) code_ = (code_ << 1) | get();
}

void ArithDecoder::load_byte() {
    if (stream_ != nullptr && position_ >= size_) size_ = stream_->wait_beyond(position_);
    current_ = position_ < size_ ? data_[position_] : 0;
    ++position_;
    if (position_ > size_ + 4) fail("invalid ZQX file.\n", exit_code::DATA_EXHAUSTED);
    bits_used_ = 0;
}

int32_t ArithDecoder::decode_target(int32_t total) const {
    uint32_t offset = code_ - low_;
    uint32_t range_minus_one = high_ - low_;
    // Exact starting point: the fixed form's answer.
    uint64_t r64 = static_cast<uint64_t>(range_minus_one) + 1;
    uint64_t v = ((static_cast<uint64_t>(offset) + 1) * static_cast<uint64_t>(total) - 1) / r64;
    int64_t last = static_cast<int64_t>(total) - 1;
    int64_t t = static_cast<int64_t>(v) > last ? last : static_cast<int64_t>(v);
    // Then settle on the encoder's own double computation of a new low:
    // trunc((v x r) / total).
    const double r = static_cast<double>(range_minus_one) + 1.0;
    const double tot = static_cast<double>(total);
    auto lower_bound = [&](int64_t s) {
        double x = static_cast<double>(s) * r;
        x = x / tot;
        return static_cast<uint64_t>(x);
    };
    while (t < last && lower_bound(t + 1) <= offset) ++t;
    while (t > 0 && lower_bound(t) > offset) --t;
    return static_cast<int32_t>(t);
}

}  // namespace nuvolk
