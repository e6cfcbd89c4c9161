// Small whole-file operations on UTF-8 paths, one implementation per
// platform (fileio_posix.cpp, fileio_windows.cpp). Every file opened by an
// operation is closed before it returns. Files are created with permission
// 0600 and folders with 0700 where the platform has permissions. Errors
// name the operation and the path: "open <path>: <system text>". Safe to
// call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

// In the chain of an error about a path that does not exist.
extern const Error errNotExist;
// In the chain of createNewFile's error when the path already exists.
extern const Error errExist;

// The content of a file, at most limit bytes of it.
Expected<std::string> readFile(
    std::string_view path, size_t limit = std::numeric_limits<size_t>::max());
// The size in bytes of what is at path.
Expected<int64_t> fileSize(std::string_view path);
// Whether the status of path can be read: a file, a folder or anything else.
bool pathExists(std::string_view path);
// When the file at path was last written, or why that cannot be read.
Expected<std::chrono::system_clock::time_point> fileModifiedTime(
    std::string_view path);
// Creates a file that must not exist yet and writes content into it. When
// the write or the close fails the file is removed again.
Error createNewFile(std::string_view path, std::string_view content);
// Creates or empties the file and writes content into it.
Error writeFile(std::string_view path, std::string_view content);
// Appends all of content to the file, creating it if it is missing, under
// the file's lock (see LockedFile): other processes may append to the same
// file at the same time. On failure nothing of content stays in the file.
Error appendFile(std::string_view path, std::string_view content);
// Cuts an existing file to zero length.
Error truncateFile(std::string_view path);
// Renames from to to, replacing a file at to.
Error renameReplacing(std::string_view from, std::string_view to);
// Removes a file or an empty folder.
Error removePath(std::string_view path);
// Creates the folder and its missing parents; none when it exists.
Error makeDirectories(std::string_view path);

// ---- A file locked between processes (used by the log) -------------------

// A file opened for writing and held under an exclusive lock shared between
// processes (flock on Linux, a byte-range lock on Windows): every other
// LockedFile of the same file waits until this one is closed. The lock
// belongs to the file, not to its name, and moves with it when the file is
// renamed. Whoever changes the file (appends, cuts, renames it away) holds
// the lock, so those steps never interleave between processes. Used by one
// thread at a time; destroying it unlocks and closes the file.
class LockedFile {
 public:
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&&) = delete;
  LockedFile(const LockedFile&) = delete;
  ~LockedFile();

  // The current size of the file in bytes.
  Expected<int64_t> size() const;
  // Writes all of content at the end of the file. When that fails part way
  // (disk full, file size limit), the file is cut back to its former end,
  // so no part of content stays behind, and the error is returned.
  Error append(std::string_view content);
  // Cuts the file to zero length.
  Error truncate();
  // Whether this file is still the one at path: not renamed or removed.
  bool isAt(std::string_view path) const;
  // Unlocks and closes the file, saying whether the close failed.
  Error close();

 private:
  friend Expected<LockedFile> openLocked(std::string_view path);
  LockedFile(intptr_t handle, std::string path)
      : handle_(handle), path_(std::move(path)) {}
  // Opens (creating) and locks the file that is at path at that moment.
  static Expected<LockedFile> openAndLock(std::string_view path);

  intptr_t handle_;  // a file descriptor or a HANDLE; -1 when closed
  std::string path_;
};

// Opens the file at path for writing, creating it if it is missing, and
// waits for its lock. When the file was renamed or removed while waiting,
// the file now at path is opened and locked instead.
Expected<LockedFile> openLocked(std::string_view path);

// ---- Copies, identity and listing (used by the install operations) -------

// Which file a path leads to: equal for two paths of one file on disk.
// Windows: the volume's serial number and the file index on it; Linux: the
// device and the inode.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file at path, links followed.
Expected<FileIdentity> fileIdentity(std::string_view path);

// What copyIntoNewFile did: the bytes it copied and the size the source had
// when it was opened. They differ when the source changed meanwhile.
struct CopyCount {
  int64_t copied = 0;
  int64_t sourceSize = 0;
};
// Copies the file at source into a new file at target, which must not exist
// yet (errExist in the chain when it does), and flushes the copy to disk
// before closing it. The copy may be run (permission 0700 on Linux). When
// anything fails after target was created, target is removed again.
Expected<CopyCount> copyIntoNewFile(std::string_view source,
                                    std::string_view target);

// The names of the entries of a folder, without "." and "..", in no
// particular order.
Expected<std::vector<std::string>> listFolder(std::string_view path);
