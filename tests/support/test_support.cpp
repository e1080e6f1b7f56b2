/*
 * Builds test images, turns them into BMP bytes or compressed bytes in memory, and runs the
 * program as a child process on files in a scratch directory. Image data starts as an Image from
 * make_image and passes through palette_image_of, which feeds both write_bmp and encode_image, so
 * both outputs describe the same picture. The palettes and noise are computed from fixed formulas,
 * which makes them repeatable. Process tests see the program only through its exit code and
 * standard error.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "coder/arith_coder.h"
#include "common/output_stream.h"
#include "image/bmp.h"

#ifndef NUVOLK_BINARY
// execv does not search PATH, so a value without a leading slash is looked up from the directory
// given to run_nuvolk.
#define NUVOLK_BINARY "nuvolk"
#endif

namespace nuvolk::test {

// Image keeps its palette as a flat run of values, three per colour in the order blue, green, red:
// colour 2 is read from positions 6, 7 and 8.
PaletteImage palette_image_of(const Image& image) {
    PaletteImage result;
    result.width = static_cast<uint32_t>(image.width);
    result.height = static_cast<uint32_t>(image.height);
    result.palette.resize(static_cast<size_t>(image.colour_count));
    for (size_t i = 0; i < result.palette.size(); ++i) {
        result.palette[i].blue = static_cast<uint8_t>(image.palette[3 * i]);
        result.palette[i].green = static_cast<uint8_t>(image.palette[3 * i + 1]);
        result.palette[i].red = static_cast<uint8_t>(image.palette[3 * i + 2]);
    }
    result.indices = image.pixels;
    result.source = SourceKind::bmp;
    return result;
}

std::vector<uint8_t> make_bmp(const Image& image) { return write_bmp(palette_image_of(image)); }

std::vector<uint8_t> compress_image(const Image& image, FormatVersion format, std::string* console) {
    EncodeOptions options;
    options.format = format;
    return compress_image(image, options, console);
}

std::vector<uint8_t> compress_image(const Image& image, const EncodeOptions& options, std::string* console) {
    TextReporter reporter;
    MemorySink sink;
    encode_image(palette_image_of(image), options, sink, reporter);
    if (console != nullptr) *console = reporter.captured;
    return sink.bytes;
}

// The size must be set before pixel_count() is used. A short pixel list is filled up with index 0
// and a long one is cut. The palette starts 11, 48, 85, and since the step of 37 is odd, up to 256
// colours stay distinct.
Image make_image(int32_t width, int32_t height, int32_t colours, const std::vector<uint8_t>& pixels) {
    Image image;
    image.width = width;
    image.height = height;
    image.set_colour_count(colours);
    image.pixels = pixels;
    image.pixels.resize(image.pixel_count());
    for (int i = 0; i < 3 * colours; ++i) image.palette[i] = (i * 37 + 11) % 256;
    return image;
}

// colours must not be 0, as it is the divisor. The seed wraps at 32 bits, and the value comes from
// its upper half because the low bits of such a generator repeat quickly. Seed 1 with 16 colours
// first gives 16838 % 16 = 6.
std::vector<uint8_t> noise_pixels(size_t count, int32_t colours, uint32_t seed) {
    std::vector<uint8_t> pixels(count);
    for (auto& v : pixels) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colours));
    }
    return pixels;
}

std::vector<uint8_t> noise_bmp(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    return make_bmp(make_image(width, height, colours, noise_pixels(count, colours, seed)));
}

std::vector<uint8_t> coded_file(const std::vector<std::pair<int32_t, int32_t>>& values) {
    MemorySink sink;
    OutputStream out(sink);
    out.put('Z');
    out.put('q');
    ArithEncoder encoder(out);
    for (auto [v, total] : values) encoder.encode_interval(v, v + 1, total);
    // The coder is finished before the stream is flushed, so its last bytes are in the sink when
    // the result is copied.
    encoder.finish();
    out.flush();
    return sink.bytes;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvolk-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
        names.insert(entry->path().filename().string());
    return names;
}

RunResult run_nuvolk(const std::vector<std::string>& args, const std::string& cwd, unsigned hang_guard) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // The timer survives exec.
        if (hang_guard > 0) {
            // An ignored signal stays ignored across exec, so the default action is restored to
            // let the alarm end the program.
            signal(SIGALRM, SIG_DFL);
            alarm(hang_guard);
        }
        std::vector<char*> argv;
        std::string binary = NUVOLK_BINARY;
        argv.push_back(binary.data());
        // argv points into these strings, so they must live until execv.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // While the parent holds the write end open, read would never report the end of the output.
    // Reading to the end before waitpid also keeps a child with much output from blocking on a
    // full pipe.
    close(pipe_fds[1]);
    RunResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    return result;
}

}  // namespace nuvolk::test
