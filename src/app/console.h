// The program's message sink. Every console text of the program (usage,
// progress, statistics, warnings, errors) goes through one Console: in the
// program it writes to standard error, in tests it collects the bytes in a
// buffer. It is the Reporter the program hands to the codec.
//
// By default every byte goes out as the classic program printed it. A style
// makes it readable for people: quiet (only warnings and errors), the
// Shift_JIS text in UTF-8, and a live progress line in place of the rows of
// dots.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/reporter.h"

namespace nuvolk {

class ProgressLine;
class SjisToUtf8;

struct ConsoleStyle {
    bool quiet = false;  // only warnings and errors
    bool utf8 = false;   // the codec's Shift_JIS text converted
    bool dots = true;    // the classic rows of dots (off where a live line stands in)
};

// Where a file worked on in another thread leaves its progress for the
// thread that draws the live line.
struct ProgressSlot {
    std::atomic<int32_t> phase{-1};
    std::atomic<int32_t> row{-1};
    std::atomic<int32_t> height{0};
};

class Console final : public Reporter {
public:
    // Collects everything in captured().
    Console();
    // Writes to the file descriptor (2 for the program).
    explicit Console(int fd);
    ~Console() override;

    void set_style(const ConsoleStyle& style);
    const ConsoleStyle& style() const { return style_; }
    // The live line to draw on (the console of a terminal), or null.
    void set_live(ProgressLine* live) { live_ = live; }
    ProgressLine* live() const { return live_; }
    // Where to leave the progress for another thread, or null.
    void set_slot(ProgressSlot* slot) { slot_ = slot; }

    // The codec's text and the program's classic lines without names:
    // dropped when quiet, converted with utf8.
    void text(std::string_view bytes) override;
    void warning(std::string_view bytes) override;
    void phase(Phase phase) override;
    void row(Phase phase, int32_t y, int32_t height, RowMarks marks) override;

    // The program's lines that carry file names, which are never converted:
    // dropped when quiet.
    void note(std::string_view text);
    void note_report(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Errors, usage and help: always, as they are.
    void write(std::string_view text);

    const std::string& captured() const { return buffer_; }
    void clear() { buffer_.clear(); }
    bool capturing() const { return fd_ < 0; }

private:
    void put(std::string_view bytes, bool convert);
    void raw(std::string_view bytes);

    int fd_ = -1;
    std::string buffer_;
    ConsoleStyle style_;
    std::unique_ptr<SjisToUtf8> converter_;
    ProgressLine* live_ = nullptr;
    ProgressSlot* slot_ = nullptr;
    Phase current_ = Phase::statistics;
};

}  // namespace nuvolk
