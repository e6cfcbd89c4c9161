// The entry of the program: the command line, the choice of the one run mode
// of the process, and the dispatch to it. The result is the exit code.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "print/backend.h"

enum class mode {
  modeDefault = 0,
  modeBackground = 1,
  modeForeground = 2,
  modeUninstall = 3,
  modeVersion = 4,
  modeStdio = 5,
};

// The name the start line of the log prints after mode=.
std::string_view modeName(mode value);

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The printing backend of the serving modes: the spooler for printer names,
// the network backend for "tcp://" names.
std::shared_ptr<Backend> newBackend();

Expected<mode> parseMode(const std::vector<std::string>& arguments);
int run(const std::vector<std::string>& arguments);
int platformRun(const Context& context, mode value);
void printVersion();
void reportArgError(const Error& error);
