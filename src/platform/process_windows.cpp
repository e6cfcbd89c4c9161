// Programs on Windows: the own executable, running a program for its output
// and starting a detached one.
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/win32_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts UTF-8 to UTF-16 and copies the result unit by unit into a wstring, which on Windows
// holds the same 16-bit units.
std::wstring wide(std::string_view text) {
  const std::u16string converted = utf8ToUtf16(text);
  return std::wstring(converted.begin(), converted.end());
}

// Builds a message such as "start tool.exe: pipe" around the system error. An empty step drops the
// colon part, leaving "start tool.exe".
Error startError(const std::string& program, std::string_view step,
                 DWORD code) {
  std::string prefix = "start " + program;
  if (!step.empty()) prefix += ": " + std::string(step);
  return wrap(prefix, systemError(code));
}

// Owns a handle; closes it unless it was released.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  // Moving leaves the source empty, so only one object ever closes the handle.
  OwnedHandle(OwnedHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&&) = delete;

  HANDLE get() const { return handle_; }
  // Treats both null and INVALID_HANDLE_VALUE as empty, since CreateEventW and CreateNamedPipeW
  // differ in which one they return on failure.
  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  // Closes the current handle, if any, before taking the new one; passing nothing just closes it.
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A window that the program might open is hidden.
STARTUPINFOW hiddenWindow() {
  STARTUPINFOW startup{};
  // cb is the plain STARTUPINFOW size; runProgram overwrites it with the extended size.
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  return startup;
}

// The pipe that carries the child's standard output: the read end is ours
// and overlapped, so reading it can be bounded by the deadline; the write
// end is inheritable and goes to the child.
struct OutputPipe {
  OwnedHandle read;
  OwnedHandle write;
};

// The name joins the process id, a per-process counter and the tick count, so concurrent runs in
// one process never pick the same name. FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if a
// pipe of that name already exists. Only one instance is allowed, and the inbound buffer is
// kProgramOutputLimit bytes.
Expected<OutputPipe> makeOutputPipe(const std::string& program) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\quillet-run-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++) + L"-" +
                            std::to_wstring(::GetTickCount64());
  OutputPipe pipe;
  pipe.read.reset(::CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kProgramOutputLimit, 0, nullptr));
  if (!pipe.read.valid()) {
    return Unexpected(startError(program, "pipe", ::GetLastError()));
  }
  // Only the write end is opened inheritable; the read end keeps the default non-inheritable
  // attributes.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  pipe.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  // On failure the read end already created is closed by its OwnedHandle when pipe goes out of
  // scope.
  if (!pipe.write.valid()) {
    return Unexpected(startError(program, "pipe", ::GetLastError()));
  }
  return pipe;
}

// A process attribute list naming the only handles a child inherits
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). The handles must stay open while the
// list is used.
class HandleList {
 public:
  // The first call only reports the size the list needs, and is expected to fail. The handles are
  // copied into handles_ because the attribute list keeps a pointer to them rather than a copy.
  // initialised_ is set before UpdateProcThreadAttribute so that the destructor deletes the list
  // even when that update fails.
  template <size_t N>
  static Expected<HandleList> make(HANDLE (&handles)[N]) {
    HandleList list;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list.buffer_.resize(size);
    auto* attributes = list.attributes();
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return Unexpected(systemError(::GetLastError()));
    }
    list.initialised_ = true;
    list.handles_.assign(handles, handles + N);
    if (!::UpdateProcThreadAttribute(
            attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
            list.handles_.data(), list.handles_.size() * sizeof(HANDLE),
            nullptr, nullptr)) {
      return Unexpected(systemError(::GetLastError()));
    }
    return list;
  }
  // Moving the vectors carries their storage along, so the attribute list and the handle array it
  // points into keep their addresses. Clearing the source's flag means only the new object deletes
  // the list.
  HandleList(HandleList&& other) noexcept
      : buffer_(std::move(other.buffer_)),
        handles_(std::move(other.handles_)),
        initialised_(std::exchange(other.initialised_, false)) {}
  HandleList& operator=(HandleList&&) = delete;
  ~HandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(attributes());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  HandleList() = default;
  std::vector<unsigned char> buffer_;
  std::vector<HANDLE> handles_;
  bool initialised_ = false;
};

// Rounds up so the wait never ends early: 0.3 ms left gives 1, not 0. A deadline already past
// gives 0, which makes a wait return at once.
DWORD millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Reads the pipe until the writer closes it or the deadline passes; false
// when the deadline passed first.
bool readOutput(HANDLE pipe, Clock::time_point deadline, std::string& output) {
  // A failed event creation returns false, so the caller treats it as a timeout.
  OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return false;
  char buffer[4096];
  for (;;) {
    // The OVERLAPPED record is zeroed afresh for each read; its offset and status must not carry
    // over between reads.
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, &overlapped)) {
      const DWORD code = ::GetLastError();
      // A broken pipe means the child closed its write end: all output has been read.
      if (code == ERROR_BROKEN_PIPE) return true;
      if (code != ERROR_IO_PENDING) return true;
      // On timeout the read is cancelled, then the code waits for the cancel to finish. Buffer and
      // overlapped live on this stack frame and must not be written after the function returns.
      if (::WaitForSingleObject(event.get(), millisecondsUntil(deadline)) !=
          WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &overlapped);
        ::GetOverlappedResult(pipe, &overlapped, &got, TRUE);
        return false;
      }
      if (!::GetOverlappedResult(pipe, &overlapped, &got, FALSE)) return true;
    }
    // Reading continues past the limit, so a child that writes more never blocks on a full pipe,
    // but the excess is dropped. With 6 bytes of room and 100 read, 6 are kept. runProgram passes
    // an empty output, so room starts at the full limit.
    const size_t room = kProgramOutputLimit - output.size();
    output.append(buffer, std::min<size_t>(room, got));
  }
}

}  // namespace

