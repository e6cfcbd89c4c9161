/*
 * Replaces the installed executable through InstallSystem so every file-system step can be
 * scripted. replaceFile first makes target's folder, then copyToTemp writes a copy under a random
 * name there, then repeated moves try to put it on target, and finally the old target is renamed
 * aside. cleanupInstallFolder later removes aged aside and temporary copies, with leftoverTime
 * giving each one's age.
 */
#include "helper/replace_file.h"

#include <algorithm>

#include "platform/paths.h"

// Digits come out least significant first and are reversed at the end; the do-while yields "0" for
// 0. Example: 1296 gives "001", reversed to "100".
std::string base36(uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string digits;
  do {
    digits += kDigits[n % 36];
    n /= 36;
  } while (n != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string asideName(std::string_view target,
                      std::chrono::system_clock::time_point now) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               now.time_since_epoch())
                               .count();
  std::string name(target);
  name += kAsideInfix;
  // A time before the epoch is clamped to 0, giving ".old-0".
  name += base36(static_cast<uint64_t>(std::max<int64_t>(nanoseconds, 0)));
  return name;
}

Expected<std::string> copyToTemp(InstallSystem& system, std::string_view source,
                                 std::string_view folder) {
  Error last;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    // Each attempt draws a fresh number; a failed draw ends the copy at once.
    const Expected<uint32_t> number = system.randomNumber();
    if (!number) return Unexpected(number.error());
    // The copy goes into target's folder, so the final step is a rename within that folder.
    const std::string temp = joinPlatformPath(
        folder, std::string(kTempCopyPrefix) + std::to_string(*number));
    const Expected<CopyCount> count = system.copyIntoNewFile(source, temp);
    if (!count) {
      last = count.error();
      if (last.is(errExist)) continue;  // a name that is taken: draw again
      return Unexpected(last);
    }
    // A source that changed size during the copy leaves a truncated or padded file, so the copy is
    // removed rather than installed.
    if (count->copied != count->sourceSize) {
      system.removeFile(temp);
      return Unexpected(Error::make("copied " + std::to_string(count->copied) +
                                    " of " + std::to_string(count->sourceSize) +
                                    " bytes"));
    }
    return temp;
  }
  // Reached only after kTempNameAttempts taken names, so last holds an errExist error.
  return Unexpected(last);
}

Error replaceFile(InstallSystem& system, std::string_view source,
                  std::string_view target) {
  if (Error error = system.makeDirectories(platformParentPath(target))) {
    return error;
  }
  const Expected<std::string> temp =
      copyToTemp(system, source, platformParentPath(target));
  if (!temp) return temp.error();

  // With a clock that moves only through pause, moves come at 0, 250, … 3000 ms: 13 tries before
  // the break.
  const auto deadline = system.monotonicClock() + kReplaceMoveTime;
  Error moved;
  for (;;) {
    moved = system.moveReplacing(*temp, target);
    if (!moved) return Error();
    // Checked after the move, so at least one move is always tried, and the last one falls at or
    // past the deadline.
    if (system.monotonicClock() >= deadline) break;
    system.pause(kReplaceMoveInterval);
  }

  // Still refused: a running program holds the target. It can be renamed.
  const std::string aside = asideName(target, system.wallClock());
  // Renaming the running file frees the name; the copy is then moved in, and the aside file stays
  // for cleanupInstallFolder.
  if (!system.moveReplacing(target, aside)) {
    // The temporary copy is now target, so there is nothing left to remove.
    if (!system.moveReplacing(*temp, target)) return Error();
    // Puts the old program back under its name; a failure here is not reported.
    system.moveReplacing(aside, target);
  }
  system.removeFile(*temp);
  // The error of the last timed move, not of the moves after it.
  return moved;
}

namespace {

// The nanoseconds of an aside name's base-36 time, or none.
std::optional<uint64_t> parseBase36(std::string_view digits) {
  // base36 of UINT64_MAX has 13 digits, so longer text cannot fit.
  if (digits.empty() || digits.size() > 13) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Rejects a value above UINT64_MAX before multiplying, such as thirteen 'z's; uppercase
    // letters already fail above.
    if (n > (UINT64_MAX - digit) / 36) return std::nullopt;
    n = n * 36 + digit;
  }
  return n;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> leftoverTime(
    InstallSystem& system, std::string_view folder, std::string_view name) {
  // Only names under kAsideCopyPrefix are read by their time; an empty or unparsable suffix, or a
  // future time, falls through to the write time.
  if (name.starts_with(kAsideCopyPrefix)) {
    if (const std::optional<uint64_t> nanoseconds =
            parseBase36(name.substr(kAsideCopyPrefix.size()))) {
      const std::chrono::system_clock::time_point named(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::nanoseconds(*nanoseconds)));
      // A time still to come was written by a clock that was wrong.
      if (named <= system.wallClock()) return named;
    }
  }
  const Expected<std::chrono::system_clock::time_point> written =
      system.modifiedTime(joinPlatformPath(folder, name));
  // An unreadable time gives none, and cleanup keeps the file.
  if (!written) return std::nullopt;
  return *written;
}

void cleanupInstallFolder(InstallSystem& system, std::string_view installPath) {
  const std::string folder = platformParentPath(installPath);
  const Expected<std::vector<std::string>> names = system.listFolder(folder);
  // A folder that cannot be listed, such as a missing one, ends the cleanup quietly.
  if (!names) return;
  const auto now = system.wallClock();
  // Aside copies are removed before temporary ones; a failed removal is ignored and the loop goes
  // on.
  for (std::string_view prefix : {kAsideCopyPrefix, kTempCopyPrefix}) {
    for (const std::string& name : *names) {
      if (!name.starts_with(prefix)) continue;
      const auto made = leftoverTime(system, folder, name);
      // Exactly kLeftoverAge old counts as old enough.
      if (made && now - *made >= kLeftoverAge) {
        system.removeFile(joinPlatformPath(folder, name));
      }
    }
  }
}
