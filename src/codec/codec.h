// The codec's one way in and one way out. Everything else in src/codec,
// src/model* and src/coder is internal to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_sink.h"
#include "common/byte_stream.h"
#include "common/palette_image.h"
#include "common/reporter.h"

namespace nuvolk {

// Stored container versions. The classic three are told apart by version
// bits 0 and 1; 2.0 sets version bit 2, which every classic reader refuses.
enum class FormatVersion : uint8_t { v1_0 = 0, v1_1 = 1, v1_2 = 2, v2_0 = 3 };

// Temporary storage for the low-memory mode: the caller decides where the
// file lives and registers it for cleanup.
class TempStorage {
public:
    virtual ~TempStorage() = default;
    // Creates a new empty read-write file and returns its descriptor; the
    // codec closes it with release(). Throws Failure ("TEMP file cannot
    // open.\n", 9) when it cannot.
    virtual int create() = 0;
    // The codec has closed fd (or is about to); the file may be removed.
    virtual void release(int fd) = 0;
};

enum class FitMethod : uint8_t { em, newton };

struct EncodeOptions {
    FormatVersion format = FormatVersion::v1_2;
    int32_t loop_limit = 2147483647;
    double threshold = 2.0;
    int32_t check_interval = 5;
    bool no_aitken = false;               // -a: no acceleration
    bool no_palette_compression = false;  // -p: plain palette
    bool low_memory = false;              // -m: records through temp storage
    TempStorage* temp_storage = nullptr;  // required when low_memory is set
    FitMethod fit = FitMethod::em;
    int32_t level = 6;                    // 1..9, configurations format 2.0 tries
    uint64_t memory_budget = 0;           // bytes; 0 = no limit
};

struct DecodeOptions {
    uint64_t memory_budget = 0;  // bytes; 0 = no limit
    uint64_t max_pixels = UINT64_MAX;
    // Print the "W x H   N color (1.x-format)" line (decompression does,
    // verification does not).
    bool announce = true;
};

struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colour_count = 0;  // 16 or 256 for the classic formats
    FormatVersion format = FormatVersion::v1_2;
    SourceKind source = SourceKind::unknown;
};

// Lowers 1.2 to 1.1 for images of width 4 or less, with its warning; the
// program calls this per file before announcing the format. Only the width
// of image is read.
FormatVersion effective_format(const PaletteImage& image, FormatVersion requested, Reporter& reporter);

// Compresses image (the whole file: magic and container) into sink. Fails
// with Failure: an image the format cannot hold, no memory, a sink that does
// not take the bytes, no temporary storage for low-memory mode. Reports the
// classic console lines through reporter. A format that effective_format
// lowers is lowered here too, without the warning.
void encode_image(const PaletteImage& image, const EncodeOptions& options, ByteSink& sink, Reporter& reporter);

// The palette lines encode_image reports for image (the -p warning where it
// applies and the palette line); only the palette and the width are read.
// The program reports them when the pixels of a file cannot be read, which
// happens after the palette has been coded in the classic program.
void report_palette_coding(const PaletteImage& image, const EncodeOptions& options, Reporter& reporter);

// Decodes a whole compressed file; indices come back in palette numbering.
PaletteImage decode_image(const uint8_t* data, size_t size, const DecodeOptions& options, Reporter& reporter);

// Reads the header only.
ImageInfo read_image_info(const uint8_t* data, size_t size);

// Decodes data and compares with source: "verify error.\n", 9 on any
// difference.
void verify_image(const uint8_t* data, size_t size, const PaletteImage& source, const DecodeOptions& options,
                  Reporter& reporter);

// The same while the bytes are still being produced (by encode_image in
// another thread, through a sink that appends them to stream): the decoder
// waits for bytes not yet there, and the file ends where the stream is
// closed.
void verify_image_stream(ByteStream& stream, const PaletteImage& source, const DecodeOptions& options,
                         Reporter& reporter);

}  // namespace nuvolk
