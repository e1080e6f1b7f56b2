// The C library through include/nuvolk.h and the shared library only: its
// error codes, the ownership of what it returns, the same bytes as the
// program, progress and cancelling, and concurrent calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nuvolk.h"
#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::ScratchDir;

// A caller's image: the arrays nuvolk_image points into.
struct OwnedImage {
    uint32_t width = 0, height = 0;
    std::vector<nuvolk_color> palette;
    std::vector<uint8_t> indices;
    // The result borrows the vectors' storage. After a vector is resized or reassigned the view
    // must be taken again, or its pointers and palette size no longer match.
    nuvolk_image view() const {
        return {width, height, static_cast<uint32_t>(palette.size()), palette.data(), indices.data()};
    }
};

// Blocks and noise, so that every model has something to learn.
OwnedImage make_picture(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
    // The same arguments give the same picture on each run, so tests can compare byte for byte. A
    // picture with pixels needs at least one colour, because both index formulas divide by that
    // number.
    OwnedImage image;
    image.width = width;
    image.height = height;
    // The casts wrap at 256: entry 7 becomes 14, 130, 248. The third component alone keeps up to
    // 256 entries distinct.
    for (uint32_t i = 0; i < colours; ++i)
        image.palette.push_back({uint8_t(i * 37 + 11), uint8_t(i * 91 + 5), uint8_t(255 - i), 255});
    image.indices.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence does not depend
            // on the platform.
            seed = seed * 1103515245u + 12345u;
            // Blocks are 5 wide and 3 high, and the colour steps along both axes: the pixel at x
            // 12, y 4 gets 2 + 1 = 3 when there are more than three colours.
            const uint32_t block = (x / 5 + y / 3) % colours;
            // The noise branch is taken when two bits of the seed are both zero, about one pixel
            // in four. Both branches stay below the number of colours, so the index is valid for
            // the palette.
            image.indices[size_t{y} * width + x] = uint8_t((seed >> 16) % 4 == 0 ? (seed >> 8) % colours : block);
        }
    return image;
}

// Tests start from these values and change single fields, so that a result can be put down to that
// field.
nuvolk_options defaults() {
    nuvolk_options options;
    nuvolk_options_init(&options);
    return options;
}

// The status starts as an error, so a result that was not filled in cannot pass for a success.
struct Compressed {
    int status = NUVOLK_ERROR_INTERNAL;
    std::vector<uint8_t> bytes;
};

