/*
 * Implements installOps over an InstallSystem and the Run-value helpers. Each method forwards to
 * the system object or a registry function and turns the result into the Error or Expected the
 * flows use. The replacement and the folder cleanup both hold the instance-step lock, so one
 * cannot remove files the other is still using.
 */
#include "helper/install_ops.h"

#include "core/text.h"
#include "core/version.h"
#include "core/white_space.h"
#include "data/datadir.h"
#include "helper/instance_lock.h"
#include "helper/replace_file.h"
#include "helper/run_key.h"
#include "platform/paths.h"

Expected<std::string> windowsOps::InstallPath() { return installPath(); }

Expected<std::string> windowsOps::InstalledVersion(std::string_view path) {
  // The lookup comes first, so nothing is started for a missing file; its error, errNotExist for
  // instance, is passed on unchanged.
  if (Error error = system_->lookUp(path)) return Unexpected(error);
  const Expected<ProgramRun> run = system_->runProgram(
      std::string(path), {std::string(kVersionArgument)}, kVersionRunLimit);
  if (!run) return Unexpected(run.error());
  // A non-zero exit rejects even valid output. Example: status 3 gives "<path> --version: exit
  // status 3".
  if (run->exitStatus != 0) {
    return Unexpected(
        Error::make(std::string(path) + " " + std::string(kVersionArgument) +
                    ": exit status " + std::to_string(run->exitStatus)));
  }
  // Example: "  1.2.0-rc.1+build.7 \n" trims to a valid version, while "1.1" fails parseVersion.
  const std::string_view output = trimWhiteSpace(run->output);
  if (!parseVersion(output).valid) {
    return Unexpected(
        Error::make("unexpected --version output " + quoteClipped(output)));
  }
  return std::string(output);
}

Error windowsOps::RemoveAutostart() {
  return deleteRunValue(kAutostartValueName);
}

Error windowsOps::ReplaceFile(std::string_view source,
                              std::string_view target) {
  // A background start cleaning the install folder meanwhile would take
  // the temporary copy away before its rename.
  const std::unique_ptr<UserLock> lock = lockInstanceStep();
  return replaceFile(*system_, source, target);
}

bool windowsOps::SameFile(std::string_view a, std::string_view b) {
  const Expected<FileIdentity> first = system_->fileIdentity(a);
  // When the first lookup fails, the second path is never looked up.
  if (!first) return false;
  const Expected<FileIdentity> second = system_->fileIdentity(b);
  return second && *first == *second;
}

Expected<std::string> windowsOps::SelfPath() {
  const Expected<std::string> path = system_->executablePath();
  if (!path) return Unexpected(path.error());
  // Joining onto an empty path cleans it. Example: "/a/./b/..//q" becomes "/a/q".
  return joinPlatformPath("", *path);
}

Error windowsOps::SetAutostart(std::string_view command) {
  if (Error error = setRunValue(kAutostartValueName, command)) return error;
  const Expected<std::string> stored = runValue(kAutostartValueName);
  if (!stored) return wrap("reading the Run value back", stored.error());
  // The stored text must match the command byte for byte.
  if (*stored != command) {
    return Error::make("the Run value did not keep the command");
  }
  return Error();
}

void windowsOps::Show(messageKind kind, std::string_view text) {
  messageBox(text, kind);
}

Error windowsOps::StartBackground(std::string_view path) {
  const std::string program(path);
  // The program starts with its own folder as the working folder.
  return system_->startDetached(program, {std::string(kBackgroundArgument)},
                                platformParentPath(program));
}

// The path goes in verbatim, quote characters and trailing backslashes included. Example: C:\A
// B\x.exe becomes "C:\A B\x.exe" --background.
std::string autostartCommand(std::string_view installPath) {
  std::string command = "\"";
  command += installPath;
  command += "\" ";
  command += kBackgroundArgument;
  return command;
}

void cleanupInstallDir() {
  const Expected<std::string> path = installPath();
  // Without an install path there is no folder to clean.
  if (!path) return;
  const std::unique_ptr<UserLock> lock = lockInstanceStep();
  cleanupInstallFolder(realInstallSystem(), *path);
}
