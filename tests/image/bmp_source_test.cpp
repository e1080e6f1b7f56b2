// The BMP source record: small for plain files, and never a wrong file when
// it is damaged or belongs to another picture.
#include "image/bmp_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/reporter.h"
#include "image/bmp.h"
#include "image/image_file.h"
#include "support/image_fixtures.h"

namespace nuvolk {
namespace {

class Quiet final : public Reporter {
public:
    void text(std::string_view) override {}
};

PaletteImage read_any(const std::vector<uint8_t>& file) {
    Quiet reporter;
    ImageReadLimits limits;
    return read_image_file(file.data(), file.size(), SourceKind::bmp, limits, reporter);
}

// The written file holds the picture: the same indices, and the palette's
// colours first (a plain file pads its table and holds no alpha).
void expect_same_picture(const std::vector<uint8_t>& written, const PaletteImage& image) {
    const PaletteImage back = read_any(written);
    ASSERT_EQ(back.width, image.width);
    ASSERT_EQ(back.height, image.height);
    EXPECT_EQ(back.indices, image.indices);
    ASSERT_GE(back.palette.size(), image.palette.size());
    for (size_t i = 0; i < image.palette.size(); ++i) {
        PaletteEntry colour = image.palette[i];
        colour.alpha = back.palette[i].alpha;
        EXPECT_EQ(back.palette[i], colour) << i;
    }
}

TEST(BmpSource, RecordRestoresTheFileAndStaysSmallWhenPixelsArePredicted) {
    for (const test::NamedFile& source : test::bmp_files_with_odd_bytes()) {
        SCOPED_TRACE(source.name);
        const PaletteImage image = read_any(source.bytes);
        EXPECT_EQ(write_bmp(image), source.bytes);
        // Header fields, the odd bytes and the run-length rows; never the
        // colour table or plain rows.
        EXPECT_LT(image.source_extra.size(), 64u);
    }
}

TEST(BmpSource, DamagedOrForeignRecordFallsBackToAPlainFile) {
    const std::vector<test::NamedFile> files = test::bmp_files_with_odd_bytes();
    for (const test::NamedFile& source : files) {
        SCOPED_TRACE(source.name);
        const PaletteImage image = read_any(source.bytes);
        const std::vector<uint8_t> record = image.source_extra;
        PaletteImage damaged = image;
        for (size_t n = 0; n < record.size(); ++n) {
            damaged.source_extra.assign(record.begin(), record.begin() + n);
            expect_same_picture(write_bmp(damaged), image);
            for (uint8_t flip : {0x01, 0x80}) {
                damaged.source_extra = record;
                damaged.source_extra[n] ^= flip;
                expect_same_picture(write_bmp(damaged), image);
            }
        }
        // Another file's record, and this record with changed pixels.
        for (const test::NamedFile& other : files) {
            damaged.source_extra = read_any(other.bytes).source_extra;
            expect_same_picture(write_bmp(damaged), image);
        }
        damaged.source_extra = record;
        damaged.indices[0] = damaged.indices[0] == 0 ? 1 : 0;
        expect_same_picture(write_bmp(damaged), damaged);
    }
}

}  // namespace
}  // namespace nuvolk
