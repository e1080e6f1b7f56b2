// Measures every stage of compression and decompression in process, for each
// BMP of a folder (or the files named): statistics pass, grouping and weight
// estimation (steps per set), pixel encoding, the verification decode and a
// decompression; nanoseconds per pixel, peak resident memory, compressed size.
//
// usage: nuvolk_bench [-c N] [-m] [--fit=newton] [--repeat N] [--tsv FILE] [DIR | FILE.bmp ...]
// Each image runs in a child process of its own, so that its peak memory is
// its own. Default folder: ../shared/corpus. With --repeat N every image is
// measured N times, each time in a new child, and every stage's time is the
// least of the N (on a shared, busy machine single runs of one image differ
// by a third and more).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/encoder.h"
#include "common/failure.h"
#include "image/bmp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time from a clock that is never set back. Unlike processor time it includes waiting for
// a busy machine, which is why the least of several runs is useful.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Low-memory mode's records go to an unnamed file in the temporary directory.
class UnnamedTemp final : public nuvolk::TempStorage {
public:
    int create() override {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/nuvolk-bench-XXXXXX";
        // mkstemp writes the chosen name over the X characters in place, so it needs the string's
        // own buffer.
        const int fd = mkstemp(pattern.data());
        if (fd < 0) nuvolk::fail("TEMP file cannot open.\n", 9);
        // With its name removed, the file lives only as long as its descriptor: release() frees
        // the space by closing it, and so does the end of the process if the child dies first.
        unlink(pattern.c_str());
        return fd;
    }
    void release(int fd) override { close(fd); }
};

// One image's results, sent as raw bytes from the child to the parent. It must therefore hold
// plain values and fixed arrays only; a std::string or pointer would refer to the child's memory.
struct Row {
    char name[128] = {};
    long long pixels = 0;
    int colours = 0;
    int format = 0;
    double statistics = 0, estimation = 0, encoding = 0, verify = 0, decompress = 0, total = 0;
    int steps[8] = {};
    long long peak_kb = 0;
    long long source_bytes = 0, compressed_bytes = 0;
    int ok = 0;
    // An empty text means success; the progress line, the status column and the exit status all
    // test its first byte.
    char error[128] = {};
};

// Runs all stages on one file in the current process and returns whatever was measured. The
// options are taken by value because temp_storage is pointed at an object local to this call.
Row measure(const std::string& path, nuvolk::EncodeOptions options) {
    using namespace nuvolk;
    Row row;
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::snprintf(row.name, sizeof row.name, "%s", base.c_str());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    row.source_bytes = static_cast<long long>(bmp.size());
    SilentReporter reporter;
    UnnamedTemp temp;
    options.temp_storage = &temp;
    try {
        Clock::time_point start = Clock::now();
        PaletteImage image = read_bmp(bmp.data(), bmp.size());
        bmp = {};
        // The format returned here is both used for encoding and recorded, so the row shows the
        // format in effect, not the one asked for.
        options.format = effective_format(image, options.format, reporter);
        row.pixels = static_cast<long long>(image.pixel_count());
        row.colours = static_cast<int>(image.palette.size());
        row.format = static_cast<int>(options.format);
        MemorySink sink;
        EncodeTimings timings;
        encode_image(image, options, sink, reporter, &timings);
        row.statistics = timings.statistics;
        row.estimation = timings.estimation;
        row.encoding = timings.encoding;
        for (int k = 0; k < 8; ++k) row.steps[k] = timings.steps[k];
        const std::vector<uint8_t>& zqx = sink.bytes;
        row.compressed_bytes = static_cast<long long>(zqx.size());

        Clock::time_point t = Clock::now();
        bool same = true;
        try {
            verify_image(zqx.data(), zqx.size(), image, DecodeOptions{}, reporter);
        } catch (const Failure& failure) {
            // Code 9 is recorded as a verify error and the run goes on, so decompression is still
            // timed. Other codes go to the outer handler, leaving verify, total and decompress at
            // zero.
            if (failure.code != 9) throw;
            same = false;
        }
        row.verify = seconds_since(t);
        // Taken before decompression starts. It spans everything from parsing the BMP bytes to
        // verification, so it can exceed the sum of the separate stages; loading the file from
        // disk is outside it.
        row.total = seconds_since(start);

        // Decompression: the decode and the BMP file.
        t = Clock::now();
        // Rebuilds the BMP in memory without writing it to disk. The vector outlives the next
        // line, so freeing it is not timed.
        const std::vector<uint8_t> restored = write_bmp(decode_image(zqx.data(), zqx.size(), DecodeOptions{}, reporter));
        row.decompress = seconds_since(t);
        row.ok = same ? 1 : 0;
        if (!same) std::snprintf(row.error, sizeof row.error, "verify error");
    } catch (const Failure& failure) {
        std::snprintf(row.error, sizeof row.error, "exit %d", failure.code);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    row.peak_kb = usage.ru_maxrss;
    return row;
}

// Measures one image in a child process of its own.
Row measure_in_child(const std::string& file, const nuvolk::EncodeOptions& settings) {
    Row row;
    int fds[2];
    if (pipe(fds) != 0) {
        std::snprintf(row.name, sizeof row.name, "%s", file.c_str());
        std::snprintf(row.error, sizeof row.error, "no pipe");
        return row;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Row measured = measure(file, settings);
        // A Row takes 384 bytes on common 64-bit platforms, below the 512 that POSIX guarantees a
        // pipe writes in one piece, so the parent's single read can expect all of it. A much
        // larger Row would need a read loop.
        ssize_t w = write(fds[1], &measured, sizeof measured);
        // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
        // from the parent.
        _exit(w == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
    }
    // The parent must close its own write end before reading; otherwise a child that dies without
    // writing would leave the read waiting forever instead of seeing end of file.
    close(fds[1]);
    ssize_t got = read(fds[0], &row, sizeof row);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof row)) {
        // A short read may have filled part of the row, so it is cleared before the error is set.
        row = Row{};
        std::snprintf(row.name, sizeof row.name, "%s", file.c_str());
        // The status is the raw value from waitpid: on Linux exit code 1 shows as 256, and a kill
        // by signal 9 as 9.
        std::snprintf(row.error, sizeof row.error, "child died (status %d)", status);
    }
    return row;
}

