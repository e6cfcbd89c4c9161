// The host build's stand-in for the registry procedures of advapi32.dll.
// It holds one key, the user's Run key (HKEY_CURRENT_USER, subkey
// "Software\Microsoft\Windows\CurrentVersion\Run", in any letter case),
// kept in the file ".morvane-quillet-run-key" of the user's home folder
// (userHomeDirectory): the key exists while the file does. Each line of the
// file is one value: its type in decimal, its name as UTF-8 and its data,
// both in hexadecimal, separated by single spaces. Value names compare
// without regard to ASCII letter case. Any other key cannot be opened
// (ERROR_FILE_NOT_FOUND) or created (ERROR_ACCESS_DENIED). Arguments,
// results, error codes and buffer rules follow the Windows procedures of
// the same names; every procedure returns its code as its result. The file
// is replaced by renaming a completely written one. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace win32::registry {

inline constexpr std::string_view kRunKeyFileName = ".morvane-quillet-run-key";

// The file that holds the Run key, or empty when the home folder is unknown.
std::string runKeyFile();

CallResult RegCreateKeyExW(Arguments arguments);
CallResult RegSetValueExW(Arguments arguments);
CallResult RegDeleteValueW(Arguments arguments);
CallResult RegOpenKeyExW(Arguments arguments);
CallResult RegQueryValueExW(Arguments arguments);
CallResult RegCloseKey(Arguments arguments);

}  // namespace win32::registry