// GetModuleFileNameW returns the buffer size when the path is truncated, so only n below the size
// means a complete path. The buffer doubles from MAX_PATH each time, reaching 128 times MAX_PATH
// on the eighth and last attempt.
Expected<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(),
                                         static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return Unexpected(
          win32Error("GetModuleFileNameW", systemError(::GetLastError())));
    }
    if (n < buffer.size()) {
      return utf16ToUtf8(std::u16string_view(
          reinterpret_cast<const char16_t*>(buffer.data()), n));
    }
    buffer.assign(2 * buffer.size(), L'\0');
  }
  return Unexpected(Error::make("GetModuleFileNameW: path too long"));
}

Expected<ProgramRun> runProgram(const std::string& program,
                                const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit) {
  // One deadline, fixed before any work, bounds both the output read and the wait for exit.
  const Clock::time_point deadline = Clock::now() + limit;
  Expected<OutputPipe> pipe = makeOutputPipe(program);
  if (!pipe) return Unexpected(pipe.error());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The NUL device serves as the child's standard input and error; it is opened inheritable so it
  // can be put on the handle list.
  OwnedHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.valid()) {
    return Unexpected(startError(program, "NUL", ::GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo = hiddenWindow();
  // EXTENDED_STARTUPINFO_PRESENT needs cb to be the size of the extended structure, not the
  // STARTUPINFOW size that hiddenWindow set.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = pipe->write.get();
  startup.StartupInfo.hStdError = nul.get();
  // The child inherits these two and nothing else: no socket of ours (a
  // child that outlived us would keep the port bound).
  HANDLE inherited[] = {nul.get(), pipe->write.get()};
  Expected<HandleList> handles = HandleList::make(inherited);
  if (!handles) return Unexpected(startError(program, "", ::GetLastError()));
  startup.lpAttributeList = handles->attributes();
  std::wstring line = wide(win32::commandLine(program, arguments));
  PROCESS_INFORMATION process{};
  // Handle inheritance must be TRUE for the handle list to apply at all; the list then limits
  // inheritance to the two handles named in it.
  if (!::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr,
                        TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &process)) {
    return Unexpected(startError(program, "", ::GetLastError()));
  }
  // The thread handle is never used, so it is closed at once; the process handle is kept for the
  // wait and the exit code.
  OwnedHandle processHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  pipe->write.reset();  // the child holds the only write end now
  // Without closing our write end, the read would never see a broken pipe and would run until the
  // deadline.
  nul.reset();

  ProgramRun run;
  // If the output did not end, or the process did not exit before the deadline, the process is
  // killed. The code then waits for it to be gone before reporting the timeout.
  if (!readOutput(pipe->read.get(), deadline, run.output) ||
      ::WaitForSingleObject(processHandle.get(), millisecondsUntil(deadline)) !=
          WAIT_OBJECT_0) {
    ::TerminateProcess(processHandle.get(), 1);
    ::WaitForSingleObject(processHandle.get(), INFINITE);
    return Unexpected(
        Error::make(program + " did not finish within " + durationText(limit)));
  }
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(processHandle.get(), &exitCode)) {
    return Unexpected(
        win32Error("GetExitCodeProcess", systemError(::GetLastError())));
  }
  // The DWORD exit code is cast to int, so codes above INT_MAX come out negative.
  run.exitStatus = static_cast<int>(exitCode);
  return run;
}

// No handles are inherited and none are kept. Both handles are closed right after the start, and
// the program is never waited for.
Error startDetached(const std::string& program,
                    const std::vector<std::string>& arguments,
                    const std::string& folder) {
  constexpr DWORD kDetachedFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  static_assert(kDetachedFlags == 0x208);
  STARTUPINFOW startup = hiddenWindow();
  const std::wstring path = wide(program);
  const std::wstring directory = wide(folder);
  PROCESS_INFORMATION process{};
  // The command line is rebuilt for each attempt, because CreateProcessW may modify the buffer it
  // is given.
  auto start = [&](DWORD flags) {
    std::wstring line = wide(win32::commandLine(program, arguments));
    return ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                            flags, nullptr, directory.c_str(), &startup,
                            &process) != 0;
  };
  // Out of the starter's job, so that a helper started by an installer in
  // a kill-on-close job outlives it; a job that allows no breakaway refuses
  // the flag, and the helper then starts inside it as before.
  if (!start(kDetachedFlags | CREATE_BREAKAWAY_FROM_JOB) &&
      !start(kDetachedFlags)) {
    // When both attempts fail, the error reported is the second attempt's.
    return startError(program, "", ::GetLastError());
  }
  ::CloseHandle(process.hThread);
  // An empty Error means success.
  if (!::CloseHandle(process.hProcess)) {
    return win32Error("CloseHandle", systemError(::GetLastError()));
  }
  return Error();
}

// An empty value passes null, which removes the variable instead of setting it to an empty string.
Error setEnvironmentValue(std::string_view name, std::string_view value) {
  const std::wstring key = wide(name);
  const std::wstring text = wide(value);
  if (!::SetEnvironmentVariableW(key.c_str(),
                                 value.empty() ? nullptr : text.c_str())) {
    return win32Error("SetEnvironmentVariableW", systemError(::GetLastError()));
  }
  return Error();
}
