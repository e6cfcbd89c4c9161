/*
 * Case-insensitive comparison and lowering of UTF-8 text: each code point is decoded with
 * decodeUtf8 and mapped through foldCase, which changes only A to Z.
 */
#include "fold.h"

#include "text.h"

// Until the generated tables land, only ASCII letters are mapped.
char32_t foldCase(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
char32_t lowerCase(char32_t c) { return foldCase(c); }

bool foldEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    const char32_t ca = decodeUtf8(a, i, la);
    const char32_t cb = decodeUtf8(b, j, lb);
    if (foldCase(ca) != foldCase(cb)) return false;
    i += la;
    j += lb;
  }
  // Both inputs must be used up. Example: "ab" against "abc" leaves j short, so the result is
  // false.
  return i == a.size() && j == b.size();
}

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    // A byte the decoder rejects is copied unchanged instead of being replaced by an encoded
    // U+FFFD.
    if (c == kReplacementChar && length == 1) {
      out += text[pos];
    } else {
      appendUtf8(out, lowerCase(c));
    }
    pos += length;
  }
  return out;
}
