// The command line for people, through the built program: help and version,
// long options against their short twins, the charset of the console text,
// quiet runs, pipes and parallel batches.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nuvolk.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::file_exists;
using test::read_file;
using test::ScratchDir;
using test::write_file;

struct Outcome {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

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
        if (in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> copy = args;
        std::string binary = NUVOLK_BINARY;
        std::vector<char*> argv{binary.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = text_of(read_file(out_name));
    r.err = text_of(read_file(err_name));
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    return r;
}

std::vector<uint8_t> noise_bmp(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (auto& v : pixels) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colours));
    }
    return test::make_bmp(test::make_image(width, height, colours, pixels));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CommandLine, HelpAndVersion) {
    ScratchDir dir;
    Outcome help = run({"--help"}, dir);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(contains(help.out, "Usage: nuvolk")) << help.out;
    for (const char* option : {"-d, --decompress", "-o DIR, --output-dir=DIR", "--jobs=N", "--stdin", "--keep-going"})
        EXPECT_TRUE(contains(help.out, option)) << option;

    Outcome version = run({"--version"}, dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    const std::string first = "nuvolk " + std::to_string(NUVOLK_VERSION_MAJOR) + "." +
                              std::to_string(NUVOLK_VERSION_MINOR) + "." + std::to_string(NUVOLK_VERSION_PATCH) + "\n";
    EXPECT_EQ(version.out.substr(0, first.size()), first);
    EXPECT_TRUE(contains(version.out, "1.0, 1.1, 1.2"));

    // Without arguments: the classic usage text on standard error, exit 1.
    Outcome bare = run({}, dir);
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_EQ(bare.out, "");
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
        for (int form = 0; form < 2; ++form) {
            ScratchDir dir;
            std::filesystem::create_directory(dir.file("out"));
            write_file(dir.file("pic.bmp"), noise_bmp(11, 9, 16, 3));
            std::vector<std::string> args = form == 0 ? c.long_form : c.short_form;
            args.push_back("pic");
            Outcome r = run(args, dir);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const std::string output = file_exists(dir.file("out/pic.zqx")) ? "out/pic.zqx" : "pic.zqx";
            outputs[form] = read_file(dir.file(output));
            consoles[form] = r.err;
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_EQ(consoles[0], consoles[1]);
    }

    ScratchDir dir;
    write_file(dir.file("pic.bmp"), noise_bmp(11, 9, 256, 4));
    ASSERT_EQ(run({"pic"}, dir).exit_code, 0);
    std::filesystem::rename(dir.file("pic.bmp"), dir.file("source.bmp"));
    Outcome a = run({"--decompress", "pic"}, dir);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    std::vector<uint8_t> restored = read_file(dir.file("pic.bmp"));
    Outcome b = run({"-d", "--force", "pic"}, dir);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(read_file(dir.file("pic.bmp")), restored);
    EXPECT_EQ(restored, read_file(dir.file("source.bmp")));
}

// The usage text on a pseudo-terminal: UTF-8 when the locale asks for it,
// the classic bytes otherwise.
TEST(CommandLine, UsageOnATerminal) {
    if (std::system("script --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) here";
    ScratchDir dir;
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        std::string command = std::string("cd ") + dir.path() + " && LC_ALL=" + locale +
                              " script -qec '" NUVOLK_BINARY "' /dev/null > typescript 2>&1";
        std::system(command.c_str());
        std::string shown = text_of(read_file(dir.file("typescript")));
        if (std::string(locale) == "C")
            EXPECT_TRUE(contains(shown, "\x92\xb4\x92\xe1\x91\xac")) << shown;
        else
            EXPECT_TRUE(contains(shown, "\xe8\xb6\x85\xe4\xbd\x8e\xe9\x80\x9f")) << shown;
    }
}

}  // namespace
}  // namespace nuvolk
