// Windows path rules for the paths of the procedure table, usable on every
// build: both "\" and "/" separate, a volume is a drive ("C:") or a UNC
// share ("\\server\share").
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// True for a path that names its volume and is rooted in it ("C:\x",
// "\\server\share\x"); false for "x", "\x" and "C:x".
bool isAbsolutePath(std::string_view path);

// The shortest equivalent path: "\" separators, no empty or "." elements,
// ".." resolved where it can be. An empty path gives ".".
std::string cleanPath(std::string_view path);

// dir and name joined by one separator and cleaned; name alone when dir is
// empty.
std::string joinPath(std::string_view dir, std::string_view name);

// The folder that holds path: everything before its last separator,
// cleaned; the volume followed by "." when there is no separator after it,
// and "." for a bare name.
std::string parentPath(std::string_view path);

}  // namespace win32
