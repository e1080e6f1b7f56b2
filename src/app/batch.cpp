#include "app/batch.h"

#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/safe_output.h"
#include "codec/codec.h"
#include "common/failure.h"
#include "image/image_file.h"

namespace nuvolk {

namespace {

bool has_extension(const std::string& name, const char* extension) {
    if (name.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(name[name.size() - 4 + i]);
        if (std::tolower(c) != extension[i]) return false;
    }
    return true;
}

// A name must fit NAME_LIMIT bytes with its terminating zero.
void check_name_length(const std::string& name) {
    if (name.size() + 1 > NAME_LIMIT) fail("invalid filename.\n", 9);
}

// The kind of image file the header of a compressed file records, or
// unknown when it records none or cannot be read (the decompression then
// reports what is wrong with it).
SourceKind recorded_kind(const std::string& input_name) {
    // Only a regular file: what a FIFO gives is the decompression's.
    int fd = open_input(input_name.c_str());
    if (fd < 0) return SourceKind::unknown;
    struct stat st;
    uint8_t head[256];
    ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    if (n <= 0) return SourceKind::unknown;
    try {
        return read_image_info(head, static_cast<size_t>(n)).source;
    } catch (const Failure&) {
        return SourceKind::unknown;
    }
}

}  // namespace

std::string complete_input_name(const std::string& argument, RunMode mode) {
    if (mode == RunMode::compress) {
        if (image_kind_from_name(argument) != SourceKind::unknown) return argument;
        return argument + ".bmp";
    }
    if (has_extension(argument, ".zqx")) return argument;
    return argument + ".zqx";
}

std::string derive_output_name(const std::string& input_name, const std::string& output_dir, RunMode mode,
                               const char* restore_extension) {
    std::string name;
    if (output_dir.empty()) {
        name = input_name;
    } else {
        size_t cut = input_name.find_last_of("/\\:");
        name = output_dir + (cut == std::string::npos ? input_name : input_name.substr(cut + 1));
    }
    name.resize(name.size() >= 4 ? name.size() - 4 : 0);
    name += mode == RunMode::compress ? ".zqx" : restore_extension;
    return name;
}

void process_file(const std::string& input_name, RunOptions& options, RunMode mode, Console& console,
                  CleanupRegistry& registry) {
    SourceKind restore = options.program.restore_kind;
    if (mode == RunMode::decompress && restore == SourceKind::unknown) restore = recorded_kind(input_name);
    if (restore == SourceKind::unknown) restore = SourceKind::bmp;
    std::string output_name =
        derive_output_name(input_name, options.program.output_dir, mode, image_kind_extension(restore));
    check_name_length(output_name);
    if (mode == RunMode::compress)
        compress_file(output_name.c_str(), input_name.c_str(), options, console, registry);
    else
        decompress_file(input_name.c_str(), output_name.c_str(), restore, options, console, registry);
}

int run_batch(const std::vector<std::string>& files, RunMode mode, RunOptions& options, Console& console,
              CleanupRegistry& registry) {
    int processed = 0;
    for (const std::string& argument : files) {
        std::string input_name = complete_input_name(argument, mode);
        check_name_length(input_name);
        if (!can_open_for_reading(input_name.c_str())) continue;
        process_file(input_name, options, mode, console, registry);
        ++processed;
    }
    if (processed == 0)
        fail(mode == RunMode::compress ? "input BMP file not found.\n" : "input ZQX file not found.\n", 9);
    return 0;
}

}  // namespace nuvolk
