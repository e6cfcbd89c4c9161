// The log of a process: "helper.log" in the data folder, one line per event
// (local time stamp with milliseconds and zone, a space, the message), kept
// within 1 MiB by rotating it into one older generation ("helper.log.1").
// Each line is appended with its own open, write and close, so several
// processes can log to the same file; no file stays open between lines.
// The file's lock (LockedFile) orders the rotation and the append of one
// line against the loggers of other processes.
//
// A Logger is a cheap handle, shared by copying. A default-made Logger is
// the missing logger: it logs nothing. Thread-safe: the writers of one
// process are ordered by one mutex, so lines never interleave. Logging
// never fails towards the caller.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

inline constexpr std::string_view kLogFileName = "helper.log";
inline constexpr int64_t kLogMaxSize = 1048576;

// Receives a copy of every whole line before the file does (standard error
// in foreground mode); its failures are ignored.
using LogEcho = std::function<Error(std::string_view)>;

class Logger {
 public:
  // The missing logger.
  Logger() = default;

  // Formats the message the {fmt} way ("refused origin={} code={}") and
  // writes it as one line. Outside values go in clipped and quoted
  // (quoteClipped), errors as their message.
  template <typename... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) const {
    if (state_) vline(format, fmt::make_format_args(args...));
  }
  // Writes the whole block as one line: the sink of line-oriented logs of
  // other components. Returns the block's length, whatever happened.
  size_t Write(std::string_view bytes) const;
  // Writes one line with this message.
  void line(std::string_view message) const;

  // The log file; empty when there is none (also for the missing logger).
  const std::string& path() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend Logger newLogger(std::string_view dir, LogEcho echo);
  struct State {
    std::mutex mu;
    std::string path;
    int64_t maxSize = kLogMaxSize;
    LogEcho echo;
  };
  void vline(fmt::string_view format, fmt::format_args args) const;
  void writeToFile(const std::string& text) const;

  std::shared_ptr<State> state_;
};

// A logger writing to "helper.log" in dir, or to no file when dir is empty,
// with a copy of each line to echo when there is one. Touches no file.
Logger newLogger(std::string_view dir, LogEcho echo = nullptr);

// The text made into one line: CR and LF at the end removed, every other
// character below U+0020 and U+007F made a space, each byte that is not
// valid UTF-8 written as U+FFFD.
std::string oneLine(std::string_view text);

// Errors print as their message: Printf("server error: {}", err).
template <>
struct fmt::formatter<Error> : fmt::formatter<std::string_view> {
  auto format(const Error& error, format_context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
