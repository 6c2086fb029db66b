// Physical cores as the kernel reports them; the system allocator returns large frees itself.
#include <cstddef>

#include "platform/machine.h"

// libSystem's, as <sys/sysctl.h> declares it; declared here so that this file compiles without
// Apple's headers (the Linux build checks it).
extern "C" int sysctlbyname(const char* name, void* old_value, std::size_t* old_size,
                            void* new_value, std::size_t new_size);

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
