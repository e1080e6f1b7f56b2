// Two doubles handled by one instruction, each lane rounded on its own: the
// passes form two independent terms at a time with it, and get exactly what
// two scalar operations give.
#pragma once

namespace nuvolk {

using Pair = double __attribute__((vector_size(16)));

}  // namespace nuvolk
