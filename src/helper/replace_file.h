// Putting a new copy of the program in place while the old one may still be
// running from it, and removing what such replacements leave beside the
// installed copy. On Windows the file of a running program cannot be
// replaced or deleted, but it can be renamed in its folder: the old program
// runs on from the file under its new ("aside") name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "helper/install_system.h"

// Temporary copies are "morvane-quillet.exe.tmp-<random decimal number>";
// moved-aside copies "<target>.old-<base-36 time stamp>".
inline constexpr std::string_view kTempCopyPrefix = "morvane-quillet.exe.tmp-";
inline constexpr std::string_view kAsideInfix = ".old-";
inline constexpr std::string_view kAsideCopyPrefix = "morvane-quillet.exe.old-";
// How long and how often the move onto the target is tried before the
// target is moved aside.
inline constexpr std::chrono::seconds kReplaceMoveTime{3};
inline constexpr std::chrono::milliseconds kReplaceMoveInterval{250};
// How often a new temporary name is drawn while the drawn one is taken.
inline constexpr int kTempNameAttempts = 16;

// n in base 36 (digits 0-9, then a-z), without leading zeros; "0" for 0.
std::string base36(uint64_t n);
// target, ".old-", and the nanoseconds since 1970-01-01 UTC of now in
// base 36.
std::string asideName(std::string_view target,
                      std::chrono::system_clock::time_point now);

// Copies source into a new temporary file of folder, flushed to disk, and
// returns its path. Fails with the system's error, or with
// "copied <n> of <size> bytes" when the source's size changed during the
// copy; nothing is left behind on failure.
Expected<std::string> copyToTemp(InstallSystem& system, std::string_view source,
                                 std::string_view folder);

// Puts a copy of source at target (creating target's folder): a temporary
// copy is moved onto target, tried for kReplaceMoveTime every
// kReplaceMoveInterval; then the old target is moved aside and the move
// tried once more. On failure the temporary copy is removed, a moved-aside
// target is moved back, and the error of the last of the timed moves is
// returned.
Error replaceFile(InstallSystem& system, std::string_view source,
                  std::string_view target);

// A leftover younger than this may belong to an installer that is still
// writing or renaming it, and stays.
inline constexpr std::chrono::minutes kLeftoverAge{5};
// When a leftover was made: a moved-aside copy by the time in its name, a
// temporary copy by its last write (also for an aside name that does not
// parse or names a time still to come). None when that cannot be read.
std::optional<std::chrono::system_clock::time_point> leftoverTime(
    InstallSystem& system, std::string_view folder, std::string_view name);
// Removes the moved-aside and temporary copies in the folder of installPath
// that are at least kLeftoverAge old and can be removed; others (a copy
// being written, an old copy still running) stay for a later start.
// Reports nothing.
void cleanupInstallFolder(InstallSystem& system, std::string_view installPath);
