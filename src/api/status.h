// From the codec's failures to the error codes of the C API.
#pragma once

#include <string_view>

namespace nuvolk::api {

// What the failing call was doing: the same exit code means different things
// in compression and in reading a file.
enum class Activity { compressing, decoding };

// The nuvolk_status for a Failure with this exit code and message.
int status_of_failure(int exit_code, std::string_view message, Activity activity);

const char* status_text(int status);

}  // namespace nuvolk::api
