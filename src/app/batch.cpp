#include "app/batch.h"

#include <cctype>

#include "app/drivers.h"
#include "app/file_io.h"
#include "common/failure.h"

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

}  // namespace

std::string complete_input_name(const std::string& argument, RunMode mode) {
    const char* extension = mode == RunMode::compress ? ".bmp" : ".zqx";
    if (has_extension(argument, extension)) return argument;
    return argument + extension;
}

std::string derive_output_name(const std::string& input_name, const std::string& output_dir, RunMode mode) {
    std::string name;
    if (output_dir.empty()) {
        name = input_name;
    } else {
        size_t cut = input_name.find_last_of("/\\:");
        name = output_dir + (cut == std::string::npos ? input_name : input_name.substr(cut + 1));
    }
    name.resize(name.size() >= 4 ? name.size() - 4 : 0);
    name += mode == RunMode::compress ? ".zqx" : ".bmp";
    return name;
}

void process_file(const std::string& input_name, RunOptions& options, RunMode mode, Console& console,
                  CleanupRegistry& registry) {
    std::string output_name = derive_output_name(input_name, options.program.output_dir, mode);
    check_name_length(output_name);
    if (mode == RunMode::compress)
        compress_file(output_name.c_str(), input_name.c_str(), options, console, registry);
    else
        decompress_file(input_name.c_str(), output_name.c_str(), options, console, registry);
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
