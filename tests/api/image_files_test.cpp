// The image-file functions of the C library: the kinds read back what was
// written, AUTO tells the kinds apart, a file compresses to the bytes of its
// picture, and every refusal has its status with the outputs cleared.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nuvolk.h"

namespace nuvolk {
namespace {

// Builds one small picture in memory, writes it as a BMP, PNG or GIF file, and feeds those bytes
// to the reading, compressing and restoring calls. picture() makes the palette and indices, view()
// lends them to the library, and file_of() returns the written file as a vector. A view holds bare
// pointers into the two vectors, so its Picture has to outlive it and must not be resized
// meanwhile. Buffers from the library go back through nuvolk_free, decoded pictures through
// nuvolk_decoded_free.
struct Picture {
    uint32_t width = 13, height = 6;
    std::vector<nuvolk_color> palette;
    std::vector<uint8_t> indices;
    nuvolk_image view() const {
        return {width, height, static_cast<uint32_t>(palette.size()), palette.data(), indices.data()};
    }
};

// Five colours and 13 x 6 = 78 indices, the same on every call. The i / 13 term shifts the pattern
// from row to row: the second row starts at i = 13 with (91 + 1) % 5 = 2, the first with 0.
Picture picture() {
    Picture p;
    for (uint8_t i = 0; i < 5; ++i) p.palette.push_back({uint8_t(i * 50), uint8_t(200 - i * 7), uint8_t(i * 3), 255});
    for (uint32_t i = 0; i < p.width * p.height; ++i) p.indices.push_back(uint8_t((i * 7 + i / 13) % 5));
    return p;
}

std::vector<uint8_t> file_of(const Picture& p, int kind) {
    const nuvolk_image view = p.view();
    uint8_t* data = nullptr;
    size_t size = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a vector.
    EXPECT_EQ(nuvolk_write_image_file_bytes(&view, kind, &data, &size), NUVOLK_OK);
    // The bytes are copied out so that the library's buffer can be freed here and callers own a
    // plain vector.
    std::vector<uint8_t> bytes(data, data + size);
    nuvolk_free(data);
    return bytes;
}

TEST(ApiImageFiles, EachKindReadsBackWhatWasWritten) {
    const Picture p = picture();
    for (int written : {NUVOLK_FILE_BMP, NUVOLK_FILE_PNG, NUVOLK_FILE_GIF}) {
        const std::vector<uint8_t> bytes = file_of(p, written);
        // The same bytes are read twice, once with the kind named and once with the kind left to
        // be recognised.
        for (int asked : {written, static_cast<int>(NUVOLK_FILE_AUTO)}) {
            SCOPED_TRACE(testing::Message() << "written " << written << ", read as " << asked);
            nuvolk_decoded d;
            ASSERT_EQ(nuvolk_read_image_file_bytes(bytes.data(), bytes.size(), asked, &d), NUVOLK_OK);
            EXPECT_EQ(d.width, p.width);
            EXPECT_EQ(d.height, p.height);
            // The palette may come back longer than the five colours written, so the length is a
            // lower bound. It has to hold before the memcmp, which reads five entries from
            // d.palette.
            ASSERT_GE(d.palette_size, p.palette.size());
            EXPECT_EQ(std::memcmp(d.palette, p.palette.data(), p.palette.size() * sizeof(nuvolk_color)), 0);
            EXPECT_EQ(std::vector<uint8_t>(d.indices, d.indices + p.indices.size()), p.indices);
            nuvolk_decoded_free(&d);
        }
    }
}

TEST(ApiImageFiles, AFileCompressesAsItsPictureAndRestoresAsTheWriterWrites) {
    const Picture p = picture();
    const nuvolk_image view = p.view();
    uint8_t* direct = nullptr;
    size_t direct_size = 0;
    // The reference bytes: the picture compressed straight from memory, with null options as in
    // the file calls below.
    ASSERT_EQ(nuvolk_compress(&view, nullptr, &direct, &direct_size), NUVOLK_OK);
    for (int kind : {NUVOLK_FILE_BMP, NUVOLK_FILE_PNG, NUVOLK_FILE_GIF}) {
        const std::vector<uint8_t> file = file_of(p, kind);
        uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(nuvolk_compress_image_file_bytes(file.data(), file.size(), kind, nullptr, &data, &size), NUVOLK_OK);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), std::vector<uint8_t>(direct, direct + direct_size));
        nuvolk_free(data);

        // The restored file holds the stored palette (padded to 16), so it
        // is the writer's file of the decoded picture, read back the same.
        int written = 0;
        // The input is the stream made from memory, not one made from a file, so the kind of the
        // result comes from the argument alone. data was freed above and is filled anew here.
        ASSERT_EQ(nuvolk_decompress_image_file_bytes(direct, direct_size, nullptr, kind, &data, &size, &written),
                  NUVOLK_OK);
        EXPECT_EQ(written, kind);
        nuvolk_decoded d;
        ASSERT_EQ(nuvolk_read_image_file_bytes(data, size, kind, &d), NUVOLK_OK);
        EXPECT_EQ(std::vector<uint8_t>(d.indices, d.indices + p.indices.size()), p.indices);
        nuvolk_decoded_free(&d);
        nuvolk_free(data);
    }
    nuvolk_free(direct);
}

