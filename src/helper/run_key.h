// Values of the user's Run key (HKEY_CURRENT_USER, subkey
// "Software\Microsoft\Windows\CurrentVersion\Run"), which Windows runs at
// log-on: the place of the program's autostart value. Reached through the
// registry procedures of the Win32 procedure table (a stand-in on Linux,
// registry_posix.h). Every key opened is closed before a call returns.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

inline constexpr std::string_view kRunKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValueName = "MORVANE Quillet";
// runValue reads into a buffer of this many UTF-16 units first and asks at
// most this many times while the value does not fit.
inline constexpr size_t kRunValueFirstUnits = 512;
inline constexpr int kRunValueReads = 3;

// Stores text as the REG_SZ value name, creating the Run key if it is
// missing. Fails with the failed lookup of a registry procedure, with the
// error for a name or text that holds a NUL character, or with
// "RegCreateKeyExW: <system error>" / "RegSetValueExW: <system error>".
Error setRunValue(std::string_view name, std::string_view text);

// The text of the value name, which must be REG_SZ or REG_EXPAND_SZ (not
// expanded), up to its first NUL. Fails with the system's error when the key
// or the value is missing (ERROR_FILE_NOT_FOUND) or cannot be read,
// "autostart value has type <n>" for another type, and "autostart value
// keeps growing" when kRunValueReads reads found the buffer too small.
Expected<std::string> runValue(std::string_view name);

// Deletes the value name; a missing value or key is no error. Fails with
// "RegOpenKeyExW: <system error>" or "RegDeleteValueW: <system error>".
Error deleteRunValue(std::string_view name);
