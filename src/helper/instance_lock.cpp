/*
 * Takes the per-user instance lock in the data folder, waiting up to kInstanceLockWait, and gives
 * null rather than an error when it cannot. The overload without arguments finds and creates the
 * folder itself and uses a background context with no log.
 */
#include "helper/instance_lock.h"

#include "data/datadir.h"
#include "platform/fileio.h"

std::unique_ptr<UserLock> lockInstanceStep(const Context& context,
                                           std::string_view dataDir,
                                           const Logger* log) {
  Expected<std::unique_ptr<UserLock>> lock = takeUserLock(
      context, dataDir,
      std::chrono::duration_cast<std::chrono::milliseconds>(kInstanceLockWait));
  if (!lock) {
    if (log) log->Printf("instance lock not taken: {}", lock.error());
    return nullptr;
  }
  return std::move(*lock);
}

std::unique_ptr<UserLock> lockInstanceStep() {
  Expected<std::string> dir = dataDir();
  // When the folder cannot be created, an empty path is used instead of the one found.
  if (dir && makeDirectories(*dir)) dir = std::string();
  return lockInstanceStep(Context::background(), dir ? *dir : std::string(),
                          nullptr);
}
