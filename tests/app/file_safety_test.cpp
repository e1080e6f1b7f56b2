// What the built program leaves in the file system when names are links,
// hard links, FIFOs, devices, directories or files nobody may read: every
// case lists every entry afterwards, so a followed link, a lost input, an
// old output gone or a temporary file left all show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::ScratchDir;

// Each byte becomes one char and the length comes from the range, so zero bytes inside pictures
// survive and whole files can be compared as strings.
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Every entry of dir: a regular file as its bytes, a link as "-> target", a
// FIFO as "fifo", a directory as "dir/".
std::map<std::string, std::string> entries(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // symlink_status looks at the entry itself. A plain status call would report on the link's
        // target, so a link to a file would pass for the file and a dangling link for nothing at
        // all.
        const fs::file_status status = fs::symlink_status(e.path());
        if (fs::is_symlink(status)) {
            found[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (fs::is_fifo(status)) {
            // FIFOs are sorted out before the reading branch, because opening one for reading
            // would wait for a writer that never comes.
            found[name] = "fifo";
        } else if (fs::is_directory(status)) {
            found[name] = "dir/";
        } else {
            // One case leaves a file with mode 0200, which an ordinary user could not read back
            // here. The added bit changes the mode on disk, so entries() belongs after the run
            // under test, not before it.
            fs::permissions(e.path(), fs::perms::owner_read, fs::perm_options::add);
            found[name] = text_of(test::read_file(e.path().string()));
        }
    }
    return found;
}

void put(const std::string& dir, const std::string& name, const std::string& content) {
    test::write_file(dir + "/" + name, std::vector<uint8_t>(content.begin(), content.end()));
}
// The target is stored as given and need not exist: a bare name such as "x.zqx" resolves inside
// dir, and "missing" makes a dangling link. ASSERT_EQ needs a function returning void, and on
// failure it leaves only this helper, not the test that called it.
void symlink_to(const std::string& dir, const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
}
void fifo(const std::string& dir, const std::string& name) {
    ASSERT_EQ(::mkfifo((dir + "/" + name).c_str(), 0644), 0);
}
void directory(const std::string& dir, const std::string& name) {
    ASSERT_EQ(::mkdir((dir + "/" + name).c_str(), 0755), 0);
}

struct Pictures {
    std::string bmp;       // a 16 x 16 picture
    std::string cut;       // the same without its last byte
    std::string zqx;       // bmp compressed
    std::string restored;  // zqx decompressed
};

// Builds the expected bytes by running the program itself, so the cases compare later outputs with
// what an undisturbed run writes. The checks are EXPECT_EQ because ASSERT_EQ cannot be used in a
// function that returns a value.
Pictures make_pictures() {
    std::vector<uint8_t> pixels(256);
    // Keeps every pixel within the 16 colours and shifts each row by one against the row above:
    // pixel 1 is 5, and pixel 17, just below it, is (85 + 1) % 16 = 6.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 5 + i / 16) % 16);
    Pictures p;
    p.bmp = text_of(test::make_bmp(test::make_image(16, 16, 16, pixels)));
    p.cut = p.bmp.substr(0, p.bmp.size() - 1);
    ScratchDir dir;
    put(dir.path(), "p.bmp", p.bmp);
    EXPECT_EQ(test::run_nuvolk({"p"}, dir.path()).exit_code, 0);
    p.zqx = text_of(test::read_file(dir.file("p.zqx")));
    // The source has to go first: without -f the decompression would find p.bmp already there and
    // refuse to write it.
    std::remove(dir.file("p.bmp").c_str());
    EXPECT_EQ(test::run_nuvolk({"-d", "p"}, dir.path()).exit_code, 0);
    p.restored = text_of(test::read_file(dir.file("p.bmp")));
    return p;
}

// Each case prepares a fresh directory, runs the program once there and compares exit code, end of
// the console text and the full listing.
TEST(FileSafety, LinksSpecialFilesAndExistingNames) {
    const Pictures pic = make_pictures();
    // Cases whose expected text starts with this line also pin the order of events: the picture's
    // size and colours are reported before the output name is refused.
    const std::string name_line = "x.bmp => x.zqx  :   16 x 16   16 color (1.2-format)\n";
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> setup;
        std::vector<std::string> args;
        int exit_code;
        std::string err_end;  // the console text ends with this
        // The complete listing expected, inputs included, in the notation of entries().
        std::map<std::string, std::string> left;
    };
    // The setup lambdas hold pic by reference, so pic must outlive this table.
    const std::vector<Case> cases = {
        // Outputs that are the input.
        {"-d -f, the output name links to the input",
         [&](const std::string& d) {
             put(d, "x.zqx", pic.zqx);
             symlink_to(d, "x.bmp", "x.zqx");
         },
         {"-d", "-f", "x"}, 9, "BMP file x.bmp is the input file.\n",
         {{"x.zqx", pic.zqx}, {"x.bmp", "-> x.zqx"}}},
        {"-d -f, the output name is a hard link of the input",
         [&](const std::string& d) {
             put(d, "x.zqx", pic.zqx);
             // Both names now belong to one file, with no link for symlink_status to show; only
             // the file's identity tells that the output is the input.
             ASSERT_EQ(::link((d + "/x.zqx").c_str(), (d + "/x.bmp").c_str()), 0);
         },
         {"-d", "-f", "x"}, 9, "BMP file x.bmp is the input file.\n",
         {{"x.zqx", pic.zqx}, {"x.bmp", pic.zqx}}},
        {"-f, the compressed name links to the source",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.bmp);
             symlink_to(d, "x.zqx", "x.bmp");
         },
         {"-f", "x"}, 9, name_line + "ZQX file x.zqx is the input file.\n",
         {{"x.bmp", pic.bmp}, {"x.zqx", "-> x.bmp"}}},

        // Links at the output name are replaced or refused, never followed.
        {"-d -f replaces a link, not its target",
         [&](const std::string& d) {
             put(d, "x.zqx", pic.zqx);
             put(d, "target", "target");
             symlink_to(d, "x.bmp", "target");
         },
         {"-d", "-f", "x"}, 0, "\ncomplete.\n",
         {{"x.zqx", pic.zqx}, {"target", "target"}, {"x.bmp", pic.restored}}},
        {"a failed -d -f run keeps the link and its target",
         [&](const std::string& d) {
             // Two bytes are too short for a valid file but not empty: this ends with code 3,
             // while the inputs below that read as empty end with code 2.
             put(d, "x.zqx", "Zq");
             put(d, "target", "target");
             symlink_to(d, "x.bmp", "target");
         },
         {"-d", "-f", "x"}, 3, "invalid ZQX file.\n",
         {{"x.zqx", "Zq"}, {"target", "target"}, {"x.bmp", "-> target"}}},
        {"a dangling link exists",
         [&](const std::string& d) {
             put(d, "x.zqx", pic.zqx);
             // A check that follows links would find nothing here and take the name as free.
             symlink_to(d, "x.bmp", "missing");
         },
         {"-d", "x"}, 9, "BMP file x.bmp already exist.\n",
         {{"x.zqx", pic.zqx}, {"x.bmp", "-> missing"}}},
        {"a failed -f run creates no dangling link's target",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.cut);
             // Opening x.zqx for writing would create "missing" through the link, and the listing
             // would then show an extra entry.
             symlink_to(d, "x.zqx", "missing");
         },
         {"-f", "x"}, 9, "invalid BMP file.\n",
         {{"x.bmp", pic.cut}, {"x.zqx", "-> missing"}}},

        // Any entry exists, whatever it is.
        {"an output nobody may read exists",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.bmp);
             put(d, "x.zqx", "old");
             // Write permission only, so an existence check that tries to open the file for
             // reading would fail for an ordinary user and miss it.
             ASSERT_EQ(::chmod((d + "/x.zqx").c_str(), 0200), 0);
         },
         {"x"}, 9, name_line + "ZQX file x.zqx already exist.\n",
         {{"x.bmp", pic.bmp}, {"x.zqx", "old"}}},
        {"a FIFO at the output name exists",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.bmp);
             fifo(d, "x.zqx");
         },
         {"x"}, 9, name_line + "ZQX file x.zqx already exist.\n",
         {{"x.bmp", pic.bmp}, {"x.zqx", "fifo"}}},
        {"-f replaces a FIFO at the output name",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.bmp);
             fifo(d, "x.zqx");
         },
         {"-f", "x"}, 0, "\ncomplete.\n",
         {{"x.bmp", pic.bmp}, {"x.zqx", pic.zqx}}},
        {"-f cannot replace a directory",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.bmp);
             // Even with -f a directory stays in place, and the message differs from the one for a
             // name already taken.
             directory(d, "x.zqx");
         },
         {"-f", "x"}, 9, name_line + "ZQX file x.zqx cannot open.\n",
         {{"x.bmp", pic.bmp}, {"x.zqx", "dir/"}}},
        {"-f replaces an old compressed file",
         [&](const std::string& d) {
             put(d, "x.bmp", pic.bmp);
             put(d, "x.zqx", "old");
         },
         {"-f", "x"}, 0, "\ncomplete.\n",
         {{"x.bmp", pic.bmp}, {"x.zqx", pic.zqx}}},
        {"-d -f replaces an old BMP",
         [&](const std::string& d) {
             put(d, "x.zqx", pic.zqx);
             put(d, "x.bmp", "old");
         },
         {"-d", "-f", "x"}, 0, "\ncomplete.\n",
         {{"x.zqx", pic.zqx}, {"x.bmp", pic.restored}}},

        // Inputs that are not regular files read as empty, without waiting.
        {"a FIFO to compress", [&](const std::string& d) { fifo(d, "x.bmp"); }, {"x"}, 9, "invalid BMP file.\n",
         {{"x.bmp", "fifo"}}},
        {"a FIFO to decompress", [&](const std::string& d) { fifo(d, "x.zqx"); }, {"-d", "x"}, 2,
         "x.zqx => x.bmp  :   invalid ZQX file.\n", {{"x.zqx", "fifo"}}},
        {"a directory to compress", [&](const std::string& d) { directory(d, "x.bmp"); }, {"x"}, 9,
         "invalid BMP file.\n", {{"x.bmp", "dir/"}}},
        {"a device to decompress", [&](const std::string& d) { symlink_to(d, "x.zqx", "/dev/zero"); },
         {"-d", "x"}, 2, "x.zqx => x.bmp  :   invalid ZQX file.\n", {{"x.zqx", "-> /dev/zero"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        c.setup(dir.path());
        // A run that waits on a FIFO ends with SIGALRM instead of hanging the
        // suite.
        const test::RunResult r = test::run_nuvolk(c.args, dir.path(), 20);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // The size test must come first: the subtraction is unsigned, so with 5 characters of
        // output and 18 expected it would wrap to a huge position and compare would throw.
        EXPECT_TRUE(r.err.size() >= c.err_end.size() &&
                    r.err.compare(r.err.size() - c.err_end.size(), c.err_end.size(), c.err_end) == 0)
            << r.err;
        // Comparing whole maps catches a missing, an altered and an unexpected entry alike,
        // including temporary files.
        EXPECT_EQ(entries(dir.path()), c.left);
    }
}

}  // namespace
}  // namespace nuvolk
