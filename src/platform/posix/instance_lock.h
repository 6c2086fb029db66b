#pragma once
// The flock lock file behind the single-instance guard on Linux and macOS.

#include <memory>
#include <string>

#include "platform/single_instance.h"

namespace mirelo::platform {

// "/tmp/mirelo-<uid>.lock": one guard per user, so no other user can block this one.
std::string instance_lock_path();

// Opens `path` without following a symbolic link (O_NOFOLLOW | O_CLOEXEC, mode 0600), takes an
// exclusive non-blocking flock and only then truncates it and writes the process id (decimal, no
// line break). Null when the lock is held elsewhere or anything on the way fails.
std::unique_ptr<InstanceLock> acquire_instance_lock_at(const std::string& path);

}  // namespace mirelo::platform
