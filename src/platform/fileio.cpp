#include "platform/fileio.h"

namespace {

// Each try beyond the first means that another process renamed the file
// away between the open and the lock; that takes a whole log's worth of
// writes, so a few tries are plenty.
constexpr int kLockTries = 8;

}  // namespace

const Error errNotExist = Error::make("file does not exist");
const Error errExist = Error::make("file already exists");

Expected<LockedFile> openLocked(std::string_view path) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    Expected<LockedFile> file = LockedFile::openAndLock(path);
    if (!file || file->isAt(path)) return file;
  }
  return Unexpected(Error::make("lock " + std::string(path) +
                                ": the file keeps being replaced"));
}

Error appendFile(std::string_view path, std::string_view content) {
  Expected<LockedFile> file = openLocked(path);
  if (!file) return file.error();
  const Error written = file->append(content);
  const Error closed = file->close();
  return written ? written : closed;
}
