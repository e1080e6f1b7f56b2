// The per-file drivers: compression with its verification pass, and
// decompression. Both fail with Failure; the caller's top-level handler
// prints its message and runs the cleanup of what they registered.
#pragma once

#include "app/cleanup_registry.h"
#include "app/console.h"
#include "app/options.h"

namespace nuvolk {

// Compresses input_name into output_name. May lower options.encode.format
// from 1.2 to 1.1 for a narrow image; the change holds for later files.
void compress_file(const char* output_name, const char* input_name, RunOptions& options, Console& console,
                   CleanupRegistry& registry);

// Compression reads BMP, PNG and GIF files, by the input name's extension
// (any other name is a BMP file).

// Decompresses input_name into output_name (note the argument order), an
// image file of the given kind.
void decompress_file(const char* input_name, const char* output_name, SourceKind kind, const RunOptions& options,
                     Console& console, CleanupRegistry& registry);

}  // namespace nuvolk