TEST(ApiImageFiles, FormatByFileTakesTheDenseFormatForPngAndRestoresTheFile) {
    const Picture p = picture();
    const std::vector<uint8_t> png = file_of(p, NUVOLK_FILE_PNG);
    const std::vector<uint8_t> bmp = file_of(p, NUVOLK_FILE_BMP);
    nuvolk_options options;
    nuvolk_options_init(&options);
    options.format = NUVOLK_FORMAT_BY_FILE;
    // The loop runs over pointers, so file == &png below tells which of the two sources is in
    // hand.
    for (const auto* file : {&png, &bmp}) {
        uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(nuvolk_compress_image_file_bytes(file->data(), file->size(), NUVOLK_FILE_AUTO, &options, &data, &size),
                  NUVOLK_OK);
        nuvolk_info info;
        ASSERT_EQ(nuvolk_get_info(data, size, &info), NUVOLK_OK);
        EXPECT_EQ(info.format, file == &png ? NUVOLK_FORMAT_2_0 : NUVOLK_FORMAT_1_2);

        uint8_t* restored = nullptr;
        size_t restored_size = 0;
        int written = 0;
        // With AUTO the kind is taken from what the compressed data recorded, and written reports
        // the choice.
        ASSERT_EQ(nuvolk_decompress_image_file_bytes(data, size, nullptr, NUVOLK_FILE_AUTO, &restored, &restored_size,
                                                     &written),
                  NUVOLK_OK);
        if (file == &png) {
            EXPECT_EQ(written, NUVOLK_FILE_PNG);
            EXPECT_EQ(std::vector<uint8_t>(restored, restored + restored_size), png);
        } else {
            EXPECT_EQ(written, NUVOLK_FILE_BMP);  // the 1.x formats record no kind
        }
        nuvolk_free(restored);
        nuvolk_free(data);
    }
    // Only the image-file functions know the file.
    const nuvolk_image view = p.view();
    uint8_t* data = nullptr;
    size_t size = 0;
    // A picture in memory has no file kind to choose the format by, so the options that worked
    // above are refused here.
    EXPECT_EQ(nuvolk_compress(&view, &options, &data, &size), NUVOLK_ERROR_ARGUMENT);
}

TEST(ApiImageFiles, RefusalsTable) {
    const Picture p = picture();
    const std::vector<uint8_t> bmp = file_of(p, NUVOLK_FILE_BMP);
    const std::vector<uint8_t> png = file_of(p, NUVOLK_FILE_PNG);
    std::vector<uint8_t> wide = bmp;
    // The width is stored low byte first from offset 18: 0x1388 is 5000. The rows behind the
    // header are still those of the 13-pixel picture, yet the expected status is UNSUPPORTED and
    // not CORRUPT.
    wide[18] = 0x88;  // width 5000: beyond what the classic formats hold
    wide[19] = 0x13;
    // The front half keeps the PNG signature, so AUTO can still recognise the kind and the refusal
    // comes from the missing rest.
    const std::vector<uint8_t> cut_png(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};

    struct Case {
        const char* what;
        const std::vector<uint8_t>* data;
        int kind;
        int status;
    };
    const Case cases[] = {
        {"no bytes", nullptr, NUVOLK_FILE_AUTO, NUVOLK_ERROR_CORRUPT},
        {"text", &text, NUVOLK_FILE_AUTO, NUVOLK_ERROR_CORRUPT},
        {"a BMP read as PNG", &bmp, NUVOLK_FILE_PNG, NUVOLK_ERROR_CORRUPT},
        {"half a PNG", &cut_png, NUVOLK_FILE_AUTO, NUVOLK_ERROR_CORRUPT},
        {"5000 wide", &wide, NUVOLK_FILE_BMP, NUVOLK_ERROR_UNSUPPORTED},
        {"kind 7", &bmp, 7, NUVOLK_ERROR_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t* data = c.data ? c.data->data() : nullptr;
        const size_t size = c.data ? c.data->size() : 0;
        // Left uninitialised: the null checks below hold because the call clears the struct even
        // when it refuses.
        nuvolk_decoded d;
        EXPECT_EQ(nuvolk_read_image_file_bytes(data, size, c.kind, &d), c.status);
        EXPECT_EQ(d.palette, nullptr);
        EXPECT_EQ(d.indices, nullptr);
        // A non-null marker that is never dereferenced. Starting from null and 0 would not show
        // that the call clears its outputs.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        size_t out_size = 1;
        EXPECT_EQ(nuvolk_compress_image_file_bytes(data, size, c.kind, nullptr, &out, &out_size), c.status);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(out_size, 0u);
    }

    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(
        nuvolk_decompress_image_file_bytes(bmp.data(), bmp.size(), nullptr, NUVOLK_FILE_BMP, &out, &size, nullptr),
        NUVOLK_ERROR_NOT_NUVOLK);
    EXPECT_EQ(nuvolk_read_image_file_bytes(bmp.data(), bmp.size(), NUVOLK_FILE_BMP, nullptr), NUVOLK_ERROR_ARGUMENT);
    nuvolk_options stale;
    nuvolk_options_init(&stale);
    // A size that differs from the one nuvolk_options_init set makes the struct unacceptable,
    // though its other fields are still the defaults.
    stale.struct_size = 8;
    EXPECT_EQ(nuvolk_compress_image_file_bytes(bmp.data(), bmp.size(), NUVOLK_FILE_BMP, &stale, &out, &size),
              NUVOLK_ERROR_ARGUMENT);

    Picture beyond = p;
    // Five colours allow the indices 0 to 4, so 5 is the first value out of range. The change is
    // made in a copy, and p stays valid for the next call.
    beyond.indices[3] = 5;
    nuvolk_image view = beyond.view();
    EXPECT_EQ(nuvolk_write_image_file_bytes(&view, NUVOLK_FILE_PNG, &out, &size), NUVOLK_ERROR_ARGUMENT);
    view = p.view();
    // The picture is good again, which leaves the unknown kind as the one reason to refuse.
    EXPECT_EQ(nuvolk_write_image_file_bytes(&view, 9, &out, &size), NUVOLK_ERROR_ARGUMENT);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace nuvolk
