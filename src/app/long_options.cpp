/*
 * Parses the double-dash options and the strict number formats of their values. Each entry of
 * OPTIONS pairs its help text with a function that stores the value in the CommandLine, so help
 * and parser share one list. parse_long_option() finds the entry, settles where the value comes
 * from and calls that function at once; of two options that set the same field, the later one
 * therefore wins. The number parsers return false on bad input and leave their result untouched,
 * and the option functions turn that into a failure with code 9.
 */
#include "app/long_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/failure.h"

namespace nuvolk {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void refuse(const std::string& message) {
    fail(message + "run \"nuvolk --help\" for the options.\n", 9);
}

[[noreturn]] void bad_value(const char* name) { fail(std::string("invalid --") + name + " value.\n", 9); }

// Accepts 1 to 2147483647; "0", "-3" and "5x" all end in bad_value(), so the caller needs no check
// of its own.
int32_t positive_integer(const char* name, const char* value) {
    int32_t n = 0;
    if (!parse_exact_integer(value, n) || n < 1) bad_value(name);
    return n;
}

using Apply = void (*)(CommandLine& line, const char* name, const char* value);

// help.value is also the parser's flag: null means that the option takes no value, and apply then
// gets an empty string.
struct LongOption {
    LongOptionHelp help;
    Apply apply;
};

// The order is the order of the help.
const LongOption OPTIONS[] = {
    {{"decompress", nullptr, "-d", "restore images from .zqx files (the recorded kind, else BMP)"},
     [](CommandLine& l, const char*, const char*) { l.mode = RunMode::decompress; }},
    {{"to", "png|gif|bmp", nullptr, "the kind of image file -d writes (default: the recorded kind, else bmp)"},
     [](CommandLine& l, const char* name, const char* v) {
         if (std::strcmp(v, "png") == 0)
             l.options.program.restore_kind = SourceKind::png;
         else if (std::strcmp(v, "gif") == 0)
             l.options.program.restore_kind = SourceKind::gif;
         else if (std::strcmp(v, "bmp") == 0)
             l.options.program.restore_kind = SourceKind::bmp;
         else
             bad_value(name);
     }},
    {{"level", "1..9", "-1 .. -9", "preset from 1 (fastest) to 9 (densest); default 6"},
     [](CommandLine& l, const char* name, const char* v) {
         int32_t n = 0;
         if (!parse_exact_integer(v, n) || n < 1 || n > 9) bad_value(name);
         apply_level(l.options.encode, n);
     }},
    {{"threshold", "X", "-t X", "convergence threshold of the weight fitting (> 0)"},
     [](CommandLine& l, const char* name, const char* v) {
         double x = 0.0;
         // The syntax check says nothing about the range: "1e999" is well formed but becomes
         // infinity in strtod(), and "0" and "-1" parse as well, so both ends are tested here.
         if (!parse_exact_decimal(v, x) || !(x > 0.0) || !std::isfinite(x)) bad_value(name);
         l.options.encode.threshold = x;
     }},
    {{"loop-limit", "N", "-l N", "at most N rounds of the weight fitting"},
     [](CommandLine& l, const char* name, const char* v) {
         l.options.encode.loop_limit = positive_integer(name, v);
     }},
    {{"check-interval", "N", "-s N", "test the convergence every N rounds"},
     [](CommandLine& l, const char* name, const char* v) {
         l.options.encode.check_interval = positive_integer(name, v);
     }},
    {{"fit", "em|newton", nullptr, "weight fitting: EM (default) or Newton steps"},
     [](CommandLine& l, const char* name, const char* v) {
         if (std::strcmp(v, "em") == 0)
             l.options.encode.fit = FitMethod::em;
         else if (std::strcmp(v, "newton") == 0)
             l.options.encode.fit = FitMethod::newton;
         else
             bad_value(name);
     }},
    {{"no-acceleration", nullptr, "-a", "fit the weights without the acceleration"},
     [](CommandLine& l, const char*, const char*) { l.options.encode.no_aitken = true; }},
    {{"no-verify", nullptr, "-v", "skip decoding the result again to compare"},
     [](CommandLine& l, const char*, const char*) { l.options.program.no_verify = true; }},
    {{"plain-palette", nullptr, "-p", "store the palette uncompressed"},
     [](CommandLine& l, const char*, const char*) { l.options.encode.no_palette_compression = true; }},
    {{"format", "1.0|1.1|1.2|2.0", "-c 0|1|2",
      "write this format (default 1.2; 2.0 for PNG, GIF, transparency and sides over 4095)"},
     [](CommandLine& l, const char* name, const char* v) {
         // The position in NAMES is cast to FormatVersion, so the order must follow that enum's
         // values: "1.2" gives 2.
         static const char* const NAMES[] = {"1.0", "1.1", "1.2", "2.0"};
         for (int32_t f = 0; f <= 3; ++f) {
             if (std::strcmp(v, NAMES[f]) == 0) {
                 l.options.encode.format = static_cast<FormatVersion>(f);
                 l.options.program.format_given = true;
                 return;
             }
         }
         bad_value(name);
     }},
    {{"low-memory", nullptr, "-m", "keep the statistics in a temporary file"},
     [](CommandLine& l, const char*, const char*) { l.options.encode.low_memory = true; }},
    {{"force", nullptr, "-f", "overwrite existing output files"},
     [](CommandLine& l, const char*, const char*) { l.options.program.force_overwrite = true; }},
    {{"output-dir", "DIR", "-o DIR", "write the outputs into DIR"},
     [](CommandLine& l, const char*, const char* v) { set_output_dir(l.options.program, v); }},
    {{"memory-limit", "SIZE", nullptr, "at most SIZE bytes (K, M, G) per file"},
     [](CommandLine& l, const char* name, const char* v) {
         // The budget is written directly, which works because parse_byte_size() stores only on
         // success.
         if (!parse_byte_size(v, l.options.encode.memory_budget)) bad_value(name);
     }},
    {{"stdin", nullptr, nullptr, "read the one input from standard input"},
     [](CommandLine& l, const char*, const char*) {
         if (l.stdin_file >= 0) fail("standard input can be read only once.\n", 9);
         // Taken before the "-" is appended, so it is the index that entry is about to get: 2 when
         // two files are already listed. A value of 0 or more also marks standard input as used,
         // which is what refuses a second --stdin.
         l.stdin_file = static_cast<int32_t>(l.files.size());
         l.files.emplace_back("-");
     }},
    {{"stdout", nullptr, nullptr, "write the one output to standard output"},
     [](CommandLine& l, const char*, const char*) { l.options.program.to_stdout = true; }},
    {{"jobs", "N", nullptr, "N files side by side (0: one per core; default 1)"},
     [](CommandLine& l, const char* name, const char* v) {
         int32_t n = 0;
         // Unlike positive_integer(), this lets 0 through, as it asks for one job per core.
         if (!parse_exact_integer(v, n) || n < 0) bad_value(name);
         l.options.program.jobs = n;
     }},
    {{"keep-going", nullptr, nullptr, "go on after a failing file (exit with its code)"},
     [](CommandLine& l, const char*, const char*) { l.options.program.keep_going = true; }},
    {{"quiet", nullptr, nullptr, "print only warnings and errors"},
     [](CommandLine& l, const char*, const char*) { l.options.program.quiet = true; }},
    {{"progress", nullptr, nullptr, "live progress line on a terminal (default there)"},
     [](CommandLine& l, const char*, const char*) { l.options.program.progress = ProgressChoice::on; }},
    {{"no-progress", nullptr, nullptr, "the rows of dots on a terminal too"},
     [](CommandLine& l, const char*, const char*) { l.options.program.progress = ProgressChoice::off; }},
    {{"charset", "sjis|utf-8", nullptr, "Japanese text as is or in UTF-8 (default: by tty)"},
     [](CommandLine& l, const char* name, const char* v) {
         if (std::strcmp(v, "sjis") == 0)
             l.options.program.charset = Charset::sjis;
         else if (std::strcmp(v, "utf-8") == 0)
             l.options.program.charset = Charset::utf8;
         else
             bad_value(name);
     }},
    {{"help", nullptr, nullptr, "print this help"},
     [](CommandLine& l, const char*, const char*) { l.options.program.help = true; }},
    {{"version", nullptr, nullptr, "print the version and the formats"},
     [](CommandLine& l, const char*, const char*) { l.options.program.version = true; }},
};

}  // namespace

