/*
 * Parses version texts into three numbers and an optional pre-release, and orders two texts by
 * them. compareVersions parses both sides with parseVersion and falls back to raw byte order only
 * when neither side parses.
 */
#include "core/version.h"

#include <optional>

#include "core/text.h"
#include "core/white_space.h"

namespace {

// Enough digits for kMaxVersionNumber.
constexpr size_t kMaxVersionDigits = 10;

// Compares texts byte by byte as unsigned values; a prefix orders first.
int compareBytes(std::string_view a, std::string_view b) {
  const int order = a.compare(b);  // char_traits<char> compares as unsigned
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareNumbers(uint32_t a, uint32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

parsedVersion parseVersion(std::string_view text) {
  text = trimWhiteSpace(text);
  // Only one "v" is dropped, so "vv1.1.4" fails.
  if (text.starts_with('v')) text.remove_prefix(1);
  // Cutting at "+" before looking for "-" keeps a dash in build metadata, as in
  // "1.1.4-rc.1+build-3", out of the pre-release. With no "+", find gives npos and the whole text
  // stays.
  text = text.substr(0, text.find('+'));

  parsedVersion version;
  std::string_view core = text;
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    core = text.substr(0, dash);
    version.preRelease = text.substr(dash + 1);
    if (version.preRelease.empty()) return parsedVersion{};
  }

  uint32_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos) return parsedVersion{};
    const std::optional<uint32_t> number = parseCanonicalDecimal(
        core.substr(0, dot), kMaxVersionDigits, kMaxVersionNumber);
    if (!number) return parsedVersion{};
    *numbers[i] = *number;
    core.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  version.valid = true;
  return version;
}

int compareVersions(std::string_view a, std::string_view b) {
  const parsedVersion left = parseVersion(a);
  const parsedVersion right = parseVersion(b);
  // Two invalid texts compare as passed in, untrimmed.
  if (!left.valid && !right.valid) return compareBytes(a, b);
  if (!left.valid) return -1;
  if (!right.valid) return 1;
  if (int order = compareNumbers(left.major, right.major)) return order;
  if (int order = compareNumbers(left.minor, right.minor)) return order;
  if (int order = compareNumbers(left.patch, right.patch)) return order;
  if (left.preRelease == right.preRelease) return 0;
  // A release orders after any pre-release of the same numbers.
  if (left.preRelease.empty()) return 1;
  if (right.preRelease.empty()) return -1;
  return compareBytes(left.preRelease, right.preRelease);
}
