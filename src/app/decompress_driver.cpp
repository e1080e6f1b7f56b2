#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/drivers.h"
#include "app/file_io.h"
#include "codec/codec.h"
#include "common/byte_sink.h"
#include "common/failure.h"
#include "image/bmp.h"

namespace nuvolk {

void decompress_file(const char* input_name, const char* output_name, const RunOptions& options,
                     Console& console, CleanupRegistry& registry) {
    // With -f the existing file is truncated in place when it is created.
    if (can_open_for_reading(output_name) && !options.program.force_overwrite)
        fail(std::string("BMP file ") + output_name + " already exist.\n", 9);
    // Created and registered as one step, so that an interrupt cannot leave
    // an unregistered file behind.
    int out;
    {
        InterruptHold hold;
        out = ::open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) registry.register_output(out, output_name);
    }
    if (out < 0) fail(std::string("BMP file ") + output_name + " cannot open.\n", 9);

    int in = ::open(input_name, O_RDONLY);
    if (in < 0) fail(std::string("ZQX file ") + input_name + " cannot open.\n", 9);
    FileContents file = read_whole_file(in);
    ::close(in);
    if (!file.allocated) fail("out of memory.\n", 1);
    if (file.read != file.size) fail("invalid ZQX file.\n", 9);

    console.report("%s => %s  :   ", input_name, output_name);
    PaletteImage image = decode_image(file.data.get(), file.size, DecodeOptions{}, console);
    file.data.reset();
    {
        std::vector<uint8_t> bmp = write_bmp(image);
        image.indices = {};
        DescriptorSink(out).write(bmp.data(), bmp.size());
    }
    registry.clear_output_stream();
    if (::close(out) != 0 && errno != EINTR) {
        // The name is still registered, so the cleanup removes the file.
        fail("disk full.\n", 9);
    }
    registry.clear_output_name();
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