// Checks the syntax by hand because strtod() alone would also take leading blanks, "inf", "nan",
// hexadecimal numbers and trailing text. Allowed are a sign, digits with at most one point, and an
// exponent that has digits: "0.5", ".5", "5." and "1e-3" pass, while "." and "1e" do not. The
// range is left to the caller.
bool parse_exact_decimal(std::string_view text, double& value) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false;
    while (i < text.size() && is_digit(text[i])) ++i, digits = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, digits = true;
    }
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (i == text.size() || !is_digit(text[i])) return false;
        while (i < text.size() && is_digit(text[i])) ++i;
    }
    if (i != text.size()) return false;
    // strtod() needs a terminating null, which a string_view need not have.
    std::string number(text);
    value = std::strtod(number.c_str(), nullptr);
    return true;
}

bool parse_exact_integer(std::string_view text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
        n = n * 10 + (text[i] - '0');
        // 2147483648 may still pass here because it is valid after a minus sign; the range test
        // after the negation then accepts "-2147483648" and refuses "2147483648". Stopping at the
        // first larger n also keeps the int64_t from overflowing on a long run of digits.
        if (n > 2147483648LL) return false;
    }
    if (negative) n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return false;
    value = static_cast<int32_t>(n);
    return true;
}

// K, M and G are powers of 1024 applied as a shift: "64K" is 64 << 10 = 65536. A sign is refused,
// and so is a suffix without digits, but "0" is accepted.
bool parse_byte_size(std::string_view text, uint64_t& value) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            default: break;
        }
        if (shift != 0) text.remove_suffix(1);
    }
    if (text.empty()) return false;
    uint64_t n = 0;
    for (char c : text) {
        // Tests whether n * 10 plus the digit still fits before computing it, since unsigned
        // arithmetic would wrap to a small number without notice. 18446744073709551615 just
        // passes; with a last digit of 6 it is refused.
        if (!is_digit(c) || n > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // The same guard for the shift: with G, n may be at most 17179869183, which is UINT64_MAX >>
    // 30.
    if (shift != 0 && n > (UINT64_MAX >> shift)) return false;
    value = n << shift;
    return true;
}

const std::vector<LongOptionHelp>& long_option_table() {
    // Built once, on the first call; later calls return the same vector, so a reference to it
    // stays valid while the program runs.
    static const std::vector<LongOptionHelp> table = [] {
        std::vector<LongOptionHelp> t;
        for (const LongOption& o : OPTIONS) t.push_back(o.help);
        return t;
    }();
    return table;
}

// Expects argv[arg] to start with "--" and returns the index of the next argument to look at: arg
// + 1, or arg + 2 when the value was an argument of its own.
int parse_long_option(int arg, int argc, char** argv, CommandLine& line) {
    std::string_view text = argv[arg] + 2;
    size_t equals = text.find('=');
    // Without a "=", equals is npos and substr() takes the entire rest. The first "=" is the one
    // that splits, so "--output-dir=a=b" has the value "a=b".
    std::string name(text.substr(0, equals));
    for (const LongOption& o : OPTIONS) {
        if (name != o.help.name) continue;
        int next = arg + 1;
        std::string value;
        if (o.help.value == nullptr) {
            // The "=" alone counts as a value, so "--quiet=" is refused as well.
            if (equals != std::string_view::npos) refuse("option --" + name + " takes no value.\n");
        } else if (equals != std::string_view::npos) {
            value = text.substr(equals + 1);
        } else {
            if (next >= argc) refuse("option --" + name + " needs a value.\n");
            // Taken whatever it looks like, even with a leading dash: "--jobs -1" reaches the
            // option's own check with "-1" and is refused there.
            value = argv[next++];
        }
        o.apply(line, o.help.name, value.c_str());
        return next;
    }
    refuse("unknown option --" + name + ".\n");
}

}  // namespace nuvolk
