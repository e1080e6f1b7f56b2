// The English help (--help) and the version text (--version); both go to
// standard output.
#pragma once

#include <string>

namespace nuvolk {

std::string help_text();

// "nuvolk X.Y.Z", then the formats read and written.
std::string version_text();

}  // namespace nuvolk
