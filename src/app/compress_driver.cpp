#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
#include "app/temp_files.h"
#include "codec/codec.h"
#include "common/byte_stream.h"
#include "common/cores.h"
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

// The verifier's console calls, kept until the encoder is done and then
// replayed in order, so that the console reads as if the verification had
// followed the encoding.
class HeldReporter final : public Reporter {
public:
    void text(std::string_view bytes) override { events_.push_back({Kind::text, std::string(bytes), {}, 0, 0, {}}); }
    void warning(std::string_view bytes) override {
        events_.push_back({Kind::warning, std::string(bytes), {}, 0, 0, {}});
    }
    void phase(Phase p) override { events_.push_back({Kind::phase, {}, p, 0, 0, {}}); }
    void row(Phase p, int32_t y, int32_t height, RowMarks marks) override {
        events_.push_back({Kind::row, {}, p, y, height, marks});
    }
    void replay(Reporter& to) const {
        for (const Event& e : events_) {
            switch (e.kind) {
                case Kind::text: to.text(e.bytes); break;
                case Kind::warning: to.warning(e.bytes); break;
                case Kind::phase: to.phase(e.phase); break;
                case Kind::row: to.row(e.phase, e.y, e.height, e.marks); break;
            }
        }
    }

private:
    enum class Kind : uint8_t { text, warning, phase, row };
    struct Event {
        Kind kind;
        std::string bytes;
        Phase phase;
        int32_t y, height;
        RowMarks marks;
    };
    std::vector<Event> events_;
};

// The file's bytes go to the file and to the verifier's stream, in small
// blocks so that the verifier follows closely.
class TeeSink final : public ByteSink {
public:
    TeeSink(ByteSink& file, ByteStream& stream) : file_(file), stream_(stream) {}
    void write(const uint8_t* data, size_t size) override {
        file_.write(data, size);
        stream_.append(data, size);
    }
    size_t block_size() const override { return 4096; }

private:
    ByteSink& file_;
    ByteStream& stream_;
};

// A coded pixel takes at most 25 bits (no interval is narrower than 2^-24
// of the range); the header, palette and weights fit in the rest.
size_t largest_file(const PaletteImage& image) { return image.pixel_count() * 4 + (size_t{1} << 20); }

// Encodes into fd and, in a second thread, decodes the bytes while they
// come and compares them with the source. Prints the verification's lines
// after the encoder's, as a verification after the encoding would, and
// throws what it would throw. False when the bytes outgrew the stream (the
// caller then verifies the file as usual).
bool encode_and_verify(int fd, const PaletteImage& image, EncodeOptions& encode, ByteStream& stream,
                       Console& console) {
    HeldReporter held;
    std::exception_ptr verifier_failure;
    DecodeOptions decode;
    decode.memory_budget = encode.memory_budget;
    std::thread verifier([&] {
        try {
            verify_image_stream(stream, image, decode, held);
        } catch (...) {
            verifier_failure = std::current_exception();
        }
    });
    try {
        DescriptorSink file(fd);
        TeeSink tee(file, stream);
        encode_image(image, encode, tee, console);
    } catch (...) {
        stream.abandon();
        verifier.join();
        throw;
    }
    stream.close();
    verifier.join();
    if (stream.overflowed()) return false;
    console.write("\n===== verifying =====\n");
    held.replay(console);
    if (verifier_failure) std::rethrow_exception(verifier_failure);
    return true;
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
    // With a second core the verification runs beside the encoding; not
    // with a memory budget or in low-memory mode, where the two passes'
    // stores would have to fit together.
    bool verified = false;
    const bool beside = !options.program.no_verify && encode.memory_budget == 0 && !encode.low_memory &&
                        available_cores() >= 2;
    std::unique_ptr<ByteStream> stream;
    if (beside) {
        stream = std::make_unique<ByteStream>(largest_file(image));
        if (!stream->valid()) stream.reset();
    }
    if (stream) {
        verified = encode_and_verify(out.fd(), image, encode, *stream, console);
        stream.reset();
    } else {
        DescriptorSink sink(out.fd());
        encode_image(image, encode, sink, console);
    }
    encode.temp_storage = nullptr;

    if (!options.program.no_verify && !verified) verify_output(out.fd(), image, encode, console);
    image.indices = {};
    commit_output(out, "ZQX", overwrite);
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
