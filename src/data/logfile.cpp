#include "data/logfile.h"

#include <chrono>
#include <exception>

#include "core/text.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/timestamp.h"

namespace {

constexpr std::string_view kRotatedSuffix = ".1";
// A line needs a second pass after its own rotation, and more only when
// other processes filled the fresh log meanwhile.
constexpr int kRotationPasses = 4;

// Whether the file has no room for a line of this size. An empty file takes
// any line: rotating it would only lose the older generation.
bool full(const LockedFile& file, size_t lineSize, int64_t maxSize) {
  const Expected<int64_t> size = file.size();
  return size && *size > 0 && *size + static_cast<int64_t>(lineSize) > maxSize;
}

}  // namespace

Logger newLogger(std::string_view dir, LogEcho echo) {
  Logger logger;
  logger.state_ = std::make_shared<Logger::State>();
  if (!dir.empty()) {
    logger.state_->path = joinPlatformPath(dir, kLogFileName);
  }
  logger.state_->echo = std::move(echo);
  return logger;
}

std::string oneLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == kReplacementChar && length == 1) {
      appendUtf8(out, kReplacementChar);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

const std::string& Logger::path() const {
  static const std::string none;
  return state_ ? state_->path : none;
}

size_t Logger::Write(std::string_view bytes) const {
  line(bytes);
  return bytes.size();
}

void Logger::vline(fmt::string_view format, fmt::format_args args) const {
  std::string message;
  try {
    message = fmt::vformat(format, args);
  } catch (const std::exception& error) {
    message = std::string("log format failed: ") + error.what();
  }
  line(message);
}

void Logger::line(std::string_view message) const {
  if (!state_) return;
  // The clock is read before the lock: lines of different threads may
  // carry their time stamps a few milliseconds out of order.
  std::string text =
      rfc3339Milliseconds(localTime(std::chrono::system_clock::now()));
  text += ' ';
  text += oneLine(message);
  text += '\n';

  std::lock_guard lock(state_->mu);
  if (state_->echo) state_->echo(text);
  if (!state_->path.empty()) writeToFile(text);
}

void Logger::writeToFile(const std::string& text) const {
  // The file's lock, held from the size check to the end of the append,
  // orders the loggers of all processes: without it two of them could
  // rotate at once and lose a line or the whole older generation.
  const std::string& path = state_->path;
  for (int pass = 0; pass < kRotationPasses; ++pass) {
    Expected<LockedFile> file = openLocked(path);
    if (!file) return;  // the line is lost for the file
    if (full(*file, text.size(), state_->maxSize)) {
      const std::string rotated = path + std::string(kRotatedSuffix);
      if (!renameReplacing(path, rotated)) continue;  // into the fresh file
      // The older generation cannot be replaced (another program may hold
      // it open): cut the log instead, as long as it is still there and
      // still full.
      if (!file->isAt(path)) continue;
      if (full(*file, text.size(), state_->maxSize)) file->truncate();
    }
    file->append(text);
    return;
  }
}
