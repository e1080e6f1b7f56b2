// Outputs written aside: what each commit leaves at the final name, and that
// no temporary file outlives a commit, an abort or a registered cleanup.
#include "app/safe_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace nuvolk {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

size_t entries_in(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

void write_all(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputFile, CommitOutcomes) {
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> before_commit;  // what the name holds by then
        bool replace;
        OutputFile::Commit result;
        std::string at_name;    // the content read through the final name afterwards
        std::string in_target;  // the content of "target", when the case makes one
        size_t entries;         // directory entries left
    };
    const std::vector<Case> cases = {
        {"free name", [](const ScratchDir&) {}, false, OutputFile::Commit::done, "new", "", 1},
        {"taken meanwhile", [](const ScratchDir& d) { write_file(d.file("out"), bytes("old")); }, false,
         OutputFile::Commit::exists, "old", "", 1},
        {"replaced", [](const ScratchDir& d) { write_file(d.file("out"), bytes("old")); }, true,
         OutputFile::Commit::done, "new", "", 1},
        {"a link is replaced, its target kept",
         [](const ScratchDir& d) {
             write_file(d.file("target"), bytes("target"));
             ASSERT_EQ(::symlink("target", d.file("out").c_str()), 0);
         },
         true, OutputFile::Commit::done, "new", "target", 2},
        {"a dangling link counts as taken",
         [](const ScratchDir& d) { ASSERT_EQ(::symlink("target", d.file("out").c_str()), 0); }, false,
         OutputFile::Commit::exists, "", "", 1},
        {"a FIFO is replaced", [](const ScratchDir& d) { ASSERT_EQ(::mkfifo(d.file("out").c_str(), 0644), 0); },
         true, OutputFile::Commit::done, "new", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        CleanupRegistry registry;
        OutputFile out(registry);
        ASSERT_TRUE(out.create(dir.file("out")));
        EXPECT_EQ(out.temp_name().rfind(dir.path() + "/" + TEMP_OUTPUT_PREFIX, 0), 0u);
        write_all(out.fd(), "new");
        c.before_commit(dir);
        EXPECT_EQ(out.commit(c.replace), c.result);
        EXPECT_EQ(registry.count(), 0);
        if (!c.at_name.empty()) {
            EXPECT_EQ(read_file(dir.file("out")), bytes(c.at_name));
        }
        if (!c.in_target.empty()) {
            EXPECT_EQ(read_file(dir.file("target")), bytes(c.in_target));
        }
        // No temporary file beside what the case made.
        EXPECT_EQ(entries_in(dir.path()), c.entries);
    }
}

TEST(OutputFile, NothingLeftWithoutCommit) {
    ScratchDir dir;
    CleanupRegistry registry;
    {
        OutputFile dropped(registry);
        ASSERT_TRUE(dropped.create(dir.file("a")));
        write_all(dropped.fd(), "partial");
    }
    OutputFile aborted(registry);
    ASSERT_TRUE(aborted.create(dir.file("b")));
    aborted.abort();
    // What a failure or a signal leaves registered is removed by the cleanup.
    OutputFile open_one(registry);
    ASSERT_TRUE(open_one.create(dir.file("c")));
    EXPECT_EQ(registry.count(), 1);
    registry.run_cleanup();
    EXPECT_EQ(registry.count(), 0);
    EXPECT_EQ(entries_in(dir.path()), 0u);

    EXPECT_FALSE(open_one.create(dir.file("missing/d")));
    EXPECT_EQ(registry.count(), 0);

    // Names are registered before their files exist: a cleanup that comes
    // while another thread is still creating one removes it all the same.
    ASSERT_GE(registry.add(-1, dir.file("e").c_str()), 0);
    write_file(dir.file("e"), bytes("being created"));
    registry.run_cleanup();
    EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(OutputFile, OneOfManyTakesAFreeName) {
    ScratchDir dir;
    CleanupRegistry registry;
    std::vector<std::unique_ptr<OutputFile>> outs;
    for (int i = 0; i < 8; ++i) {
        outs.push_back(std::make_unique<OutputFile>(registry));
        ASSERT_TRUE(outs.back()->create(dir.file("out")));
        write_all(outs.back()->fd(), std::to_string(i));
    }
    int done = 0;
    for (auto& out : outs) done += out->commit(false) == OutputFile::Commit::done;
    EXPECT_EQ(done, 1);
    EXPECT_EQ(read_file(dir.file("out")), bytes("0"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace nuvolk
