/*
 * Settles a failure by its exit code first, then by the start of its message, then by the
 * activity, and gives each status a fixed English text.
 */
#include "api/status.h"

#include "common/failure.h"
#include "nuvolk.h"

namespace nuvolk::api {

int status_of_failure(int exit_code, std::string_view message, Activity activity) {
    switch (exit_code) {
        // The parameter hides the namespace of the same name, but lookup before :: ignores
        // variables, so these labels still find the constants.
        case exit_code::BAD_MAGIC: return NUVOLK_ERROR_NOT_NUVOLK;
        case exit_code::DATA_EXHAUSTED: return NUVOLK_ERROR_TRUNCATED;
        case exit_code::NO_MEMORY: return NUVOLK_ERROR_MEMORY;
        case exit_code::STORE_LIMIT: return NUVOLK_ERROR_STORE_LIMIT;
        default: break;
    }
    // Exit code 9 covers many causes; the message tells them apart.
    if (message.starts_with("out of memory")) return NUVOLK_ERROR_MEMORY;
    if (message.starts_with("no support")) return NUVOLK_ERROR_UNSUPPORTED;
    if (message.starts_with("verify error")) return NUVOLK_ERROR_VERIFY;
    // These prefixes depend on the wording at the throw: DirectoryTempStorage's "TEMP file cannot
    // open.\n" gives NUVOLK_ERROR_IO, and rewording it would fall through to the last line.
    if (message.starts_with("TEMP file") || message.starts_with("disk full")) return NUVOLK_ERROR_IO;
    return activity == Activity::decoding ? NUVOLK_ERROR_CORRUPT : NUVOLK_ERROR_INTERNAL;
}

// Returns string literals, so the pointer stays valid and is not freed.
const char* status_text(int status) {
    switch (status) {
        case NUVOLK_OK: return "success";
        case NUVOLK_ERROR_ARGUMENT: return "invalid argument";
        case NUVOLK_ERROR_NOT_NUVOLK: return "not a compressed file";
        case NUVOLK_ERROR_TRUNCATED: return "compressed data cut short";
        case NUVOLK_ERROR_MEMORY: return "out of memory";
        case NUVOLK_ERROR_STORE_LIMIT: return "model store full";
        case NUVOLK_ERROR_UNSUPPORTED: return "unsupported format or image";
        case NUVOLK_ERROR_CORRUPT: return "damaged compressed data";
        case NUVOLK_ERROR_VERIFY: return "verification failed";
        case NUVOLK_ERROR_IO: return "temporary file failed";
        case NUVOLK_ERROR_CANCELLED: return "cancelled";
        case NUVOLK_ERROR_INTERNAL: return "internal error";
        // Any other int still gets a text, never null.
        default: return "unknown error";
    }
}

}  // namespace nuvolk::api
