// Real faults while the built program runs: every ending signal in every
// phase, a full disk under each file the program writes, and concurrent runs
// sharing one directory. Every case checks the exit code, the last
// console line and exactly which files are left.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::file_exists;
using test::files_in;
using test::noise_bmp;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Starts nuvolk in cwd with its standard error going to err_fd. With a
// file_limit, files cannot grow past that many bytes: RLIMIT_FSIZE is lowered
// with SIGXFSZ at its default action, which would end the process; the
// program ignores it, so a write beyond the limit fails with EFBIG as on a
// full disk.
// With one_core the program may run on one processor only, so that it
// verifies after encoding instead of beside it.
pid_t start_nuvolk(const std::vector<std::string>& args, const std::string& cwd, int err_fd,
                   rlim_t file_limit = RLIM_INFINITY, bool one_core = false) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // As a shell starts a command: every signal at its default action.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(err_fd, 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (one_core) {
            cpu_set_t cpus;
            if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) _exit(125);
            int first = 0;
            while (!CPU_ISSET(first, &cpus)) ++first;
            CPU_ZERO(&cpus);
            CPU_SET(first, &cpus);
            if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(125);
        }
        if (file_limit != RLIM_INFINITY) {
            // The program itself ignores SIGXFSZ.
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit = {file_limit, file_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        std::string binary = NUVOLK_BINARY;
        std::vector<std::string> copy = args;
        std::vector<char*> argv = {binary.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code, or 128 + the signal that ended the process.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A whole run to its end with a file-size limit; standard error through a
// pipe, which the limit does not touch.
test::RunResult run_with_file_limit(const std::vector<std::string>& args, const std::string& cwd,
                                    rlim_t file_limit) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = start_nuvolk(args, cwd, fds[1], file_limit);
    close(fds[1]);
    test::RunResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    result.exit_code = wait_for_exit(pid);
    return result;
}

bool has_temp_file(const std::string& dir) {
    for (const std::string& name : files_in(dir))
        if (name.rfind("zq)temp(", 0) == 0) return true;
    return false;
}

std::string text_of(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Noise images large enough that each phase lasts a good while; the signal is
// sent as soon as the phase has visibly begun, so nothing depends on speed.
constexpr int32_t SLOW_SIDE = 800;

bool has_output_aside(const std::string& dir) {
    for (const std::string& name : files_in(dir))
        if (name.rfind("nuvolk-tmp-", 0) == 0) return true;
    return false;
}

// Each ending signal in every phase: the keyboard interrupt with its message
// and exit code 1, the others with 128 plus the signal number; in every
// case the outputs being written and the low-memory file go, and a file
// already complete stays.
class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, EveryPhaseRemovesWhatIsBeingWrittenAndNothingElse) {
    const int signal_number = GetParam();
    struct Case {
        const char* what;
        int32_t colours;
        bool decompress;                // the run restores big.zqx instead of compressing big.bmp
        std::vector<std::string> args;  // "small" and "big" name the prepared pictures
        // Polled with the console text and the directory until it holds.
        std::function<bool(const std::string& err, const std::string& dir)> ready;
        std::set<std::string> left;
        bool one_core = false;
    };
    auto console_has = [](const char* text) {
        return [text](const std::string& err, const std::string& dir) {
            return err.find(text) != std::string::npos && has_output_aside(dir);
        };
    };
    const std::vector<Case> cases = {
        {"statistics pass", 16, false, {"-v", "big"}, console_has("creating Markov model"), {"big.bmp"}},
        {"256-colour statistics pass", 256, false, {"-v", "big"}, console_has("creating Markov model"),
         {"big.bmp"}},
        {"low-memory statistics pass", 16, false, {"-m", "-v", "big"},
         [](const std::string&, const std::string& dir) { return has_temp_file(dir) && has_output_aside(dir); },
         {"big.bmp"}},
        {"encoding", 16, false, {"-v", "-1", "big"}, console_has("===== encoding =====\n"), {"big.bmp"}},
        // On one core the verification follows the encoding; on more it
        // runs beside it.
        {"verification", 16, false, {"-1", "big"}, console_has("===== verifying =====\n"), {"big.bmp"}, true},
        {"encoding and verification", 16, false, {"-1", "big"}, console_has("===== encoding =====\n"), {"big.bmp"}},
        {"decompression", 16, true, {"-d", "big"},
         [](const std::string& err, const std::string& dir) {
             return err.find("color (1.2-format)\n") != std::string::npos && has_output_aside(dir);
         },
         {"big.zqx"}},
        // The first file is complete when the signal comes: it stays, and
        // only the second file's output goes.
        {"between files", 16, false, {"-v", "small", "big"},
         [](const std::string& err, const std::string&) { return err.find("\ncomplete.\n") != std::string::npos; },
         {"small.bmp", "small.zqx", "big.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ScratchDir logs;
        write_file(dir.file("big.bmp"), noise_bmp(SLOW_SIDE, SLOW_SIDE, c.colours, 9));
        if (c.decompress) {
            ASSERT_EQ(test::run_nuvolk({"-v", "-1", "big"}, dir.path()).exit_code, 0);
            std::remove(dir.file("big.bmp").c_str());
        }
        // The small picture's file as a run of its own writes it.
        std::vector<uint8_t> small_alone;
        if (std::find(c.args.begin(), c.args.end(), "small") != c.args.end()) {
            ScratchDir alone;
            write_file(alone.file("small.bmp"), noise_bmp(20, 20, c.colours, 3));
            ASSERT_EQ(test::run_nuvolk({"-v", "small"}, alone.path()).exit_code, 0);
            small_alone = read_file(alone.file("small.zqx"));
            write_file(dir.file("small.bmp"), noise_bmp(20, 20, c.colours, 3));
        }

        const std::string err_path = logs.file("stderr");
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(err_fd, 0);
        pid_t pid = start_nuvolk(c.args, dir.path(), err_fd, RLIM_INFINITY, c.one_core);
        close(err_fd);
        bool ready = false;
        auto started = std::chrono::steady_clock::now();
        while (!ready && std::chrono::steady_clock::now() - started < std::chrono::minutes(5)) {
            ready = c.ready(text_of(err_path), dir.path());
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, signal_number);
        const int code = wait_for_exit(pid);
        ASSERT_TRUE(ready) << "the phase was not reached:\n" << text_of(err_path);
        if (signal_number == SIGINT) {
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(text_of(err_path).ends_with("\nprogram terminated.\n")) << text_of(err_path);
        } else {
            EXPECT_EQ(code, 128 + signal_number);
        }
        EXPECT_EQ(files_in(dir.path()), c.left);
        if (c.left.count("small.zqx")) {
            EXPECT_EQ(read_file(dir.file("small.zqx")), small_alone);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A console that goes away (a reader such as "head -c" that has seen
// enough): the next line written raises SIGPIPE, and the run ends as for a
// sent SIGPIPE.
TEST(EndingSignal, ClosedConsole) {
    ScratchDir dir;
    write_file(dir.file("big.bmp"), noise_bmp(SLOW_SIDE, SLOW_SIDE, 16, 9));
    int fds[2];
    // The reading end must not stay open in the program.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = start_nuvolk({"-v", "big"}, dir.path(), fds[1]);
    close(fds[1]);
    // Everything up to the start of the statistics pass.
    std::string err;
    char buffer[256];
    ssize_t n;
    while (err.find("creating Markov model") == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0)
        err.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(wait_for_exit(pid), 128 + SIGPIPE) << err;
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"big.bmp"}));
}

TEST(DiskFull, EveryWrittenFileIsRemoved) {
    struct Case {
        const char* what;
        bool decompress;
        std::vector<std::string> args;
        std::set<std::string> left;
        const char* last_phase;  // the last phase header before the failure
    };
    // The limit lies far below every file that the runs write: the
    // compressed file and the BMP (about 20 kB) and the temporary file
    // (32 bytes per pixel).
    const rlim_t limit = 1000;
    const Case cases[] = {
        {"compressed file", false, {"-v", "pic"}, {"pic.bmp"}, "===== encoding =====\n"},
        {"temporary file", false, {"-m", "pic"}, {"pic.bmp"}, "===== creating Markov model =====\n"},
        {"restored BMP", true, {"-d", "pic"}, {"pic.zqx"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.file("pic.bmp"), noise_bmp(200, 200, 16, 4));
        if (c.decompress) {
            ASSERT_EQ(test::run_nuvolk({"-v", "pic"}, dir.path()).exit_code, 0);
            ASSERT_GT(read_file(dir.file("pic.zqx")).size(), limit);
            std::remove(dir.file("pic.bmp").c_str());
        }
        test::RunResult r = run_with_file_limit(c.args, dir.path(), limit);
        EXPECT_EQ(r.exit_code, 9);
        EXPECT_TRUE(r.err.ends_with("disk full.\n")) << r.err;
        if (c.last_phase) {
            const size_t header = r.err.rfind("===== ");
            ASSERT_NE(header, std::string::npos) << r.err;
            EXPECT_EQ(r.err.compare(header, std::strlen(c.last_phase), c.last_phase), 0) << r.err;
        }
        EXPECT_EQ(files_in(dir.path()), c.left);
    }
}

TEST(ConcurrentRuns, TwoLowMemoryRunsInOneDirectoryBothSucceed) {
    ScratchDir dir;
    ScratchDir logs;
    write_file(dir.file("a.bmp"), noise_bmp(400, 400, 16, 21));
    write_file(dir.file("b.bmp"), noise_bmp(400, 400, 16, 22));
    std::vector<pid_t> pids;
    for (const char* name : {"a", "b"}) {
        int fd = open(logs.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        pids.push_back(start_nuvolk({"-m", "-1", name}, dir.path(), fd));
        close(fd);
    }
    // Both verify their own file against their own picture.
    for (size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(wait_for_exit(pids[i]), 0);
        EXPECT_TRUE(text_of(logs.file(i == 0 ? "a" : "b")).ends_with("\ncomplete.\n"));
    }
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.bmp", "a.zqx", "b.bmp", "b.zqx"}));
}

// Two runs writing one name: without -f exactly one succeeds and the other
// finds the name taken; with -f both succeed. The file is always one whole
// output, never a mix of the two.
TEST(ConcurrentRuns, TwoRunsIntoOneNameNeverMix) {
    ScratchDir dir;
    ScratchDir logs;
    // a/pic.bmp and b/pic.bmp, their compressed files beside them, and what
    // each run writes alone.
    std::map<std::string, std::vector<uint8_t>> alone;
    for (const std::string from : {"a", "b"}) {
        std::filesystem::create_directories(dir.file(from));
        write_file(dir.file(from + "/pic.bmp"), noise_bmp(160, 160, 16, static_cast<uint32_t>(from[0])));
        ASSERT_EQ(test::run_nuvolk({"-1", from + "/pic"}, dir.path()).exit_code, 0);
        alone[from + "/pic.zqx"] = read_file(dir.file(from + "/pic.zqx"));
        std::filesystem::create_directories(dir.file("restored"));
        ASSERT_EQ(test::run_nuvolk({"-d", "-o", "restored/", from + "/pic"}, dir.path()).exit_code, 0);
        alone[from + "/pic.bmp"] = read_file(dir.file("restored/pic.bmp"));
        std::filesystem::remove_all(dir.file("restored"));
    }
    struct Case {
        const char* what;
        std::vector<std::string> options;  // before "-o out/ <from>/pic"
        std::string output;                // the name both write, in out/
    };
    const Case cases[] = {
        {"compressions without -f", {"-1"}, "pic.zqx"},
        {"compressions with -f", {"-1", "-f"}, "pic.zqx"},
        {"decompressions without -f", {"-d"}, "pic.bmp"},
        {"decompressions with -f", {"-d", "-f"}, "pic.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool force = std::find(c.options.begin(), c.options.end(), "-f") != c.options.end();
        for (int trial = 0; trial < 4; ++trial) {
            std::filesystem::remove_all(dir.file("out"));
            std::filesystem::create_directories(dir.file("out"));
            std::vector<pid_t> pids;
            for (const std::string from : {"a", "b"}) {
                int fd = open(logs.file(from).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ASSERT_GE(fd, 0);
                std::vector<std::string> args = c.options;
                args.insert(args.end(), {"-o", "out/", from + "/pic"});
                pids.push_back(start_nuvolk(args, dir.path(), fd));
                close(fd);
            }
            int successes = 0;
            for (pid_t pid : pids) successes += wait_for_exit(pid) == 0;
            EXPECT_EQ(successes, force ? 2 : 1);
            for (const std::string from : {"a", "b"}) {
                const std::string err = text_of(logs.file(from));
                EXPECT_TRUE(err.ends_with("\ncomplete.\n") || err.ends_with("out/" + c.output + " already exist.\n"))
                    << err;
            }
            EXPECT_EQ(files_in(dir.file("out")), std::set<std::string>{c.output});
            const std::vector<uint8_t> result = read_file(dir.file("out/" + c.output));
            EXPECT_TRUE(result == alone["a/" + c.output] || result == alone["b/" + c.output]);
        }
    }
}

// A memory limit ends a run that would go past it with "out of memory.",
// exit code 4, and leaves nothing (an old output with -f stays as it was);
// under a limit it stays within, a run writes the same bytes as without.
TEST(MemoryLimit, EndsRunsBeyondItAndChangesNothingWithin) {
    ScratchDir dir;
    write_file(dir.file("pic.bmp"), noise_bmp(320, 200, 16, 8));
    ASSERT_EQ(test::run_nuvolk({"-v", "pic"}, dir.path()).exit_code, 0);
    const std::vector<uint8_t> zqx = read_file(dir.file("pic.zqx"));
    // Its header and palette, then noise for a body: decoding it builds far
    // more contexts than the picture has.
    std::vector<uint8_t> damaged(zqx.begin(), zqx.begin() + 300);
    uint32_t seed = 77;
    for (int i = 0; i < 30000; ++i) {
        seed = seed * 1103515245u + 12345u;
        damaged.push_back(static_cast<uint8_t>(seed >> 24));
    }
    write_file(dir.file("damaged.zqx"), damaged);
    write_file(dir.file("old.bmp"), noise_bmp(8, 8, 16, 1));
    write_file(dir.file("old.zqx"), {'o', 'l', 'd'});
    const std::set<std::string> inputs = {"pic.bmp", "pic.zqx", "damaged.zqx", "old.bmp", "old.zqx"};

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* err_end;
        std::set<std::string> made;  // outputs left besides the inputs
    };
    const Case cases[] = {
        // Without a limit the noise runs out first.
        {"damaged file, no limit", {"-d", "damaged"}, 3, "invalid ZQX file.\n", {}},
        {"damaged file, small limit", {"-d", "--memory-limit=1M", "damaged"}, 4, "out of memory.\n", {}},
        {"compression beyond the limit", {"-o", "out/", "--memory-limit=64K", "pic"}, 4, "out of memory.\n", {}},
        {"-f beyond the limit keeps the old output", {"-f", "--memory-limit=64K", "old"}, 4, "out of memory.\n", {}},
        {"compression within the limit", {"-o", "out/", "--memory-limit=64M", "pic"}, 0, "\ncomplete.\n",
         {"out/pic.zqx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("out"));
        std::filesystem::create_directories(dir.file("out"));
        const test::RunResult r = test::run_nuvolk(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.err_end)) << r.err;
        std::set<std::string> left = files_in(dir.path());
        left.erase("out");
        for (const std::string& name : files_in(dir.file("out"))) left.insert("out/" + name);
        std::set<std::string> expected = inputs;
        expected.insert(c.made.begin(), c.made.end());
        EXPECT_EQ(left, expected);
        EXPECT_EQ(read_file(dir.file("old.zqx")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        if (c.made.count("out/pic.zqx")) {
            EXPECT_EQ(read_file(dir.file("out/pic.zqx")), zqx);
        }
    }
}

}  // namespace
}  // namespace nuvolk
