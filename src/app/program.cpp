#include "app/program.h"

namespace nuvolk {

int run_program(int, char**) { return 1; }

}  // namespace nuvolk
