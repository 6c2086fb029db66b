#include <windows.h>

#include "platform/single_instance.h"

namespace mirelo::platform {

namespace {

constexpr wchar_t kMutexName[] = L"Global\\Mirelo_SingleInstance_Mutex";
constexpr DWORD kAlreadyExists = 183;
static_assert(kAlreadyExists == ERROR_ALREADY_EXISTS);

enum class MutexOutcome { created, already_exists, unavailable };

// Opens (or creates) the named mutex; the handle is returned only when this process created it.
MutexOutcome open_instance_mutex(HANDLE& handle) {
    handle = CreateMutexW(nullptr, FALSE, kMutexName);
    const DWORD error = GetLastError();
    if (handle == nullptr) {
        return MutexOutcome::unavailable;
    }
    if (error == kAlreadyExists) {
        CloseHandle(handle);
        handle = nullptr;
        return MutexOutcome::already_exists;
    }
    return MutexOutcome::created;
}

// The guard is the existence of the named mutex: it lives while this process holds a handle.
// The system closes the handle when the process ends, so a crashed instance frees the name.
class NamedMutexLock final : public InstanceLock {
  public:
    explicit NamedMutexLock(HANDLE handle) : handle_(handle) {}
    ~NamedMutexLock() override {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    void release() override {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

    bool reacquire() override {
        if (handle_ != nullptr) {
            return true;
        }
        HANDLE handle = nullptr;
        const MutexOutcome outcome = open_instance_mutex(handle);
        handle_ = handle;
        // Like at start-up, a mutex that cannot be created at all does not count as another
        // instance.
        return outcome != MutexOutcome::already_exists;
    }

  private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<InstanceLock> acquire_single_instance_lock() {
    HANDLE handle = nullptr;
    switch (open_instance_mutex(handle)) {
        case MutexOutcome::already_exists:
            return nullptr;
        case MutexOutcome::created:
        case MutexOutcome::unavailable:
            // Without a mutex the program still starts, only without the guard.
            return std::make_unique<NamedMutexLock>(handle);
    }
    return nullptr;
}

}  // namespace mirelo::platform
