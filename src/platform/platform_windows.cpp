#include <windows.h>
// After windows.h: RtlGenRandom (SystemFunction036 of advapi32).
#include <ntsecapi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/text.h"
#include "platform/last_error_windows.h"
#include "platform/platform.h"
#include "platform/stop_hold.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

Error writeStandard(DWORD which, std::string_view text, std::string_view what) {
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
    if (written == 0)
      return Error::make(std::string(what) + ": nothing written");
    text.remove_prefix(written);
  }
  return Error();
}

// Windows ends the process as soon as the handler of these events returns,
// and waits for it about 5 s after a close.
bool endsProcess(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
         event == CTRL_SHUTDOWN_EVENT;
}
constexpr auto kCloseHold = std::chrono::milliseconds(4500);

std::mutex watchMutex;
std::shared_ptr<StopHold> watchedStop;

// Runs on a thread of its own; Ctrl+C and Ctrl+Break only cancel, the
// other events wait until the stop is finished (the watch is destroyed).
BOOL WINAPI onConsoleEvent(DWORD event) {
  std::shared_ptr<StopHold> stop;
  {
    std::lock_guard lock(watchMutex);
    stop = watchedStop;
  }
  if (stop) {
    stop->request(endsProcess(event) ? kCloseHold
                                     : Context::Clock::duration::zero());
  }
  return TRUE;
}

class WindowsTerminationWatch : public TerminationWatch {
 public:
  explicit WindowsTerminationWatch(const Context& context) {
    {
      std::lock_guard lock(watchMutex);
      watchedStop = std::make_shared<StopHold>(context);
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
  ~WindowsTerminationWatch() override {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::shared_ptr<StopHold> stop;
    {
      std::lock_guard lock(watchMutex);
      stop.swap(watchedStop);
    }
    stop->finished();
  }
};

// Libraries are only ever loaded from the system directory, never from the
// folder of the (possibly downloaded) executable. SetDefaultDllDirectories
// is missing on Vista and on Windows 7 without its 2011 loader update, so
// it is looked up: a static import would keep the program from starting
// there. Without it the current folder at least leaves the search path;
// the program's own libraries are loaded by full path either way.
void restrictDllSearch() {
  using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto setDefault =
      reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void*>(
          ::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  ::SetDllDirectoryW(L"");
}

}  // namespace

void preparePlatform() {
  restrictDllSearch();
  win32::procedures();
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
  return writeStandard(STD_OUTPUT_HANDLE, text, "write stdout");
}

Error writeStandardError(std::string_view text) {
  return writeStandard(STD_ERROR_HANDLE, text, "write stderr");
}

std::unique_ptr<TerminationWatch> watchTermination(const Context& context) {
  return std::make_unique<WindowsTerminationWatch>(context);
}

int processId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string environmentValue(std::string_view name) {
  const std::u16string wideName = utf8ToUtf16(name);
  const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
  std::u16string value(64, u'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n =
        ::GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()),
                                  static_cast<DWORD>(value.size()));
    if (n == 0) return std::string();
    if (n < value.size()) {
      value.resize(n);
      return utf16ToUtf8(value);
    }
    value.assign(n, u'\0');  // n is the size needed, NUL included
  }
  return std::string();
}

Error randomBytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<size_t>(out.size(), 1 << 20));
    if (!::RtlGenRandom(out.data(), chunk)) return lastError("RtlGenRandom");
    out = out.subspan(chunk);
  }
  return Error();
}

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

int64_t ticksOf(const FILETIME& time) {
  return static_cast<int64_t>(
      (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

LocalTime localTime(std::chrono::system_clock::time_point when) {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const int64_t ticks =
      std::chrono::duration_cast<Ticks>(when.time_since_epoch()).count() +
      kUnixEpochTicks;
  FILETIME fileTime;
  fileTime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  fileTime.dwHighDateTime =
      static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  SYSTEMTIME utc{};
  ::FileTimeToSystemTime(&fileTime, &utc);
  SYSTEMTIME local = utc;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME utcTicks{}, localTicks{};
  ::SystemTimeToFileTime(&utc, &utcTicks);
  ::SystemTimeToFileTime(&local, &localTicks);
  constexpr int64_t kTicksPerMinute = 600000000LL;
  LocalTime out;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  out.millisecond = local.wMilliseconds;
  out.offsetMinutes = static_cast<int>(
      (ticksOf(localTicks) - ticksOf(utcTicks)) / kTicksPerMinute);
  return out;
}

PathFlavour pathFlavour() { return PathFlavour::windows; }

std::string userHomeDirectory() { return environmentValue("USERPROFILE"); }
