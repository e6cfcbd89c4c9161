/*
 * Cleans, joins and splits paths by either the Windows or the Linux rules. The Windows flavour is
 * handed to the win32 functions. The Linux one is built here on pathElements, which splits a path
 * and resolves its dot elements, and on cleanPosixPath, which glues the elements back together
 * with "/". The platform functions at the end only pick the flavour of this build.
 */
#include "platform/paths.h"

#include <algorithm>
#include <vector>

#include "platform/win32_path.h"

namespace {

std::string cleanPosixPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  const std::vector<std::string_view> parts = pathElements(path, rooted, "/");
  // A rooted path whose elements all cancel stays "/" ("/.." gives "/"), and a relative one that
  // cancels entirely becomes ".".
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::vector<std::string_view> pathElements(std::string_view path, bool rooted,
                                           std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t leadingUps = 0;  // ".." that a relative path keeps at its start
  while (!path.empty()) {
    // find_first_of gives npos when no separator is left; min turns that into the rest of the
    // path, the last element.
    const size_t end = std::min(path.find_first_of(separators), path.size());
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(end < path.size() ? end + 1 : end);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only elements past the kept leading ".." can be undone: in "../a/.." the a is popped, but
      // a further ".." is then kept, since nothing before it resolves.
      if (parts.size() > leadingUps) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leadingUps;
      }
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

bool isAbsolutePath(PathFlavour flavour, std::string_view path) {
  if (flavour == PathFlavour::windows) return win32::isAbsolutePath(path);
  return !path.empty() && path.front() == '/';
}

std::string joinPath(PathFlavour flavour, std::string_view dir,
                     std::string_view name) {
  if (flavour == PathFlavour::windows) return win32::joinPath(dir, name);
  if (dir.empty()) return cleanPosixPath(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanPosixPath(joined);
}

std::string parentPath(PathFlavour flavour, std::string_view path) {
  if (flavour == PathFlavour::windows) return win32::parentPath(path);
  const size_t last = path.rfind('/');
  if (last == std::string_view::npos) return ".";
  // The separator is kept so that "/x.exe" gives "/" rather than an empty, relative path.
  return cleanPosixPath(path.substr(0, last + 1));
}

bool isAbsolutePlatformPath(std::string_view path) {
  return isAbsolutePath(pathFlavour(), path);
}

std::string joinPlatformPath(std::string_view dir, std::string_view name) {
  return joinPath(pathFlavour(), dir, name);
}

std::string platformParentPath(std::string_view path) {
  return parentPath(pathFlavour(), path);
}
