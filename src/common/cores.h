// How many processors this process may run on, for every decision on
// threads: the affinity mask (taskset, cgroup cpusets) rather than the
// number of processors the machine has.
#pragma once

namespace nuvolk {

// At least 1.
int available_cores();

}  // namespace nuvolk
