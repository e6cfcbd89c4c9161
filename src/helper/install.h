// The install and uninstall flows: the one-shot modes that put this program
// at its install path, register and start it (or stop it and remove its
// autostart value), and end with one message box and an exit code. They
// reach the system only through installOps and a running helper only
// through its HTTP API (instance.h); every step is logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "data/logfile.h"
#include "helper/install_ops.h"
#include "helper/instance.h"
#include "helper/modes.h"

// <windows.h>, which Boost.Asio brings in on Windows, makes ReplaceFile a
// macro that would rename the installOps operation at every call.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

// The settings of both flows.
struct flowConfig {
  // Where a running helper listens.
  std::string address;
  // This program's version.
  std::string version;
  // Where the control token and the log are; empty when unavailable.
  std::string dataDir;
  Logger logger;
  // How long the port may take to come free after a quit request.
  std::chrono::steady_clock::duration quitWait;
  // How long the started installed copy may take to answer hello.
  std::chrono::steady_clock::duration startWait;
  // The probe's limits and pauses; tests shorten them.
  instanceTimings timings = kInstanceTimings;
};

// Opens the data folder and the log (without echo), logs the start line of
// the process and returns the settings of the fixed address and waits.
flowConfig newFlowConfig(mode value);

// Installs, upgrades or leaves a current helper alone; the exit code: 0
// done or nothing to do, 1 a step failed or the upgrade was refused, 2 the
// port is held by another program.
int installFlow(const Context& context, const flowConfig& config,
                installOps& ops);

// Stops a running helper if it can and removes the autostart value; the
// program files stay. The exit code: 0 done, 1 the value stayed.
int uninstallFlow(const Context& context, const flowConfig& config,
                  installOps& ops);

// Logs "install failed at <stage>: <error>", shows msgInstallFailed and
// returns exit code 1.
int installFailed(const flowConfig& config, installOps& ops,
                  std::string_view stage, const Error& error);
