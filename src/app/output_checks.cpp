/*
 * Guards the steps around an output file: the name is checked, the file is created, and the
 * finished data is committed under its final name. Each step returns only on success and otherwise
 * ends in fail, so callers have no result to test.
 */
#include "app/output_checks.h"

#include <string>

#include "common/failure.h"

namespace nuvolk {

namespace {

[[noreturn]] void refuse(const char* kind, const std::string& name, const char* what) {
    fail(std::string(kind) + " file " + name + " " + what + "\n", exit_code::GENERAL);
}

}  // namespace

void check_output_name(const char* output_name, const char* kind, const FileIdentity& input, bool overwrite) {
    // Tested before the overwrite flag is looked at, so that even a permitted overwrite cannot
    // replace the input.
    if (input.same_as(identity_of(output_name))) refuse(kind, output_name, "is the input file.");
    if (!entry_exists(output_name)) return;
    if (!overwrite) refuse(kind, output_name, "already exist.");
    if (is_directory(output_name)) refuse(kind, output_name, "cannot open.");
}

void create_output(OutputFile& out, const char* output_name, const char* kind) {
    if (!out.create(output_name)) refuse(kind, output_name, "cannot open.");
}

void commit_output(OutputFile& out, const char* kind, bool overwrite) {
    // refuse never returns, so its cases need no break.
    switch (out.commit(overwrite)) {
        case OutputFile::Commit::done:
            return;
        case OutputFile::Commit::exists:
            refuse(kind, out.final_name(), "already exist.");
        case OutputFile::Commit::write_failed:
            fail("disk full.\n", exit_code::GENERAL);
        case OutputFile::Commit::rename_failed:
            refuse(kind, out.final_name(), "cannot open.");
    }
    fail("disk full.\n", exit_code::GENERAL);
}

}  // namespace nuvolk
