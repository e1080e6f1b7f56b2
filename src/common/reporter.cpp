#include "common/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nuvolk {

void Reporter::row(Phase, int32_t y, int32_t, RowMarks marks) { row_dots(y, marks); }

void Reporter::report(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        text(std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    text(big);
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
