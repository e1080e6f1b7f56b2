#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
#include "common/failure.h"
#include "image/container.h"

namespace nuvolk {

void decompress_file(const char* input_name, const char* output_name, const Settings& settings,
                     Console& console, PendingFiles& pending) {
    check_output_name(output_name, "BMP", identity_of(input_name), settings.force_overwrite, console);
    OutputFile out(pending);
    create_output(out, output_name, "BMP", console);

    // Anything but a regular file reads as empty, which the decoder refuses.
    int in = open_input(input_name);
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
        ssize_t n = ::write(out.fd(), bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(console, "disk full.\n", 9);
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    commit_output(out, "BMP", settings.force_overwrite, console);
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
