/*
 * Turns printf-style arguments and finished row numbers into text and hands it to the virtual
 * text(), so a subclass that overrides text() alone receives the progress rows too.
 */
#include "common/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nuvolk {

void Reporter::row(Phase, int32_t y, int32_t, RowMarks marks) { row_dots(y, marks); }

std::string format_text(const char* format, va_list args) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // the second pass into the larger buffer.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    return big;
}

void Reporter::report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_text(format, args);
    va_end(args);
    text(line);
}

void Reporter::row_dots(int32_t y, RowMarks marks) {
    if (marks == RowMarks::tenths) {
        if (y % 10 == 9) text(".");
        return;
    }
    if (y % 50 == 0) report("%4d ", y);
    text(".");
    if (y % 10 == 9) text(" ");
    if (y % 50 == 49) text("\n");
}

}  // namespace nuvolk
