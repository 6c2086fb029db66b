#pragma once
// One running copy per user session.

#include <memory>

namespace mirelo::platform {

class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    // Gives the lock up while this process still runs (before starting a replacement).
    virtual void release() = 0;
    // Takes the lock back after release(); false when another process took it meanwhile.
    virtual bool reacquire() = 0;
};

// The held lock, or null when another instance holds it. Throws std::runtime_error with the
// reason when the lock cannot be taken for any other reason (a lock file that cannot be opened);
// on Windows a mutex that cannot be made lets the program run without the guard instead.
std::unique_ptr<InstanceLock> acquire_single_instance_lock();

}  // namespace mirelo::platform
