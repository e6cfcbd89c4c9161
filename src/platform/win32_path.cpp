/*
 * Each operation first measures the volume prefix and builds on it. isAbsolutePath checks what
 * follows the volume. cleanPath keeps the volume, turns its slashes into backslashes and rebuilds
 * the rest from pathElements. joinPath and parentPath form a string and hand it to cleanPath.
 */
#include "platform/win32_path.h"

#include <cctype>
#include <vector>

#include "platform/paths.h"

namespace win32 {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isUnc(std::string_view path) {
  return path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) &&
         !isSeparator(path[2]);
}

// The length of the volume at the start of path: "C:" or "\\server\share".
size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(path[0]))) {
    return 2;
  }
  if (!isUnc(path)) return 0;
  size_t pos = 2;
  while (pos < path.size() && !isSeparator(path[pos])) ++pos;  // server
  // For "\\server" with no share, the volume is the whole path.
  if (pos >= path.size()) return pos;
  ++pos;
  while (pos < path.size() && !isSeparator(path[pos])) ++pos;  // share
  return pos;
}

}  // namespace

bool isAbsolutePath(std::string_view path) {
  const size_t volume = volumeLength(path);
  if (volume == 0) return false;
  // A UNC volume is absolute even with nothing after it. "C:" needs a separator next, so "C:x" and
  // "C:" are not absolute.
  if (isUnc(path)) return true;
  return volume < path.size() && isSeparator(path[volume]);
}

std::string cleanPath(std::string_view path) {
  const size_t volumeSize = volumeLength(path);
  std::string volume(path.substr(0, volumeSize));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = path.substr(volumeSize);
  const bool rooted =
      isUnc(path) || (!rest.empty() && isSeparator(rest.front()));

  const std::vector<std::string_view> parts = pathElements(rest, rooted, "\\/");

  std::string out = volume;
  if (rooted && !isUnc(path)) out += '\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator after a UNC volume is added unless the volume already ends in one, as
    // "\\server\" does.
    if (i > 0 || (isUnc(path) && out.back() != '\\')) out += '\\';
    out += parts[i];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return cleanPath(name);
  std::string joined(dir);
  joined += '\\';
  joined += name;
  return cleanPath(joined);
}

std::string parentPath(std::string_view path) {
  const size_t volume = volumeLength(path);
  const size_t last = path.find_last_of("\\/");
  // With no separator past the volume, "C:x" gives "C:." and "x" gives ".".
  if (last == std::string_view::npos || last < volume) {
    return std::string(path.substr(0, volume)) + ".";
  }
  return cleanPath(path.substr(0, last + 1));
}

}  // namespace win32
