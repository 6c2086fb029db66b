// Physical cores from the kernel's CPU topology, counted over the CPUs this process may run on (a
// container or taskset may allow fewer than the machine has).
#include <malloc.h>
#include <sched.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "platform/machine.h"

namespace mirelo::platform {
namespace {

// The number in a one-line file of /sys, or -1.
long read_number(const std::string& path) {
    std::ifstream in(path);
    long value = -1;
    if (!(in >> value)) {
        return -1;
    }
    return value;
}

}  // namespace

int physical_core_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 0;
    }
    std::set<std::pair<long, long>> cores;  // (package, core) of each allowed CPU
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) {
            continue;
        }
        const std::string topology =
            "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        const long package = read_number(topology + "physical_package_id");
        const long core = read_number(topology + "core_id");
        if (package < 0 || core < 0) {
            return 0;  // no topology (some virtual machines): the caller estimates
        }
        cores.emplace(package, core);
    }
    return static_cast<int>(cores.size());
}

void release_free_memory() {
    // glibc keeps freed heap pages for reuse; a model's buffers are hundreds of megabytes.
    malloc_trim(0);
}

}  // namespace mirelo::platform
