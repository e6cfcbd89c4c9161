// Version texts of the program ("1.1.4", "v1.2.0-rc.1", "1.1.4+build.7") and
// their order, which every version decision of the program uses: numbers
// first, then a release after any of its pre-releases, and texts that are
// not versions before every version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Each number is at most this.
inline constexpr uint32_t kMaxVersionNumber = 2147483647;

struct parsedVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  // Empty for a release.
  std::string preRelease;
  bool valid = false;
  bool operator==(const parsedVersion&) const = default;
};

// White space at both ends and one leading lower-case "v" are dropped, and
// build metadata (from the first "+") is ignored. Then the text must be
// three canonical decimal numbers joined by ".", optionally followed by "-"
// and a non-empty pre-release text. An invalid text gives zeros, an empty
// pre-release and valid false.
parsedVersion parseVersion(std::string_view text);

// -1, 0 or +1 as a orders before, equal to or after b. Valid versions
// compare by their numbers, then a release after a pre-release, then two
// pre-releases by their bytes. Every invalid text orders before every valid
// one; two invalid texts compare by their bytes as passed in.
int compareVersions(std::string_view a, std::string_view b);
