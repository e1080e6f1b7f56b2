#include "app/output_checks.h"

#include "common/failure.h"

namespace nuvolk {

namespace {

[[noreturn]] void refuse(Console& console, const char* kind, const char* name, const char* what) {
    console.report("%s file %s %s\n", kind, name, what);
    fail_exit(exit_code::GENERAL);
}

}  // namespace

void check_output_name(const char* output_name, const char* kind, const FileIdentity& input, bool overwrite,
                       Console& console) {
    if (input.same_as(identity_of(output_name))) refuse(console, kind, output_name, "is the input file.");
    if (!entry_exists(output_name)) return;
    if (!overwrite) refuse(console, kind, output_name, "already exist.");
    if (is_directory(output_name)) refuse(console, kind, output_name, "cannot open.");
}

void create_output(OutputFile& out, const char* output_name, const char* kind, Console& console) {
    if (!out.create(output_name)) refuse(console, kind, output_name, "cannot open.");
}

void commit_output(OutputFile& out, const char* kind, bool overwrite, Console& console) {
    switch (out.commit(overwrite)) {
        case OutputFile::Commit::done:
            return;
        case OutputFile::Commit::exists:
            refuse(console, kind, out.final_name().c_str(), "already exist.");
        case OutputFile::Commit::write_failed:
            fail(console, "disk full.\n", exit_code::GENERAL);
        case OutputFile::Commit::rename_failed:
            refuse(console, kind, out.final_name().c_str(), "cannot open.");
    }
    fail_exit(exit_code::GENERAL);
}

}  // namespace nuvolk
