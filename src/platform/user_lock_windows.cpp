#include <windows.h>

#include "platform/user_lock.h"
#include "platform/win32_error.h"

namespace {

// "Local\": the namespace of the user's session.
constexpr wchar_t kMutexName[] = L"Local\\MORVANE-Quillet-instance";
constexpr DWORD kWaitStepMs = 50;

class WindowsUserLock : public UserLock {
 public:
  explicit WindowsUserLock(HANDLE mutex) : mutex_(mutex) {}
  ~WindowsUserLock() override {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

}  // namespace

Expected<std::unique_ptr<UserLock>> takeUserLock(
    const Context& context, std::string_view /*folder*/,
    std::chrono::milliseconds wait) {
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kMutexName);
  if (mutex == nullptr) {
    return Unexpected(
        win32Error("CreateMutexW", systemError(::GetLastError())));
  }
  const auto deadline = Context::Clock::now() + wait;
  for (;;) {
    const DWORD result = ::WaitForSingleObject(mutex, kWaitStepMs);
    // An abandoned mutex (its holder died) is taken all the same: the steps
    // it guards leave nothing half done that the next holder cannot mend.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
      return std::unique_ptr<UserLock>(
          std::make_unique<WindowsUserLock>(mutex));
    }
    if (result == WAIT_FAILED) {
      const Error error =
          win32Error("WaitForSingleObject", systemError(::GetLastError()));
      ::CloseHandle(mutex);
      return Unexpected(error);
    }
    if (context.done()) {
      ::CloseHandle(mutex);
      return Unexpected(context.err());
    }
    if (Context::Clock::now() >= deadline) {
      ::CloseHandle(mutex);
      return Unexpected(
          Error::make("the instance lock is still held by another process"));
    }
  }
}
