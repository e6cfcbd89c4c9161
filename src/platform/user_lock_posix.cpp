/*
 * Takes the per-user lock on Linux by opening a lock file in the data folder. It retries a
 * non-blocking exclusive flock every 50 ms until it succeeds, the wait passes or the context ends.
 * The returned object unlocks and closes the file when destroyed, and every failure path closes it
 * here.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/user_lock.h"

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr mode_t kLockFileMode = 0600;

class PosixUserLock : public UserLock {
 public:
  explicit PosixUserLock(int fd) : fd_(fd) {}
  ~PosixUserLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
};

Error failure(std::string_view what, const std::string& path, int code) {
  return Error::make(std::string(what) + " " + path + ": " +
                     std::strerror(code));
}

}  // namespace

Expected<std::unique_ptr<UserLock>> takeUserLock(
    const Context& context, std::string_view folder,
    std::chrono::milliseconds wait) {
  if (folder.empty()) {
    return Unexpected(Error::make("no data folder for the lock file"));
  }
  const std::string path = joinPlatformPath(folder, kUserLockFileName);
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
  if (fd < 0) return Unexpected(failure("open", path, errno));
  const auto deadline = Context::Clock::now() + wait;
  for (;;) {
    // LOCK_NB keeps each attempt from blocking, so the deadline and the context are checked
    // between attempts.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return std::unique_ptr<UserLock>(std::make_unique<PosixUserLock>(fd));
    }
    const int code = errno;
    // EWOULDBLOCK means another holder and EINTR an interrupted attempt; both are retried, and any
    // other errno ends the wait.
    if (code != EWOULDBLOCK && code != EINTR) {
      ::close(fd);
      return Unexpected(failure("lock", path, code));
    }
    if (Context::Clock::now() >= deadline) {
      ::close(fd);
      return Unexpected(
          Error::make("lock " + path + ": still held by another process"));
    }
    // waitFor is also the pause: it returns true as soon as the context ends, else false after 50
    // ms.
    if (context.waitFor(kRetryPause)) {
      ::close(fd);
      return Unexpected(context.err());
    }
  }
}
