/*
 * Runs the install and uninstall flows. installFlow finds its own path and the target path, then
 * settlePort asks what listens on the helper address. A free port goes on, another program ends
 * the flow, and an older helper is stopped first. placeCopy then copies this program unless the
 * target is this very file or holds a newer copy, and yields the version the started copy must
 * report. The flow then writes the autostart value, starts the copy and waits for it to answer;
 * uninstallFlow stops a running helper, removes the value and names the folder left behind.
 */
#include "helper/install.h"

#include "core/text.h"
#include "core/version.h"
#include "helper/serving.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "print/replies.h"

namespace {

// newFlowConfig hands these to the flows as quitWait and startWait.
constexpr auto kFlowQuitWait = std::chrono::seconds(5);
constexpr auto kFlowStartWait = std::chrono::seconds(8);

// What installFlow does after looking at the port: go on with the copy, or
// end with this exit code.
struct portVerdict {
  bool goOn = false;
  int code = kExitOk;
};

portVerdict settlePort(const Context& context, const flowConfig& config,
                       installOps& ops) {
  const Logger& log = config.logger;
  const probeAnswer probe = checkPort(context, config.address, config.timings);
  switch (probe.result) {
    case probeResult::portFree:
      return {true, kExitOk};
    case probeResult::portForeign:
      log.Printf("install: port {} is held by another program ({})",
                 config.address, probe.error);
      ops.Show(messageError, msgPortConflict.text());
      return {false, kExitUsage};
    case probeResult::helperFound:
      break;
  }
  // The version is another process's text: clipped like any outside value.
  const std::string running = clip(probe.version);
  // The unclipped version is compared. Example: ours is 1.1.4; a running 1.2.0 or 1.1.4 is left
  // alone, and a running 1.1.0 is stopped and replaced.
  if (compareVersions(probe.version, config.version) >= 0) {
    log.Printf("install: helper {} is already running", running);
    ops.Show(messageInfo, msgAlreadyRunning.text());
    return {false, kExitOk};
  }
  const Error stopped = stopHelper(context, config.address, config.dataDir,
                                   config.quitWait, config.timings);
  // The helper refused to quit while printing, so nothing is copied and the flow ends with exit
  // code 1.
  if (stopped.is(errPrintingActive)) {
    log.Printf("install: upgrade refused while helper {} retains printing: {}",
               running, stopped);
    ops.Show(messageError, msgUpgradeRefused.text());
    return {false, kExitFailure};
  }
  if (stopped) {
    // The replacement moves a still running file aside.
    log.Printf("install: could not stop helper {}: {}", running, stopped);
  } else {
    log.Printf("install: stopped helper {}", running);
  }
  // Any other stop failure still goes on to the copy.
  return {true, kExitOk};
}

// Puts this program at target unless the installed copy is this file or
// newer. The version the started copy must report at least, or the copy's
// error.
Expected<std::string> placeCopy(const flowConfig& config, installOps& ops,
                                std::string_view self,
                                std::string_view target) {
  const Logger& log = config.logger;
  // Running from the installed file: copying onto itself is skipped, and our own version is
  // awaited.
  if (ops.SameFile(self, target)) {
    log.Printf("install: running from the installed copy");
    return config.version;
  }
  const Expected<std::string> installed = ops.InstalledVersion(target);
  // A failed InstalledVersion (missing, failing or odd copy) means nothing to keep, so the copy is
  // replaced. Only a strictly newer copy stays, so an equal version is copied over. Example: ours
  // 1.2.0 and installed 1.3.0 keep the file, and the flow waits for "1.3.0".
  if (installed && compareVersions(*installed, config.version) > 0) {
    log.Printf("install: keeping the newer installed copy {}",
               clip(*installed));
    return *installed;
  }
  if (Error error = ops.ReplaceFile(self, target)) return Unexpected(error);
  log.Printf("install: copied to {}", target);
  return config.version;
}

}  // namespace

