/*
 * Sets the folder's permission bits to exactly 0700 with chmod, reporting the path and system text
 * on failure.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/private_folder.h"

namespace {
constexpr mode_t kOwnerOnly = 0700;
}  // namespace

Error makeOwnerOnly(std::string_view folder) {
  const std::string path(folder);
  if (::chmod(path.c_str(), kOwnerOnly) != 0) {
    return Error::make("chmod " + path + ": " + std::strerror(errno));
  }
  return Error();
}
