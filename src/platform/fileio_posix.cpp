/*
 * Implements the whole-file operations and LockedFile on POSIX system calls. Most calls go through
 * a few helpers: openFile retries open on EINTR and adds O_CLOEXEC, writeAll loops until every
 * byte is written, and pathError turns errno into "<op> <path>: <text>", chained to errNotExist or
 * errExist so callers can test error.is instead of the text. LockedFile holds an open descriptor
 * under flock. openAndLock opens with O_APPEND and waits for the lock, and isAt compares the
 * descriptor's device and inode with what the path names now, which lets openLocked try again
 * after the file was renamed away.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fileio.h"

namespace {

// Passed to every open that may create a file; the process umask can only narrow it further.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;
// A copied program must stay runnable.
constexpr mode_t kProgramMode = 0700;

// "<op> <path>: <system text>", marked when the path does not exist.
Error pathError(std::string_view op, std::string_view path, int code) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(code);
  // Only ENOENT and EEXIST carry a marker; any other code gives a plain error with the same
  // message form.
  if (code == ENOENT) return Error::wrapping(std::move(message), {errNotExist});
  if (code == EEXIST) return Error::wrapping(std::move(message), {errExist});
  return Error::make(std::move(message));
}

Expected<int> openFile(std::string_view path, int flags) {
  const std::string name(path);
  // A signal during open makes it fail with EINTR; only that case is tried again, and any other
  // failure is returned with the path.
  for (;;) {
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC, kFileMode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Unexpected(pathError("open", path, errno));
  }
}

// write may take fewer bytes than asked; the loop drops what was written and goes on. A 100-byte
// content written 60 then 40 ends in two calls. An error can therefore come after part of content
// is already in the file.
Error writeAll(int fd, std::string_view path, std::string_view content) {
  while (!content.empty()) {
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
  // An EINTR from close is not reported, and the descriptor is not closed a second time.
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
  // close runs even after a failed write, so the descriptor is released either way; the write
  // error is the one returned.
  return written ? written : closed;
}

}  // namespace

Expected<std::string> readFile(std::string_view path, size_t limit) {
  Expected<int> fd = openFile(path, O_RDONLY);
  if (!fd) return Unexpected(fd.error());
  std::string content;
  char buffer[65536];
  // Never asks for more than is left before limit, so content never grows past it. With limit 3 on
  // a 5-byte file, the first read asks for 3 bytes and the loop ends. A read of 0 bytes means end
  // of file.
  while (content.size() < limit) {
    const size_t want = std::min(sizeof buffer, limit - content.size());
    const ssize_t n = ::read(*fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built before close so that close cannot change errno first.
      const Error error = pathError("read", path, errno);
      ::close(*fd);
      return Unexpected(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(*fd);
  return content;
}

Expected<int64_t> fileSize(std::string_view path) {
  struct stat status {};
  if (::stat(std::string(path).c_str(), &status) != 0) {
    return Unexpected(pathError("stat", path, errno));
  }
  return static_cast<int64_t>(status.st_size);
}

Expected<std::chrono::system_clock::time_point> fileModifiedTime(
    std::string_view path) {
  struct stat status {};
  if (::stat(std::string(path).c_str(), &status) != 0) {
    return Unexpected(pathError("stat", path, errno));
  }
  // Seconds and nanoseconds of st_mtim, cast down to the system clock's resolution.
  const auto since = std::chrono::seconds(status.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

bool pathExists(std::string_view path) {
  struct stat status {};
  return ::stat(std::string(path).c_str(), &status) == 0;
}

Error createNewFile(std::string_view path, std::string_view content) {
  const Error error = writeThrough(path, O_WRONLY | O_CREAT | O_EXCL, content);
  // A file this call created but could not fill or close is removed. An EEXIST failure means the
  // file was already there and is not ours, so it stays.
  if (error && !error.is(errExist)) ::unlink(std::string(path).c_str());
  return error;
}

Error writeFile(std::string_view path, std::string_view content) {
  return writeThrough(path, O_WRONLY | O_CREAT | O_TRUNC, content);
}

Error truncateFile(std::string_view path) {
  if (::truncate(std::string(path).c_str(), 0) != 0) {
    return pathError("truncate", path, errno);
  }
  return Error();
}

Error renameReplacing(std::string_view from, std::string_view to) {
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    // errno is kept first, because building the message allocates memory, which may change it.
    const int code = errno;
    std::string op = "rename ";
    op += from;
    // The message reads "rename <from> <to>: <text>", and the marker follows the code, so a
    // missing source still reads as errNotExist.
    return pathError(op, to, code);
  }
  return Error();
}

Error removePath(std::string_view path) {
  const std::string name(path);
  // A file goes with unlink; when that fails, rmdir is tried in case path is an empty folder.
  if (::unlink(name.c_str()) == 0) return Error();
  const int unlinkCode = errno;
  if (::rmdir(name.c_str()) == 0) return Error();
  // A folder reports its own reason; anything else the unlink's.
  const int code = (errno == ENOTDIR || errno == ENOENT) ? unlinkCode : errno;
  // For a missing path both calls fail with ENOENT, and the unlink's code is reported. For a
  // folder with entries, rmdir's reason is reported.
  return pathError("remove", path, code);
}

Error makeDirectories(std::string_view path) {
  const std::string name(path);
  Error last;
  // Tries mkdir on each prefix that ends before a '/', then on the whole path. "/t/a/b" tries
  // "/t", "/t/a", "/t/a/b". Starting at 1 skips the empty prefix before a leading slash.
  for (size_t end = 1; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/') continue;
    const std::string prefix = name.substr(0, end);
    // A failure is remembered rather than returned, because a later prefix may still exist or be
    // created. Only the last failure is kept.
    if (::mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      last = pathError("mkdir", prefix, errno);
    }
  }
  // The outcome is decided by the whole path: an existing folder is success whatever mkdir
  // reported, and an existing non-folder is ENOTDIR.
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Error();
    return pathError("mkdir", path, ENOTDIR);
  }
  // When stat fails, the last mkdir failure is reported. When there was none, stat's own errno is
  // reported.
  return last ? last : pathError("mkdir", path, errno);
}

Expected<FileIdentity> fileIdentity(std::string_view path) {
  struct stat status {};
  if (::stat(std::string(path).c_str(), &status) != 0) {
    return Unexpected(pathError("stat", path, errno));
  }
  return FileIdentity{static_cast<uint64_t>(status.st_dev),
                      static_cast<uint64_t>(status.st_ino)};
}

namespace {

// Copies everything from in to out; counts what was written.
Error copyAll(int in, std::string_view source, int out, std::string_view target,
              int64_t& copied) {
  // Each chunk read is written whole before the next read. copied grows only after a complete
  // write, so on a shrunken source it ends below sourceSize.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", source, errno);
    if (n == 0) return Error();
    if (Error error = writeAll(out, target, std::string_view(buffer, n))) {
      return error;
    }
    copied += n;
  }
}

}  // namespace

Expected<CopyCount> copyIntoNewFile(std::string_view source,
                                    std::string_view target) {
  Expected<int> in = openFile(source, O_RDONLY);
  if (!in) return Unexpected(in.error());
  // fstat on the open descriptor, so sourceSize belongs to the very file being read even if its
  // path changes meanwhile.
  struct stat status {};
  if (::fstat(*in, &status) != 0) {
    const Error error = pathError("stat", source, errno);
    ::close(*in);
    return Unexpected(error);
  }
  const std::string targetName(target);
  // O_EXCL fails with EEXIST when target exists, which gives errExist and leaves that file as it
  // was.
  const int out = ::open(targetName.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kProgramMode);
  if (out < 0) {
    const Error error = pathError("open", target, errno);
    ::close(*in);
    return Unexpected(error);
  }
  CopyCount count{0, static_cast<int64_t>(status.st_size)};
  Error error = copyAll(*in, source, out, target, count.copied);
  // fsync runs only after a complete copy; an earlier error skips it.
  if (!error && ::fsync(out) != 0) error = pathError("fsync", target, errno);
  const Error closed = closeFile(out, target);
  // The close error is reported only when the copy and the fsync succeeded. The source is closed
  // in every case.
  if (!error) error = closed;
  ::close(*in);
  if (error) {
    ::unlink(targetName.c_str());
    return Unexpected(error);
  }
  return count;
}

Expected<std::vector<std::string>> listFolder(std::string_view path) {
  DIR* folder = ::opendir(std::string(path).c_str());
  if (folder == nullptr) return Unexpected(pathError("open", path, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; errno is cleared so that only an error
    // leaves it nonzero.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  ::closedir(folder);
  if (code != 0) return Unexpected(pathError("read", path, code));
  return names;
}

Expected<LockedFile> LockedFile::openAndLock(std::string_view path) {
  // O_APPEND: each write lands at the end even beside a writer that takes
  // no lock.
  Expected<int> fd = openFile(path, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) return Unexpected(fd.error());
  // The object exists before the wait, so a failing flock closes the descriptor through the
  // destructor.
  LockedFile file(*fd, std::string(path));
  // LOCK_EX blocks until every other holder of the file's lock has unlocked; an interrupted wait
  // starts again.
  while (::flock(*fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Unexpected(pathError("lock", path, errno));
  }
  return file;
}

// The source is left at -1, so its destructor's close does nothing.
LockedFile::LockedFile(LockedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)) {}

LockedFile::~LockedFile() { close(); }

Error LockedFile::close() {
  // A closed object returns no error, so a close followed by destruction closes the descriptor
  // only once.
  if (handle_ < 0) return Error();
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  ::flock(fd, LOCK_UN);
  return closeFile(fd, path_);
}

Expected<int64_t> LockedFile::size() const {
  struct stat status {};
  if (::fstat(static_cast<int>(handle_), &status) != 0) {
    return Unexpected(pathError("stat", path_, errno));
  }
  return static_cast<int64_t>(status.st_size);
}

Error LockedFile::append(std::string_view content) {
  // The size before writing is the end the file is cut back to. With an 11-byte file, a 16-byte
  // size limit and a 28-byte line, 5 bytes land first, then the write fails and the file returns
  // to 11 bytes.
  const Expected<int64_t> end = size();
  if (!end) return end.error();
  const int fd = static_cast<int>(handle_);
  const Error written = writeAll(fd, path_, content);
  if (written) {
    // A torn piece would glue the next append to it.
    while (::ftruncate(fd, *end) != 0 && errno == EINTR) {
    }
  }
  return written;
}

Error LockedFile::truncate() {
  // Works through the descriptor, so it empties the file this object holds even after that file
  // was renamed, unlike truncateFile, which goes by path.
  while (::ftruncate(static_cast<int>(handle_), 0) != 0) {
    if (errno != EINTR) return pathError("truncate", path_, errno);
  }
  return Error();
}

bool LockedFile::isAt(std::string_view path) const {
  struct stat mine {};
  // False when either stat fails, as for a removed path. A new file written at the same name has
  // another inode, so it gives false too.
  if (::fstat(static_cast<int>(handle_), &mine) != 0) return false;
  const Expected<FileIdentity> there = fileIdentity(path);
  return there && *there == FileIdentity{static_cast<uint64_t>(mine.st_dev),
                                         static_cast<uint64_t>(mine.st_ino)};
}