// Compresses through the C interface, copies the bytes into a vector and releases the library's
// buffer. It also checks the rule for failures, so each test that expects an error tests the
// cleared outputs too.
Compressed compress(const OwnedImage& image, const nuvolk_options* options) {
    const nuvolk_image view = image.view();
    // The outputs start as values that are neither null nor zero. If the library failed without
    // clearing them, the expectations below would notice.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t size = 1;
    Compressed result;
    result.status = nuvolk_compress(&view, options, &data, &size);
    if (result.status == NUVOLK_OK) {
        result.bytes.assign(data, data + size);
    } else {
        // These are EXPECT and not ASSERT because the ASSERT macros return without a value, which
        // a function with a result does not allow.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // Runs on both paths: after a success it frees the buffer already copied, after a failure it
    // is given the null checked above.
    nuvolk_free(data);
    return result;
}

// Decompresses and keeps just the status; the image is released before returning. Tests that look
// at the pixels call the library themselves.
int decompress_status(const std::vector<uint8_t>& bytes, const nuvolk_options* options = nullptr) {
    nuvolk_decoded decoded;
    // The pattern makes each pointer and size non-zero, so a failing call has to clear the struct
    // itself to meet the expectations.
    std::memset(&decoded, 0x55, sizeof decoded);
    const int status = nuvolk_decompress(bytes.data(), bytes.size(), options, &decoded);
    if (status != NUVOLK_OK) {
        EXPECT_EQ(decoded.palette, nullptr);
        EXPECT_EQ(decoded.indices, nullptr);
        EXPECT_EQ(decoded.width, 0u);
    }
    // Called after failures as well, which relies on the library having replaced the filler
    // pointers by null.
    nuvolk_decoded_free(&decoded);
    return status;
}

int info_status(const std::vector<uint8_t>& bytes) {
    nuvolk_info info;
    return nuvolk_get_info(bytes.data(), bytes.size(), &info);
}

// Built on first use and then shared by reference, so a test that wants to alter it has to copy
// it. It has 23 x 11 = 253 pixels and six colours; cases below depend on both numbers.
const OwnedImage& small16() {
    static const OwnedImage image = make_picture(23, 11, 6, 3);
    return image;
}

// The reference file for the decoding tests, made once with null options. The expectations inside
// compress run during that first call, whichever test makes it.
const std::vector<uint8_t>& small16_file() {
    static const std::vector<uint8_t> bytes = compress(small16(), nullptr).bytes;
    return bytes;
}

// Runs a table of calls that each break one rule and compares the code returned. The cases do not
// depend on each other, since each builds its own options or image.
TEST(Api, ErrorCodes) {
    using Call = std::function<int()>;
    // Turns a change to the default options into a call that compresses the small picture. The
    // inner lambda holds the change by value because it outlives this function's parameter.
    auto with_options = [](std::function<void(nuvolk_options&)> change) -> Call {
        return [change] {
            nuvolk_options options = defaults();
            change(options);
            return compress(small16(), &options).status;
        };
    };
    // The change gets the image and a view taken beforehand. A case can spoil one field of the
    // view while the arrays stay intact, or alter the arrays and take the view again.
    auto with_image = [](std::function<void(OwnedImage&, nuvolk_image&)> change) -> Call {
        return [change] {
            // A copy, so the shared picture stays as it was for the other cases.
            OwnedImage image = small16();
            nuvolk_image view = image.view();
            change(image, view);
            uint8_t* data = nullptr;
            size_t size = 0;
            const int status = nuvolk_compress(&view, nullptr, &data, &size);
            nuvolk_free(data);
            return status;
        };
    };
    const std::vector<uint8_t>& good = small16_file();
    // Two bytes are the whole magic, so this is recognised as a file of the format but ends before
    // anything else.
    const std::vector<uint8_t> head(good.begin(), good.begin() + 2);
    // Keeps the magic and some data, so the expected error is about the missing rest and not about
    // the kind of file.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> later_version = good;
    struct Case {
        const char* name;
        Call call;
        int expected;
    };
    // The expected codes separate three kinds of refusal: arguments that break the interface's
    // rules, images that are well formed but cannot be stored, and data that cannot be read.
    const Case cases[] = {
        {"compress: no image",
         [] {
             uint8_t* data;
             size_t size;
             return nuvolk_compress(nullptr, nullptr, &data, &size);
         },
         NUVOLK_ERROR_ARGUMENT},
        {"compress: no out_data",
         [] {
             const nuvolk_image view = small16().view();
             size_t size;
             return nuvolk_compress(&view, nullptr, nullptr, &size);
         },
         NUVOLK_ERROR_ARGUMENT},
        {"compress: no out_size",
         [] {
             const nuvolk_image view = small16().view();
             uint8_t* data;
             return nuvolk_compress(&view, nullptr, &data, nullptr);
         },
         NUVOLK_ERROR_ARGUMENT},
        {"options not initialised", with_options([](nuvolk_options& o) { o.struct_size = 0; }),
         NUVOLK_ERROR_ARGUMENT},
        {"format 4", with_options([](nuvolk_options& o) { o.format = static_cast<nuvolk_format>(4); }),
         NUVOLK_ERROR_ARGUMENT},
        {"level 10", with_options([](nuvolk_options& o) { o.level = 10; }), NUVOLK_ERROR_ARGUMENT},
        {"level -1", with_options([](nuvolk_options& o) { o.level = -1; }), NUVOLK_ERROR_ARGUMENT},
        {"threshold 0", with_options([](nuvolk_options& o) { o.threshold = 0.0; }), NUVOLK_ERROR_ARGUMENT},
        {"threshold NaN", with_options([](nuvolk_options& o) { o.threshold = std::nan(""); }),
         NUVOLK_ERROR_ARGUMENT},
        {"threshold infinite", with_options([](nuvolk_options& o) { o.threshold = INFINITY; }),
         NUVOLK_ERROR_ARGUMENT},
        {"loop limit 0", with_options([](nuvolk_options& o) { o.loop_limit = 0; }), NUVOLK_ERROR_ARGUMENT},
        {"check interval 0", with_options([](nuvolk_options& o) { o.check_interval = 0; }),
         NUVOLK_ERROR_ARGUMENT},
        {"verify 2", with_options([](nuvolk_options& o) { o.verify = 2; }), NUVOLK_ERROR_ARGUMENT},
        {"acceleration -1", with_options([](nuvolk_options& o) { o.acceleration = -1; }),
         NUVOLK_ERROR_ARGUMENT},
        {"memory budget below the pixels", with_options([](nuvolk_options& o) { o.memory_budget = 100; }),
         NUVOLK_ERROR_MEMORY},
        {"low-memory directory empty", with_options([](nuvolk_options& o) { o.low_memory_dir = ""; }),
         NUVOLK_ERROR_ARGUMENT},
        {"low-memory directory missing",
         with_options([](nuvolk_options& o) { o.low_memory_dir = "/nonexistent/nuvolk"; }), NUVOLK_ERROR_IO},
        {"image: no palette", with_image([](OwnedImage&, nuvolk_image& v) { v.palette = nullptr; }),
         NUVOLK_ERROR_ARGUMENT},
        {"image: palette of 0", with_image([](OwnedImage&, nuvolk_image& v) { v.palette_size = 0; }),
         NUVOLK_ERROR_ARGUMENT},
        {"image: palette of 257",
         with_image([](OwnedImage& i, nuvolk_image& v) {
             // One entry more than an 8-bit index can address. Growing the vector may move it, so
             // the view is taken again.
             i.palette.resize(257);
             v = i.view();
         }),
         NUVOLK_ERROR_ARGUMENT},
        {"image: index past the palette",
         with_image([](OwnedImage& i, nuvolk_image& v) {
             // The picture has six colours, indices 0 to 5, so 6 is the first value out of range.
             // It sits in the last pixel, so a check that stops early would miss it.
             i.indices.back() = 6;
             v = i.view();
         }),
         NUVOLK_ERROR_ARGUMENT},
        {"image: no indices", with_image([](OwnedImage&, nuvolk_image& v) { v.indices = nullptr; }),
         NUVOLK_ERROR_ARGUMENT},
        {"image: 4096 wide",
         with_image([](OwnedImage& i, nuvolk_image& v) {
             // Size and array are changed together to keep the image consistent: 4096 x 1 pixels,
             // each with the valid index 0. The width is then the one thing left to refuse.
             i.width = 4096;
             i.height = 1;
             i.indices.assign(4096, 0);
             v = i.view();
         }),
         NUVOLK_ERROR_UNSUPPORTED},
        {"image: alpha in format 1.2",
         with_image([](OwnedImage& i, nuvolk_image& v) {
             // One palette entry that is not opaque is enough to be refused. The image itself is
             // valid, hence unsupported and not an argument error.
             i.palette[2].a = 128;
             v = i.view();
         }),
         NUVOLK_ERROR_UNSUPPORTED},
        {"decompress: no output",
         [&] { return nuvolk_decompress(good.data(), good.size(), nullptr, nullptr); }, NUVOLK_ERROR_ARGUMENT},
        {"decompress: no data but a size",
         [] {
             // A null pointer is an argument error here because the size claims ten bytes. The
             // empty case further down passes size 0, and there the answer is that the data is not
             // a file of this format.
             nuvolk_decoded d;
             return nuvolk_decompress(nullptr, 10, nullptr, &d);
         },
         NUVOLK_ERROR_ARGUMENT},
        {"decompress: options not initialised",
         [&] {
             nuvolk_options o = defaults();
             // One byte short of the real size, the nearest wrong value below it; the compress
             // case uses 0.
             o.struct_size = sizeof o - 1;
             return decompress_status(good, &o);
         },
         NUVOLK_ERROR_ARGUMENT},
        {"decompress: memory budget below the pixels",
         [&] {
             // The picture has 253 pixels, so a budget of 100 cannot hold even one byte for each.
             nuvolk_options o = defaults();
             o.memory_budget = 100;
             return decompress_status(good, &o);
         },
         NUVOLK_ERROR_MEMORY},
        {"decompress: empty", [] { return decompress_status({}); }, NUVOLK_ERROR_NOT_NUVOLK},
        {"decompress: bad magic", [] { return decompress_status({'Q', 'z', 1, 2, 3, 4, 5, 6}); },
         NUVOLK_ERROR_NOT_NUVOLK},
        {"decompress: magic only", [&] { return decompress_status(head); }, NUVOLK_ERROR_TRUNCATED},
        {"decompress: cut in half", [&] { return decompress_status(cut); }, NUVOLK_ERROR_TRUNCATED},
        {"info: no output", [&] { return nuvolk_get_info(good.data(), good.size(), nullptr); },
         NUVOLK_ERROR_ARGUMENT},
        {"info: empty", [] { return info_status({}); }, NUVOLK_ERROR_NOT_NUVOLK},
        {"info: bad magic", [] { return info_status({'Z', 'Z', 0, 0, 0, 0}); }, NUVOLK_ERROR_NOT_NUVOLK},
        {"info: magic only", [&] { return info_status(head); }, NUVOLK_ERROR_TRUNCATED},
    };
    // The name in the message identifies the failing row, and EXPECT lets the remaining rows run.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// Every damaged form of a good file fails with a code that names damage,
// never with an internal error (or a crash under the sanitizers).
TEST(Api, DamagedDataGivesDataErrors) {
    const std::vector<uint8_t>& good = small16_file();
    std::vector<std::vector<uint8_t>> damaged;
    // Cuts the file at lengths 0, 3, 6 and so on, stopping short of the full length, so each of
    // these is truly shortened.
    for (size_t length = 0; length < good.size(); length += 3) damaged.emplace_back(good.begin(), good.begin() + long(length));
    uint32_t seed = 7;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bytes = good;
        // The number of changes cycles through 1, 2, 3 and 4 as i grows, which mixes single errors
        // with combined ones.
        for (int flips = 0; flips < 1 + i % 4; ++flips) {
            seed = seed * 1103515245u + 12345u;
            // The position starts at 2, so the magic survives and the damage reaches the code
            // behind that first check. The value is between 1 and 255, never 0, so each step does
            // change its byte.
            bytes[2 + (seed >> 8) % (bytes.size() - 2)] ^= uint8_t(1 + (seed >> 20) % 255);
        }
        damaged.push_back(bytes);
    }
    for (const std::vector<uint8_t>& bytes : damaged) {
        // The helper also checks that a failed call leaves null pointers and a zero width, so this
        // loop covers the cleared outputs for all the damaged forms.
        const int status = decompress_status(bytes);
        // A flip in the pixel data may still decode; a wrong image is the
        // format's business, a crash or an internal error is not.
        EXPECT_TRUE(status == NUVOLK_OK || status == NUVOLK_ERROR_NOT_NUVOLK || status == NUVOLK_ERROR_TRUNCATED ||
                    status == NUVOLK_ERROR_CORRUPT || status == NUVOLK_ERROR_UNSUPPORTED ||
                    status == NUVOLK_ERROR_MEMORY)
            << "status " << status << " for " << bytes.size() << " bytes";
    }
}

// The list is kept by hand: a new error code is tested here once it is added to it.
TEST(Api, ErrorStringsNameEveryCode) {
    const int codes[] = {NUVOLK_OK,
                         NUVOLK_ERROR_ARGUMENT,
                         NUVOLK_ERROR_NOT_NUVOLK,
                         NUVOLK_ERROR_TRUNCATED,
                         NUVOLK_ERROR_MEMORY,
                         NUVOLK_ERROR_STORE_LIMIT,
                         NUVOLK_ERROR_UNSUPPORTED,
                         NUVOLK_ERROR_CORRUPT,
                         NUVOLK_ERROR_VERIFY,
                         NUVOLK_ERROR_IO,
                         NUVOLK_ERROR_CANCELLED,
                         NUVOLK_ERROR_INTERNAL};
    // The text for a number that is no code. A real code that the library forgot to name would
    // fall back to this text and fail the comparison.
    const std::string unknown = nuvolk_error_string(12345);
    std::vector<std::string> seen;
    for (int code : codes) {
        const std::string text = nuvolk_error_string(code);
        EXPECT_NE(text, unknown) << code;
        // Compares with the texts before it, so after the last code each pair has been checked
        // once.
        for (const std::string& other : seen) EXPECT_NE(text, other) << code;
        seen.push_back(text);
    }
}

TEST(Api, RoundTripAndOwnership) {
    // The three pictures cover a palette of at most 16 colours, a larger one, and an image with a
    // palette but no pixels.
    for (const OwnedImage& image : {small16(), make_picture(31, 17, 200, 9), make_picture(0, 0, 3, 1)}) {
        SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height));
        const Compressed packed = compress(image, nullptr);
        ASSERT_EQ(packed.status, NUVOLK_OK);

        nuvolk_info info;
        ASSERT_EQ(nuvolk_get_info(packed.bytes.data(), packed.bytes.size(), &info), NUVOLK_OK);
        EXPECT_EQ(info.width, image.width);
        EXPECT_EQ(info.height, image.height);
        // The file stores one of two palette sizes: the six-colour picture reports 16 and the
        // 200-colour one 256.
        EXPECT_EQ(info.colour_count, image.palette.size() <= 16 ? 16u : 256u);

        nuvolk_decoded decoded;
        ASSERT_EQ(nuvolk_decompress(packed.bytes.data(), packed.bytes.size(), nullptr, &decoded), NUVOLK_OK);
        EXPECT_EQ(decoded.width, image.width);
        EXPECT_EQ(decoded.height, image.height);
        EXPECT_EQ(decoded.format, info.format);
        ASSERT_EQ(decoded.palette_size, info.colour_count);
        for (size_t i = 0; i < decoded.palette_size; ++i) {
            // Entries beyond the caller's palette must come back as opaque black; for the
            // six-colour picture those are entries 6 to 15.
            const nuvolk_color want = i < image.palette.size() ? image.palette[i] : nuvolk_color{0, 0, 0, 255};
            const nuvolk_color got = decoded.palette[i];
            EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a) << "entry " << i;
        }
        // An image without pixels decodes successfully with a null index pointer, so callers
        // cannot take null as a sign of failure.
        if (image.indices.empty()) {
            EXPECT_EQ(decoded.indices, nullptr);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(decoded.indices, decoded.indices + image.indices.size()), image.indices);
        }
        // Freeing zeroes the struct: a second free and a free of a zeroed
        // struct are harmless.
        nuvolk_decoded_free(&decoded);
        EXPECT_EQ(decoded.palette, nullptr);
        nuvolk_decoded_free(&decoded);
    }
    // These calls return nothing to compare; the test passes if they accept a zeroed struct or a
    // null pointer without crashing.
    nuvolk_decoded zeroed{};
    nuvolk_decoded_free(&zeroed);
    nuvolk_decoded_free(nullptr);
    nuvolk_free(nullptr);
    nuvolk_options_init(nullptr);
}

