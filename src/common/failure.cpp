#include "common/failure.h"

namespace nuvolk {

void fail_exit(int code) { throw Failure{code}; }

void fail(Console& console, const char* message, int code) {
    console.write(message);
    fail_exit(code);
}

}  // namespace nuvolk
