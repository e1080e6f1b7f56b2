// The command line for people, through the built program: help and version,
// long options against their short twins, the charset of the console text,
// quiet runs, pipes and parallel batches.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nuvolk.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::file_exists;
using test::noise_bmp;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Starts the built program as a child process and checks its exit code, its two output streams and
// the files it leaves behind. run() does this with plain files as the standard streams, so those
// runs see no terminal; the two terminal tests go through script(1) and read what it shows. Most
// tests make their inputs with noise_bmp in a ScratchDir of their own, and run() makes that
// directory the child's working directory, so names on the command line are relative to it.
// Expected console text is compared byte for byte in many places, so a change of wording in the
// program shows up here.
struct Outcome {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Keeps zero bytes, as the string is built from a range and not from a C string. Compressed files
// and pictures can therefore be compared as text.
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Runs the program in dir with standard input from the file stdin_name (or
// /dev/null); standard output is collected in a file of the directory.
Outcome run(const std::vector<std::string>& args, const ScratchDir& dir, const std::string& stdin_name = "") {
    const std::string out_name = dir.file(".stdout"), err_name = dir.file(".stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(stdin_name.empty() ? "/dev/null" : dir.file(stdin_name).c_str(), O_RDONLY);
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and the stdio buffers inherited from the test process,
        // which would otherwise be run or flushed a second time by the child.
        if (in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // execv wants pointers to writable characters, so the arguments are copied and argv points
        // into the copies. The list has to end with a null pointer.
        std::vector<std::string> copy = args;
        std::string binary = NUVOLK_BINARY;
        std::vector<char*> argv{binary.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached when execv itself fails; 127 is also what a shell reports for a command it
        // cannot run.
        _exit(127);
    }
    int status = 0;
    // The output files are complete once the child has ended, so the wait has to come before they
    // are read.
    waitpid(pid, &status, 0);
    Outcome r;
    // A child killed by a signal gives 128 plus the signal number, as in a shell: a segmentation
    // fault, signal 11, gives 139 and cannot pass for one of the program's own codes expected
    // here.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = text_of(read_file(out_name));
    r.err = text_of(read_file(err_name));
    // The collected output is removed so that the directory holds just the test's files and the
    // program's.
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    return r;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pseudo-terminal cases need script(1) and a UTF-8 locale.
bool terminal_cases_can_run() {
    if (std::system("script --version > /dev/null 2>&1") != 0) return false;
    // setlocale returns null for a locale the system does not have. The next line puts the test
    // process back to C, as the probe changes the whole process.
    bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

TEST(CommandLine, HelpAndVersion) {
    ScratchDir dir;
    Outcome help = run({"--help"}, dir);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(contains(help.out, "Usage: nuvolk")) << help.out;
    for (const char* option : {"-d, --decompress", "-o DIR, --output-dir=DIR", "--jobs=N", "--stdin", "--keep-going"})
        EXPECT_TRUE(contains(help.out, option)) << option;
    // Walks the text from newline to newline and measures each line without its newline, in bytes:
    // in "ab\ncd\n" the first line runs from 0 to 2 and the second from 3 to 5. The help has to
    // fit a terminal 80 columns wide.
    for (size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 79u) << help.out.substr(at, end - at);

    Outcome version = run({"--version"}, dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    // Built from the header's macros, so the expected line follows a change of version by itself.
    const std::string first = "nuvolk " + std::to_string(NUVOLK_VERSION_MAJOR) + "." +
                              std::to_string(NUVOLK_VERSION_MINOR) + "." + std::to_string(NUVOLK_VERSION_PATCH) + "\n";
    EXPECT_EQ(version.out.substr(0, first.size()), first);
    EXPECT_TRUE(contains(version.out, "1.0, 1.1, 1.2"));

    // Without arguments: the classic usage text on standard error, exit 1.
    Outcome bare = run({}, dir);
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_EQ(bare.out, "");
    // The same six bytes that UsageOnATerminal expects under the C locale.
    EXPECT_EQ(bare.err.substr(0, 6), "\x92\xb4\x92\xe1\x91\xac");

    Outcome unknown = run({"--frob", "pic"}, dir);
    EXPECT_EQ(unknown.exit_code, 9);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "unknown option --frob.\nrun \"nuvolk --help\" for the options.\n");
}

// Compression and restoration with each long option give the bytes and the
// console text of its short twin.
TEST(CommandLine, LongOptionsWorkAsTheirShortTwins) {
    struct Case {
        std::vector<std::string> long_form, short_form;
    };
    // Long options appear both as --name=value and as --name value. Short letters run together
    // take their values from the following arguments in the order of the letters: -tls 0.5 3 2
    // stands for threshold 0.5, loop limit 3 and check interval 2.
    const Case cases[] = {
        {{"--level=1", "--no-verify"}, {"-1v"}},
        {{"--threshold", "0.5", "--loop-limit=3", "--check-interval=2"}, {"-tls", "0.5", "3", "2"}},
        {{"--no-acceleration", "--plain-palette", "--format=1.1"}, {"-ap", "-c", "1"}},
        {{"--format", "1.0", "--low-memory"}, {"-mc", "0"}},
        {{"--output-dir=out", "--force"}, {"-fo", "out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.long_form[0]);
        std::vector<uint8_t> outputs[2];
        std::string consoles[2];
        // Each form gets a fresh directory, so the second run finds no output of the first.
        for (int form = 0; form < 2; ++form) {
            ScratchDir dir;
            std::filesystem::create_directory(dir.file("out"));
            write_file(dir.file("pic.bmp"), noise_bmp(11, 9, 16, 3));
            std::vector<std::string> args = form == 0 ? c.long_form : c.short_form;
            args.push_back("pic");
            Outcome r = run(args, dir);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // The output is looked for in out first, as the last row sends it there; the other
            // rows leave it beside the source.
            const std::string output = file_exists(dir.file("out/pic.zqx")) ? "out/pic.zqx" : "pic.zqx";
            outputs[form] = read_file(dir.file(output));
            consoles[form] = r.err;
        }
        // Without this, two empty outputs would pass as equal.
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_EQ(consoles[0], consoles[1]);
    }

    ScratchDir dir;
    write_file(dir.file("pic.bmp"), noise_bmp(11, 9, 256, 4));
    ASSERT_EQ(run({"pic"}, dir).exit_code, 0);
    // Moves the source out of the way: the restoration has to create pic.bmp itself, and the
    // original stays for the comparison at the end.
    std::filesystem::rename(dir.file("pic.bmp"), dir.file("source.bmp"));
    Outcome a = run({"--decompress", "pic"}, dir);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    std::vector<uint8_t> restored = read_file(dir.file("pic.bmp"));
    // pic.bmp now exists from the first restoration, hence --force.
    Outcome b = run({"-d", "--force", "pic"}, dir);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(read_file(dir.file("pic.bmp")), restored);
    EXPECT_EQ(restored, read_file(dir.file("source.bmp")));
}

// The usage text on a pseudo-terminal: UTF-8 when the locale asks for it,
// the classic bytes otherwise.
TEST(CommandLine, UsageOnATerminal) {
    if (!terminal_cases_can_run()) GTEST_SKIP() << "no script(1) or no C.UTF-8 locale here";
    ScratchDir dir;
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        // The scratch directory is entered first, so the redirected file lands in it. script's own
        // transcript goes to /dev/null, and typescript collects what the terminal showed.
        std::string command = std::string("cd ") + dir.path() + " && LC_ALL=" + locale +
                              " script -qec '" NUVOLK_BINARY "' /dev/null > typescript 2>&1";
        // The result is not checked: without arguments the program ends with 1, and -e makes
        // script pass that on.
        std::system(command.c_str());
        std::string shown = text_of(read_file(dir.file("typescript")));
        if (std::string(locale) == "C")
            EXPECT_TRUE(contains(shown, "\x92\xb4\x92\xe1\x91\xac")) << shown;
        else
            EXPECT_TRUE(contains(shown, "\xe8\xb6\x85\xe4\xbd\x8e\xe9\x80\x9f")) << shown;
    }
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". part must not be empty, or
// the search would stay at one place for ever.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

// The warning for the images 3 pixels wide, which are written in the 1.1 format.
const std::string NARROW = "warning: too small BMP file. use version-1.1 format.\n";

// Drops the last byte, which is enough for the program to refuse the file as an invalid BMP. The
// argument is a copy, so the caller's bytes stay whole; it must not be empty.
std::vector<uint8_t> cut(std::vector<uint8_t> file) {
    file.pop_back();
    return file;
}

TEST(CommandLine, QuietKeepsOnlyWarningsAndErrors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> picture;
        int exit_code;
        std::string err;
    };
    // A narrow image still succeeds with exit code 0, so its warning has to come through --quiet
    // without counting as a failure.
    const Case cases[] = {
        {"success", noise_bmp(9, 7, 16, 1), 0, ""},
        {"narrow image", noise_bmp(3, 7, 256, 2), 0, NARROW},
        {"failure", cut(noise_bmp(9, 7, 16, 1)), 9, "invalid BMP file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.file("pic.bmp"), c.picture);
        Outcome r = run({"--quiet", "pic"}, dir);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        // A failed run leaves no output file, not even a partial one.
        EXPECT_EQ(file_exists(dir.file("pic.zqx")), c.exit_code == 0);
    }
    ScratchDir dir;
    write_file(dir.file("pic.bmp"), noise_bmp(9, 7, 16, 1));
    ASSERT_EQ(run({"pic"}, dir).exit_code, 0);
    // The source pic.bmp is still there, so the restoration needs -f to replace it.
    Outcome r = run({"-d", "--quiet", "-f", "pic"}, dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

// Forced charsets: the codec's lambda and alpha become UTF-8, the classic
// bytes stay as they are; file names are never converted.
TEST(CommandLine, ForcedCharset) {
    ScratchDir dir;
    const std::string name = "\x83\xc9pic";  // looks like Shift_JIS lambda
    write_file(dir.file(name + ".bmp"), noise_bmp(9, 7, 16, 1));
    Outcome classic = run({"-v", name}, dir);
    ASSERT_EQ(classic.exit_code, 0) << classic.err;
    EXPECT_TRUE(contains(classic.err, "\x83\xc9=("));

    // -f from here on, because the first run has already left its .zqx file.
    Outcome sjis = run({"-fv", "--charset=sjis", name}, dir);
    // Standard error is a file in these runs, so the automatic choice already gives the classic
    // bytes and forcing them changes nothing.
    EXPECT_EQ(sjis.err, classic.err);

    Outcome utf8 = run({"-fv", "--charset", "utf-8", name}, dir);
    ASSERT_EQ(utf8.exit_code, 0);
    EXPECT_TRUE(contains(utf8.err, "\n\xce\xbb=("));
    EXPECT_TRUE(contains(utf8.err, "\xce\xb1\n"));
    // The same number of weight lines in both charsets: the conversion neither loses nor doubles
    // one.
    EXPECT_EQ(count(utf8.err, "\xce\xbb=("), count(classic.err, "\x83\xc9=("));
    // The name contains the very bytes that turn into a UTF-8 lambda elsewhere in this text, so
    // finding it unchanged at the start shows that names bypass the conversion.
    EXPECT_EQ(utf8.err.find(name + ".bmp => " + name + ".zqx  :"), 0u);  // the name as it is
}

// A compression on a pseudo-terminal: the live line instead of the dots, the
// weight lines in UTF-8.
TEST(CommandLine, ProgressOnATerminal) {
    if (!terminal_cases_can_run()) GTEST_SKIP() << "no script(1) or no C.UTF-8 locale here";
    ScratchDir dir;
    write_file(dir.file("pic.bmp"), noise_bmp(30, 60, 16, 1));
    std::string command = "cd " + dir.path() + " && LC_ALL=C.UTF-8 script -qec '" NUVOLK_BINARY
                          " pic' /dev/null > typescript 2>&1";
    // Here -e makes script return the program's own status, so 0 means that the compression
    // succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string shown = text_of(read_file(dir.file("typescript")));
    EXPECT_TRUE(contains(shown, "\xce\xbb=(")) << shown;
    // Carriage return and erase-to-end put the new state over the old one on the same terminal
    // line.
    EXPECT_TRUE(contains(shown, "\r\x1b[Kpic.bmp  encoding 100%")) << shown;
    EXPECT_FALSE(contains(shown, "\n....")) << shown;
    EXPECT_TRUE(file_exists(dir.file("pic.zqx")));
}

TEST(CommandLine, Pipes) {
    for (int32_t colours : {16, 256}) {
        SCOPED_TRACE(colours);
        ScratchDir dir;
        const std::vector<uint8_t> source = noise_bmp(12, 9, colours, 7);
        write_file(dir.file("a.bmp"), source);
        ASSERT_EQ(run({"a"}, dir).exit_code, 0);
        // The file from a run with a named input is the reference for the piped runs.
        const std::vector<uint8_t> compressed = read_file(dir.file("a.zqx"));

        Outcome in = run({"--stdin", "--stdout"}, dir, "a.bmp");
        ASSERT_EQ(in.exit_code, 0) << in.err;
        // Standard output carries the compressed bytes and nothing else; the console text goes to
        // standard error.
        EXPECT_EQ(in.out, text_of(compressed));
        EXPECT_EQ(in.err.find("(stdin) => (stdout)  :   12 x 9"), 0u) << in.err;
        EXPECT_TRUE(contains(in.err, "\n===== verifying =====\n"));

        // A lone - names standard input, and the -- before it ends the options, so it is taken as
        // an input name.
        Outcome out = run({"-d", "--stdout", "--", "-"}, dir, "a.zqx");
        ASSERT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out, text_of(source));

        // A named input to standard output.
        Outcome named = run({"-d", "--stdout", "a"}, dir);
        ASSERT_EQ(named.exit_code, 0) << named.err;
        EXPECT_EQ(named.out, text_of(source));
        EXPECT_EQ(named.err.find("a.zqx => (stdout)  :   "), 0u);
    }

    // A PNG on standard input is known by its signature.
    ScratchDir png_dir;
    test::PngRecipe recipe;
    recipe.width = 7;
    recipe.height = 5;
    recipe.palette = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}};
    // 7 x 5 = 35 pixels in the pattern 0, 1, 1, 0, 1, 1. A square leaves 0 or 1 when divided by 3,
    // so the third colour is in the palette but in no pixel.
    for (uint32_t i = 0; i < recipe.width * recipe.height; ++i) recipe.rows.push_back(static_cast<uint8_t>(i * i % 3));
    write_file(png_dir.file("p.png"), test::make_png(recipe));
    ASSERT_EQ(run({"p.png"}, png_dir).exit_code, 0);
    Outcome png = run({"--stdin", "--stdout"}, png_dir, "p.png");
    ASSERT_EQ(png.exit_code, 0) << png.err;
    EXPECT_EQ(png.out, text_of(read_file(png_dir.file("p.zqx"))));

    ScratchDir dir;
    write_file(dir.file("a.bmp"), noise_bmp(5, 5, 16, 1));
    write_file(dir.file("b.bmp"), noise_bmp(5, 5, 16, 2));
    // Starts with the two letters of a BMP but has no header behind them. The same three bytes are
    // refused with 9 as a picture and with 2 as a compressed file.
    write_file(dir.file("junk"), {'B', 'M', 'x'});
    struct Case {
        std::vector<std::string> args;
        std::string in;
        int exit_code;
        std::string err;
    };
    const Case refusals[] = {
        {{"--stdout", "a", "b"}, "", 9, "--stdin and --stdout take one input only.\n"},
        {{"--stdin", "a"}, "", 9, "--stdin and --stdout take one input only.\n"},
        {{"--stdin"}, "junk", 9, "invalid BMP file.\n"},
        {{"-d", "--stdin"}, "junk", 2, "(stdin) => (stdout)  :   invalid ZQX file.\n"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Outcome r = run(c.args, dir, c.in);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        // A refused run puts nothing on standard output, so the next program in a pipe gets no
        // partial data.
        EXPECT_EQ(r.out, "");
    }
}

// A batch with a narrow image in the middle: each file in its own format,
// a warning for each narrow one, and --jobs gives the serial run's bytes.
TEST(CommandLine, ParallelBatchesAsSerial) {
    ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 7; ++i) {
        names.push_back("p" + std::to_string(i));
        // Pictures 2 and 5 are 3 wide, the others 10, 13, 19, 22 and 28. That accounts for the two
        // 1.1 files and five 1.2 files counted below.
        int32_t width = i == 2 || i == 5 ? 3 : 10 + 3 * i;
        write_file(dir.file(names.back() + ".bmp"), noise_bmp(width, 8 + i, i % 2 ? 256 : 16, 10 + i));
    }
    Outcome serial = run(names, dir);
    ASSERT_EQ(serial.exit_code, 0) << serial.err;
    EXPECT_EQ(count(serial.err, NARROW), 2u);
    EXPECT_EQ(count(serial.err, "(1.1-format)"), 2u);
    EXPECT_EQ(count(serial.err, "(1.2-format)"), 5u);
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto& n : names) outputs.push_back(read_file(dir.file(n + ".zqx")));

    for (const char* jobs : {"--jobs=4", "--jobs=0"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = {jobs, "-f"};
        args.insert(args.end(), names.begin(), names.end());
        // Removing the serial outputs first means that the files compared below come from this
        // run.
        for (const auto& n : names) std::filesystem::remove(dir.file(n + ".zqx"));
        Outcome parallel = run(args, dir);
        ASSERT_EQ(parallel.exit_code, 0);
        // Files may finish in another order with several jobs, yet the console text has to come
        // out in the order of the arguments, as in the serial run.
        EXPECT_EQ(parallel.err, serial.err);
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(dir.file(names[i] + ".zqx")), outputs[i]);
    }

    // Restoration side by side as well.
    for (const auto& n : names) std::filesystem::rename(dir.file(n + ".bmp"), dir.file(n + ".src"));
    std::vector<std::string> args = {"-d", "--jobs=3"};
    args.insert(args.end(), names.begin(), names.end());
    Outcome restored = run(args, dir);
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    for (const auto& n : names) EXPECT_EQ(read_file(dir.file(n + ".bmp")), read_file(dir.file(n + ".src")));
}

// A bad file in the middle: without --keep-going the run stops there (with
// or without jobs), with it the others are done and the failure is named.
TEST(CommandLine, KeepGoing) {
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        bool third_done;
    };
    // The serial --keep-going row has to stand before the one with jobs, as its console text
    // becomes the reference for it.
    const Case cases[] = {
        {{}, 9, false},
        {{"--jobs=3"}, 9, false},
        {{"--keep-going"}, 9, true},
        {{"--keep-going", "--jobs=3"}, 9, true},
    };
    std::string serial_keep_going;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "serial" : c.options.back());
        ScratchDir dir;
        write_file(dir.file("a.bmp"), noise_bmp(8, 8, 16, 1));
        write_file(dir.file("b.bmp"), cut(noise_bmp(8, 8, 16, 2)));
        write_file(dir.file("c.bmp"), noise_bmp(8, 8, 256, 3));
        std::vector<std::string> args = c.options;
        for (const char* f : {"a", "b", "c"}) args.push_back(f);
        Outcome r = run(args, dir);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(file_exists(dir.file("a.zqx")));
        // The broken file in the middle gets no output in any of the four runs.
        EXPECT_FALSE(file_exists(dir.file("b.zqx")));
        EXPECT_EQ(file_exists(dir.file("c.zqx")), c.third_done);
        // With jobs the third file might already be under way when the second fails, but a run
        // that stops may neither leave its output nor mention it.
        EXPECT_EQ(contains(r.err, "c.bmp => c.zqx"), c.third_done);
        if (c.third_done) {
            EXPECT_TRUE(contains(r.err, "invalid BMP file.\nb.bmp: failed (exit code 9).\nc.bmp => c.zqx")) << r.err;
            if (serial_keep_going.empty())
                serial_keep_going = r.err;
            else
                EXPECT_EQ(r.err, serial_keep_going);
        } else {
            // The message is 18 characters long with its newline, so this checks that the console
            // text ends with it and nothing follows.
            EXPECT_EQ(r.err.substr(r.err.size() - 18), "invalid BMP file.\n");
        }
    }
}

}  // namespace
}  // namespace nuvolk