// A narrow image asked for 1.2 is stored as 1.1, as the program does.
TEST(Api, NarrowImagesAreStoredAsFormat11) {
    // Four pixels wide is narrow enough for the switch. The format is read back from the finished
    // file, because the compress call does not report the change.
    const Compressed packed = compress(make_picture(4, 9, 5, 2), nullptr);
    ASSERT_EQ(packed.status, NUVOLK_OK);
    nuvolk_info info;
    ASSERT_EQ(nuvolk_get_info(packed.bytes.data(), packed.bytes.size(), &info), NUVOLK_OK);
    EXPECT_EQ(info.format, NUVOLK_FORMAT_1_1);
}

// The library's bytes are the program's bytes for the same image and the
// same options: presets, flags and formats map one to one.
TEST(Api, SameBytesAsTheProgram) {
    // Pairs command-line arguments with the change to the options struct that should have the same
    // effect.
    struct Case {
        std::vector<std::string> program_options;
        std::function<void(nuvolk_options&)> options;
    };
    // The first row changes nothing on either side, so it compares the defaults of the program and
    // the library.
    const Case cases[] = {
        {{}, [](nuvolk_options&) {}},
        {{"-1"}, [](nuvolk_options& o) { o.level = 1; }},
        {{"-9", "-a"},
         [](nuvolk_options& o) {
             o.level = 9;
             o.acceleration = 0;
         }},
        {{"-1", "-s", "2"},
         [](nuvolk_options& o) {
             o.level = 1;
             o.check_interval = 2;
         }},
        {{"-t", "3", "-4"},
         [](nuvolk_options& o) {
             o.threshold = 3.0;
             o.level = 4;
         }},
        {{"-l", "3", "-7"},
         [](nuvolk_options& o) {
             o.loop_limit = 3;
             o.level = 7;
         }},
        {{"-p"}, [](nuvolk_options& o) { o.palette_coding = 0; }},
        {{"-c", "0"}, [](nuvolk_options& o) { o.format = NUVOLK_FORMAT_1_0; }},
        {{"-c", "1", "-v"},
         [](nuvolk_options& o) {
             o.format = NUVOLK_FORMAT_1_1;
             o.verify = 0;
         }},
        {{"-m"}, [](nuvolk_options& o) { o.low_memory_dir = "."; }},
    };
    // Each row runs for both palette sizes, since the options have to agree for both.
    for (int colours : {16, 256}) {
        ScratchDir dir;
        // Just the indices of the generated picture are used; the colours come from the test
        // image, which is also what the program reads as a bitmap.
        const Image source = test::make_image(19, 13, colours, make_picture(19, 13, colours == 16 ? 16 : 256, 4).indices);
        test::write_file(dir.file("pic.bmp"), test::make_bmp(source));
        OwnedImage image;
        image.width = 19;
        image.height = 13;
        image.indices = source.pixels;
        // The source palette keeps three bytes per colour in the opposite order to nuvolk_color,
        // so entry 1 is built from bytes 5, 4 and 3. Alpha is set to opaque.
        for (int i = 0; i < colours; ++i)
            image.palette.push_back({uint8_t(source.palette[3 * i + 2]), uint8_t(source.palette[3 * i + 1]),
                                     uint8_t(source.palette[3 * i]), 255});
        for (const Case& c : cases) {
            std::string name;
            for (const std::string& o : c.program_options) name += o + " ";
            SCOPED_TRACE(std::to_string(colours) + " colours, options " + name);
            std::vector<std::string> args = c.program_options;
            // The program runs inside the scratch directory, so the relative name resolves there
            // and its output appears as pic.zqx beside the bitmap.
            args.insert(args.end(), {"-f", "pic.bmp"});
            const test::RunResult run = test::run_nuvolk(args, dir.path());
            ASSERT_EQ(run.exit_code, 0) << run.err;

            nuvolk_options options = defaults();
            c.options(options);
            const std::string temp_dir = dir.file("temp");
            // Succeeds quietly when the directory is left from the previous row, so it can be
            // called each time.
            std::filesystem::create_directory(temp_dir);
            // The path in the table is just a marker for wanting low-memory mode; here it becomes
            // a directory the test can inspect. The string must live until the compress call is
            // done, because the options hold a bare pointer into it.
            if (options.low_memory_dir != nullptr) options.low_memory_dir = temp_dir.c_str();
            const Compressed packed = compress(image, &options);
            ASSERT_EQ(packed.status, NUVOLK_OK);
            const std::vector<uint8_t> program_bytes = test::read_file(dir.file("pic.zqx"));
            // Comparing inside EXPECT_TRUE keeps a failure from printing both byte vectors; the
            // sizes are reported instead.
            EXPECT_TRUE(packed.bytes == program_bytes)
                << packed.bytes.size() << " bytes against the program's " << program_bytes.size();
            EXPECT_TRUE(std::filesystem::is_empty(temp_dir)) << "temporary file left behind";
        }
    }
}

