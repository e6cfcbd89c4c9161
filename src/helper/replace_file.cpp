#include "helper/replace_file.h"

#include <algorithm>

#include "platform/paths.h"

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
  name += base36(static_cast<uint64_t>(std::max<int64_t>(nanoseconds, 0)));
  return name;
}

Expected<std::string> copyToTemp(InstallSystem& system, std::string_view source,
                                 std::string_view folder) {
  Error last;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const Expected<uint32_t> number = system.randomNumber();
    if (!number) return Unexpected(number.error());
    const std::string temp = joinPlatformPath(
        folder, std::string(kTempCopyPrefix) + std::to_string(*number));
    const Expected<CopyCount> count = system.copyIntoNewFile(source, temp);
    if (!count) {
      last = count.error();
      if (last.is(errExist)) continue;  // a name that is taken: draw again
      return Unexpected(last);
    }
    if (count->copied != count->sourceSize) {
      system.removeFile(temp);
      return Unexpected(Error::make("copied " + std::to_string(count->copied) +
                                    " of " + std::to_string(count->sourceSize) +
                                    " bytes"));
    }
    return temp;
  }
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

  const auto deadline = system.monotonicClock() + kReplaceMoveTime;
  Error moved;
  for (;;) {
    moved = system.moveReplacing(*temp, target);
    if (!moved) return Error();
    if (system.monotonicClock() >= deadline) break;
    system.pause(kReplaceMoveInterval);
  }

  // Still refused: a running program holds the target. It can be renamed.
  const std::string aside = asideName(target, system.wallClock());
  if (!system.moveReplacing(target, aside)) {
    if (!system.moveReplacing(*temp, target)) return Error();
    system.moveReplacing(aside, target);
  }
  system.removeFile(*temp);
  return moved;
}

void cleanupInstallFolder(InstallSystem& system, std::string_view installPath) {
  const std::string folder = platformParentPath(installPath);
  const Expected<std::vector<std::string>> names = system.listFolder(folder);
  if (!names) return;
  for (std::string_view prefix : {kAsideCopyPrefix, kTempCopyPrefix}) {
    for (const std::string& name : *names) {
      if (name.starts_with(prefix)) {
        system.removeFile(joinPlatformPath(folder, name));
      }
    }
  }
}
