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
#include "common/byte_sink.h"
#include "common/failure.h"
#include "image/bmp.h"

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

FileContents read_input(const FileEnd& input, const char* kind, FileIdentity& identity) {
    if (input.standard) return read_standard_input();
    // Anything but a regular file reads as empty, which the readers refuse.
    int in = open_input(input.name.c_str());
    if (in < 0) cannot_open(kind, input.name);
    identity = identity_of(in);
    FileContents contents = read_whole_file(in);
    ::close(in);
    return contents;
}

}  // namespace

PreparedOutput compress_file(const FileEnd& input, const FileEnd& output, const RunOptions& options, Console& console,
                             CleanupRegistry& registry) {
    FileIdentity source_id;
    FileContents source = read_input(input, "BMP", source_id);
    if (!source.allocated) fail("out of memory.\n", 9);
    // A read that ends early leaves a shorter file, which the BMP reader
    // refuses as cut short.
    const uint8_t* bmp = source.data.get();
    const size_t bmp_size = source.read;

    PaletteImage image;
    const BmpLayout layout = read_bmp_header(bmp, bmp_size, image);

    EncodeOptions encode = options.encode;
    encode.format = effective_format(image, encode.format, console);
    console.note_report("%s => %s  :   %u x %u   %zu color", input.name.c_str(), output.name.c_str(), image.width,
                        image.height, image.palette.size());
    console.note_report(" (1.%d-format)\n", static_cast<int>(encode.format));

    PreparedOutput prepared;
    prepared.kind = "ZQX";
    const bool overwrite = options.program.force_overwrite;
    if (!output.standard) {
        check_output_name(output.name.c_str(), "ZQX", source_id, overwrite);
        prepared.file = std::make_unique<OutputFile>(registry);
        create_output(*prepared.file, output.name.c_str(), "ZQX");
    }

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
