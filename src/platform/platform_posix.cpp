/*
 * Implements the platform interface on Linux over POSIX calls. Reads, writes and random fills loop
 * until done and retry calls cut short by a signal (EINTR). Termination watching uses a self-pipe:
 * the signal handler only writes one byte to a global descriptor, and a thread reading the other
 * end cancels the context, so the cancel never runs inside the handler.
 */
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32.h"

namespace {

// Joins what and the system's text for code, as in "write stdout: Broken pipe".
Error errnoError(std::string_view what, int code) {
  return Error::make(std::string(what) + ": " + std::strerror(code));
}

Error writeStandard(int fd, std::string_view text, std::string_view what) {
  // write may take only part of text, so the written bytes are dropped and the rest is written
  // again: 10 bytes taken as 6 and then 4 need two calls.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError(what, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// The write end of the pipe that the signal handler reports through.
int signalPipe = -1;

extern "C" void onSignal(int) {
  // Only write is called here, since the handler may interrupt any code; errno is restored so the
  // interrupted code does not see the write's errno.
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] ssize_t n = ::write(signalPipe, &byte, 1);
  errno = saved;
}

class PosixTerminationWatch : public TerminationWatch {
 public:
  explicit PosixTerminationWatch(const Context& context) {
    // Without a pipe, no handler is installed and no thread starts; the destructor then finds an
    // unjoinable thread and does nothing.
    if (::pipe(fds_) != 0) return;
    signalPipe = fds_[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    // The thread reads a single byte and ends: 's' from the handler cancels the context, while 'q'
    // from the destructor ends it without cancelling.
    thread_ = std::thread([this, context] {
      char byte = 0;
      while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (byte == 's') context.cancel();
    });
  }

  ~PosixTerminationWatch() override {
    if (!thread_.joinable()) return;
    // The old handlers go back before the pipe is closed, so a later signal does not reach
    // onSignal with a closed descriptor.
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    // Wakes the thread when no signal came, so that join returns.
    const char stop = 'q';
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &stop, 1);
    thread_.join();
    signalPipe = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread thread_;
};

}  // namespace

void preparePlatform() {
  // A closed pipe is reported by the write that meets it, not by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // The stand-in procedure table is set up at start-up, as on Windows.
  win32::procedures();
}

Expected<size_t> readStandardInput(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Unexpected(errnoError("read stdin", errno));
  }
}

Error writeStandardOutput(std::string_view text) {
  return writeStandard(STDOUT_FILENO, text, "write stdout");
}

Error writeStandardError(std::string_view text) {
  return writeStandard(STDERR_FILENO, text, "write stderr");
}

std::unique_ptr<TerminationWatch> watchTermination(const Context& context) {
  return std::make_unique<PosixTerminationWatch>(context);
}

int processId() { return static_cast<int>(::getpid()); }

// An unset variable and one set to an empty value both give an empty string.
std::string environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}

Error randomBytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    // getrandom may fill fewer bytes than asked; the span moves on by n and the rest is requested
    // again.
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("getrandom", errno);
    }
    out = out.subspan(static_cast<size_t>(n));
  }
  return Error();
}

LocalTime localTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor keeps millisecond in 0 to 999 before 1970: -0.3 s floors to -1 s, leaving 700 ms.
  const auto seconds = floor<std::chrono::seconds>(when);
  const time_t t = system_clock::to_time_t(seconds);
  struct tm parts {};
  ::localtime_r(&t, &parts);
  LocalTime local;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  local.millisecond =
      static_cast<int>(duration_cast<milliseconds>(when - seconds).count());
  local.offsetMinutes = static_cast<int>(parts.tm_gmtoff / 60);
  return local;
}

PathFlavour pathFlavour() { return PathFlavour::posix; }

std::string userHomeDirectory() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    std::string value = environmentValue(name);
    if (!value.empty()) return value;
  }
  // A failed lookup, a missing entry or an entry without a home field gives an empty string.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}
