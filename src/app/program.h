// The program entry: start-up, option parsing, the batch loop, and the one
// place that catches a failure and turns it into cleanup and an exit code.
#pragma once

namespace nuvolk {

// Returns the process exit code.
int run_program(int argc, char** argv);

}  // namespace nuvolk
