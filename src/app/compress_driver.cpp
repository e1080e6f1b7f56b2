#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
#include "app/temp_files.h"
#include "codec/codec.h"
#include "common/failure.h"
#include "image/bmp.h"

namespace nuvolk {

namespace {

[[noreturn]] void cannot_open(const char* kind, const char* name) {
    fail(std::string(kind) + " file " + name + " cannot open.\n", exit_code::GENERAL);
}

// Reads the written file back, decodes it and compares its palette and
// indices with the source.
void verify_output(int fd, const PaletteImage& image, const EncodeOptions& encode, Console& console) {
    console.write("\n===== verifying =====\n");
    FileContents file;
    if (::lseek(fd, 0, SEEK_SET) == 0) file = read_whole_file(fd);
    if (!file.allocated) fail("out of memory.\n", 1);
    if (file.read != file.size) fail("invalid ZQX file.\n", 9);
    DecodeOptions decode;
    decode.memory_budget = encode.memory_budget;
    verify_image(file.data.get(), file.size, image, decode, console);
}

}  // namespace

void compress_file(const char* output_name, const char* input_name, RunOptions& options, Console& console,
                   CleanupRegistry& registry) {
    // Anything but a regular file reads as empty, which the BMP reader
    // refuses.
    int in = open_input(input_name);
    if (in < 0) cannot_open("BMP", input_name);
    const FileIdentity source_id = identity_of(in);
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

    const bool overwrite = options.program.force_overwrite;
    check_output_name(output_name, "ZQX", source_id, overwrite);
    OutputFile out(registry);
    create_output(out, output_name, "ZQX");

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
        DescriptorSink sink(out.fd());
        encode_image(image, encode, sink, console);
    }
    encode.temp_storage = nullptr;

    if (!options.program.no_verify) verify_output(out.fd(), image, encode, console);
    image.indices = {};
    commit_output(out, "ZQX", overwrite);
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
