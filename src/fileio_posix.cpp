/*
 * Implements the file functions over POSIX calls, returning an Error or Expected instead of
 * throwing. Failures are formatted by pathError as "<op> <path>: <system text>", and ENOENT and
 * EEXIST wrap errNotExist or errExist so callers can test them with is. Open, read and write are
 * retried when a signal interrupts them. New files get mode 0600 and folders 0700, and every
 * descriptor opened here carries O_CLOEXEC so started programs do not inherit it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fileio.h"

namespace {

// Owner-only access; the process umask can narrow these further.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

// "<op> <path>: <system text>", marked when the path does not exist.
Error pathError(std::string_view op, std::string_view path, int code) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(code);
  // Example: pathError("open", "/x", ENOENT) gives "open /x: " plus the system text, and
  // error.is(errNotExist) holds.
  if (code == ENOENT) return Error::wrapping(std::move(message), {errNotExist});
  if (code == EEXIST) return Error::wrapping(std::move(message), {errExist});
  return Error::make(std::move(message));
}

Expected<int> openFile(std::string_view path, int flags) {
  const std::string name(path);
  for (;;) {
    // O_CLOEXEC is added to whatever the caller asked for; the mode matters only when the flags
    // include O_CREAT.
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC, kFileMode);
    if (fd >= 0) return fd;
    // errno is read straight after the failed call; EINTR loops and retries the open.
    if (errno != EINTR) return Unexpected(pathError("open", path, errno));
  }
}

Error writeAll(int fd, std::string_view path, std::string_view content) {
  while (!content.empty()) {
    // write may take fewer bytes than offered, so the written prefix is dropped and the rest is
    // written again. Example: 100 bytes and a return of 60 leave 40 for the next call.
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error closeFile(int fd, std::string_view path) {
  // A close interrupted by a signal counts as done and is not repeated.
  if (::close(fd) != 0 && errno != EINTR)
    return pathError("close", path, errno);
  return Error();
}

// Opens, writes and closes; the write error wins over the close error.
Error writeThrough(std::string_view path, int flags, std::string_view content) {
  Expected<int> fd = openFile(path, flags);
  if (!fd) return fd.error();
  const Error written = writeAll(*fd, path, content);
  const Error closed = closeFile(*fd, path);
  // A write failure is returned even when close also failed; otherwise the close result is
  // returned.
  return written ? written : closed;
}

}  // namespace

Expected<std::string> readFile(std::string_view path, size_t limit) {
  Expected<int> fd = openFile(path, O_RDONLY);
  if (!fd) return Unexpected(fd.error());
  std::string content;
  char buffer[65536];
  // At most limit bytes are returned; anything beyond stays unread and is no error. Example: limit
  // 100 reads at most 100 bytes in one call. Limit 0 returns an empty string without reading.
  while (content.size() < limit) {
    const size_t want = std::min(sizeof buffer, limit - content.size());
    const ssize_t n = ::read(*fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built before close runs, so close cannot change the errno it reports.
      const Error error = pathError("read", path, errno);
      ::close(*fd);
      return Unexpected(error);
    }
    // A zero count is end of file.
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(*fd);
  return content;
}

Expected<int64_t> fileSize(std::string_view path) {
  struct stat status {};
  // stat follows symbolic links, so the size is that of the file a link leads to.
  if (::stat(std::string(path).c_str(), &status) != 0) {
    return Unexpected(pathError("stat", path, errno));
  }
  return static_cast<int64_t>(status.st_size);
}

bool pathExists(std::string_view path) {
  struct stat status {};
  // Any stat failure, permission problems included, counts as not existing.
  return ::stat(std::string(path).c_str(), &status) == 0;
}

Error createNewFile(std::string_view path, std::string_view content) {
  const Error error = writeThrough(path, O_WRONLY | O_CREAT | O_EXCL, content);
  // EEXIST means the file belonged to someone else, so it stays. Any other failure removes what
  // this call may have created; for a path never created the unlink just fails unnoticed.
  if (error && !error.is(errExist)) ::unlink(std::string(path).c_str());
  return error;
}

Error writeFile(std::string_view path, std::string_view content) {
  // O_TRUNC empties an existing file in place before the new content is written.
  return writeThrough(path, O_WRONLY | O_CREAT | O_TRUNC, content);
}

Error appendFile(std::string_view path, std::string_view content) {
  Expected<int> fd = openFile(path, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) return fd.error();
  // One write: O_APPEND places it whole at the end, even when another
  // process appends at the same time.
  Error written;
  for (;;) {
    const ssize_t n = ::write(*fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    // Only a negative result is an error; the loop repeats only for EINTR.
    if (n < 0) written = pathError("write", path, errno);
    break;
  }
  const Error closed = closeFile(*fd, path);
  return written ? written : closed;
}

Error truncateFile(std::string_view path) {
  if (::truncate(std::string(path).c_str(), 0) != 0) {
    return pathError("truncate", path, errno);
  }
  return Error();
}

Error renameReplacing(std::string_view from, std::string_view to) {
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    // errno is saved at once, because building the message allocates memory and could change it.
    const int code = errno;
    std::string op = "rename ";
    op += from;
    // Example: from "a" and to "b" give "rename a b: <system text>".
    return pathError(op, to, code);
  }
  return Error();
}

Error removePath(std::string_view path) {
  const std::string name(path);
  // unlink handles files; rmdir is tried next, for empty folders.
  if (::unlink(name.c_str()) == 0) return Error();
  const int unlinkCode = errno;
  if (::rmdir(name.c_str()) == 0) return Error();
  // A folder reports its own reason; anything else the unlink's.
  const int code = (errno == ENOTDIR || errno == ENOENT) ? unlinkCode : errno;
  return pathError("remove", path, code);
}

Error makeDirectories(std::string_view path) {
  const std::string name(path);
  Error last;
  // Makes each prefix ending before a '/' and then the whole path. Example "/a/b": end 2 makes
  // "/a" and end 4 makes "/a/b". Starting at 1 never passes an empty prefix or the lone root.
  for (size_t end = 1; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/') continue;
    const std::string prefix = name.substr(0, end);
    // An existing folder is fine. Other failures are only remembered, because the final stat
    // decides the result.
    if (::mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      last = pathError("mkdir", prefix, errno);
    }
  }
  // A directory at path means success, even if some mkdir failed, for example on an existing
  // parent without write permission.
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Error();
    // Something that is not a directory already occupies the path.
    return pathError("mkdir", path, ENOTDIR);
  }
  // Otherwise the last recorded mkdir failure is reported, or, failing that, the stat's errno.
  return last ? last : pathError("mkdir", path, errno);
}
