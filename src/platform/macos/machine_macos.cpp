// Physical cores as the kernel reports them; the system allocator returns large frees itself.
#include <sys/sysctl.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/machine.h"

namespace mirelo::platform {

int physical_core_count() {
    int cores = 0;
    std::size_t size = sizeof cores;
    if (sysctlbyname("hw.physicalcpu", &cores, &size, nullptr, 0) != 0) {
        return 0;
    }
    return cores;
}

void release_free_memory() {}

}  // namespace mirelo::platform