flowConfig newFlowConfig(mode value) {
  dataAndLog opened = openDataAndLog(nullptr);
  opened.log.Printf("start version={} os={} arch={} pid={} mode={}", kVersion,
                    kOsName, kArchName, processId(), modeName(value));
  // The flows continue without a data folder; only this log line records it.
  if (opened.error) {
    opened.log.Printf("data folder unavailable: {}", opened.error);
  }
  return flowConfig{
      std::string(kServeAddress), std::string(kVersion), std::move(opened.dir),
      std::move(opened.log),      kFlowQuitWait,         kFlowStartWait};
}

int installFailed(const flowConfig& config, installOps& ops,
                  std::string_view stage, const Error& error) {
  config.logger.Printf("install failed at {}: {}", stage, error);
  ops.Show(messageError, msgInstallFailed.text());
  return kExitFailure;
}

int installFlow(const Context& context, const flowConfig& config,
                installOps& ops) {
  const Logger& log = config.logger;
  // Both paths are settled before anything touches the port or the disk.
  const Expected<std::string> self = ops.SelfPath();
  if (!self) return installFailed(config, ops, "own path", self.error());
  const Expected<std::string> target = ops.InstallPath();
  if (!target)
    return installFailed(config, ops, "install path", target.error());
  log.Printf("install: version={} from={} to={}", config.version, *self,
             *target);

  const portVerdict port = settlePort(context, config, ops);
  // code is 0 when an up-to-date helper runs, 2 for a foreign program on the port, and 1 for a
  // refused upgrade.
  if (!port.goOn) return port.code;

  const Expected<std::string> wanted = placeCopy(config, ops, *self, *target);
  if (!wanted) return installFailed(config, ops, "copy", wanted.error());
  // The autostart value is written only after the copy succeeded, so it names a file that is
  // there.
  if (Error error = ops.SetAutostart(autostartCommand(*target))) {
    return installFailed(config, ops, "autostart", error);
  }
  if (Error error = ops.StartBackground(*target)) {
    return installFailed(config, ops, "start", error);
  }
  // Waits up to startWait for a helper that reports at least *wanted.
  const helperWaitResult started = waitForHelper(
      context, config.address, *wanted, config.startWait, config.timings);
  if (started.found) {
    log.Printf("install: helper {} answers", clip(started.version));
  } else {
    log.Printf("install: the installed copy did not answer within {}",
               durationText(config.startWait));
  }
  ops.Show(messageInfo, msgInstalled.text());
  return kExitOk;
}

int uninstallFlow(const Context& context, const flowConfig& config,
                  installOps& ops) {
  const Logger& log = config.logger;
  const probeAnswer probe = checkPort(context, config.address, config.timings);
  // Only a helper is stopped; a free port or a foreign program leaves nothing to stop.
  if (probe.result == probeResult::helperFound) {
    const std::string running = clip(probe.version);
    const Error stopped = stopHelper(context, config.address, config.dataDir,
                                     config.quitWait, config.timings);
    // A failed stop is logged, and the autostart removal still goes ahead.
    if (stopped) {
      log.Printf("uninstall: could not stop helper {}: {}", running, stopped);
    } else {
      log.Printf("uninstall: stopped helper {}", running);
    }
  }
  if (Error error = ops.RemoveAutostart()) {
    log.Printf("uninstall failed at autostart: {}", error);
    ops.Show(messageError, msgAutostartNotRemoved.text());
    return kExitFailure;
  }
  Expected<std::string> program = ops.InstallPath();
  // The folder named in the message comes from the install path, else this program's path, else an
  // empty string.
  if (!program) program = ops.SelfPath();
  const std::string path = program ? *program : std::string();
  log.Printf("uninstall: done");
  ops.Show(messageInfo, msgUninstalled.format(platformParentPath(path)));
  return kExitOk;
}
