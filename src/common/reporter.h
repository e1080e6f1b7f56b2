// How the codec speaks: console text of the classic formats byte for byte,
// warnings, and progress events. The codec never prints; the program (or the
// C API, or a test) decides where these go.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvolk {

enum class Phase : uint8_t { statistics, weights, encoding, verifying, decoding };

// The two forms of the classic progress rows: a dot per row, in groups of
// ten, fifty to a line headed by the row number; or only a dot after every
// tenth row.
enum class RowMarks : uint8_t { numbered, tenths };

// printf-style formatting into a string.
std::string format_text(const char* format, va_list args);

class Reporter {
public:
    virtual ~Reporter() = default;
    // Informational text, exactly the bytes the classic program prints
    // (Shift_JIS for the lambda and alpha signs).
    virtual void text(std::string_view bytes) = 0;
    // A warning line, "warning: ...\n".
    virtual void warning(std::string_view bytes) { text(bytes); }
    // A pass moved to a new phase / finished row y of height rows. The
    // classic dot rows are drawn by row_dots() below, which the default
    // implementation calls; a live display overrides this.
    virtual void phase(Phase) {}
    virtual void row(Phase, int32_t y, int32_t height, RowMarks marks);
    // At the end of the statistics pass: the bytes its context store held.
    // The encoding's store, and a decoder's of the same image, take about
    // as much.
    virtual void store_size(uint64_t) {}

    // printf-style text().
    void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The classic row marks after row y.
    void row_dots(int32_t y, RowMarks marks);
};

// Drops everything.
class SilentReporter final : public Reporter {
public:
    void text(std::string_view) override {}
    void row(Phase, int32_t, int32_t, RowMarks) override {}
};

}  // namespace nuvolk
