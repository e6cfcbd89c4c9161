/*
 * Classifies code points as Unicode white space and trims it from both ends of a UTF-8 view
 * without copying.
 */
#include "core/white_space.h"

#include "core/text.h"

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimWhiteSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t length;
    // An invalid byte decodes to U+FFFD, which is not white space, so it stops the trim and stays.
    if (!isWhiteSpace(decodeUtf8(text, start, length))) break;
    start += length;
  }
  text.remove_prefix(start);
  // Walk forward, remembering where the last non-space code point ended.
  size_t end = 0;
  // Decoding only runs forward, so the end is found by walking the whole rest.
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    pos += length;
    if (!isWhiteSpace(c)) end = pos;
  }
  return text.substr(0, end);
}
