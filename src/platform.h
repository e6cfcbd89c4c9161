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

#include "context.h"
#include "error.h"

// Process-wide set-up before anything else runs.
void preparePlatform();

// Reads up to size bytes of standard input; 0 means the input has ended.
Expected<size_t> readStandardInput(char* buffer, size_t size);
// Writes all of text, or fails saying why.
Error writeStandardOutput(std::string_view text);
Error writeStandardError(std::string_view text);

// Cancels a context when the process is asked to stop: the interrupt signal
// or signal 15 on Linux, a console control event on Windows. Destroying the
// watch releases the notification.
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
