// The drivers' steps around an output file, with their failures. kind is
// "ZQX" or "BMP", as the messages name the file.
#pragma once

#include "app/safe_output.h"

namespace nuvolk {

// Before anything is written: an output name that leads to the input
// itself (a link to it, a hard link of it) is refused, "%s file %s is the
// input file.\n"; an existing entry of any kind is refused without
// overwrite, "%s file %s already exist.\n"; a directory cannot be replaced,
// "%s file %s cannot open.\n". All exit code 9.
void check_output_name(const char* output_name, const char* kind, const FileIdentity& input, bool overwrite);

// Creates the output aside: "%s file %s cannot open.\n", exit code 9, when
// its directory does not take the file.
void create_output(OutputFile& out, const char* output_name, const char* kind);

// Gives the finished output its name. The name taken meanwhile (another run
// without overwrite): "already exist.\n"; data not on disk: "disk full.\n";
// no rename: "cannot open.\n"; all exit code 9.
void commit_output(OutputFile& out, const char* kind, bool overwrite);

}  // namespace nuvolk
