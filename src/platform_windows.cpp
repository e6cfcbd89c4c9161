/*
 * Implements the platform layer on Win32. Standard input is read and standard output and error are
 * written through their file handles. Console control events become cancellation of one watched
 * context. The process id and environment values are converted between UTF-8 and UTF-16.
 * preparePlatform limits library loading to the system directory before it loads the procedure
 * table. The termination watch and the console handler share one global context under watchMutex,
 * because the system runs the handler on a thread of its own.
 */
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform.h"
#include "text.h"
#include "win32.h"
#include "win32_error.h"

namespace {

Error lastError(std::string_view what) {
  return win32Error(what, systemError(::GetLastError()));
}

Error writeAll(DWORD which, std::string_view text, std::string_view what) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return Error::make(std::string(what) + ": no such handle");
  }
  while (!text.empty()) {
    // Each write is capped at 1 << 20 = 1,048,576 bytes so the size fits a DWORD. A 3 MiB text
    // takes at least three writes, more if a write is partial.
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) {
      return lastError(what);
    }
    // A write that reports zero bytes would otherwise loop forever on the same text.
    if (written == 0) return Error::make(std::string(what) + ": nothing written");
    text.remove_prefix(written);
  }
  return Error();
}

std::mutex watchMutex;
std::optional<Context> watchedContext;

// For Ctrl+C and Ctrl+Break, returning TRUE keeps the default handler from ending the process. The
// lock keeps the destructor from resetting the context while it is being cancelled.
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
  win32::procedures();
}

Expected<size_t> readStandardInput(char* buffer, size_t size) {
  HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  // A missing input handle reads as the end of input rather than as an error.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
  if (!::ReadFile(handle, buffer, want, &got, nullptr)) {
    // A writer that closed its end of the pipe is the normal end of input, so it is reported as 0
    // bytes.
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

std::string environmentValue(std::string_view name) {
  const std::u16string wideName = utf8ToUtf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
  std::u16string value(64, u'\0');
  // The first call uses 64 characters. A 100-character value returns 101, the buffer becomes 101,
  // and the next call returns 100. The third try covers a value that grew between calls.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n =
        ::GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()),
                                  static_cast<DWORD>(value.size()));
    // Zero means the variable is unset or empty, and both give an empty string.
    if (n == 0) return std::string();
    if (n < value.size()) {
      value.resize(n);
      return utf16ToUtf8(value);
    }
    value.assign(n, u'\0');  // n is the size needed, NUL included
  }
  return std::string();
}