// What one call reported through its callback. The two vectors grow together, one entry per phase
// begun. A log belongs to a single call, since a second one would append to it.
struct ProgressLog {
    std::vector<int> phases;          // in the order they began
    std::vector<uint32_t> last_done;  // per phase begun: the last rows-done count
    uint32_t last_total = 0;
    int stop_at_phase = -1;           // cancel as this phase begins
    bool out_of_order = false;
};

// The callback handed to the library; user points to the log. A non-zero return asks the library
// to stop.
int log_progress(void* user, int phase, uint32_t done, uint32_t total) {
    ProgressLog& log = *static_cast<ProgressLog*>(user);
    // Zero of zero rows announces a new phase. This is the one place where the callback can ask
    // for a stop.
    if (done == 0 && total == 0) {
        log.phases.push_back(phase);
        log.last_done.push_back(0);
        return phase == log.stop_at_phase;
    }
    // A row report must belong to the latest phase and raise its count by exactly one: after 3,
    // only 4 is in order. The test for an empty log comes first, so back() is not called on an
    // empty vector.
    if (log.phases.empty() || log.phases.back() != phase || done != log.last_done.back() + 1) log.out_of_order = true;
    if (!log.last_done.empty()) log.last_done.back() = done;
    log.last_total = total;
    return 0;
}

