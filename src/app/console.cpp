/*
 * Sends message bytes to a descriptor or into a buffer, and passes progress on to a live line, a
 * slot read by another thread and the rows of dots. The text methods meet in put(), which tells
 * the live line first, converts if asked and hands the bytes to raw(). The style decides what is
 * dropped or converted, and holds for messages sent after set_style().
 */
#include "app/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "app/charset.h"
#include "app/progress_line.h"

namespace nuvolk {

// The destructor is defined here because destroying converter_ needs the complete SjisToUtf8,
// which the header only declares.
Console::Console() = default;
Console::Console(int fd) : fd_(fd) {}
Console::~Console() = default;

void Console::set_style(const ConsoleStyle& style) {
    style_ = style;
    // A non-null converter is what switches conversion on in put(); each call starts with a fresh
    // one or with none.
    converter_.reset();
    if (style_.utf8) converter_ = std::make_unique<SjisToUtf8>();
}

void Console::raw(std::string_view text) {
    if (fd_ < 0) {
        buffer_.append(text);
        return;
    }
    // Console output is best effort: a closed or full standard error must not
    // change what the program does.
    while (!text.empty()) {
        ssize_t w = ::write(fd_, text.data(), text.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(w));
    }
}

void Console::put(std::string_view bytes, bool convert) {
    if (live_ != nullptr) live_->before_text(bytes);
    if (convert && converter_ != nullptr)
        raw(converter_->convert(bytes));
    else
        raw(bytes);
}

void Console::text(std::string_view bytes) {
    if (!style_.quiet) put(bytes, true);
}

void Console::warning(std::string_view bytes) { put(bytes, true); }

void Console::note(std::string_view text) {
    if (!style_.quiet) put(text, false);
}

void Console::note_report(const char* format, ...) {
    if (style_.quiet) return;
    va_list args;
    va_start(args, format);
    std::string line = format_text(format, args);
    va_end(args);
    note(line);
}

void Console::write(std::string_view text) { put(text, false); }

void Console::phase(Phase phase) {
    current_ = phase;
    if (live_ != nullptr) live_->phase(phase);
    if (slot_ != nullptr) {
        // Cleared before the phase changes, so a thread that loads the phase and then the row does
        // not pair the new phase with a row of the old one.
        slot_->row.store(-1);
        slot_->phase.store(static_cast<int32_t>(phase));
    }
}

void Console::row(Phase phase, int32_t y, int32_t height, RowMarks marks) {
    // Verification decodes; its rows are shown as what they are for.
    if (phase == Phase::decoding && current_ == Phase::verifying) phase = Phase::verifying;
    if (live_ != nullptr) live_->row(phase, y, height);
    if (slot_ != nullptr) {
        slot_->height.store(height);
        slot_->row.store(y);
        slot_->phase.store(static_cast<int32_t>(phase));
    }
    if (style_.dots && !style_.quiet) Reporter::row(phase, y, height, marks);
}

}  // namespace nuvolk
