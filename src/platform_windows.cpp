#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform.h"

namespace {

Error lastError(std::string_view what) {
  const DWORD code = ::GetLastError();
  return Error::withCode(std::string(what) + " failed (code " +
                             std::to_string(code) + ")",
                         code);
}

Error writeAll(DWORD which, std::string_view text, std::string_view what) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return Error::make(std::string(what) + ": no such handle");
  }
  while (!text.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) {
      return lastError(what);
    }
    if (written == 0) return Error::make(std::string(what) + ": nothing written");
    text.remove_prefix(written);
  }
  return Error();
}

std::mutex watchMutex;
std::optional<Context> watchedContext;

BOOL WINAPI onConsoleEvent(DWORD) {
  std::lock_guard lock(watchMutex);
  if (watchedContext) watchedContext->cancel();
  return TRUE;
}

class WindowsTerminationWatch : public TerminationWatch {
 public:
  explicit WindowsTerminationWatch(const Context& context) {
    {
      std::lock_guard lock(watchMutex);
      watchedContext = context;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
  ~WindowsTerminationWatch() override {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard lock(watchMutex);
    watchedContext.reset();
  }
};

}  // namespace

void preparePlatform() {
  // Libraries are only ever loaded from the system directory, never from
  // the folder of the (possibly downloaded) executable.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

Expected<size_t> readStandardInput(char* buffer, size_t size) {
  HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
  if (!::ReadFile(handle, buffer, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return Unexpected(lastError("read stdin"));
  }
  return static_cast<size_t>(got);
}

Error writeStandardOutput(std::string_view text) {
  return writeAll(STD_OUTPUT_HANDLE, text, "write stdout");
}

Error writeStandardError(std::string_view text) {
  return writeAll(STD_ERROR_HANDLE, text, "write stderr");
}

std::unique_ptr<TerminationWatch> watchTermination(const Context& context) {
  return std::make_unique<WindowsTerminationWatch>(context);
}

int processId() { return static_cast<int>(::GetCurrentProcessId()); }
