/*
 * Checks a version text by trimming it, dropping a leading "v" and "+" metadata, rejecting an
 * empty pre-release, then requiring exactly three canonical numbers before any dash.
 */
#include "version_seam.h"

#include <cstdint>

#include "white_space.h"

namespace {

bool canonicalNumber(std::string_view piece) {
  constexpr int64_t kLargest = 2147483647;
  // Ten digits fit 2147483647, so value cannot overflow int64_t.
  if (piece.empty() || piece.size() > 10) return false;
  // Rejects leading zeros: "01" fails, "0" passes.
  if (piece.size() > 1 && piece.front() == '0') return false;
  int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= kLargest;
}

}  // namespace

bool acceptedVersion(std::string_view text) {
  text = trimWhiteSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  const size_t dash = text.find('-');
  // "1.2.3-" has nothing after the dash, so it fails.
  if (dash != std::string_view::npos && dash + 1 == text.size()) return false;
  std::string_view core = text.substr(0, dash);
  int pieces = 0;
  for (;;) {
    const size_t dot = core.find('.');
    if (!canonicalNumber(core.substr(0, dot))) return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return pieces == 3;
}
