#include "app/charset.h"

#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <clocale>

namespace nuvolk {

bool locale_is_utf8() {
    // Only the question is asked in the user's locale: character classes and
    // case mapping of file names stay those of "C".
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

bool wants_utf8(Charset choice, bool stderr_is_terminal) {
    switch (choice) {
        case Charset::sjis: return false;
        case Charset::utf8: return true;
        case Charset::automatic: break;
    }
    return stderr_is_terminal && locale_is_utf8();
}

SjisToUtf8::SjisToUtf8() : cd_(iconv_open("UTF-8", "SHIFT_JIS")) {}

SjisToUtf8::~SjisToUtf8() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

std::string SjisToUtf8::convert(std::string_view sjis) {
    bool ascii = true;
    for (char c : sjis) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii || cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(sjis);

    std::string out;
    // A Shift_JIS character of one or two bytes becomes at most three UTF-8
    // bytes.
    std::string buffer(sjis.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(sjis.data());
    size_t in_left = sjis.size();
    while (in_left > 0) {
        char* to = buffer.data();
        size_t to_left = buffer.size();
        size_t r = iconv(cd_, &in, &in_left, &to, &to_left);
        out.append(buffer.data(), static_cast<size_t>(to - buffer.data()));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // Not Shift_JIS (or a lead byte at the end): the byte as it is.
        out += *in++;
        --in_left;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return out;
}

}  // namespace nuvolk
