#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/drivers.h"
#include "app/file_io.h"
#include "coder/arith_coder.h"
#include "common/failure.h"
#include "common/output_stream.h"
#include "image/bmp.h"
#include "image/container.h"
#include "image/image.h"
#include "image/palette_section.h"
#include "model/encoding_sequence.h"

namespace nuvolk {

namespace {

// Decodes the finished file in memory and compares its palette and stored
// indices with the source.
void verify_output(const char* output_name, const Image& image, Console& console) {
    console.write("\n===== verifying =====\n");
    int fd = ::open(output_name, O_RDONLY);
    if (fd < 0) {
        console.report("ZQX file %s cannot open.\n", output_name);
        fail_exit(9);
    }
    FileContents file = read_whole_file(fd);
    ::close(fd);
    if (!file.allocated) fail(console, "out of memory.\n", 1);
    if (file.read != file.size) fail(console, "invalid ZQX file.\n", 9);

    DecodedFile decoded = decode_container(file.data.get(), file.size, true, console);
    file.data.reset();

    const size_t components = 3 * static_cast<size_t>(image.colour_count);
    const size_t pixels = image.pixel_count();
    bool same = decoded.head_length == components && decoded.body_length == pixels &&
                decoded.buffer.size() >= components + pixels;
    for (size_t i = 0; same && i < components; ++i)
        same = decoded.buffer[i] == image.palette[i];
    for (size_t i = 0; same && i < pixels; ++i)
        same = decoded.buffer[components + i] == image.pixels[i];
    if (!same) fail(console, "verify error.\n", 9);
}

}  // namespace

void compress_file(const char* output_name, const char* input_name, Settings& settings, Console& console,
                   CleanupRegistry& registry) {
    int in = ::open(input_name, O_RDONLY);
    if (in < 0) {
        console.report("BMP file %s cannot open.\n", input_name);
        fail_exit(9);
    }
    FileContents source = read_whole_file(in);
    ::close(in);
    if (!source.allocated) fail(console, "out of memory.\n", 9);
    // A read that ends early leaves a shorter file, which the BMP reader
    // refuses as cut short.
    const uint8_t* bmp = source.data.get();
    const size_t bmp_size = source.read;

    Image image;
    BmpLayout layout = read_bmp_header(console, bmp, bmp_size, image);

    if (image.width <= 4 && settings.format_version == FORMAT_1_2) {
        settings.format_version = FORMAT_1_1;
        console.write("warning: too small BMP file. use version-1.1 format.\n");
    }
    console.report("%s => %s  :   %d x %d   %d color", input_name, output_name, image.width, image.height,
                   image.colour_count);
    console.report(" (1.%d-format)\n", settings.format_version);

    if (can_open_for_reading(output_name)) {
        if (!settings.force_overwrite) {
            console.report("ZQX file %s already exist.\n", output_name);
            fail_exit(9);
        }
        ::unlink(output_name);
    }
    int out = ::open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        console.report("ZQX file %s cannot open.\n", output_name);
        fail_exit(9);
    }
    registry.register_output(out, output_name);

    {
        // The magic goes through the same stream as the code, so that the
        // stream counts every byte of the file.
        OutputStream stream(console, out);
        stream.put('Z');
        stream.put('q');
        ArithEncoder encoder(stream);
        write_container_header(encoder, image, settings.format_version);

        read_bmp_palette(console, bmp, bmp_size, layout, image);
        code_palette(encoder, image, settings, console);
        read_bmp_pixels(console, bmp, bmp_size, layout, image);
        source.data.reset();

        // Finishes the code and flushes it; image.pixels then holds the
        // stored (possibly renumbered) indices.
        encode_body(encoder, image, settings, console, &registry);
    }
    registry.clear_output_stream();
    if (::close(out) != 0 && errno != EINTR) fail(console, "disk full.\n", 9);

    if (!settings.no_verify) verify_output(output_name, image, console);

    image.pixels = {};
    registry.clear_output_name();
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
