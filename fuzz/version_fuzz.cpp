// Parses arbitrary version texts and checks that parsing is faithful and
// that compareVersions is a total order on them: three texts cut from the
// input at NUL bytes.
#include <cstdint>
#include <string>

#include "core/version.h"
#include "fuzz_support.h"

namespace {

using fuzzing::check;

std::string textOf(const parsedVersion& version) {
  std::string text = std::to_string(version.major) + "." +
                     std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.preRelease.empty()) text += "-" + version.preRelease;
  return text;
}

void checkParsed(std::string_view text) {
  const parsedVersion version = parseVersion(text);
  if (!version.valid) {
    check(version == parsedVersion{});
    return;
  }
  check(version.major <= kMaxVersionNumber &&
        version.minor <= kMaxVersionNumber &&
        version.patch <= kMaxVersionNumber);
  // Build metadata after the text keeps white space at the end of a
  // pre-release, as it was kept in "1.2.0-rc +build".
  const std::string again = textOf(version) + "+build";
  check(parseVersion(again) == version);
  check(compareVersions(text, again) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view texts[3];
  for (std::string_view& text : texts) {
    const size_t end = std::min(input.find('\0'), input.size());
    text = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  const auto& [a, b, c] = texts;
  for (std::string_view text : texts) {
    checkParsed(text);
    check(compareVersions(text, text) == 0);
  }
  const int ab = compareVersions(a, b);
  const int bc = compareVersions(b, c);
  const int ac = compareVersions(a, c);
  check(ab >= -1 && ab <= 1);
  check(compareVersions(b, a) == -ab);
  if (ab <= 0 && bc <= 0) check(ac <= 0);
  if (ab >= 0 && bc >= 0) check(ac >= 0);
  if (ab == 0) check(ac == bc);
  return 0;
}
