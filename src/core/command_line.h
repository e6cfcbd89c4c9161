// Windows command lines: how a list of arguments is written into the one
// text that CreateProcessW takes, so that the started program's
// CommandLineToArgvW (and the C runtime) reads back exactly that list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The program in double quotes (a program path cannot hold a quote), then
// each argument after one space: as it is when it holds no space, tab, LF,
// vertical tab or double quote and is not empty; otherwise in double quotes
// with each quote and the backslashes before a quote or before the closing
// quote doubled.
std::string commandLine(std::string_view program,
                        const std::vector<std::string>& arguments);

}  // namespace win32
