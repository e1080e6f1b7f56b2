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
    for (int colours_bit = 0; colours_bit < 2; ++colours_bit) {
        for (int format = 0; format < 3; ++format) {
            for (uint8_t dims : {0x00, 0x11, 0x77, 0xF4, 0x4F, 0xFF}) {
                for (int pattern = 0; pattern < 3; ++pattern) {
                    std::vector<uint8_t> input = {static_cast<uint8_t>(colours_bit | format << 1 | 8), dims,
                                                  static_cast<uint8_t>(pattern)};
                    for (int i = 0; i < 40; ++i)
                        input.push_back(static_cast<uint8_t>(pattern == 0 ? i / 7 : pattern == 1 ? i * 29 : i % 3));
                    fuzz::FuzzImage f = fuzz::image_from_bytes(input.data(), input.size());
                    Console console;
                    try {
                        Image coded = f.image;
                        std::vector<uint8_t> zqx = fuzz::compress_to_memory(coded, f.settings, console);
                        std::string name = std::to_string(n++);
                        save(dir + "/decode/" + name + ".zqx", zqx);
                        save(dir + "/bmp/" + name + ".bmp",
                             build_bmp_file(console, f.image, identity_colour_order()).bytes);
                        save(dir + "/roundtrip/" + name, input);
                    } catch (const Failure& failure) {
                        std::fprintf(stderr, "seed %d failed (%d): %s", n, failure.code, console.captured().c_str());
                        return 1;
                    }
                }
            }
        }
    }
    std::printf("%d seeds in each of %s/{decode,bmp,roundtrip}\n", n, dir.c_str());
    return 0;
}
