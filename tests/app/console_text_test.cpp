// Console text for people: the Shift_JIS to UTF-8 conversion and the live
// progress line.
#include <gtest/gtest.h>

#include <string>

#include "app/charset.h"
#include "app/progress_line.h"
#include "app/usage.h"

namespace nuvolk {
namespace {

TEST(Charset, ConvertsShiftJisAndKeepsEverythingElse) {
    SjisToUtf8 convert;
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"in.bmp => in.zqx  :   48 x 40\n", "in.bmp => in.zqx  :   48 x 40\n"},
        // The weight lines: lambda and alpha.
        {"\x83\xc9=(1.0000) size:116.53+\x83\xbf\n", "\xce\xbb=(1.0000) size:116.53+\xce\xb1\n"},
        // The usage text's wave dash becomes the wave dash, not a tilde.
        {"-c <0\x81\x60" "2>", "-c <0\xe3\x80\x9c" "2>"},
        // Bytes that are not Shift_JIS, and a lead byte at the end, pass.
        {"a\xff" "b\x83", "a\xff" "b\x83"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(convert.convert(c.in), c.out) << c.in;

    std::string usage = convert.convert(usage_text());
    EXPECT_EQ(usage.substr(0, 9), "\xe8\xb6\x85\xe4\xbd\x8e\xe9\x80\x9f");  // the title's first three kanji
    EXPECT_NE(usage.find("\nNuvolk   version 1.2\n"), std::string::npos);
    EXPECT_EQ(usage.back(), '\n');
}

TEST(Charset, ChoiceOfEncoding) {
    EXPECT_FALSE(wants_utf8(Charset::sjis, true));
    EXPECT_TRUE(wants_utf8(Charset::utf8, false));
    EXPECT_FALSE(wants_utf8(Charset::automatic, false));
}

struct FakeClock {
    double now = 100.0;
    ProgressLine::Clock clock() {
        return [this] { return now; };
    }
};

TEST(ProgressLine, DrawsInPlaceAndGetsOutOfTheWayOfText) {
    Console terminal;
    FakeClock time;
    ProgressLine line(terminal, 80, time.clock());
    line.start("pic.bmp");
    line.phase(Phase::encoding);
    EXPECT_EQ(terminal.captured(), "");  // drawn with its first row
    line.row(Phase::encoding, 0, 4);
    EXPECT_EQ(terminal.captured(), "\r\x1b[Kpic.bmp  encoding  25%  0.0s");
    terminal.clear();

    // At most ten redraws a second, whatever the rows do; the last row of
    // the phase at once.
    line.row(Phase::encoding, 1, 4);
    EXPECT_EQ(terminal.captured(), "");
    time.now += 1.25;
    line.row(Phase::encoding, 1, 4);
    EXPECT_EQ(terminal.captured(), "\r\x1b[Kpic.bmp  encoding  50%  1.2s");
    terminal.clear();
    line.row(Phase::encoding, 3, 4);
    EXPECT_EQ(terminal.captured(), "\r\x1b[Kpic.bmp  encoding 100%  1.2s");
    terminal.clear();

    // Text that begins a new line leaves the last state standing.
    line.before_text("\n===== verifying =====\n");
    EXPECT_EQ(terminal.captured(), "");
    // A phase without rows shows its elapsed time.
    line.phase(Phase::verifying);
    time.now += 0.25;
    line.tick();
    EXPECT_EQ(terminal.captured(), "\r\x1b[Kpic.bmp  verifying  1.5s");
    terminal.clear();
    // Any other text replaces the line.
    line.before_text("verify error.\n");
    EXPECT_EQ(terminal.captured(), "\r\x1b[K");
    terminal.clear();
    line.finish();
    EXPECT_EQ(terminal.captured(), "");  // nothing shown any more
}

TEST(ProgressLine, LongNamesGiveWayFromTheirStart) {
    Console terminal;
    FakeClock time;
    ProgressLine line(terminal, 30, time.clock());
    line.start("some/long/directory/name/pic.bmp");
    line.row(Phase::decoding, 49, 100);
    std::string drawn = line.render();
    EXPECT_EQ(drawn, "...c.bmp  decoding  50%  0.0s");
    EXPECT_EQ(drawn.size(), 29u);
}

}  // namespace
}  // namespace nuvolk
