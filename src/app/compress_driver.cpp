#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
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

// Reads the written file back, decodes it in memory and compares its
// palette and stored indices with the source.
void verify_output(int fd, const Image& image, Console& console) {
    console.write("\n===== verifying =====\n");
    FileContents file;
    if (::lseek(fd, 0, SEEK_SET) == 0) file = read_whole_file(fd);
    if (!file.allocated) fail(console, "out of memory.\n", 1);
    if (file.read != file.size || file.size == 0) fail(console, "invalid ZQX file.\n", 9);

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
                   CleanupRegistry& registry, PendingFiles& pending) {
    // Anything but a regular file reads as empty, which the BMP reader
    // refuses.
    int in = open_input(input_name);
    if (in < 0) {
        console.report("BMP file %s cannot open.\n", input_name);
        fail_exit(9);
    }
    const FileIdentity source_id = identity_of(in);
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

    check_output_name(output_name, "ZQX", source_id, settings.force_overwrite, console);
    OutputFile out(pending);
    create_output(out, output_name, "ZQX", console);

    {
        // The magic goes through the same stream as the code, so that the
        // stream counts every byte of the file.
        OutputStream stream(console, out.fd());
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
    if (!settings.no_verify) verify_output(out.fd(), image, console);
    image.pixels = {};
    commit_output(out, "ZQX", settings.force_overwrite, console);
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
