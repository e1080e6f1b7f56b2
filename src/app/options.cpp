/*
 * Turns argv into a CommandLine in one pass from left to right: leading dash arguments set options
 * and the mode, and the rest become file names. Arguments that start with two dashes go to
 * parse_long_option, while the others are read letter by letter as clusters whose values come from
 * the arguments after them. Both write into the same CommandLine, so a later option can replace
 * what an earlier one set. The two prefix readers tolerate trailing text, and the range checks in
 * the parser decide which numbers are accepted.
 */
#include "app/options.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/long_options.h"
#include "codec/presets.h"
#include "common/failure.h"

namespace nuvolk {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Marks out the number by hand and gives strtod only that part, since strtod alone would also
// accept forms such as hexadecimal.
double read_decimal_prefix(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (is_digit(*p)) ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) ++p, digits = true;
    }
    if (!digits) return 0.0;
    // An exponent counts only when a digit follows: "2e3x" gives 2000, while "2e+" ends before the
    // e and gives 2.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            while (is_digit(*q)) ++q;
            p = q;
        }
    }
    // The prefix holds only a decimal number, so strtod reads exactly it.
    std::string number(start, p);
    return std::strtod(number.c_str(), nullptr);
}

int32_t read_integer_prefix(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Capping after each digit keeps the next multiplication well inside 64 bits, however long the
    // text is. The cap is the magnitude of INT32_MIN, so "9999999999" gives 2147483647 and
    // "-9999999999" gives -2147483648.
    int64_t value = 0;
    for (; is_digit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL) value = 2147483648LL;  // saturated; the sign decides below
    }
    if (negative) return value >= 2147483648LL ? INT32_MIN : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void apply_level(EncodeOptions& s, int level) {
    // A level outside the preset range changes nothing and is not reported here.
    if (level >= MIN_PRESET && level <= MAX_PRESET) {
        apply_preset(level, s);
        s.level = level;
    }
}

void set_output_dir(ProgramOptions& s, const char* dir) {
    s.output_dir = dir;
    char last = s.output_dir.empty() ? '\0' : s.output_dir.back();
    if (last != '/' && last != '\\' && last != ':') s.output_dir += '/';
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    EncodeOptions& s = line.options.encode;
    ProgramOptions& program = line.options.program;
    int arg = 1;
    bool options_ended = false;  // by "--"
    // The first argument without a dash ends the options, so in "a.bmp -v" the second argument is
    // a file name.
    while (arg < argc && argv[arg][0] == '-') {
        if (argv[arg][1] == '-') {
            if (argv[arg][2] == '\0') {
                options_ended = true;
                ++arg;
                break;
            }
            arg = parse_long_option(arg, argc, argv, line);
            if (program.help || program.version) return line;
            continue;
        }
        const char* cluster = argv[arg];
        // Values are taken from the arguments after the cluster, in the
        // order of the options that want them.
        int next_value = arg + 1;
        // With "-tl 0.5 20", t takes 0.5 and l takes 20, and next_value ends three past the
        // cluster's own index.
        for (const char* c = cluster + 1; *c != '\0'; ++c) {
            char option = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            bool wants_value = option == 't' || option == 'l' || option == 's' || option == 'c' || option == 'o';
            const char* value = nullptr;
            if (wants_value) {
                if (next_value >= argc) continue;  // nothing left for the value: ignored
                value = argv[next_value++];
            }
            switch (option) {
                case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                    apply_level(s, option - '0');
                    break;
                case 't':
                    s.threshold = read_decimal_prefix(value);
                    // Text without a number reads as 0, so it is refused here as well.
                    if (!(s.threshold > 0.0)) fail("invalid -t value.\n", 9);
                    break;
                case 'l':
                    s.loop_limit = read_integer_prefix(value);
                    if (s.loop_limit < 1) fail("invalid -l value.\n", 9);
                    break;
                case 's':
                    s.check_interval = read_integer_prefix(value);
                    if (s.check_interval < 1) fail("invalid -s value.\n", 9);
                    break;
                case 'c': {
                    int32_t format = read_integer_prefix(value);
                    // Checked before the cast, so that the enum receives only 0, 1 or 2.
                    if (format < 0 || format > 2) fail("invalid -c value.\n", 9);
                    s.format = static_cast<FormatVersion>(format);
                    program.format_given = true;
                    break;
                }
                case 'a': s.no_aitken = true; break;
                case 'v': program.no_verify = true; break;
                case 'p': s.no_palette_compression = true; break;
                case 'm': s.low_memory = true; break;
                case 'f': program.force_overwrite = true; break;
                case 'o': set_output_dir(program, value); break;
                case 'd': line.mode = RunMode::decompress; break;
                default:
                    fail(std::string("invalid option -") + *c + ".\n", 9);
            }
        }
        arg = next_value;
    }
    for (; arg < argc; ++arg) {
        // Without a preceding "--", a "-" among the files is kept as an ordinary name.
        if (options_ended && std::string_view(argv[arg]) == "-") {
            if (line.stdin_file >= 0) fail("standard input can be read only once.\n", 9);
            // Taken before the append below, so it is the index that this entry is about to get.
            line.stdin_file = static_cast<int32_t>(line.files.size());
        }
        line.files.emplace_back(argv[arg]);
    }
    if (line.files.empty()) fail("invalid filename.\n", 9);
    return line;
}

}  // namespace nuvolk
