// The run modes of a process and its exit codes, shared by the entry and the
// flows that run a mode.
#pragma once

#include <string_view>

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