// Checks the exact sequence of phases and that the row counts run without gaps to the end, for
// both palette sizes.
TEST(Api, ProgressReportsPhasesAndRows) {
    for (uint32_t colours : {6u, 200u}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        const OwnedImage image = make_picture(20, 9, colours, 5);
        ProgressLog log;
        nuvolk_options options = defaults();
        options.progress = log_progress;
        options.progress_user = &log;
        const Compressed packed = compress(image, &options);
        ASSERT_EQ(packed.status, NUVOLK_OK);
        EXPECT_FALSE(log.out_of_order);
        const std::vector<int> compress_phases = {NUVOLK_PHASE_STATISTICS, NUVOLK_PHASE_WEIGHTS,
                                                  NUVOLK_PHASE_ENCODING, NUVOLK_PHASE_VERIFYING};
        EXPECT_EQ(log.phases, compress_phases);
        // One entry per phase in the order above. The weights phase reports no rows, so it stays
        // at 0; the others finish at the image height, here 9.
        const std::vector<uint32_t> rows = {image.height, 0, image.height, image.height};
        EXPECT_EQ(log.last_done, rows);
        EXPECT_EQ(log.last_total, image.height);

        // The options are used again for decompressing, but with a fresh log, so the phases of
        // compressing do not mix in.
        ProgressLog decoding;
        options.progress_user = &decoding;
        EXPECT_EQ(decompress_status(packed.bytes, &options), NUVOLK_OK);
        EXPECT_FALSE(decoding.out_of_order);
        EXPECT_EQ(decoding.phases, std::vector<int>{NUVOLK_PHASE_DECODING});
        EXPECT_EQ(decoding.last_done, std::vector<uint32_t>{image.height});
    }
}

