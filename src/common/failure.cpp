/*
 * Throws a Failure that takes over the message by move.
 */
#include "common/failure.h"

#include <utility>

namespace nuvolk {

void fail(std::string message, int code) { throw Failure{code, std::move(message)}; }

}  // namespace nuvolk
