// Format 2.0 in the container: the classic prefix (magic, width and height
// below 4096, version bits 1 and 1, closed as every classic stream is) and
// after it the dense model's own layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "codec/container.h"

namespace nuvolk {

// The prefix of a 2.0 file of this width and height.
std::vector<uint8_t> dense_prefix(uint32_t width, uint32_t height);

// Where the dense layout starts in data, which begins with the magic and a
// header whose version bit 2 is set; fails with "no support ZQX format.\n",
// 9, when the prefix is not exactly that of a 2.0 file.
size_t dense_layout_start(const uint8_t* data, size_t size, uint32_t coded_width, uint32_t coded_height);

void encode_dense(const PaletteImage& image, const EncodeOptions& options, ByteSink& sink);
// Decodes the layout at data[start ..); header is the prefix's, whose width
// and height must be the image's below 4096.
PaletteImage decode_dense(const uint8_t* data, size_t size, size_t start, const ContainerHeader& header,
                          const DecodeOptions& options, Reporter& reporter);
ImageInfo read_dense_info(const uint8_t* data, size_t size, size_t start);

}  // namespace nuvolk
