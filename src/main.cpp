/*
 * Turns the command line into one run mode and runs it. parseMode accepts at most one set mode
 * flag. run answers the version and argument errors itself. Otherwise it runs the stdio service or
 * platformRun while a termination watch can cancel the shared context. platformRun sends
 * background and foreground to serving with the router backend, uninstall to the uninstall flow,
 * and every other mode to installation.
 */
#include "main.h"

#include <memory>

#include "core/flags.h"
#include "core/text.h"
#include "helper/install.h"
#include "helper/install_ops.h"
#include "helper/message_box.h"
#include "helper/serving.h"
#include "platform/platform.h"
#include "print/local_backend.h"
#include "print/netprint.h"
#include "print/replies.h"
#include "stdio/stdio_service.h"

namespace {

// One row per mode flag: the table both defines the flags and maps the one set flag back to its
// mode.
struct FlagMode {
  const char* flag;
  const char* help;
  mode value;
};

constexpr FlagMode kModeFlags[] = {
    {"background", "serve without any window (autostart)",
     mode::modeBackground},
    {"foreground", "serve and log to stderr (tests)", mode::modeForeground},
    {"uninstall", "stop the helper and remove its autostart",
     mode::modeUninstall},
    {"version", "print the version", mode::modeVersion},
    {"stdio",
     "serve private newline-delimited JSON on stdin/stdout (no HTTP or "
     "installation)",
     mode::modeStdio},
};

}  // namespace

Expected<mode> parseMode(const std::vector<std::string>& arguments) {
  FlagSet flags;
  for (const FlagMode& entry : kModeFlags) flags.define(entry.flag, entry.help);
  if (Error error = flags.parse(arguments)) return Unexpected(error);
  // Any argument left after the flags, including one after --, is an error naming the first of
  // them.
  if (!flags.rest().empty()) {
    return Unexpected(
        Error::make("unexpected argument " + quote(flags.rest().front())));
  }
  const std::vector<std::string> set = flags.setFlags();
  // Only flags that end up set count, so "--version=0 --stdio" gives stdio, while two set flags
  // are refused.
  if (set.size() > 1) {
    return Unexpected(Error::make(
        "use only one of --background, --foreground, --uninstall, --version, "
        "--stdio"));
  }
  if (set.empty()) return mode::modeDefault;
  for (const FlagMode& entry : kModeFlags) {
    if (set.front() == entry.flag) return entry.value;
  }
  return mode::modeDefault;
}

void printVersion() {
  std::string line(kVersion);
  line += '\n';
  if (writeStandardOutput(line)) {
    // Without a console the version is shown in a message box instead.
    messageBox(msgVersion.format(kVersion), messageInfo);
  }
}

void reportArgError(const Error& error) {
  const std::string text =
      std::string(kAppName) + ": " + error.message() + "\n";
  // If standard error cannot be written, the error goes to a message box.
  if (writeStandardError(text)) {
    messageBox(msgArgError.format(error.message()), messageError);
  }
}

std::shared_ptr<Backend> newBackend() {
  return std::make_shared<router>(newLocalBackend(), newNetBackend());
}

int platformRun(const Context& context, mode value) {
  switch (value) {
    case mode::modeBackground:
      // Background mode cleans the install folder first, then serves with no log writer and with
      // showConflictOnce; foreground logs through writeStandardError and passes nullptr instead.
      cleanupInstallDir();
      return serveMain(context, value, nullptr, newBackend(), showConflictOnce);
    case mode::modeForeground:
      return serveMain(context, value, writeStandardError, newBackend(),
                       nullptr);
    case mode::modeUninstall: {
      windowsOps ops;
      return uninstallFlow(context, newFlowConfig(value), ops);
    }
    // The default mode and any value not handled above install.
    default: {
      windowsOps ops;
      return installFlow(context, newFlowConfig(value), ops);
    }
  }
}

int run(const std::vector<std::string>& arguments) {
  Expected<mode> parsed = parseMode(arguments);
  if (!parsed) {
    reportArgError(parsed.error());
    return kExitUsage;
  }
  if (*parsed == mode::modeVersion) {
    printVersion();
    return kExitOk;
  }
  // The termination watch cancels this context when the process is asked to stop.
  const Context context = Context::background().withCancel();
  int code;
  {
    // The watch lives only for this block, so the notification is released as soon as the run
    // ends.
    const std::unique_ptr<TerminationWatch> watch = watchTermination(context);
    if (*parsed == mode::modeStdio) {
      // Stdio serves with the local backend alone, not newBackend's router.
      std::unique_ptr<Backend> backend = newLocalBackend();
      const Error error =
          serveStdio(context, readStandardInput, writeStandardOutput, *backend);
      // Any error from serveStdio becomes kExitFailure.
      code = error ? kExitFailure : kExitOk;
    } else {
      code = platformRun(context, *parsed);
    }
  }
  return code;
}
