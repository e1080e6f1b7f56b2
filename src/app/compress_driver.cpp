#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/temp_files.h"
#include "codec/codec.h"
#include "common/failure.h"
#include "image/bmp.h"

namespace nuvolk {

namespace {

[[noreturn]] void cannot_open(const char* kind, const char* name) {
    fail(std::string(kind) + " file " + name + " cannot open.\n", exit_code::GENERAL);
}

// Decodes the finished file and compares its palette and indices with the
// source.
void verify_output(const char* output_name, const PaletteImage& image, Console& console) {
    console.write("\n===== verifying =====\n");
    int fd = ::open(output_name, O_RDONLY);
    if (fd < 0) cannot_open("ZQX", output_name);
    FileContents file = read_whole_file(fd);
    ::close(fd);
    if (!file.allocated) fail("out of memory.\n", 1);
    if (file.read != file.size) fail("invalid ZQX file.\n", 9);
    verify_image(file.data.get(), file.size, image, DecodeOptions{}, console);
}

}  // namespace

void compress_file(const char* output_name, const char* input_name, RunOptions& options, Console& console,
                   CleanupRegistry& registry) {
    int in = ::open(input_name, O_RDONLY);
    if (in < 0) cannot_open("BMP", input_name);
    FileContents source = read_whole_file(in);
    ::close(in);
    if (!source.allocated) fail("out of memory.\n", 9);
    // A read that ends early leaves a shorter file, which the BMP reader
    // refuses as cut short.
    const uint8_t* bmp = source.data.get();
    const size_t bmp_size = source.read;

    PaletteImage image;
    const BmpLayout layout = read_bmp_header(bmp, bmp_size, image);

    EncodeOptions& encode = options.encode;
    encode.format = effective_format(image, encode.format, console);
    console.report("%s => %s  :   %u x %u   %zu color", input_name, output_name, image.width, image.height,
                   image.palette.size());
    console.report(" (1.%d-format)\n", static_cast<int>(encode.format));

    if (can_open_for_reading(output_name)) {
        if (!options.program.force_overwrite) fail(std::string("ZQX file ") + output_name + " already exist.\n", 9);
        ::unlink(output_name);
    }
    // Created and registered as one step, so that an interrupt cannot leave
    // an unregistered file behind.
    int out;
    {
        InterruptHold hold;
        out = ::open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) registry.register_output(out, output_name);
    }
    if (out < 0) cannot_open("ZQX", output_name);

    read_bmp_palette(bmp, bmp_size, layout, image);
    try {
        read_bmp_pixels(bmp, bmp_size, layout, image);
    } catch (const Failure&) {
        // The palette has its lines before the pixels are read.
        report_palette_coding(image, encode, console);
        throw;
    }
    source.data.reset();

    WorkingDirectoryTemp temp(registry);
    encode.temp_storage = &temp;
    {
        DescriptorSink sink(out);
        encode_image(image, encode, sink, console);
    }
    encode.temp_storage = nullptr;
    registry.clear_output_stream();
    if (::close(out) != 0 && errno != EINTR) fail("disk full.\n", 9);

    if (!options.program.no_verify) verify_output(output_name, image, console);

    image.indices = {};
    registry.clear_output_name();
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