// A callback that says stop ends the call in any phase, with nothing
// returned, nothing leaked and no temporary file left.
TEST(Api, CancellingStopsTheCall) {
    ScratchDir dir;
    for (int phase : {NUVOLK_PHASE_STATISTICS, NUVOLK_PHASE_WEIGHTS, NUVOLK_PHASE_ENCODING, NUVOLK_PHASE_VERIFYING}) {
        // A new log for each phase keeps the counts and the stop request of one round out of the
        // next.
        ProgressLog log;
        log.stop_at_phase = phase;
        nuvolk_options options = defaults();
        options.progress = log_progress;
        options.progress_user = &log;
        // Low-memory mode gives the library a directory for temporary files, so the check for an
        // empty directory below has something to catch.
        options.low_memory_dir = dir.path().c_str();
        EXPECT_EQ(compress(small16(), &options).status, NUVOLK_ERROR_CANCELLED) << "phase " << phase;
        // The last phase logged is the one that was refused, so no later phase began after the
        // stop.
        EXPECT_EQ(log.phases.back(), phase);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    ProgressLog log;
    log.stop_at_phase = NUVOLK_PHASE_DECODING;
    nuvolk_options options = defaults();
    options.progress = log_progress;
    options.progress_user = &log;
    // The helper also confirms that a cancelled call hands back no palette and no indices.
    EXPECT_EQ(decompress_status(small16_file(), &options), NUVOLK_ERROR_CANCELLED);
}

// The library writes nothing to the process's streams and creates no file
// where it runs, whether it succeeds or fails.
TEST(Api, QuietAndNoFiles) {
    ScratchDir dir;
    const std::string old_cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process. In an empty directory a stray file with
    // a relative name is noticed at the end.
    std::filesystem::current_path(dir.path());
    // Text buffered earlier has to leave before the switch, or it would land in the capture and be
    // counted against the library.
    std::fflush(stdout);
    std::fflush(stderr);
    // Duplicates of the real streams, needed to put them back afterwards.
    const int saved_out = dup(1), saved_err = dup(2);
    std::FILE* capture = std::tmpfile();
    // Redirecting the descriptors catches direct writes as well as output through stdio. Until
    // they are restored, failure messages from the helpers also go to the capture.
    dup2(fileno(capture), 1);
    dup2(fileno(capture), 2);

    const Compressed packed = compress(make_picture(30, 20, 100, 8), nullptr);
    const int decoded = decompress_status(packed.bytes);
    std::vector<uint8_t> damaged = packed.bytes;
    damaged.resize(damaged.size() / 2);
    const int damaged_status = decompress_status(damaged);

    // Output still in the buffers must reach the capture before the descriptors are switched back;
    // otherwise it would escape the size check.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    // The size has to be read while the file is open, because a file from tmpfile is deleted when
    // it is closed.
    struct stat captured {};
    fstat(fileno(capture), &captured);
    std::fclose(capture);
    std::filesystem::current_path(old_cwd);

    // The expectations wait until the streams are restored, so that their messages can be seen.
    EXPECT_EQ(packed.status, NUVOLK_OK);
    EXPECT_EQ(decoded, NUVOLK_OK);
    EXPECT_NE(damaged_status, NUVOLK_OK);
    EXPECT_EQ(captured.st_size, 0) << "bytes written to standard output or error";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Calls on different images from several threads give exactly the serial
// results.
TEST(Api, ConcurrentCallsMatchSerial) {
    std::vector<OwnedImage> images;
    // Sizes and seeds differ and the colours alternate between 180 and 16, so calls for both
    // palette sizes can overlap. Picture 1, for example, is 31 x 19 with 16 colours.
    for (uint32_t i = 0; i < 6; ++i) images.push_back(make_picture(24 + 7 * i, 16 + 3 * i, i % 2 ? 16 : 180, i + 1));
    std::vector<std::vector<uint8_t>> serial;
    for (const OwnedImage& image : images) serial.push_back(compress(image, nullptr).bytes);

    // Both result vectors get their full size before the threads start. Each thread then writes
    // only its own element and nothing is reallocated.
    std::vector<std::vector<uint8_t>> parallel(images.size());
    // The flags are int and not bool because vector<bool> packs its elements into shared words,
    // which threads could not write independently.
    std::vector<int> restored(images.size(), 0);
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop goes on changing it while the threads run.
    for (size_t i = 0; i < images.size(); ++i)
        threads.emplace_back([&, i] {
            const nuvolk_image view = images[i].view();
            uint8_t* data = nullptr;
            size_t size = 0;
            // A failure just returns, leaving the bytes empty and the flag 0; the comparisons
            // after the join then report it for this image.
            if (nuvolk_compress(&view, nullptr, &data, &size) != NUVOLK_OK) return;
            parallel[i].assign(data, data + size);
            nuvolk_free(data);
            nuvolk_decoded decoded;
            if (nuvolk_decompress(parallel[i].data(), parallel[i].size(), nullptr, &decoded) != NUVOLK_OK) return;
            restored[i] = std::equal(images[i].indices.begin(), images[i].indices.end(), decoded.indices);
            nuvolk_decoded_free(&decoded);
        });
    // Joining makes the results visible to this thread and ensures that no thread still uses the
    // vectors when the test ends.
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_TRUE(parallel[i] == serial[i]) << "image " << i;
        EXPECT_TRUE(restored[i]) << "image " << i;
    }
}

}  // namespace
}  // namespace nuvolk
