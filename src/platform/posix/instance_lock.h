#pragma once
// The flock lock file behind the single-instance guard on Linux and macOS.

#include <memory>
#include <string>

#include "platform/single_instance.h"

namespace mirelo::platform {

// "$XDG_RUNTIME_DIR/mirelo.lock" when that variable names an absolute directory, else
// "/tmp/mirelo-<uid>.lock": one guard per user, so no other user can block this one.
std::string instance_lock_path();

// Opens `path` without following a symbolic link (O_NOFOLLOW | O_CLOEXEC, mode 0600), checks that
// it belongs to this user, takes an exclusive non-blocking flock and only then truncates it and
// writes the process id (decimal, no line break). Null when another process holds the lock;
// throws std::runtime_error with the reason when anything else on the way fails.
std::unique_ptr<InstanceLock> acquire_instance_lock_at(const std::string& path);

}  // namespace mirelo::platform
