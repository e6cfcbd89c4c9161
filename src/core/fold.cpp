#include "core/fold.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/text.h"

namespace {

// Every code point c from first to last with (c - first) % step == 0 maps to
// c + delta.
struct caseRange {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint8_t step;
};

#include "core/fold_tables.inc"

char32_t mapThrough(std::span<const caseRange> ranges, char32_t c) {
  // The last range that starts at or before c.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                [](char32_t value, const caseRange& range) {
                                  return value < range.first;
                                });
  if (after == ranges.begin()) return c;
  const caseRange& range = *(after - 1);
  if (c > range.last || (c - range.first) % range.step != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + range.delta);
}

bool invalidAt(char32_t decoded, size_t length) {
  return decoded == kReplacementChar && length == 1;
}

}  // namespace

char32_t foldCase(char32_t c) { return mapThrough(kFoldRanges, c); }
char32_t lowerCase(char32_t c) { return mapThrough(kLowerRanges, c); }

bool foldEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    const char32_t ca = decodeUtf8(a, i, la);
    const char32_t cb = decodeUtf8(b, j, lb);
    if (invalidAt(ca, la) || invalidAt(cb, lb)) {
      // An invalid byte equals only the same invalid byte.
      if (!invalidAt(ca, la) || !invalidAt(cb, lb) || a[i] != b[j]) {
        return false;
      }
    } else if (foldCase(ca) != foldCase(cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

namespace {

std::string mapText(std::string_view text, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    if (invalidAt(c, length)) {
      out += text[pos];  // kept as it is, so distinct texts stay distinct
    } else {
      appendUtf8(out, map(c));
    }
    pos += length;
  }
  return out;
}

}  // namespace

std::string toLower(std::string_view text) { return mapText(text, lowerCase); }
std::string foldText(std::string_view text) { return mapText(text, foldCase); }
