// The live progress line on a terminal: file, phase, percent of rows and
// elapsed time, redrawn in place ("\r" ... erase to the end of the line).
// It replaces the rows of dots; other text still goes out, and the line gets
// out of its way first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/console.h"
#include "common/reporter.h"

namespace nuvolk {

class ProgressLine {
public:
    // Seconds from any fixed point; a test passes its own clock.
    using Clock = std::function<double()>;

    // width: the terminal's columns; the line never reaches the last one, so
    // that it cannot wrap.
    ProgressLine(Console& terminal, int width, Clock clock = steady_seconds);

    // A new file; its elapsed time starts now.
    void start(std::string file);
    // The phase is drawn with its first row (or the next tick).
    void phase(Phase phase);
    // Row y of height finished. Redraws at most ten times a second, and when
    // the phase is complete.
    void row(Phase phase, int32_t y, int32_t height);
    // Redraws (the elapsed time) when a tenth of a second has passed.
    void tick();
    // Called before other text reaches the terminal. Text that starts a new
    // line leaves the last state standing as a record of the phase; any
    // other text replaces the line.
    void before_text(std::string_view next);
    // The file is done: the line is erased.
    void finish();

    // The line as drawn now (without the "\r" and the erase).
    std::string render() const;
    static double steady_seconds();

private:
    void draw();

    Console& terminal_;
    int width_;
    Clock clock_;
    std::string file_;
    Phase phase_ = Phase::statistics;
    bool has_phase_ = false;
    int32_t percent_ = -1;  // -1: no rows of this phase yet
    double started_ = 0.0;
    double drawn_at_ = -1.0;
    bool shown_ = false;
};

// The columns of the terminal on fd, or 80 when it does not say.
int terminal_width(int fd);

}  // namespace nuvolk
