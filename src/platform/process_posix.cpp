// Programs on Linux: the own executable, running a program for its output
// and starting a detached one. Between fork and exec a child calls only
// async-signal-safe functions; everything it needs is prepared before.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

Error startError(const std::string& program, std::string_view step, int code) {
  std::string message = "start " + program + ": ";
  if (!step.empty()) message += std::string(step) + ": ";
  return Error::make(message + std::strerror(code));
}

// argv for execv: the program, then the arguments, then a null pointer.
std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// What a child reports through its close-on-exec pipe when a step before
// or at exec fails; a successful exec closes the pipe without a word.
struct ChildFailure {
  int step = 0;
  int code = 0;
};
enum ChildStep { kStepFork = 1, kStepChdir = 2, kStepExec = 3 };

[[noreturn]] void failChild(int pipe, int step) {
  const ChildFailure failure{step, errno};
  [[maybe_unused]] ssize_t n = ::write(pipe, &failure, sizeof failure);
  ::_exit(127);
}

// Reads the child's report; true when it reported a failure.
bool readChildFailure(int pipe, ChildFailure& failure) {
  for (;;) {
    const ssize_t n = ::read(pipe, &failure, sizeof failure);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof failure);
  }
}

void waitForChild(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

class Descriptors {
 public:
  ~Descriptors() {
    for (int fd : fds_) ::close(fd);
  }
  int add(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  void close(int fd) {
    std::erase(fds_, fd);
    ::close(fd);
  }

 private:
  std::vector<int> fds_;
};

// Reads the child's output until it closes it or the deadline passes;
// false when the deadline passed first.
bool readOutput(int fd, Clock::time_point deadline, std::string& output) {
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd poller{fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // time checked at the top
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    const size_t room = kProgramOutputLimit - output.size();
    output.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
}

// Waits for the child to end until the deadline; false when it did not.
bool waitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  constexpr auto kPollInterval = std::chrono::milliseconds(5);
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(kPollInterval, deadline - now));
  }
}

}  // namespace

Expected<std::string> executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n =
        ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return Unexpected(Error::make(std::string("readlink /proc/self/exe: ") +
                                    std::strerror(errno)));
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(2 * buffer.size());
  }
}

Expected<ProgramRun> runProgram(const std::string& program,
                                const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::vector<char*> argv = argumentVector(program, arguments);
  Descriptors fds;
  int output[2], report[2];
  if (::pipe2(output, O_CLOEXEC) != 0)
    return Unexpected(startError(program, "pipe", errno));
  fds.add(output[0]);
  fds.add(output[1]);
  if (::pipe2(report, O_CLOEXEC) != 0)
    return Unexpected(startError(program, "pipe", errno));
  fds.add(report[0]);
  fds.add(report[1]);
  const int devNull = fds.add(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull < 0) return Unexpected(startError(program, "/dev/null", errno));

  const pid_t pid = ::fork();
  if (pid < 0) return Unexpected(startError(program, "fork", errno));
  if (pid == 0) {
    ::setpgid(0, 0);  // a group of its own, so a kill takes its children too
    if (::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(output[1], STDOUT_FILENO) < 0 ||
        ::dup2(devNull, STDERR_FILENO) < 0) {
      failChild(report[1], kStepExec);
    }
    ::execv(program.c_str(), argv.data());
    failChild(report[1], kStepExec);
  }
  ::setpgid(pid, pid);
  fds.close(output[1]);
  fds.close(report[1]);
  ChildFailure failure;
  int status = 0;
  if (readChildFailure(report[0], failure)) {
    waitForChild(pid, &status);
    return Unexpected(startError(program, "", failure.code));
  }

  ProgramRun run;
  if (!readOutput(output[0], deadline, run.output) ||
      !waitUntil(pid, deadline, &status)) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    waitForChild(pid, &status);
    return Unexpected(
        Error::make(program + " did not finish within " + durationText(limit)));
  }
  if (WIFSIGNALED(status)) {
    return Unexpected(Error::make(program + " ended by signal " +
                                  std::to_string(WTERMSIG(status))));
  }
  run.exitStatus = WEXITSTATUS(status);
  return run;
}

Error startDetached(const std::string& program,
                    const std::vector<std::string>& arguments,
                    const std::string& folder) {
  std::vector<char*> argv = argumentVector(program, arguments);
  Descriptors fds;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return startError(program, "pipe", errno);
  fds.add(report[0]);
  fds.add(report[1]);
  const int devNull = fds.add(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull < 0) return startError(program, "/dev/null", errno);

  // The child starts the program as a grandchild and ends at once, so the
  // program is adopted by init and the caller has only the child to reap.
  const pid_t child = ::fork();
  if (child < 0) return startError(program, "fork", errno);
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) failChild(report[1], kStepFork);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    if (::chdir(folder.c_str()) != 0) failChild(report[1], kStepChdir);
    if (::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(devNull, STDOUT_FILENO) < 0 ||
        ::dup2(devNull, STDERR_FILENO) < 0) {
      failChild(report[1], kStepExec);
    }
    ::execv(program.c_str(), argv.data());
    failChild(report[1], kStepExec);
  }
  fds.close(report[1]);
  int status = 0;
  waitForChild(child, &status);
  ChildFailure failure;
  if (!readChildFailure(report[0], failure)) return Error();
  switch (failure.step) {
    case kStepFork:
      return startError(program, "fork", failure.code);
    case kStepChdir:
      return startError(program, "chdir " + folder, failure.code);
    default:
      return startError(program, "", failure.code);
  }
}

Error setEnvironmentValue(std::string_view name, std::string_view value) {
  const std::string key(name);
  const int result = value.empty()
                         ? ::unsetenv(key.c_str())
                         : ::setenv(key.c_str(), std::string(value).c_str(), 1);
  if (result != 0) {
    return Error::make("setenv " + key + ": " + std::strerror(errno));
  }
  return Error();
}
