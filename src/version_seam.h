// SEAM until the instance probe's version parser (parseVersion) is on main:
// whether a text is a version that parseVersion accepts. Once it is there,
// this header goes and its one caller (install_ops.cpp) asks parseVersion.
#pragma once

#include <string_view>

// True when text, white space at both ends removed and one leading
// lower-case "v" dropped, is MAJOR.MINOR.PATCH in canonical decimal (each
// at most 2147483647), optionally followed by "-" and a non-empty
// pre-release text, optionally followed by "+" and build metadata.
bool acceptedVersion(std::string_view text);
