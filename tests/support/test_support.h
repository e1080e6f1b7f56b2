// Helpers shared by the tests: BMP files made in code, a scratch directory,
// and running the built program.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "common/palette_image.h"
#include "model/image.h"

namespace nuvolk::test {

// A BMP file as the usual writers lay it out: 40-byte information header,
// full colour table, pixel rows right after it, bottom-up.
std::vector<uint8_t> make_bmp(const Image& image);

// The same picture as image files give it to the codec: 16 or 256 entries,
// indices in palette order.
PaletteImage palette_image_of(const Image& image);

// The compressed file of image, made in memory by the codec (its console
// text in console when given).
std::vector<uint8_t> compress_image(const Image& image, FormatVersion format = FormatVersion::v1_2,
                                    std::string* console = nullptr);
std::vector<uint8_t> compress_image(const Image& image, const EncodeOptions& options,
                                    std::string* console = nullptr);

// A Reporter that collects the text.
class TextReporter final : public Reporter {
public:
    void text(std::string_view bytes) override { captured.append(bytes); }
    std::string captured;
};

// An image with the given size and colour count, pixels from a generator.
Image make_image(int32_t width, int32_t height, int32_t colours, const std::vector<uint8_t>& pixels);

// count pixels of uniform noise below colours, the same for the same seed:
// the hardest picture for the models, and the slowest.
std::vector<uint8_t> noise_pixels(size_t count, int32_t colours, uint32_t seed);
// A BMP file of such noise, with the palette of make_image.
std::vector<uint8_t> noise_bmp(int32_t width, int32_t height, int32_t colours, uint32_t seed = 1);

// A compressed file whose coded part is the given values, each [v, v+1) of
// its total: "Zq" and the bytes of the arithmetic coder.
std::vector<uint8_t> coded_file(const std::vector<std::pair<int32_t, int32_t>>& values);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in a directory (none when it cannot be read).
std::set<std::string> files_in(const std::string& dir);

struct RunResult {
    int exit_code = -1;  // or 128 + signal
    std::string err;     // standard error
};

// Runs the built nuvolk with the arguments in directory cwd. With a
// hang_guard, a run still going after that many seconds gets SIGALRM (and
// ends with 128 + SIGALRM).
RunResult run_nuvolk(const std::vector<std::string>& args, const std::string& cwd, unsigned hang_guard = 0);

}  // namespace nuvolk::test
