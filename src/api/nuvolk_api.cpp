// The C API: checks what the caller passes, turns it into the codec's
// records, calls the codec and turns every way out of it into a status code.
#include "nuvolk.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "api/entry_steps.h"
#include "api/image_copies.h"
#include "api/progress_reporter.h"
#include "api/status.h"
#include "api/temp_directory.h"
#include "codec/codec.h"
#include "codec/presets.h"
#include "common/failure.h"

namespace nuvolk::api {

namespace {

// The largest side the 1.x headers can store.
constexpr uint32_t CLASSIC_MAX_SIDE = 4095;

// Two steps are needed because # does not expand its argument: the outer macro expands
// NUVOLK_VERSION_MAJOR to its number and the inner one quotes it. For 1, 2 and 3 the pieces join
// to "1.2.3".
#define NUVOLK_STRINGIFY2(x) #x
#define NUVOLK_STRINGIFY(x) NUVOLK_STRINGIFY2(x)
constexpr const char VERSION[] = NUVOLK_STRINGIFY(NUVOLK_VERSION_MAJOR) "." NUVOLK_STRINGIFY(
    NUVOLK_VERSION_MINOR) "." NUVOLK_STRINGIFY(NUVOLK_VERSION_PATCH);

// The compressed file, grown in one malloc block that goes to the caller as
// it is (freed with nuvolk_free).
class MallocSink final : public ByteSink {
public:
    MallocSink() = default;
    MallocSink(const MallocSink&) = delete;
    MallocSink& operator=(const MallocSink&) = delete;
    ~MallocSink() override { std::free(data_); }

