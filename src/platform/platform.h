// The platform interface: the general facilities the program needs from the
// operating system, in C++ shape. One implementation per platform
// (platform_windows.cpp, platform_posix.cpp); they are the only files that
// include the system headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

// Process-wide set-up before anything else runs.
void preparePlatform();

// Reads up to size bytes of standard input; 0 means the input has ended.
Expected<size_t> readStandardInput(char* buffer, size_t size);
// Writes all of text, or fails saying why.
Error writeStandardOutput(std::string_view text);
Error writeStandardError(std::string_view text);

// Cancels a context when the process is asked to stop: the interrupt signal
// or signal 15 on Linux, a console control event on Windows. Destroying the
// watch releases the notification and says that the stop is finished: a
// console close, log-off or shutdown, after which Windows ends the process,
// is held until then (at most 4.5 s), so destroy the watch only once the
// mode has returned.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};
std::unique_ptr<TerminationWatch> watchTermination(const Context& context);

int processId();

// The value of an environment variable as UTF-8; empty when it is not set.
std::string environmentValue(std::string_view name);

// Fills out with bytes from the operating system's cryptographic random
// source (getrandom on Linux, RtlGenRandom on Windows), or fails saying why.
Error randomBytes(std::span<unsigned char> out);

// A moment as the clock on the wall of the computer's time zone shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int offsetMinutes = 0;  // local time minus UTC
};
LocalTime localTime(std::chrono::system_clock::time_point when);

// How this platform writes file paths (see paths.h).
enum class PathFlavour { windows, posix };
PathFlavour pathFlavour();

// The user's home folder: USERPROFILE on Windows; on Linux USERPROFILE when
// it is set, else HOME, else the user's password entry. Empty when unknown.
std::string userHomeDirectory();

// ---- Programs: the own executable, running and starting programs ---------
// Implemented in process_posix.cpp and process_windows.cpp. Used by the
// install operations (install_system.h).

// The full path of the running executable as the system reports it for the
// process (GetModuleFileNameW, /proc/self/exe); not cleaned.
Expected<std::string> executablePath();

// How a program run by runProgram ended.
struct ProgramRun {
  int exitStatus = 0;
  // What it wrote to standard output, at most kProgramOutputLimit bytes.
  std::string output;
};
inline constexpr size_t kProgramOutputLimit = 1 << 16;

// Runs program (a path, not searched for) with arguments and waits for it:
// its window hidden, standard input empty, standard output captured,
// standard error discarded. A run still going when limit has passed since
// the start is killed (on Linux with the process group it heads) and
// reported as "<program> did not finish within <limit>". A failure to start
// is "start <program>: <system text>"; a Linux program ended by a signal is
// "<program> ended by signal <n>". Any other end, also a non-zero exit
// status, is a ProgramRun.
Expected<ProgramRun> runProgram(const std::string& program,
                                const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit);

// Starts program with arguments in folder as a detached background process
// and returns once it has started, without waiting for it and without
// learning how it ends. Windows: creation flags DETACHED_PROCESS and
// CREATE_NEW_PROCESS_GROUP (0x208), window hidden, no handles inherited.
// Linux: a new session (so its own process group without a controlling
// terminal), standard input, output and error on /dev/null, and not a child
// of the caller (it leaves no zombie). Fails with
// "start <program>: <system text>" when it cannot be started.
Error startDetached(const std::string& program,
                    const std::vector<std::string>& arguments,
                    const std::string& folder);

// Sets an environment variable of the process (UTF-8); an empty value
// removes it. For tests that point the program at folders of their own.
Error setEnvironmentValue(std::string_view name, std::string_view value);
