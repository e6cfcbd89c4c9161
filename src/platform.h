// The platform interface: the general facilities the program needs from the
// operating system, in C++ shape. One implementation per platform
// (platform_windows.cpp, platform_posix.cpp); they are the only files that
// include the system headers.
#pragma once

#include <cstddef>
#include <memory>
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
