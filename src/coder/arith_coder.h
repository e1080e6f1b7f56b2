// The interval coder shared by every coded value of a compressed file:
// 32-bit low and high registers, carries resolved by pending opposite bits,
// bits output most significant first.
//
// Two interval updates exist and they are not interchangeable: the double form
// computes the new bounds in IEEE doubles and takes any total; the fixed form
// computes them in 64-bit integers on the total FIXED_TOTAL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_stream.h"
#include "common/output_stream.h"

namespace nuvolk {

constexpr int32_t FIXED_BITS = 24;
constexpr int32_t FIXED_TOTAL = 1 << FIXED_BITS;
// FIXED_TOTAL as a double: a bound in [0, 1] times this, truncated, is the
// cumulative count that the coders code.
constexpr double FIXED_SCALE = FIXED_TOTAL;

class ArithEncoder {
public:
    // bit_writer_reset and encoder_start.
    explicit ArithEncoder(OutputStream& out) : out_(out) {}

    // 0 <= cum_low < cum_high <= total, guaranteed by every caller.
    void encode_interval(int32_t cum_low, int32_t cum_high, int32_t total) {
        uint32_t low = low_;
        double r = static_cast<double>(high_ - low) + 1.0;
        double h = static_cast<double>(cum_high) * r;
        h = h / static_cast<double>(total);
        h = h - 1.0;
        double l = static_cast<double>(cum_low) * r;
        l = l / static_cast<double>(total);
        high_ = low + static_cast<uint32_t>(static_cast<int64_t>(h));
        low_ = low + static_cast<uint32_t>(static_cast<int64_t>(l));
        renormalise();
    }

    // The fixed form, total FIXED_TOTAL.
    void encode_interval_fixed(int32_t cum_low, int32_t cum_high) {
        uint64_t r = static_cast<uint64_t>(high_ - low_) + 1;
        uint32_t low = low_;
        high_ = low + static_cast<uint32_t>((r * static_cast<uint64_t>(cum_high)) >> FIXED_BITS) - 1;
        low_ = low + static_cast<uint32_t>((r * static_cast<uint64_t>(cum_low)) >> FIXED_BITS);
        renormalise();
    }

    // encoder_finish and bit_writer_flush: the closing bits and the last,
    // zero-padded byte. The stream is not flushed to its file.
    void finish();

    // Bits held in the partial byte (0 to 7).
    int partial_bits() const { return bit_count_; }
    OutputStream& stream() { return out_; }

private:
    void put(uint32_t bit) {
        accumulator_ = static_cast<uint8_t>((accumulator_ << 1) | bit);
        if (++bit_count_ == 8) {
            out_.put(accumulator_);
            accumulator_ = 0;
            bit_count_ = 0;
        }
    }
    void emit(uint32_t bit) {
        put(bit);
        for (; pending_bits_ > 0; --pending_bits_) put(bit ^ 1);
    }
    // Works on copies of the registers, written back once (see the decoder).
    void renormalise() {
        uint32_t low = low_, high = high_;
        while (((low ^ high) & 0x80000000u) == 0) {
            emit(low >> 31);
            low <<= 1;
            high = (high << 1) | 1;
        }
        while ((low & 0x40000000u) && !(high & 0x40000000u)) {
            ++pending_bits_;
            low = (low << 1) & 0x7FFFFFFFu;
            high = (high << 1) | 0x80000001u;
        }
        low_ = low;
        high_ = high;
    }

    OutputStream& out_;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFFFFFFu;
    int32_t pending_bits_ = 0;
    uint8_t accumulator_ = 0;
    int bit_count_ = 0;
};

class ArithDecoder {
public:
    // Reads the coded data data[position .. size); past its end up to four
    // zero bytes are supplied, and a fifth request fails with "invalid ZQX
    // file.\n", exit code 3. Starts the bit reader and the
    // decoder (32 bits into the code value).
    ArithDecoder(const uint8_t* data, size_t size, size_t position);
    // The same over bytes still arriving: a read beyond those there waits
    // for more, and the data ends where the stream is closed.
    ArithDecoder(ByteStream& stream, size_t position);

    // The target count of the next symbol, for a symbol coded with the double
    // form: the largest v in 0 .. total - 1 whose lower bound, computed as the
    // encoder computes a new low, does not exceed code_value - low. It always
    // lies in [cum_low, cum_high) of the coded symbol.
    int32_t decode_target(int32_t total) const;
    // The same for a symbol coded with the fixed form (total FIXED_TOTAL).
    int32_t decode_target_fixed() const {
        uint64_t offset = static_cast<uint32_t>(code_ - low_);
        uint64_t r = static_cast<uint64_t>(high_ - low_) + 1;
        uint64_t v = (((offset + 1) << FIXED_BITS) - 1) / r;
        return v >= static_cast<uint64_t>(FIXED_TOTAL) ? FIXED_TOTAL - 1 : static_cast<int32_t>(v);
    }

    void decode_interval(int32_t cum_low, int32_t cum_high, int32_t total) {
        uint32_t low = low_;
        double r = static_cast<double>(high_ - low) + 1.0;
        double h = static_cast<double>(cum_high) * r;
        h = h / static_cast<double>(total);
        h = h - 1.0;
        double l = static_cast<double>(cum_low) * r;
        l = l / static_cast<double>(total);
        high_ = low + static_cast<uint32_t>(static_cast<int64_t>(h));
        low_ = low + static_cast<uint32_t>(static_cast<int64_t>(l));
        renormalise();
    }

    void decode_interval_fixed(int32_t cum_low, int32_t cum_high) {
        uint64_t r = static_cast<uint64_t>(high_ - low_) + 1;
        uint32_t low = low_;
        high_ = low + static_cast<uint32_t>((r * static_cast<uint64_t>(cum_high)) >> FIXED_BITS) - 1;
        low_ = low + static_cast<uint32_t>((r * static_cast<uint64_t>(cum_low)) >> FIXED_BITS);
        renormalise();
    }

    // Bytes of the input consumed so far (position of the next byte to load).
    size_t position() const { return position_; }

private:
    uint32_t get() {
        if (bits_used_ == 8) load_byte();
        uint32_t bit = (current_ >> (7 - bits_used_)) & 1u;
        ++bits_used_;
        return bit;
    }
    void load_byte();
    // Works on copies of the registers, written back once: the tests then
    // read registers, not the values just stored.
    void renormalise() {
        uint32_t low = low_, high = high_, code = code_;
        while (((low ^ high) & 0x80000000u) == 0) {
            low <<= 1;
            high = (high << 1) | 1;
            code = (code << 1) | get();
        }
        while ((low & 0x40000000u) && !(high & 0x40000000u)) {
            low = (low << 1) & 0x7FFFFFFFu;
            high = (high << 1) | 0x80000001u;
            code = ((code << 1) ^ 0x80000000u) | get();
        }
        low_ = low;
        high_ = high;
        code_ = code;
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_;
    ByteStream* stream_ = nullptr;
    uint8_t current_ = 0;
    int bits_used_ = 8;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
};

}  // namespace nuvolk