// The least time of each stage of two measurements of one image, and the
// larger peak.
void keep_least(Row& best, const Row& other) {
    // The first error stays, so one failed run marks the image even if other runs succeed.
    if (other.error[0] != 0 && best.error[0] == 0) std::snprintf(best.error, sizeof best.error, "%s", other.error);
    best.statistics = std::min(best.statistics, other.statistics);
    best.estimation = std::min(best.estimation, other.estimation);
    best.encoding = std::min(best.encoding, other.encoding);
    best.verify = std::min(best.verify, other.verify);
    best.decompress = std::min(best.decompress, other.decompress);
    // Each time is minimised on its own, so the total may come from a different run than the
    // stages. Fields not merged here, such as the steps and the compressed size, stay as the first
    // run gave them.
    best.total = std::min(best.total, other.total);
    best.peak_kb = std::max(best.peak_kb, other.peak_kb);
}

// An argument that opens as a directory is replaced by its BMP files; anything else is passed on
// unchecked as a file name, so a bad path shows up later as a row of its own.
std::vector<std::string> collect_inputs(int argc, char** argv, int first) {
    std::vector<std::string> files;
    std::vector<std::string> args(argv + first, argv + argc);
    if (args.empty()) args.push_back("../shared/corpus");
    for (const std::string& a : args) {
        DIR* dir = opendir(a.c_str());
        if (!dir) {
            files.push_back(a);
            continue;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            std::string n = e->d_name;
            // The suffix test is case-sensitive, and a file named just ".bmp" is left out.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bmp") == 0) names.push_back(a + "/" + n);
        }
        closedir(dir);
        // readdir promises no order, so sorting keeps the rows comparable between runs. Only the
        // names within one folder are sorted; the arguments keep their order.
        std::sort(names.begin(), names.end());
        files.insert(files.end(), names.begin(), names.end());
    }
    return files;
}

// For example, 0.5 s over 10,000,000 pixels is 50 ns. A row that failed before its pixels were
// counted gives 0.
double ns_per_pixel(double s, long long pixels) { return pixels ? s * 1e9 / static_cast<double>(pixels) : 0.0; }

}  // namespace

