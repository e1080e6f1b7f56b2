/*
 * Draws a single status line on a terminal and redraws it in place as work advances. start begins
 * a file, phase and row record the progress, and tick refreshes the elapsed time. Redraws are
 * mostly limited to one per 0.1 seconds. Before other text goes to the same terminal, before_text
 * must clear the line, and shown_ remembers whether there is one to clear.
 */
#include "app/progress_line.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace nuvolk {

namespace {

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::statistics: return "statistics";
        case Phase::weights: return "weights";
        case Phase::encoding: return "encoding";
        case Phase::verifying: return "verifying";
        case Phase::decoding: return "decoding";
    }
    return "";
}

constexpr char ERASE[] = "\r\x1b[K";

}  // namespace

double ProgressLine::steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int terminal_width(int fd) {
    struct winsize size {};
    // A terminal may report zero columns, which is treated like a failed query.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

ProgressLine::ProgressLine(Console& terminal, int width, Clock clock)
    : terminal_(terminal), width_(width), clock_(std::move(clock)) {}

void ProgressLine::start(std::string file) {
    file_ = std::move(file);
    has_phase_ = false;
    percent_ = -1;
    started_ = clock_();
    drawn_at_ = -1.0;
}

void ProgressLine::phase(Phase phase) {
    if (has_phase_ && phase == phase_) return;
    phase_ = phase;
    has_phase_ = true;
    percent_ = -1;
}

void ProgressLine::row(Phase phase, int32_t y, int32_t height) {
    if (!has_phase_ || phase != phase_) {
        phase_ = phase;
        has_phase_ = true;
        percent_ = -1;
    }
    // Rows count from 0, so y = 49 of 200 gives 50 * 100 / 200 = 25. The 64-bit product cannot
    // overflow for large images.
    int32_t percent = height > 0 ? static_cast<int32_t>((static_cast<int64_t>(y) + 1) * 100 / height) : 100;
    if (percent > 100) percent = 100;
    if (percent == percent_) {
        tick();
        return;
    }
    // A new percentage is drawn at once only when it completes the phase.
    const bool due = percent_ < 0 || percent == 100 || clock_() - drawn_at_ >= 0.1;
    // Kept even when nothing is drawn, so that the next tick shows the newest value.
    percent_ = percent;
    if (due) draw();
}

void ProgressLine::tick() {
    if (has_phase_ && clock_() - drawn_at_ >= 0.1) draw();
}


std::string ProgressLine::render() const {
    char tail[64];
    double elapsed = clock_() - started_;
    if (percent_ >= 0)
        std::snprintf(tail, sizeof tail, "  %s %3d%%  %.1fs", has_phase_ ? phase_name(phase_) : "", percent_, elapsed);
    else
        std::snprintf(tail, sizeof tail, "  %s  %.1fs", has_phase_ ? phase_name(phase_) : "", elapsed);
    // The name gives way from its start when the line is too long.
    size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 0;
    std::string name = file_;
    size_t tail_size = std::char_traits<char>::length(tail);
    if (name.size() + tail_size > room) {
        // At width 40 the room is 39; a tail of 21 characters and the three dots leave the last 15
        // characters of the name.
        size_t keep = room > tail_size + 3 ? room - tail_size - 3 : 0;
        name = "..." + name.substr(name.size() - std::min(keep, name.size()));
    }
    std::string line = name + tail;
    if (line.size() > room) line.resize(room);
    return line;
}

void ProgressLine::draw() {
    drawn_at_ = clock_();
    terminal_.write(ERASE);
    terminal_.write(render());
    shown_ = true;
}

void ProgressLine::before_text(std::string_view next) {
    if (!shown_) return;
    shown_ = false;
    // A leading newline moves past the status line, which then stays visible above the new text.
    if (!next.empty() && next.front() == '\n') return;
    terminal_.write(ERASE);
}

void ProgressLine::finish() {
    if (shown_) terminal_.write(ERASE);
    shown_ = false;
}

}  // namespace nuvolk
