// Real faults while the built program runs: a keyboard interrupt in every
// phase, a full disk under each file the program writes, and two low-memory
// runs sharing one directory. Every case checks the exit code, the last
// console line and exactly which files are left.
#include <dirent.h>
#include <fcntl.h>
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
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::file_exists;
using test::read_file;
using test::ScratchDir;
using test::write_file;

std::vector<uint8_t> noise_bmp(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (auto& v : p) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colours));
    }
    return test::make_bmp(test::make_image(width, height, colours, p));
}

// Starts nuvolk in cwd with its standard error going to err_fd. With a
// file_limit, files cannot grow past that many bytes: RLIMIT_FSIZE is lowered
// and SIGXFSZ ignored, so a write beyond it fails with EFBIG, as on a full
// disk.
pid_t start_nuvolk(const std::vector<std::string>& args, const std::string& cwd, int err_fd,
                   rlim_t file_limit = RLIM_INFINITY) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(err_fd, 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (file_limit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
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

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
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

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Noise images large enough that each phase lasts a good while; the signal is
// sent as soon as the phase has visibly begun, so nothing depends on speed.
constexpr int32_t SLOW_SIDE = 800;

TEST(Interrupt, EveryPhaseRemovesWhatIsBeingWrittenAndNothingElse) {
    struct Case {
        const char* what;
        int32_t colours;
        bool decompress;                // the run restores big.zqx instead of compressing big.bmp
        std::vector<std::string> args;  // "small" and "big" name the prepared pictures
        // Polled with the console text and the directory until it holds.
        std::function<bool(const std::string& err, const std::string& dir)> ready;
        std::set<std::string> left;
    };
    auto console_has = [](const char* text) {
        return [text](const std::string& err, const std::string& dir) {
            return err.find(text) != std::string::npos && file_exists(dir + "/big.zqx");
        };
    };
    const std::vector<Case> cases = {
        {"statistics pass", 16, false, {"-v", "big"}, console_has("creating Markov model"), {"big.bmp"}},
        {"256-colour statistics pass", 256, false, {"-v", "big"}, console_has("creating Markov model"),
         {"big.bmp"}},
        {"low-memory statistics pass", 16, false, {"-m", "-v", "big"},
         [](const std::string&, const std::string& dir) { return has_temp_file(dir); }, {"big.bmp"}},
        {"encoding", 16, false, {"-v", "-1", "big"}, console_has("===== encoding =====\n"), {"big.bmp"}},
        {"verification", 16, false, {"-1", "big"}, console_has("===== verifying =====\n"), {"big.bmp"}},
        {"decompression", 16, true, {"-d", "big"},
         [](const std::string& err, const std::string& dir) {
             return err.find("color (1.2-format)\n") != std::string::npos && file_exists(dir + "/big.bmp");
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
        pid_t pid = start_nuvolk(c.args, dir.path(), err_fd);
        close(err_fd);
        bool ready = false;
        auto started = std::chrono::steady_clock::now();
        while (!ready && std::chrono::steady_clock::now() - started < std::chrono::minutes(5)) {
            ready = c.ready(text_of(err_path), dir.path());
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGINT);
        const int code = wait_for_exit(pid);
        ASSERT_TRUE(ready) << "the phase was not reached:\n" << text_of(err_path);
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(ends_with(text_of(err_path), "\nprogram terminated.\n")) << text_of(err_path);
        EXPECT_EQ(files_in(dir.path()), c.left);
        if (c.left.count("small.zqx")) {
            EXPECT_EQ(read_file(dir.file("small.zqx")), small_alone);
        }
    }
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
        EXPECT_TRUE(ends_with(r.err, "disk full.\n")) << r.err;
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
        EXPECT_TRUE(ends_with(text_of(logs.file(i == 0 ? "a" : "b")), "\ncomplete.\n"));
    }
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.bmp", "a.zqx", "b.bmp", "b.zqx"}));
}

}  // namespace
}  // namespace nuvolk
