// The serving sequence of the background and foreground modes: the data
// folder and the log, the port, a fresh control token, the allowed origins,
// then the HTTP server until it stops.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "data/logfile.h"
#include "helper/modes.h"
#include "print/backend.h"

inline constexpr std::string_view kServeAddress = "127.0.0.1:17680";
inline constexpr int kServePort = 17680;

// The data folder (made with its missing parents, owner only) and a log
// over it with the given echo. When the folder cannot be had, the folder is
// empty, the log has no file (it still echoes) and the error says why.
struct dataAndLog {
  std::string dir;
  Logger log;
  Error error;
  // The folder serves, but others may still reach into it.
  Error privacyError;
};
dataAndLog openDataAndLog(LogEcho echo);

// Told the data folder when another program holds the port.
using conflictHook = std::function<void(std::string_view dataDir)>;

// Runs the serving sequence; the result is the exit code.
int serveMain(const Context& context, mode value, LogEcho echo,
              std::shared_ptr<Backend> backend, conflictHook onConflict);
