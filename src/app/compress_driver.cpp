#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
#include "app/temp_files.h"
#include "codec/codec.h"
#include "common/byte_sink.h"
#include "common/failure.h"
#include "image/bmp.h"
#include "image/bmp_variants.h"
#include "image/image_file.h"

namespace nuvolk {

namespace {

[[noreturn]] void cannot_open(const char* kind, const std::string& name) {
    fail(std::string(kind) + " file " + name + " cannot open.\n", exit_code::GENERAL);
}

// Decodes the compressed bytes and compares their palette and indices with
// the source.
void verify_bytes(const uint8_t* data, size_t size, const PaletteImage& image, const EncodeOptions& encode,
                  Console& console) {
    DecodeOptions decode;
    decode.memory_budget = encode.memory_budget;
    verify_image(data, size, image, decode, console);
}

// Reads the written file back and verifies it.
void verify_file(int fd, const PaletteImage& image, const EncodeOptions& encode, Console& console) {
    FileContents file;
    if (::lseek(fd, 0, SEEK_SET) == 0) file = read_whole_file(fd);
    if (!file.allocated) fail("out of memory.\n", 1);
    if (file.read != file.size) fail("invalid ZQX file.\n", 9);
    verify_bytes(file.data.get(), file.size, image, encode, console);
}

// Standard input has no name: its kind is known by the file's signature.
SourceKind kind_from_signature(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0) return SourceKind::png;
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return SourceKind::gif;
    return SourceKind::bmp;
}

// The largest side format 2.0 stores.
constexpr uint32_t DENSE_MAX_DIMENSION = 65535;

}  // namespace

PreparedOutput compress_file(const FileEnd& input, const FileEnd& output, const RunOptions& options, Console& console,
                             CleanupRegistry& registry) {
    SourceKind kind = image_kind_from_name(input.name);
    if (kind == SourceKind::unknown) kind = SourceKind::bmp;
    FileIdentity source_id;
    FileContents source;
    if (input.standard) {
        source = read_standard_input();
        if (source.allocated) kind = kind_from_signature(source.data.get(), source.read);
    } else {
        // Anything but a regular file reads as empty, which the readers
        // refuse.
        int in = open_input(input.name.c_str());
        if (in < 0) cannot_open(image_kind_word(kind), input.name);
        source_id = identity_of(in);
        source = read_whole_file(in);
        ::close(in);
    }
    const char* word = image_kind_word(kind);
    if (!source.allocated) fail("out of memory.\n", 9);
    // A read that ends early leaves a shorter file, which the readers refuse
    // as cut short.
    const uint8_t* bmp = source.data.get();
    const size_t bmp_size = source.read;
    EncodeOptions encode = options.encode;

    // A plain 4- or 8-bit BMP file is read in three steps with the program's
    // lines in between; every other file is read whole first.
    const bool plain_bmp = kind == SourceKind::bmp && !is_bmp_variant(bmp, bmp_size);
    PaletteImage image;
    BmpLayout layout;
    // Without a format on the command line, what the classic formats cannot
    // hold (PNG and GIF files, transparency, sides over 4095) takes 2.0; BMP
    // files keep 1.2.
    const bool chosen = options.program.format_given;
    if (plain_bmp) {
        layout = read_bmp_header(bmp, bmp_size, image);
    } else {
        const bool dense_allowed = !chosen || encode.format == FormatVersion::v2_0;
        ImageReadLimits limits;
        limits.max_dimension = dense_allowed ? DENSE_MAX_DIMENSION : BMP_MAX_DIMENSION;
        limits.memory_budget = encode.memory_budget;
        image = read_image_file(bmp, bmp_size, kind, limits, console);
        source.data.reset();
        if (!chosen && (kind != SourceKind::bmp || image.has_alpha || image.width > BMP_MAX_DIMENSION ||
                        image.height > BMP_MAX_DIMENSION))
            encode.format = FormatVersion::v2_0;
        if (image.has_alpha && encode.format != FormatVersion::v2_0)
            fail(std::string("no support transparent ") + word + " file (formats 1.0 to 1.2 store no alpha).\n", 9);
    }

    encode.format = effective_format(image, encode.format, console);
    if (encode.format == FormatVersion::v2_0) {
        console.note_report("%s => %s  :   %u x %u   %zu color (2.0-format)\n", input.name.c_str(),
                            output.name.c_str(), image.width, image.height, image.palette.size());
    } else {
        // The colour count of the model: a palette of at most 16 entries is
        // coded as 16 colours, any other as 256.
        console.note_report("%s => %s  :   %u x %u   %d color", input.name.c_str(), output.name.c_str(),
                            image.width, image.height, image.palette.size() <= 16 ? 16 : 256);
        console.note_report(" (1.%d-format)\n", static_cast<int>(encode.format));
    }

    PreparedOutput prepared;
    prepared.kind = "ZQX";
    const bool overwrite = options.program.force_overwrite;
    if (!output.standard) {
        check_output_name(output.name.c_str(), "ZQX", source_id, overwrite);
        prepared.file = std::make_unique<OutputFile>(registry);
        create_output(*prepared.file, output.name.c_str(), "ZQX");
    }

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
    if (prepared.file) {
        DescriptorSink sink(prepared.file->fd());
        encode_image(image, encode, sink, console);
    } else {
        MemorySink sink;
        encode_image(image, encode, sink, console);
        prepared.bytes = std::move(sink.bytes);
    }
    encode.temp_storage = nullptr;

    if (!options.program.no_verify) {
        console.phase(Phase::verifying);
        console.text("\n===== verifying =====\n");
        if (prepared.file)
            verify_file(prepared.file->fd(), image, encode, console);
        else
            verify_bytes(prepared.bytes.data(), prepared.bytes.size(), image, encode, console);
    }
    return prepared;
}

}  // namespace nuvolk
