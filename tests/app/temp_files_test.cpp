/*
 * Checks WorkingDirectoryTemp against the real file system. A scoped object moves the process into
 * a scratch directory; the storage then creates files there, and the registry's count together
 * with the directory listing shows whether a file is still pending or gone.
 */
#include "app/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "support/test_support.h"

namespace nuvolk {
namespace {

// Runs the test body in a scratch directory (the temporary file goes to the
// current directory).
class InScratchDirectory {
public:
    InScratchDirectory() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    // The body runs before dir_ is destroyed, so the process has already left the scratch
    // directory when that member goes.
    ~InScratchDirectory() { std::filesystem::current_path(previous_); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
        return names;
    }

private:
    test::ScratchDir dir_;
    std::filesystem::path previous_;
};

TEST(WorkingDirectoryTemp, CreatesAFreshNameRegistersItAndRemovesIt) {
    InScratchDirectory dir;
    CleanupRegistry registry;
    WorkingDirectoryTemp storage(registry);
    // Occupies the plain name first, so create() has to pick another and removal must spare this
    // file.
    test::write_file("zq)temp(.tmp", {1, 2, 3});
    const int first = storage.create();
    const std::string first_name = storage.name();
    EXPECT_EQ(first_name.rfind("zq)temp(", 0), 0u);
    EXPECT_NE(first_name, "zq)temp(.tmp");
    EXPECT_EQ(registry.count(), 1);
    ASSERT_EQ(::write(first, "abc", 3), 3);
    storage.release(first);
    EXPECT_EQ(registry.count(), 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"zq)temp(.tmp"});
    EXPECT_EQ(test::read_file("zq)temp(.tmp"), (std::vector<uint8_t>{1, 2, 3}));

    // A file left registered is removed by the cleanup.
    storage.create();
    EXPECT_EQ(dir.entries().size(), 2u);
    registry.run_cleanup();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"zq)temp(.tmp"});
}

}  // namespace
}  // namespace nuvolk