    void write(const uint8_t* data, size_t size) override {
        if (size == 0) return;
        // size_ is not above capacity_, so this subtraction cannot wrap, while size_ + size could.
        if (size > capacity_ - size_) grow(size);
        std::memcpy(data_ + size_, data, size);
        size_ += size;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Hands the block over; the sink is empty afterwards.
    uint8_t* release() {
        // The size is reset too, so it has to be read before this call, as compress_picture does.
        uint8_t* data = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return data;
    }

private:
    void grow(size_t more) {
        if (more > SIZE_MAX - size_) throw std::bad_alloc();
        const size_t wanted = size_ + more;
        // Doubling keeps the number of copies low over many small writes. With 4096 bytes held and
        // 9000 wanted, capacity goes 4096, 8192, 16384; near SIZE_MAX it takes the wanted size
        // instead of overflowing.
        size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity < wanted) capacity = capacity > SIZE_MAX / 2 ? wanted : capacity * 2;
        void* grown = std::realloc(data_, capacity);
        // A failed realloc leaves the old block alone, and data_ still points to it for the
        // destructor to free.
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Runs body and turns whatever leaves it into a status code.
template <class Body>
int guarded(Activity activity, Body&& body) noexcept {
    // noexcept, so each exception has to end here; none may cross into a C caller. activity tells
    // status_of_failure whether a Failure came from compressing or decoding.
    try {
        return body();
    } catch (const Failure& failure) {
        return status_of_failure(failure.code, failure.message, activity);
    } catch (const Cancelled&) {
        return NUVOLK_ERROR_CANCELLED;
    } catch (const std::bad_alloc&) {
        return NUVOLK_ERROR_MEMORY;
    } catch (...) {
        return NUVOLK_ERROR_INTERNAL;
    }
}

// The caller's options, or the defaults for NULL; false when the struct was
// not prepared by nuvolk_options_init of this version.
bool take_options(const nuvolk_options* given, nuvolk_options& options) {
    if (given == nullptr) {
        nuvolk_options_init(&options);
        return true;
    }
    // Tested before other fields are read: a struct laid out by another header may have them in
    // other places.
    if (given->struct_size != sizeof(nuvolk_options)) return false;
    // A shallow copy: low_memory_dir and progress_user still belong to the caller and must last
    // for the whole call.
    options = *given;
    return true;
}

bool is_flag(int value) { return value == 0 || value == 1; }

bool is_classic(nuvolk_format format) { return format != NUVOLK_FORMAT_2_0; }

// The format field as the caller stored it: in C any int fits the enum, and
// a value outside the enumerators must be seen before it is used as one.
int raw_format(const nuvolk_options& given) {
    static_assert(sizeof(nuvolk_format) == sizeof(int));
    int raw = 0;
    // memcpy reads the stored bytes without treating them as an enum value; the assertion above
    // makes sure the sizes match.
    std::memcpy(&raw, &given.format, sizeof raw);
    return raw;
}

int encode_options_from(const nuvolk_options& given, EncodeOptions& options) {
    const int format = raw_format(given);
    // Level 0 means no preset. isfinite turns away NaN and infinity, and an empty low_memory_dir
    // is refused, where NULL means it is not used.
    const bool valid = format >= NUVOLK_FORMAT_1_0 && format <= NUVOLK_FORMAT_2_0 &&
                       (given.level == 0 || (given.level >= MIN_PRESET && given.level <= MAX_PRESET)) &&
                       std::isfinite(given.threshold) && given.threshold > 0.0 && given.loop_limit >= 1 &&
                       given.check_interval >= 1 && is_flag(given.acceleration) &&
                       is_flag(given.palette_coding) && is_flag(given.verify) &&
                       (given.low_memory_dir == nullptr || given.low_memory_dir[0] != '\0');
    if (!valid) return NUVOLK_ERROR_ARGUMENT;
    // Cast only after the range check; this needs both enumerations to use the same numbers.
    options.format = static_cast<FormatVersion>(given.format);
    options.threshold = given.threshold;
    options.loop_limit = given.loop_limit;
    options.check_interval = given.check_interval;
    // Comes after the three assignments above, so whatever the preset writes there replaces the
    // caller's threshold, loop_limit and check_interval. The switches below are set later and keep
    // the caller's values.
    if (given.level != 0) apply_preset(given.level, options);
    // With level 0, DEFAULT_PRESET is recorded but apply_preset is not called.
    options.level = given.level != 0 ? given.level : DEFAULT_PRESET;
    // The codec's switches say what to leave out, so the caller's flags are turned round.
    options.no_aitken = given.acceleration == 0;
    options.no_palette_compression = given.palette_coding == 0;
    options.memory_budget = given.memory_budget;
    return NUVOLK_OK;
}

DecodeOptions decode_options_from(const nuvolk_options& given) {
    DecodeOptions options;
    options.memory_budget = given.memory_budget;
    options.announce = false;
    return options;
}

// Checks the caller's image and copies it, then what the format can hold.
int checked_image_from(const nuvolk_image& given, nuvolk_format format, PaletteImage& image) {
    if (int status = palette_image_from(given, image); status != NUVOLK_OK) return status;
    // palette_image_from must run first, as it sets has_alpha. A side of 4095 passes and 4096 does
    // not; one palette entry with alpha 254 is enough to refuse a 1.x format, even if no pixel
    // uses it.
    if (is_classic(format) &&
        (given.width > CLASSIC_MAX_SIDE || given.height > CLASSIC_MAX_SIDE || image.has_alpha))
        return NUVOLK_ERROR_UNSUPPORTED;
    return NUVOLK_OK;
}

// A non-null pointer for an empty input, so the codec never sees NULL.
const uint8_t* bytes_or_empty(const uint8_t* data) {
    static const uint8_t empty[1] = {0};
    return data != nullptr ? data : empty;
}

// Compresses a checked picture with converted options.
int compress_picture(const PaletteImage& image, EncodeOptions options, const nuvolk_options& caller_options,
                     uint8_t** out_data, size_t* out_size) {
    ProgressReporter reporter(caller_options.progress, caller_options.progress_user);
    // Declared outside the if because options keeps a pointer to it, which encode_image needs
    // after the block has ended.
    std::optional<DirectoryTempStorage> temp_storage;
    if (caller_options.low_memory_dir != nullptr) {
        temp_storage.emplace(caller_options.low_memory_dir);
        options.low_memory = true;
        options.temp_storage = &*temp_storage;
    }

    MallocSink sink;
    encode_image(image, options, sink, reporter);
    // Done while the sink still owns the bytes. If verification throws, the sink frees them and
    // the caller's outputs stay NULL and 0.
    if (caller_options.verify != 0) {
        reporter.begin_decoding(Phase::verifying);
        verify_image(sink.data(), sink.size(), image, decode_options_from(caller_options), reporter);
    }
    *out_size = sink.size();
    *out_data = sink.release();
    return NUVOLK_OK;
}

int compress(const nuvolk_image& given, const nuvolk_options& caller_options, uint8_t** out_data,
             size_t* out_size) {
    EncodeOptions options;
    // Options go first: the format test in checked_image_from relies on the range check made here.
    if (int status = encode_options_from(caller_options, options); status != NUVOLK_OK) return status;
    PaletteImage image;
    if (int status = checked_image_from(given, caller_options.format, image); status != NUVOLK_OK)
        return status;
    return compress_picture(image, options, caller_options, out_data, out_size);
}

PaletteImage decode_picture(const uint8_t* data, size_t size, const nuvolk_options& caller_options) {
    ProgressReporter reporter(caller_options.progress, caller_options.progress_user);
    reporter.begin_decoding(Phase::decoding);
    return decode_image(data, size, decode_options_from(caller_options), reporter);
}

int decompress(const uint8_t* data, size_t size, const nuvolk_options& caller_options, nuvolk_decoded& out) {
    // The format comes from here, as decode_picture returns only the picture.
    const ImageInfo info = read_image_info(data, size);
    const PaletteImage image = decode_picture(data, size, caller_options);
    decoded_from(image, static_cast<nuvolk_format>(info.format), out);
    return NUVOLK_OK;
}

int get_info(const uint8_t* data, size_t size, nuvolk_info& out) {
    const ImageInfo info = read_image_info(data, size);
    out.width = info.width;
    out.height = info.height;
    out.colour_count = info.colour_count;
    out.format = static_cast<nuvolk_format>(info.format);
    return NUVOLK_OK;
}

}  // namespace

bool take_caller_options(const nuvolk_options* given, nuvolk_options& options) {
    return take_options(given, options);
}

int encode_options_of(const nuvolk_options& given, EncodeOptions& options) {
    return encode_options_from(given, options);
}

// compress_picture can throw, so this entry for the image-file functions adds the same guard as
// nuvolk_compress.
int compress_checked_picture(const PaletteImage& image, const EncodeOptions& options,
                             const nuvolk_options& caller_options, uint8_t** out_data, size_t* out_size) {
    return guarded(Activity::compressing,
                   [&] { return compress_picture(image, options, caller_options, out_data, out_size); });
}

int decode_whole_picture(const uint8_t* data, size_t size, const nuvolk_options& caller_options,
                         PaletteImage& image) {
    // image is assigned only once decoding has succeeded; before that the caller's object is
    // unchanged.
    return guarded(Activity::decoding, [&] {
        image = decode_picture(bytes_or_empty(data), size, caller_options);
        return NUVOLK_OK;
    });
}

}  // namespace nuvolk::api

using namespace nuvolk::api;

extern "C" {

const char* nuvolk_version(void) { return VERSION; }

void nuvolk_options_init(nuvolk_options* options) {
    if (options == nullptr) return;
    *options = nuvolk_options{};
    options->struct_size = sizeof(nuvolk_options);
    // With this default, a side above 4095 or a transparent palette entry makes nuvolk_compress
    // return NUVOLK_ERROR_UNSUPPORTED; those need NUVOLK_FORMAT_2_0 to be set.
    options->format = NUVOLK_FORMAT_1_2;
    options->level = 0;
    options->threshold = 2.0;
    options->loop_limit = INT32_MAX;
    options->check_interval = 5;
    options->acceleration = 1;
    options->palette_coding = 1;
    options->verify = 1;
    options->memory_budget = 0;
    options->low_memory_dir = nullptr;
    options->progress = nullptr;
    options->progress_user = nullptr;
}

int nuvolk_compress(const nuvolk_image* image, const nuvolk_options* options, uint8_t** out_data,
                    size_t* out_size) {
    // Outputs are cleared before the first return, so after an error the caller can still pass
    // *out_data to nuvolk_free.
    if (out_data != nullptr) *out_data = nullptr;
    if (out_size != nullptr) *out_size = 0;
    if (image == nullptr || out_data == nullptr || out_size == nullptr) return NUVOLK_ERROR_ARGUMENT;
    nuvolk_options taken;
    if (!take_options(options, taken)) return NUVOLK_ERROR_ARGUMENT;
    return guarded(Activity::compressing, [&] { return compress(*image, taken, out_data, out_size); });
}

// Blocks must come back here so that they are freed by the same C runtime that allocated them;
// NULL does nothing.
void nuvolk_free(void* data) { std::free(data); }

int nuvolk_decompress(const uint8_t* data, size_t size, const nuvolk_options* options, nuvolk_decoded* out) {
    if (out != nullptr) *out = nuvolk_decoded{};
    // NULL with size 0 is let through as empty input, so the codec decides on its status.
    if (out == nullptr || (data == nullptr && size > 0)) return NUVOLK_ERROR_ARGUMENT;
    nuvolk_options taken;
    if (!take_options(options, taken)) return NUVOLK_ERROR_ARGUMENT;
    return guarded(Activity::decoding, [&] { return decompress(bytes_or_empty(data), size, taken, *out); });
}

void nuvolk_decoded_free(nuvolk_decoded* image) {
    if (image == nullptr) return;
    // Frees what the struct points to and not the struct itself. Clearing it afterwards means a
    // second call only frees NULL.
    std::free(image->palette);
    std::free(image->indices);
    *image = nuvolk_decoded{};
}

int nuvolk_get_info(const uint8_t* data, size_t size, nuvolk_info* out) {
    if (out != nullptr) *out = nuvolk_info{};
    if (out == nullptr || (data == nullptr && size > 0)) return NUVOLK_ERROR_ARGUMENT;
    return guarded(Activity::decoding, [&] { return get_info(bytes_or_empty(data), size, *out); });
}

const char* nuvolk_error_string(int code) { return status_text(code); }

}  // extern "C"
