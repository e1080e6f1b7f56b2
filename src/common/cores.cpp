/*
 * Counts the processors in the affinity mask, falling back to the hardware count, whose 0 for
 * unknown becomes 1.
 */
#include "common/cores.h"

#include <sched.h>

#include <thread>

namespace nuvolk {

int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        return count < 1 ? 1 : count;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine < 1 ? 1 : static_cast<int>(machine);
}

}  // namespace nuvolk
