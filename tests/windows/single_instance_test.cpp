/*
 * Exercises the single-instance lock inside one process, through the named mutex behind it, and
 * against child processes whose exit codes tell whether they got it. Acquiring gives null while
 * the lock is held, even by the same process. The name is shared by the whole machine, so each
 * test lets go of its locks at the end of its scope, and a running copy of the program would make
 * the tests fail.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "windows_test_support.h"

namespace mirelo::platform {
namespace {

using mirelo::testing::ChildProcess;
using mirelo::testing::run_child;

// Exit codes of the child process, which must use the same values.
constexpr DWORD kLockTaken = 0;
constexpr DWORD kAlreadyRunning = 3;

TEST(SingleInstance, ASecondHandleInTheSameProcessSeesAlreadyRunning) {
    auto first = acquire_single_instance_lock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(acquire_single_instance_lock(), nullptr);
    first.reset();
    // The lock acquired here is a temporary, released again at the end of the statement.
    EXPECT_NE(acquire_single_instance_lock(), nullptr) << "closing the handle frees the name";
}

TEST(SingleInstance, TheLockIsTheSessionWideNamedMutex) {
    auto lock = acquire_single_instance_lock();
    ASSERT_NE(lock, nullptr);
    // Every version of the program, and any tool that checks for it, uses this name.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\Mirelo_SingleInstance_Mutex");
    EXPECT_NE(mutex, nullptr);
    if (mutex != nullptr) {
        CloseHandle(mutex);
    }
}

TEST(SingleInstance, ASecondProcessSeesAlreadyRunning) {
    auto lock = acquire_single_instance_lock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(run_child(L"try-lock"), kAlreadyRunning);
    lock.reset();
    EXPECT_EQ(run_child(L"try-lock"), kLockTaken);
}

TEST(SingleInstance, TheNameIsFreeAfterTheHolderEnds) {
    const std::wstring ready_name =
        L"Local\\mirelo-test-ready-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring exit_name =
        L"Local\\mirelo-test-exit-" + std::to_wstring(GetCurrentProcessId());
    // Both events exist before the child starts, so it can find them by name; the process id keeps
    // simultaneous test runs apart.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, exit_name.c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(quit, nullptr);
    {
        ChildProcess holder(L"hold-lock", ready_name + L" " + exit_name);
        // Until this event is set the child may not hold the lock yet, and the null check below
        // would prove nothing.
        ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the child took no lock";
        EXPECT_EQ(acquire_single_instance_lock(), nullptr);
        // Must come before the wait, since the child holds the lock until it is told to quit.
        SetEvent(quit);
        EXPECT_EQ(holder.wait(), kLockTaken);
    }
    EXPECT_NE(acquire_single_instance_lock(), nullptr);
    CloseHandle(ready);
    CloseHandle(quit);
}

TEST(SingleInstance, ReleaseAndReacquire) {
    auto lock = acquire_single_instance_lock();
    ASSERT_NE(lock, nullptr);
    // Unlike reset, release keeps the object, so the same lock can be taken back later.
    lock->release();
    EXPECT_EQ(run_child(L"try-lock"), kLockTaken) << "released: a replacement may start";
    EXPECT_TRUE(lock->reacquire());
    EXPECT_EQ(run_child(L"try-lock"), kAlreadyRunning);

    lock->release();
    auto other = acquire_single_instance_lock();
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(lock->reacquire()) << "someone else holds it now";
}

}  // namespace
}  // namespace mirelo::platform
