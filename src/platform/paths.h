// File paths by the rules of either platform, so that the rules of both are
// tested on every build. Windows: "\" joins, and an absolute path names a
// drive followed by a separator ("C:\x") or a network share
// ("\\server\share"). Linux: "/" joins, and an absolute path begins with "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The elements of path, split at any of the separators, with empty and "."
// elements dropped and ".." resolved where it can be; a relative path keeps
// the ".." it cannot resolve at its start, a rooted one drops them.
std::vector<std::string_view> pathElements(std::string_view path, bool rooted,
                                           std::string_view separators);

bool isAbsolutePath(PathFlavour flavour, std::string_view path);

// dir and name joined by one separator and cleaned (no empty or "."
// elements, ".." resolved where it can be); name alone, cleaned, when dir
// is empty.
std::string joinPath(PathFlavour flavour, std::string_view dir,
                     std::string_view name);

// The folder that holds path: everything before its last separator,
// cleaned; "." when there is none ("C:." after a bare Windows drive).
std::string parentPath(PathFlavour flavour, std::string_view path);

// The same with the rules of this build's platform.
bool isAbsolutePlatformPath(std::string_view path);
std::string joinPlatformPath(std::string_view dir, std::string_view name);
std::string platformParentPath(std::string_view path);
