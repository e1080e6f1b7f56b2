#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/drivers.h"
#include "app/file_io.h"
#include "common/failure.h"
#include "image/container.h"

namespace nuvolk {

void decompress_file(const char* input_name, const char* output_name, const Settings& settings,
                     Console& console, CleanupRegistry& registry) {
    // With -f the existing file is truncated in place when it is created.
    if (can_open_for_reading(output_name) && !settings.force_overwrite) {
        console.report("BMP file %s already exist.\n", output_name);
        fail_exit(9);
    }
    int out = ::open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        console.report("BMP file %s cannot open.\n", output_name);
        fail_exit(9);
    }
    registry.register_output(out, output_name);

    int in = ::open(input_name, O_RDONLY);
    if (in < 0) {
        console.report("ZQX file %s cannot open.\n", input_name);
        fail_exit(9);
    }
    FileContents file = read_whole_file(in);
    ::close(in);
    if (!file.allocated) fail(console, "out of memory.\n", 1);
    if (file.read != file.size) fail(console, "invalid ZQX file.\n", 9);

    console.report("%s => %s  :   ", input_name, output_name);
    DecodedFile decoded = decode_container(file.data.get(), file.size, false, console);
    file.data.reset();

    const uint8_t* bytes = decoded.buffer.data();
    size_t left = decoded.head_length + decoded.body_length;
    while (left > 0) {
        ssize_t n = ::write(out, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(console, "disk full.\n", 9);
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    registry.clear_output_stream();
    if (::close(out) != 0 && errno != EINTR) {
        // The name is still registered, so the cleanup removes the file.
        fail(console, "disk full.\n", 9);
    }
    registry.clear_output_name();
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
