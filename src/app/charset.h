// Console text for people: the Japanese usage text and the lambda and alpha
// signs of the weight lines are Shift_JIS bytes; on a UTF-8 terminal they are
// converted (through iconv), everywhere else they go out unchanged.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

#include "app/options.h"

namespace nuvolk {

// True when the locale's character set (LC_CTYPE from the environment) is
// UTF-8. The process keeps the "C" locale for everything else.
bool locale_is_utf8();

// Whether console text is converted: as forced, or when standard error is a
// terminal and the locale is UTF-8.
bool wants_utf8(Charset choice, bool stderr_is_terminal);

// Shift_JIS to UTF-8. Plain ASCII passes without a conversion; a byte that is
// not Shift_JIS goes out as it is. One converter per thread.
class SjisToUtf8 {
public:
    SjisToUtf8();
    ~SjisToUtf8();
    SjisToUtf8(const SjisToUtf8&) = delete;
    SjisToUtf8& operator=(const SjisToUtf8&) = delete;

    std::string convert(std::string_view sjis);

private:
    iconv_t cd_;
};

}  // namespace nuvolk