int main(int argc, char** argv) {
    nuvolk::EncodeOptions settings;
    std::string tsv_path;
    int repeat = 1;
    int i = 1;
    // Options must come before the inputs: the loop stops at the first argument without a dash,
    // and i then marks where the inputs begin.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "-c" && i + 1 < argc) settings.format = static_cast<nuvolk::FormatVersion>(std::atoi(argv[++i]) & 3);
        else if (a == "-m") settings.low_memory = true;
        else if (a == "--fit=newton") settings.fit = nuvolk::FitMethod::newton;
        else if (a == "--tsv" && i + 1 < argc) tsv_path = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: nuvolk_bench [-c N] [-m] [--fit=newton] [--repeat N] [--tsv FILE] [DIR | FILE.bmp ...]\n");
            return 2;
        }
    }
    // atoi gives 0 for text that is not a number, so such a value also means one measurement.
    if (repeat < 1) repeat = 1;
    std::vector<Row> rows;
    for (const std::string& file : collect_inputs(argc, argv, i)) {
        Row row = measure_in_child(file, settings);
        // The first child ran above, so counting from 1 makes N children in all.
        for (int r = 1; r < repeat; ++r) keep_least(row, measure_in_child(file, settings));
        rows.push_back(row);
        // Progress goes to standard error, which keeps it out of a redirected table.
        std::fprintf(stderr, "%-36s %s %.2f s\n", row.name, row.error[0] ? row.error : "ok", row.total);
    }

    // These 22 column names must stay in the same order as the format string and arguments in the
    // loop below.
    std::string tsv =
        "image\tpixels\tcolours\tformat\tstatistics_s\testimation_s\tencoding_s\tverify_s\tcompress_total_s\t"
        "decompress_s\tstatistics_ns_px\testimation_ns_px\tencoding_ns_px\tverify_ns_px\tdecompress_ns_px\t"
        "steps_0_7\tpeak_mb\tbytes\tbits_per_pixel\testimation_share\tdecompress_over_statistics\tstatus\n";
    char line[1024];
    // Totals in the order statistics, estimation, encoding, verification, whole compression,
    // decompression; the summary picks them by index.
    double sum[6] = {};
    long long pixels = 0, bytes = 0;
    for (const Row& r : rows) {
        char steps[64];
        std::snprintf(steps, sizeof steps, "%d,%d,%d,%d,%d,%d,%d,%d", r.steps[0], r.steps[1], r.steps[2], r.steps[3],
                      r.steps[4], r.steps[5], r.steps[6], r.steps[7]);
        // 1000 bytes for 4000 pixels give 2 bits per pixel.
        double bpp = r.pixels ? 8.0 * static_cast<double>(r.compressed_bytes) / static_cast<double>(r.pixels) : 0.0;
        std::snprintf(line, sizeof line,
                      "%s\t%lld\t%d\t1.%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%s\t%.1f\t%lld\t%.4f\t%.3f\t"
                      "%.3f\t%s\n",
                      r.name, r.pixels, r.colours, r.format, r.statistics, r.estimation, r.encoding, r.verify, r.total,
                      r.decompress, ns_per_pixel(r.statistics, r.pixels), ns_per_pixel(r.estimation, r.pixels),
                      ns_per_pixel(r.encoding, r.pixels), ns_per_pixel(r.verify, r.pixels),
                      ns_per_pixel(r.decompress, r.pixels), steps, static_cast<double>(r.peak_kb) / 1024.0,
                      r.compressed_bytes, bpp, r.total > 0 ? r.estimation / r.total : 0.0,
                      r.statistics > 0 ? r.decompress / r.statistics : 0.0, r.error[0] ? r.error : "ok");
        tsv += line;
        // Failed rows are added too, with whatever they measured.
        sum[0] += r.statistics;
        sum[1] += r.estimation;
        sum[2] += r.encoding;
        sum[3] += r.verify;
        sum[4] += r.total;
        sum[5] += r.decompress;
        pixels += r.pixels;
        bytes += r.compressed_bytes;
    }
    if (!tsv_path.empty()) {
        // The temporary stream is closed at the end of this statement, so the file is written out
        // before the summary is printed.
        std::ofstream(tsv_path) << tsv;
    } else {
        std::fputs(tsv.c_str(), stdout);
    }
    std::printf("\n%zu images, %lld pixels, %lld compressed bytes (%.4f bits/pixel)\n", rows.size(), pixels, bytes,
                pixels ? 8.0 * static_cast<double>(bytes) / static_cast<double>(pixels) : 0.0);
    std::printf("compression %.2f s (%.0f ns/px): statistics %.2f s, estimation %.2f s (%.1f %%), encoding %.2f s, "
                "verification %.2f s\n",
                sum[4], ns_per_pixel(sum[4], pixels), sum[0], sum[1], sum[4] > 0 ? 100.0 * sum[1] / sum[4] : 0.0,
                sum[2], sum[3]);
    std::printf("decompression %.2f s (%.0f ns/px), %.2f x the statistics pass\n", sum[5],
                ns_per_pixel(sum[5], pixels), sum[0] > 0 ? sum[5] / sum[0] : 0.0);
    // One failed image is enough for status 1, but only after the table and the summary are out.
    for (const Row& r : rows)
        if (r.error[0]) return 1;
    return 0;
}
