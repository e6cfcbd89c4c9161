// The operations through which the install and uninstall flows touch the
// operating system (installOps), and their one implementation (windowsOps):
// where the running program is and where its installed copy belongs,
// asking an installed copy for its version, putting a new copy in place
// while an old one may still run, the autostart value in the user's Run
// key, starting the installed copy in the background, and the message box.
// The Linux build runs the same code over its stand-ins. No operation logs
// or shows anything by itself (except Show); every failure is returned.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "helper/install_system.h"
#include "helper/message_box.h"

// An installed copy asked for its version must answer within this time.
inline constexpr std::chrono::seconds kVersionRunLimit{10};
inline constexpr std::string_view kVersionArgument = "--version";
inline constexpr std::string_view kBackgroundArgument = "--background";

class installOps {
 public:
  virtual ~installOps() = default;

  // The path where the installed copy belongs (installPath of datadir.h).
  virtual Expected<std::string> InstallPath() = 0;
  // The version that the executable at path prints for "--version",
  // trimmed. Fails when the file cannot be found (before anything runs),
  // when the run fails, exits with a non-zero status or is killed after
  // kVersionRunLimit, and with "unexpected --version output <quoted>" when
  // the output is no version.
  virtual Expected<std::string> InstalledVersion(std::string_view path) = 0;
  // Deletes the autostart value; a missing value or key is no error.
  virtual Error RemoveAutostart() = 0;
  // Puts a copy of source at target, replacing what is there (a running
  // copy is moved aside), or fails saying why.
  virtual Error ReplaceFile(std::string_view source,
                            std::string_view target) = 0;
  // Whether both paths lead to one file on disk (same volume and file
  // identity, links followed); false when either cannot be looked up.
  virtual bool SameFile(std::string_view a, std::string_view b) = 0;
  // The full path of the running executable, cleaned.
  virtual Expected<std::string> SelfPath() = 0;
  // Stores command as the autostart value and reads it back to prove it.
  virtual Error SetAutostart(std::string_view command) = 0;
  // Shows text in a message box of kind; returns when the user closed it.
  virtual void Show(messageKind kind, std::string_view text) = 0;
  // Starts the executable at path with "--background", detached, in its
  // own folder; returns once it has started.
  virtual Error StartBackground(std::string_view path) = 0;
};

// The operations over the real system (or a test's InstallSystem). Keeps no
// state of its own: copy it freely and use it from any thread.
class windowsOps : public installOps {
 public:
  windowsOps() : system_(&realInstallSystem()) {}
  explicit windowsOps(InstallSystem& system) : system_(&system) {}

  Expected<std::string> InstallPath() override;
  Expected<std::string> InstalledVersion(std::string_view path) override;
  Error RemoveAutostart() override;
  Error ReplaceFile(std::string_view source, std::string_view target) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  Expected<std::string> SelfPath() override;
  Error SetAutostart(std::string_view command) override;
  void Show(messageKind kind, std::string_view text) override;
  Error StartBackground(std::string_view path) override;

 private:
  InstallSystem* system_;
};

// The command line of the autostart value: the install path in double
// quotes, unchanged, then " --background".
std::string autostartCommand(std::string_view installPath);

// Removes the leftovers of earlier replacements ("morvane-quillet.exe.old-*"
// and "morvane-quillet.exe.tmp-*") beside the installed copy; does nothing
// when the install path is unknown. Reports nothing.
void cleanupInstallDir();
