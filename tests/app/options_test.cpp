/*
 * Runs the command-line parser inside the test process on lists of arguments and checks the
 * settings it returns or the refusal it raises. A helper turns each list into the argument array a
 * program's main receives and catches the refusal, so a case can compare plain values. The tests
 * are tables walked by a loop: accepted values, refusals, long options against their short twins,
 * and memory sizes. The number readers and the rules that turn an argument into input and output
 * names are called directly.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch.h"
#include "common/failure.h"

namespace nuvolk {
namespace {

// What one parse gave. A code of 0 means the parser returned; otherwise code and console come from
// the refusal, and line still holds its defaults, so tests must look at code before they trust
// line.
struct Parsed {
    CommandLine line;
    int code = 0;
    std::string console;
};

Parsed parse(std::vector<std::string> args) {
    // The parser expects the program name first, as main gets it; the cases leave it out. args is
    // a copy, so the caller's list is unchanged.
    args.insert(args.begin(), "nuvolk");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are taken only after the insert above,
    // which can move those strings. args must not change again until the parser has returned.
    for (auto& a : args) argv.push_back(a.data());
    // The array ends with a null pointer that is not part of the count: {"pic"} gives a count of 2
    // and three pointers.
    argv.push_back(nullptr);
    Parsed p;
    try {
        p.line = parse_command_line(static_cast<int>(args.size()), argv.data());
    } catch (const Failure& failure) {
        p.code = failure.code;
        p.console = failure.message;
    }
    return p;
}

TEST(Options, ValuesAndClusters) {
    struct Case {
        std::vector<std::string> args;
        // A plain function pointer is enough because the lambdas capture nothing. Each one checks
        // just the settings its arguments are about.
        void (*expect)(const CommandLine&);
    };
    const Case cases[] = {
        {{"pic"},
         [](const CommandLine& c) {
             // The loop limit is compared with a fresh EncodeOptions, so this holds whatever the
             // default is; the threshold, interval and format are pinned to fixed values.
             EncodeOptions d;
             EXPECT_EQ(c.options.encode.loop_limit, d.loop_limit);
             EXPECT_EQ(c.options.encode.threshold, 2.0);
             EXPECT_EQ(c.options.encode.check_interval, 5);
             EXPECT_EQ(c.options.encode.format, FormatVersion::v1_2);
             EXPECT_FALSE(c.options.encode.no_aitken || c.options.encode.low_memory || c.options.encode.no_palette_compression ||
                          c.options.program.force_overwrite || c.options.program.no_verify);
             EXPECT_EQ(c.options.program.output_dir, "");
             EXPECT_EQ(c.mode, RunMode::compress);
         }},
        {{"-tl", "0.5", "3", "pic"},
         [](const CommandLine& c) {
             // Two value options in one cluster take the following arguments in the order of their
             // letters: t gets 0.5, l gets 3, and "pic" is left as the file.
             EXPECT_EQ(c.options.encode.threshold, 0.5);
             EXPECT_EQ(c.options.encode.loop_limit, 3);
             EXPECT_EQ(c.files, std::vector<std::string>{"pic"});
         }},
        // Values are taken after the cluster, and the cluster goes on.
        {{"-tvl", "0.5", "3", "pic"},
         [](const CommandLine& c) {
             // v needs no value and takes none, so l still gets the 3 that follows the value of t.
             EXPECT_EQ(c.options.encode.loop_limit, 3);
             EXPECT_TRUE(c.options.program.no_verify);
         }},
        {{"-vf", "pic"},
         [](const CommandLine& c) { EXPECT_TRUE(c.options.program.no_verify && c.options.program.force_overwrite); }},
        {{"-V", "-A", "-P", "-M", "-D", "pic"},
         [](const CommandLine& c) {
             // Upper-case letters work as their lower-case twins do, for switches and for the mode
             // alike.
             EXPECT_TRUE(c.options.program.no_verify && c.options.encode.no_aitken && c.options.encode.no_palette_compression &&
                         c.options.encode.low_memory);
             EXPECT_EQ(c.mode, RunMode::decompress);
         }},
        {{"-3", "-6", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.threshold, 50.0); }},
        {{"-6", "pic"},
         [](const CommandLine& c) {
             // Alone, -6 leaves the threshold at its default of 2.0. In the row above, the 50.0
             // set by -3 outlasts a following -6, so -6 does not put the threshold back.
             EXPECT_EQ(c.options.encode.threshold, 2.0);
             EXPECT_EQ(c.options.encode.loop_limit, 2147483647);
         }},
        {{"-91", "pic"},
         [](const CommandLine& c) {
             // Digits in a cluster are separate options and not one number: 9 and 1 both apply,
             // and together they give a threshold of 0.1 and a limit of 1.
             EXPECT_EQ(c.options.encode.threshold, 0.1);
             EXPECT_EQ(c.options.encode.loop_limit, 1);
         }},
        {{"-24578", "pic"},
         [](const CommandLine& c) {
             // The same with five digits in a row: all are accepted, and what remains is one
             // threshold and one limit.
             EXPECT_EQ(c.options.encode.threshold, 0.5);
             EXPECT_EQ(c.options.encode.loop_limit, 5);
         }},
        {{"-c", "x", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.format, FormatVersion::v1_0); }},
        {{"-c", "0", "-c", "1", "pic"},
         [](const CommandLine& c) { EXPECT_EQ(c.options.encode.format, FormatVersion::v1_1); }},
        {{"-c", " 2abc", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.format, FormatVersion::v1_2); }},
        {{"-l", "3000000000", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.loop_limit, 2147483647); }},
        {{"-s", "+7x", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.check_interval, 7); }},
        {{"-t", " 2.5e1x", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.threshold, 25.0); }},
        {{"-t", ".75e", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.threshold, 0.75); }},
        {{"-o", "out", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.program.output_dir, "out/"); }},
        {{"-o", "out/", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.program.output_dir, "out/"); }},
        {{"-o", "a\\", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.program.output_dir, "a\\"); }},
        {{"-o", "c:", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.program.output_dir, "c:"); }},
        {{"-o", "", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.program.output_dir, "/"); }},
        // "-" alone holds no option; the first non-option ends the options.
        {{"-", "pic", "-x", "-v"},
         [](const CommandLine& c) {
             // Once "pic" has ended the options, "-x" is a file name too, although as an option it
             // would be refused.
             EXPECT_EQ(c.files, (std::vector<std::string>{"pic", "-x", "-v"}));
             EXPECT_FALSE(c.options.program.no_verify);
         }},
        // A value option takes the next argument, whatever it looks like.
        {{"-o", "-v", "pic"},
         [](const CommandLine& c) {
             // The value gets a closing slash like any other directory name, and -v has no effect
             // as a switch.
             EXPECT_EQ(c.options.program.output_dir, "-v/");
             EXPECT_FALSE(c.options.program.no_verify);
         }},
        {{"-o", "--force", "pic"},
         [](const CommandLine& c) {
             EXPECT_EQ(c.options.program.output_dir, "--force/");
             EXPECT_FALSE(c.options.program.force_overwrite);
         }},
        // "--" ends the options; only after it is "-" standard input.
        {{"-v", "--", "-f", "-"},
         [](const CommandLine& c) {
             EXPECT_EQ(c.files, (std::vector<std::string>{"-f", "-"}));
             EXPECT_FALSE(c.options.program.force_overwrite);
             // stdin_file is the position in files of the name that stands for standard input: 1
             // here, after "-f". It is -1 when there is none, as in the next row, where a "-"
             // without "--" before it is an ordinary name.
             EXPECT_EQ(c.stdin_file, 1);
         }},
        {{"pic", "-"}, [](const CommandLine& c) { EXPECT_EQ(c.stdin_file, -1); }},
        {{"pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.fit, FitMethod::em); }},
        {{"--fit=newton", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.fit, FitMethod::newton); }},
        {{"--fit", "newton", "--fit=em", "pic"}, [](const CommandLine& c) { EXPECT_EQ(c.options.encode.fit, FitMethod::em); }},
        {{"--stdin", "--stdout", "--quiet", "--keep-going", "--jobs=0"},
         [](const CommandLine& c) {
             // --stdin adds "-" to the files itself, so the line is complete without a file name.
             // A job count of 0 is accepted, while -1 is refused further down.
             EXPECT_EQ(c.files, std::vector<std::string>{"-"});
             EXPECT_EQ(c.stdin_file, 0);
             EXPECT_TRUE(c.options.program.to_stdout && c.options.program.quiet && c.options.program.keep_going);
             EXPECT_EQ(c.options.program.jobs, 0);
         }},
        {{"--charset", "utf-8", "--no-progress", "pic"},
         [](const CommandLine& c) {
             EXPECT_EQ(c.options.program.charset, Charset::utf8);
             EXPECT_EQ(c.options.program.progress, ProgressChoice::off);
         }},
        // --help ends the parsing: nothing after it is looked at.
        {{"-v", "--help", "--frob"}, [](const CommandLine& c) { EXPECT_TRUE(c.options.program.help); }},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Stops at the first refused case, since its line would hold only defaults and the checks
        // would mislead. The joined arguments say which case it was, because the lambdas
        // themselves do not.
        ASSERT_EQ(p.code, 0) << joined << p.console;
        SCOPED_TRACE(joined);
        c.expect(p.line);
    }
}

TEST(Options, Refusals) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Short options read as much of a value as makes a number and then check its range. "abc" and
    // "0x10" both read as 0, which is no valid threshold, and -3000000000 is clamped but still
    // negative. A dash inside a cluster is taken as an option letter, hence "invalid option --". A
    // value option without a value is passed over, so what is refused there is the missing file
    // name.
    const Case cases[] = {
        {{"-x", "pic"}, "invalid option -x.\n"},
        {{"-vQ", "pic"}, "invalid option -Q.\n"},
        {{"-v-", "pic"}, "invalid option --.\n"},
        {{"-c", "3", "pic"}, "invalid -c value.\n"},
        {{"-c", "-1", "pic"}, "invalid -c value.\n"},
        {{"-c", "99999999999", "pic"}, "invalid -c value.\n"},
        {{"-t", "0", "pic"}, "invalid -t value.\n"},
        {{"-t", "abc", "pic"}, "invalid -t value.\n"},
        {{"-t", "-1.5", "pic"}, "invalid -t value.\n"},
        {{"-t", "inf", "pic"}, "invalid -t value.\n"},
        {{"-t", "nan", "pic"}, "invalid -t value.\n"},
        {{"-t", "0x10", "pic"}, "invalid -t value.\n"},
        {{"-l", "0", "pic"}, "invalid -l value.\n"},
        {{"-l", "-3000000000", "pic"}, "invalid -l value.\n"},
        {{"-s", "-2", "pic"}, "invalid -s value.\n"},
        {{}, "invalid filename.\n"},
        {{"-v"}, "invalid filename.\n"},
        // A value option with nothing left for its value is ignored.
        {{"-t"}, "invalid filename.\n"},
        {{"-vt"}, "invalid filename.\n"},
        // The first invalid option ends the run before later ones are seen.
        {{"-c", "5", "-x"}, "invalid -c value.\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // All refusals of the command line share exit code 9, so the message is what tells them
        // apart.
        EXPECT_EQ(p.code, 9) << joined;
        EXPECT_EQ(p.console, c.message) << joined;
    }
}

// Every long option sets exactly what its short twin sets.
TEST(Options, LongOptionsMatchShortTwins) {
    struct Case {
        std::vector<std::string> long_form, short_form;
    };
    const Case cases[] = {
        {{"--decompress"}, {"-d"}},
        {{"--level=1"}, {"-1"}},
        {{"--level", "4"}, {"-4"}},
        {{"--level=9"}, {"-9"}},
        {{"--threshold=0.25"}, {"-t", "0.25"}},
        {{"--threshold", "1e-3"}, {"-t", "1e-3"}},
        {{"--loop-limit=3"}, {"-l", "3"}},
        {{"--check-interval", "7"}, {"-s", "7"}},
        {{"--no-acceleration"}, {"-a"}},
        {{"--no-verify"}, {"-v"}},
        {{"--plain-palette"}, {"-p"}},
        {{"--format=1.0"}, {"-c", "0"}},
        {{"--format", "1.1"}, {"-c", "1"}},
        {{"--low-memory"}, {"-m"}},
        {{"--force"}, {"-f"}},
        {{"--output-dir=out"}, {"-o", "out"}},
        {{"--output-dir", "out/"}, {"-o", "out/"}},
        {{"--output-dir="}, {"-o", ""}},
    };
    for (const Case& c : cases) {
        // Both forms get a file name, without which the parser refuses the line.
        std::vector<std::string> l = c.long_form, s = c.short_form;
        l.push_back("pic");
        s.push_back("pic");
        Parsed a = parse(l), b = parse(s);
        SCOPED_TRACE(c.long_form[0]);
        // Both parses must succeed before they are compared: two refused lines would both hold
        // defaults and look equal.
        ASSERT_EQ(a.code, 0) << a.console;
        ASSERT_EQ(b.code, 0) << b.console;
        // The settings are compared one by one, so a failure names the field in which the two
        // forms differ.
        const EncodeOptions &x = a.line.options.encode, &y = b.line.options.encode;
        EXPECT_EQ(x.loop_limit, y.loop_limit);
        EXPECT_EQ(x.threshold, y.threshold);
        EXPECT_EQ(x.check_interval, y.check_interval);
        EXPECT_EQ(x.format, y.format);
        EXPECT_EQ(x.no_aitken, y.no_aitken);
        EXPECT_EQ(x.low_memory, y.low_memory);
        EXPECT_EQ(x.no_palette_compression, y.no_palette_compression);
        const ProgramOptions &u = a.line.options.program, &v = b.line.options.program;
        EXPECT_EQ(u.force_overwrite, v.force_overwrite);
        EXPECT_EQ(u.no_verify, v.no_verify);
        EXPECT_EQ(u.output_dir, v.output_dir);
        EXPECT_EQ(a.line.mode, b.line.mode);
        EXPECT_EQ(a.line.files, b.line.files);
    }
}

TEST(Options, LongOptionRefusals) {
    // Ends the messages about the option itself: an unknown name, a value that is not wanted, or
    // one that is missing. A bad value for a known option gets its message without this hint.
    const std::string hint = "run \"nuvolk --help\" for the options.\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Long options are stricter than short ones: "2x", a leading space and 3000000000 are refused
    // here, while -t and -l cut or clamp such values. The two largest memory limits are each
    // exactly 2^64, one more than 64 bits hold: 17179869184 is 2^34, and G multiplies by 2^30.
    const Case cases[] = {
        {{"--frob", "pic"}, "unknown option --frob.\n" + hint},
        {{"--frob=3", "pic"}, "unknown option --frob.\n" + hint},
        {{"--forc", "pic"}, "unknown option --forc.\n" + hint},  // no abbreviations
        {{"--force=yes", "pic"}, "option --force takes no value.\n" + hint},
        {{"--threshold"}, "option --threshold needs a value.\n" + hint},
        // Long forms read their values whole.
        {{"--threshold=2x", "pic"}, "invalid --threshold value.\n"},
        {{"--threshold= 2", "pic"}, "invalid --threshold value.\n"},
        {{"--threshold=0", "pic"}, "invalid --threshold value.\n"},
        {{"--threshold=1e999", "pic"}, "invalid --threshold value.\n"},
        {{"--loop-limit=0", "pic"}, "invalid --loop-limit value.\n"},
        {{"--loop-limit=3000000000", "pic"}, "invalid --loop-limit value.\n"},
        {{"--check-interval=", "pic"}, "invalid --check-interval value.\n"},
        {{"--format=2", "pic"}, "invalid --format value.\n"},
        {{"--format=1.3", "pic"}, "invalid --format value.\n"},
        {{"--level=0", "pic"}, "invalid --level value.\n"},
        {{"--level=10", "pic"}, "invalid --level value.\n"},
        {{"--jobs=-1", "pic"}, "invalid --jobs value.\n"},
        {{"--charset=latin1", "pic"}, "invalid --charset value.\n"},
        {{"--memory-limit=12X", "pic"}, "invalid --memory-limit value.\n"},
        {{"--memory-limit=M", "pic"}, "invalid --memory-limit value.\n"},
        {{"--memory-limit=-1", "pic"}, "invalid --memory-limit value.\n"},
        {{"--memory-limit=18446744073709551616", "pic"}, "invalid --memory-limit value.\n"},
        {{"--memory-limit=17179869184G", "pic"}, "invalid --memory-limit value.\n"},
        {{"--fit=Newton", "pic"}, "invalid --fit value.\n"},
        {{"--stdin", "--", "-"}, "standard input can be read only once.\n"},
        {{"--", "-", "-"}, "standard input can be read only once.\n"},
        // Options are taken in order: a bad one before --help ends the run.
        {{"-x", "--help"}, "invalid option -x.\n"},
        {{"--"}, "invalid filename.\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.code, 9) << c.args[0];
        EXPECT_EQ(p.console, c.message) << c.args[0];
    }
}

TEST(Options, MemoryLimitSizes) {
    // The suffixes multiply by powers of 1024, and a plain number counts bytes. 17179869183G is
    // the largest whole number of G that fits, one below the refused value above; the last row is
    // the largest size of all. The wide literals keep the shifts by 30 in 64 bits.
    const std::pair<const char*, uint64_t> cases[] = {
        {"--memory-limit=0", 0},
        {"--memory-limit=1000", 1000},
        {"--memory-limit=64k", 64u << 10},
        {"--memory-limit=3M", 3u << 20},
        {"--memory-limit=2G", 2ull << 30},
        {"--memory-limit=17179869183G", 17179869183ull << 30},
        {"--memory-limit=18446744073709551615", UINT64_MAX},
    };
    for (const auto& [arg, bytes] : cases) {
        Parsed p = parse({arg, "pic"});
        ASSERT_EQ(p.code, 0) << arg << p.console;
        EXPECT_EQ(p.line.options.encode.memory_budget, bytes) << arg;
    }
    // Without the option the budget is 0, the same as an explicit --memory-limit=0.
    EXPECT_EQ(parse({"pic"}).line.options.encode.memory_budget, 0u);
}

TEST(Options, ValuePrefixes) {
    // Reading stops at the first character that cannot continue the number, after skipping leading
    // blanks, so "zz" is ignored.
    EXPECT_EQ(read_decimal_prefix("  1.5e-3zz"), 1.5e-3);
    EXPECT_EQ(read_decimal_prefix("7."), 7.0);
    EXPECT_EQ(read_decimal_prefix("+.5"), 0.5);
    // An exponent without digits is dropped and the part before it is kept: "1e+" gives 1, just as
    // ".75e" gives 0.75 for -t above.
    EXPECT_EQ(read_decimal_prefix("1e+"), 1.0);
    EXPECT_EQ(read_decimal_prefix("."), 0.0);
    // Words and hexadecimal are not numbers here. "INFINITY" yields 0 because nothing can be read,
    // and "0x1p3" yields 0 because reading stops at the x. A result of 0 therefore does not show
    // whether a number was present.
    EXPECT_EQ(read_decimal_prefix("INFINITY"), 0.0);
    EXPECT_EQ(read_decimal_prefix("0x1p3"), 0.0);
    EXPECT_EQ(read_integer_prefix("\t42abc"), 42);
    EXPECT_EQ(read_integer_prefix("-2147483648"), INT32_MIN);
    // Values out of range stop at the nearest limit and do not wrap: the row above is the lowest
    // value that fits, and this one lies far below it.
    EXPECT_EQ(read_integer_prefix("-99999999999999999999"), INT32_MIN);
    EXPECT_EQ(read_integer_prefix("2147483647"), INT32_MAX);
    // One more than the largest value gives that largest value again.
    EXPECT_EQ(read_integer_prefix("2147483648"), INT32_MAX);
    // The digits must follow the sign directly; a blank between them ends the number before it
    // starts.
    EXPECT_EQ(read_integer_prefix("- 5"), 0);
    EXPECT_EQ(read_integer_prefix(""), 0);
}

TEST(Naming, InputAndOutputNames) {
    struct Case {
        const char* argument;
        const char* output_dir;
        RunMode mode;
        const char* input;
        const char* output;
    };
    // An ending counts only if it fits the mode: when compressing, "pic.zqx" becomes
    // "pic.zqx.bmp", and "bmp" without a dot is a bare name. Endings match in any case and stay as
    // typed in the input. An output directory replaces the input's own, so "dir/pic" with "out/"
    // gives "out/pic.zqx"; it is joined as it stands, which is why "c:" gives "c:pic.zqx".
    const Case cases[] = {
        {"pic", "", RunMode::compress, "pic.bmp", "pic.zqx"},
        {"pic.bmp", "", RunMode::compress, "pic.bmp", "pic.zqx"},
        {"PIC.BMP", "", RunMode::compress, "PIC.BMP", "PIC.zqx"},
        {"pic.zqx", "", RunMode::compress, "pic.zqx.bmp", "pic.zqx.zqx"},
        {"bmp", "", RunMode::compress, "bmp.bmp", "bmp.zqx"},
        {"a", "", RunMode::compress, "a.bmp", "a.zqx"},
        {"dir/pic", "", RunMode::compress, "dir/pic.bmp", "dir/pic.zqx"},
        {"dir/pic", "out/", RunMode::compress, "dir/pic.bmp", "out/pic.zqx"},
        {"dir/pic", "c:", RunMode::compress, "dir/pic.bmp", "c:pic.zqx"},
        {"d:\\x\\pic", "o/", RunMode::compress, "d:\\x\\pic.bmp", "o/pic.zqx"},
        {"pic", "", RunMode::decompress, "pic.zqx", "pic.bmp"},
        {"pic.ZqX", "", RunMode::decompress, "pic.ZqX", "pic.bmp"},
        {"dir/pic.zqx", "out/", RunMode::decompress, "dir/pic.zqx", "out/pic.bmp"},
    };
    for (const Case& c : cases) {
        // The output name is derived from the completed input name, not from the argument, so
        // there is an ending to replace: "pic" becomes "pic.bmp" and then "pic.zqx".
        std::string input = complete_input_name(c.argument, c.mode);
        EXPECT_EQ(input, c.input) << c.argument;
        EXPECT_EQ(derive_output_name(input, c.output_dir, c.mode), c.output) << c.argument;
    }
}

}  // namespace
}  // namespace nuvolk
