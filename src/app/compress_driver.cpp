#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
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
#include "common/byte_sink.h"
#include "common/byte_stream.h"
#include "common/cores.h"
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

// The file's bytes go to the output and to the verifier's stream, in small
// blocks so that the verifier follows closely.
class TeeSink final : public ByteSink {
public:
    TeeSink(ByteSink& output, ByteStream& stream) : output_(output), stream_(stream) {}
    void write(const uint8_t* data, size_t size) override {
        output_.write(data, size);
        stream_.append(data, size);
    }
    size_t block_size() const override { return 4096; }

private:
    ByteSink& output_;
    ByteStream& stream_;
};

// The encoder's and the verifier's context stores, each about as large as
// the statistics pass's (store bytes), must fit in half the memory the
// machine has free now; otherwise the verification waits for the encoding to
// end, as on one processor.
bool both_stores_fit(uint64_t store_bytes) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return false;
    const double free_bytes = static_cast<double>(pages) * static_cast<double>(page_size);
    return 2.0 * static_cast<double>(store_bytes) <= free_bytes / 2.0;
}

// The encoder's reporter: passes everything on to the console and starts the
// verifier once the statistics pass has told the size of its store, if both
// stores fit.
class VerifierStart final : public Reporter {
public:
    VerifierStart(Reporter& to, std::function<void()> start) : to_(to), start_(std::move(start)) {}
    void text(std::string_view bytes) override { to_.text(bytes); }
    void warning(std::string_view bytes) override { to_.warning(bytes); }
    void phase(Phase p) override { to_.phase(p); }
    void row(Phase p, int32_t y, int32_t height, RowMarks marks) override { to_.row(p, y, height, marks); }
    void store_size(uint64_t bytes) override {
        to_.store_size(bytes);
        if (!started_ && both_stores_fit(bytes)) {
            started_ = true;
            start_();
        }
    }

private:
    Reporter& to_;
    std::function<void()> start_;
    bool started_ = false;
};

// A coded pixel takes at most 25 bits (no interval is narrower than 2^-24
// of the range); the header, palette and weights fit in the rest.
size_t largest_file(const PaletteImage& image) { return image.pixel_count() * 4 + (size_t{1} << 20); }

// Encodes into output and, in a second thread started after the statistics
// pass when both stores fit, decodes the bytes while they come and compares
// them with the source. Prints the verification's lines after the encoder's,
// as a verification after the encoding would, and throws what it would
// throw. False when the verifier did not start or the bytes outgrew the
// stream (the caller then verifies the output as usual).
bool encode_and_verify(ByteSink& output, const PaletteImage& image, const EncodeOptions& encode,
                       ByteStream& stream, Console& console) {
    HeldReporter held;
    std::exception_ptr verifier_failure;
    DecodeOptions decode;
    decode.memory_budget = encode.memory_budget;
    std::thread verifier;
    // The stream keeps every byte from the first, so the verifier may start
    // late.
    VerifierStart reporter(console, [&] {
        verifier = std::thread([&] {
            try {
                verify_image_stream(stream, image, decode, held);
            } catch (...) {
                verifier_failure = std::current_exception();
            }
        });
    });
    try {
        TeeSink tee(output, stream);
        encode_image(image, encode, tee, reporter);
    } catch (...) {
        stream.abandon();
        if (verifier.joinable()) verifier.join();
        throw;
    }
    stream.close();
    if (!verifier.joinable()) return false;
    verifier.join();
    if (stream.overflowed()) return false;
    console.phase(Phase::verifying);
    console.text("\n===== verifying =====\n");
    held.replay(console);
    if (verifier_failure) std::rethrow_exception(verifier_failure);
    return true;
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
        // Sides over 4095 only when 2.0 is asked for: without a format a
        // BMP file keeps the classic limit.
        const bool dense_chosen = chosen && encode.format == FormatVersion::v2_0;
        layout = read_bmp_header(bmp, bmp_size, image, dense_chosen ? DENSE_MAX_DIMENSION : BMP_MAX_DIMENSION);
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
    // With a second processor the verification runs beside the encoding;
    // not with a memory budget, in low-memory mode, nor when the machine has
    // too little free memory for the two passes' stores together (known
    // after the statistics pass), nor for format 2.0, which has no such pass
    // and verifies after its encoding.
    bool verified = false;
    std::unique_ptr<ByteStream> stream;
    if (!options.program.no_verify && encode.memory_budget == 0 && !encode.low_memory &&
        encode.format != FormatVersion::v2_0 && available_cores() >= 2) {
        stream = std::make_unique<ByteStream>(largest_file(image));
        if (!stream->valid()) stream.reset();
    }
    if (prepared.file) {
        DescriptorSink sink(prepared.file->fd());
        if (stream)
            verified = encode_and_verify(sink, image, encode, *stream, console);
        else
            encode_image(image, encode, sink, console);
    } else {
        MemorySink sink;
        if (stream)
            verified = encode_and_verify(sink, image, encode, *stream, console);
        else
            encode_image(image, encode, sink, console);
        prepared.bytes = std::move(sink.bytes);
    }
    stream.reset();
    encode.temp_storage = nullptr;

    if (!options.program.no_verify && !verified) {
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
