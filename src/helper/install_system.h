// The operating-system facilities that the install operations use, behind
// one interface so that a test can replace any one of them (derive, and
// override what the test scripts). Each method of the base class calls the
// platform (platform.h, fileio.h) and the clocks directly; it keeps no state,
// so one object serves every thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fileio.h"
#include "platform/platform.h"

class InstallSystem {
 public:
  virtual ~InstallSystem() = default;

  virtual Expected<std::string> executablePath();
  // None when the status of path can be read, else the lookup's error.
  virtual Error lookUp(std::string_view path);
  virtual Expected<FileIdentity> fileIdentity(std::string_view path);
  virtual Expected<ProgramRun> runProgram(
      const std::string& program, const std::vector<std::string>& arguments,
      std::chrono::milliseconds limit);
  virtual Error startDetached(const std::string& program,
                              const std::vector<std::string>& arguments,
                              const std::string& folder);

  virtual Error makeDirectories(std::string_view path);
  virtual Expected<CopyCount> copyIntoNewFile(std::string_view source,
                                              std::string_view target);
  // Moves from to to, replacing a file at to (MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING on Windows).
  virtual Error moveReplacing(std::string_view from, std::string_view to);
  virtual Error removeFile(std::string_view path);
  virtual Expected<std::vector<std::string>> listFolder(std::string_view path);
  // When the file at path was last written.
  virtual Expected<std::chrono::system_clock::time_point> modifiedTime(
      std::string_view path);
  // A random number for a temporary file's name.
  virtual Expected<uint32_t> randomNumber();

  virtual std::chrono::system_clock::time_point wallClock();
  virtual std::chrono::steady_clock::time_point monotonicClock();
  virtual void pause(std::chrono::milliseconds span);
};

// The base class itself: the real system.
InstallSystem& realInstallSystem();
