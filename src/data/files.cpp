/*
 * Creates, stores and reads the control token, and keeps the port-conflict marker. newToken draws
 * random bytes and writes them as hex text. writeToken puts a token into a freshly named temporary
 * file, then renames it over the token file, pausing between rename tries. readToken reads the
 * file back with a size cap and checks its form. The marker's presence alone decides
 * conflictNoticeDue; clearConflictNotice deletes it.
 */
#include "data/files.h"

#include <algorithm>
#include <array>
#include <span>
#include <thread>

#include "core/white_space.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/timestamp.h"

namespace {

constexpr std::string_view kTempPrefix = ".control-";
constexpr std::string_view kTempSuffix = ".tmp";
// A token file is 64 characters; a file larger than this is refused without
// reading it whole.
constexpr size_t kTokenReadLimit = 65536;
// Tries with new random names while a name is already taken.
constexpr int kTempNameAttempts = 16;

// Two lower-case digits per byte, high nibble first: byte 0x3A gives "3a".
std::string hexText(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Writes content into a new file of dir named from the temporary pattern.
Expected<std::string> createTempFile(std::string_view dir,
                                     std::string_view content) {
  // Keeps the error of the last create, which is returned when every attempt clashed or another
  // error stopped the loop.
  Error last;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::array<unsigned char, 8> random{};
    if (Error error = randomBytes(random)) return Unexpected(error);
    const std::string name =
        std::string(kTempPrefix) + hexText(random) + std::string(kTempSuffix);
    const std::string path = joinPlatformPath(dir, name);
    last = createNewFile(path, content);
    if (!last) return path;
    // Only a name clash is worth a new random name; any other failure, such as a missing folder,
    // would only repeat.
    if (!last.is(errExist)) break;
  }
  return Unexpected(last);
}

}  // namespace

Expected<std::string> newToken() {
  std::array<unsigned char, kTokenBytes> random{};
  if (Error error = randomBytes(random)) return Unexpected(error);
  return hexText(random);
}

Error writeToken(std::string_view dir, std::string_view token) {
  if (dir.empty()) return Error::make("no data folder");
  const Expected<std::string> temp = createTempFile(dir, token);
  if (!temp) return temp.error();
  const std::string target = joinPlatformPath(dir, kTokenFileName);
  Error renamed;
  // The first try does not pause; later ones wait kTokenRenameWait, so 21 tries wait 20 × 50 ms =
  // 1 s in all.
  for (int attempt = 0; attempt < kTokenRenameAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kTokenRenameWait);
    renamed = renameReplacing(*temp, target);
    if (!renamed) return Error();
  }
  // Reached only after every rename failed; the removal's own error is dropped.
  removePath(*temp);
  return renamed;
}

Expected<std::string> readToken(std::string_view dir) {
  if (dir.empty()) return Unexpected(Error::make("no data folder"));
  const Expected<std::string> content =
      readFile(joinPlatformPath(dir, kTokenFileName), kTokenReadLimit + 1);
  if (!content) return Unexpected(content.error());
  const std::string_view token = trimWhiteSpace(*content);
  if (content->size() > kTokenReadLimit || token.size() != kTokenLength ||
      !std::all_of(token.begin(), token.end(), isHexDigit)) {
    return Unexpected(Error::make("control.token is malformed"));
  }
  return std::string(token);
}

bool conflictNoticeDue(std::string_view dir) {
  if (dir.empty()) return true;
  const std::string marker = joinPlatformPath(dir, kConflictMarkerName);
  if (pathExists(marker)) return false;
  // The content is only a local time stamp to the second plus a line end; the check above looks at
  // nothing but existence.
  const std::string shownAt =
      rfc3339Seconds(localTime(std::chrono::system_clock::now())) + "\n";
  writeFile(marker, shownAt);  // without the marker the notice comes again
  return true;
}

void clearConflictNotice(std::string_view dir) {
  if (dir.empty()) return;
  removePath(joinPlatformPath(dir, kConflictMarkerName));
}
