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
#include "image/bmp_variants.h"
#include "image/image_file.h"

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
    SourceKind kind = image_kind_from_name(input_name);
    if (kind == SourceKind::unknown) kind = SourceKind::bmp;
    const char* word = image_kind_word(kind);
    // Anything but a regular file reads as empty, which the readers refuse.
    int in = open_input(input_name);
    if (in < 0) cannot_open(word, input_name);
    const FileIdentity source_id = identity_of(in);
    FileContents source = read_whole_file(in);
    ::close(in);
    if (!source.allocated) fail("out of memory.\n", 9);
    // A read that ends early leaves a shorter file, which the readers refuse
    // as cut short.
    const uint8_t* bmp = source.data.get();
    const size_t bmp_size = source.read;
    EncodeOptions& encode = options.encode;

    // A plain 4- or 8-bit BMP file is read in three steps with the program's
    // lines in between; every other file is read whole first.
    const bool plain_bmp = kind == SourceKind::bmp && !is_bmp_variant(bmp, bmp_size);
    PaletteImage image;
    BmpLayout layout;
    if (plain_bmp) {
        layout = read_bmp_header(bmp, bmp_size, image);
    } else {
        ImageReadLimits limits;
        limits.max_dimension = BMP_MAX_DIMENSION;
        limits.memory_budget = encode.memory_budget;
        image = read_image_file(bmp, bmp_size, kind, limits, console);
        source.data.reset();
        if (image.has_alpha && encode.format != FormatVersion::v2_0)
            fail(std::string("no support transparent ") + word + " file (formats 1.0 to 1.2 store no alpha).\n", 9);
    }

    encode.format = effective_format(image, encode.format, console);
    // The colour count of the model: a palette of at most 16 entries is
    // coded as 16 colours, any other as 256.
    console.report("%s => %s  :   %u x %u   %d color", input_name, output_name, image.width, image.height,
                   image.palette.size() <= 16 ? 16 : 256);
    console.report(" (1.%d-format)\n", static_cast<int>(encode.format));

    const bool overwrite = options.program.force_overwrite;
    check_output_name(output_name, "ZQX", source_id, overwrite);
    OutputFile out(registry);
    create_output(out, output_name, "ZQX");

    if (plain_bmp) {
        read_bmp_palette(bmp, bmp_size, layout, image);
        try {
            read_bmp_pixels(bmp, bmp_size, layout, image);
        } catch (const Failure&) {
            // The palette has its lines before the pixels are read.
            report_palette_coding(image, encode, console);
            throw;
        }
        source.data.reset();
    }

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
