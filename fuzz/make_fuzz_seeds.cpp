// Writes seed corpora for the fuzz targets: small valid compressed files of
// every format and colour count, their BMP files, and round-trip inputs.
// usage: make_fuzz_seeds DIR   (creates DIR/decode, DIR/bmp, DIR/roundtrip)
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/failure.h"
#include "fuzz_support.h"
#include "image/bmp.h"

namespace {
void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
}  // namespace

int main(int argc, char** argv) {
    using namespace nuvolk;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 1;
    }
    std::string dir = argv[1];
    for (const char* sub : {"", "/decode", "/bmp", "/roundtrip"}) mkdir((dir + sub).c_str(), 0755);
    int n = 0;
    int failed = 0;
    auto add = [&](const std::vector<uint8_t>& input) {
        fuzz::FuzzImage f = fuzz::image_from_bytes(input.data(), input.size());
        SilentReporter reporter;
        try {
            std::vector<uint8_t> zqx = fuzz::compress_to_memory(f.image, f.options, reporter);
            std::string name = std::to_string(n++);
            save(dir + "/decode/" + name + ".zqx", zqx);
            save(dir + "/bmp/" + name + ".bmp", write_bmp(f.image));
            save(dir + "/roundtrip/" + name, input);
        } catch (const Failure& failure) {
            std::fprintf(stderr, "seed failed (%d): %s", failure.code, failure.message.c_str());
            ++failed;
        }
    };
    for (int colours_bit = 0; colours_bit < 2; ++colours_bit) {
        for (int format = 0; format < 3; ++format) {
            for (uint8_t dims : {0x00, 0x11, 0x77, 0xF4, 0x4F, 0xFF}) {
                // Palette modes: grey levels, spread values, two values, from
                // the pixel bytes; the last also with a plain palette.
                for (int pattern = 0; pattern < 5; ++pattern) {
                    uint8_t flags = static_cast<uint8_t>(colours_bit | format << 1 | 8 | (pattern == 4 ? 0x80 : 0));
                    std::vector<uint8_t> input = {flags, dims, static_cast<uint8_t>(pattern & 3)};
                    for (int i = 0; i < 40; ++i)
                        input.push_back(static_cast<uint8_t>(pattern == 0 ? i / 7 : pattern == 1 ? i * 29 : i % 3));
                    add(input);
                }
            }
            // A larger image with long repeats, so that every top order is
            // reached, and one with the other estimation settings.
            std::vector<uint8_t> big = {static_cast<uint8_t>(colours_bit | format << 1 | 8), 0xFF, 0x41};
            for (int i = 0; i < 97; ++i) big.push_back(static_cast<uint8_t>((i * i) % 5));
            add(big);
            std::vector<uint8_t> tuned = {static_cast<uint8_t>(colours_bit | format << 1 | 0x58), 0x9C, 0x27};
            for (int i = 0; i < 31; ++i) tuned.push_back(static_cast<uint8_t>(i * 13));
            add(tuned);
        }
    }
    std::printf("%d seeds in each of %s/{decode,bmp,roundtrip}\n", n, dir.c_str());
    return failed == 0 ? 0 : 1;
}
