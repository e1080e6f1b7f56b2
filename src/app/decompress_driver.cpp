/*
 * Restores one compressed file to an image in two steps. decompress_file() checks the output name,
 * reads and decodes the input, and leaves the encoded picture in an OutputFile or in memory;
 * finish_output() then commits that file or writes the bytes to descriptor 1. Whether
 * prepared.file is set tells which of the two holds the result, so the PreparedOutput must live
 * until finish_output() has run.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
#include "codec/codec.h"
#include "common/byte_sink.h"
#include "common/failure.h"
#include "image/image_file.h"

namespace nuvolk {

namespace {

// The kind the compressed file records, when its header can be read.
SourceKind recorded_kind(const uint8_t* data, size_t size) {
    try {
        return read_image_info(data, size).source;
    } catch (const Failure&) {
        return SourceKind::unknown;  // the decoding reports what is wrong
    }
}

}  // namespace

PreparedOutput decompress_file(const FileEnd& input, const FileEnd& output, SourceKind kind,
                               const RunOptions& options, Console& console, CleanupRegistry& registry) {
    PreparedOutput prepared;
    const bool overwrite = options.program.force_overwrite;
    if (!output.standard) {
        if (kind == SourceKind::unknown) kind = SourceKind::bmp;
        prepared.kind = image_kind_word(kind);
        // Checked before the input is read, so a refused name costs no decoding. Standard input
        // has no name to take an identity from, hence the empty FileIdentity.
        check_output_name(output.name.c_str(), prepared.kind,
                          input.standard ? FileIdentity{} : identity_of(input.name.c_str()), overwrite);
        prepared.file = std::make_unique<OutputFile>(registry);
        create_output(*prepared.file, output.name.c_str(), prepared.kind);
    }

    FileContents file;
    if (input.standard) {
        file = read_standard_input();
    } else {
        // Anything but a regular file reads as empty, which the decoder
        // refuses.
        int in = open_input(input.name.c_str());
        if (in < 0) fail(std::string("ZQX file ") + input.name + " cannot open.\n", 9);
        file = read_whole_file(in);
        ::close(in);
    }
    if (!file.allocated) fail("out of memory.\n", 1);
    // A file that shrank after its size was taken, or a read error part way, ends here. Empty
    // input passes, as 0 equals 0, and is left to the decoder.
    if (file.read != file.size) fail("invalid ZQX file.\n", 9);
    if (kind == SourceKind::unknown) kind = recorded_kind(file.data.get(), file.size);
    if (kind == SourceKind::unknown) kind = SourceKind::bmp;
    prepared.kind = image_kind_word(kind);

    console.note_report("%s => %s  :   ", input.name.c_str(), output.name.c_str());
    console.phase(Phase::decoding);
    DecodeOptions decode;
    decode.memory_budget = options.encode.memory_budget;
    PaletteImage image = decode_image(file.data.get(), file.size, decode, console);
    // Freed as soon as the image exists, so the compressed bytes and the encoded picture are not
    // held in memory together.
    file.data.reset();
    std::vector<uint8_t> picture = write_image_file(image, kind);
    image.indices = {};
    if (prepared.file)
        DescriptorSink(prepared.file->fd()).write(picture.data(), picture.size());
    else
        prepared.bytes = std::move(picture);
    return prepared;
}

void finish_output(PreparedOutput& prepared, bool overwrite, Console& console) {
    if (prepared.file) {
        commit_output(*prepared.file, prepared.kind, overwrite);
    } else {
        const uint8_t* bytes = prepared.bytes.data();
        size_t left = prepared.bytes.size();
        while (left > 0) {
            ssize_t n = ::write(1, bytes, left);
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as a failure too, or the loop might never end. A
            // partial write is no error: the pointer moves on by n and the rest is tried again.
            if (n <= 0) fail("disk full.\n", 9);
            bytes += n;
            left -= static_cast<size_t>(n);
        }
        prepared.bytes = {};
    }
    console.text("\ncomplete.\n");
}

}  // namespace nuvolk
