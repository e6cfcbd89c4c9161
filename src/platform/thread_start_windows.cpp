#include <process.h>
#include <windows.h>

#include <memory>

#include "platform/thread_start.h"
#include "platform/win32_error.h"

namespace {

unsigned __stdcall runThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(
      static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

size_t connectionStackSize() { return size_t{256} << 10; }

Error startThread(size_t stackSize, std::function<void()> fn) {
  auto* arg = new std::function<void()>(std::move(fn));
  // The size is the reservation, not the first commitment: without the
  // flag a size below the executable's default leaves that default.
  const uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stackSize), runThread, arg,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    const DWORD code = ::GetLastError();
    delete arg;
    return win32Error("_beginthreadex", systemError(code));
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return Error();
}
