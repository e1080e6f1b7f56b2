// The per-file drivers: compression with its verification pass, and
// decompression. Both fail through fail_exit; the caller's top-level handler
// runs the cleanup of what they registered.
#pragma once

#include "app/pending_files.h"
#include "common/cleanup_registry.h"
#include "common/console.h"
#include "common/settings.h"

namespace nuvolk {

// Compresses input_name into output_name. May lower settings.format_version
// from 1.2 to 1.1 for a narrow image; the change holds for later files.
void compress_file(const char* output_name, const char* input_name, Settings& settings, Console& console,
                   CleanupRegistry& registry, PendingFiles& pending);

// Decompresses input_name into output_name (note the argument order).
void decompress_file(const char* input_name, const char* output_name, const Settings& settings,
                     Console& console, PendingFiles& pending);

}  // namespace nuvolk
