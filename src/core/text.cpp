/*
 * Decodes, validates, counts, encodes and escapes UTF-8 byte strings, converts between UTF-8 and
 * UTF-16, formats durations and parses canonical decimals. decodeUtf8 is the one decoder:
 * validUtf8, countCodePoints, clip, quote and utf8ToUtf16 each advance by the length it sets, and
 * they tell an invalid byte from a real U+FFFD by that length being 1.
 */
#include "core/text.h"

#include <array>

namespace {

// Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while 0xC3 & 0xC0 is 0xC0.
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

const char kHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, char prefix, uint32_t value,
                     int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

}  // namespace

char32_t decodeUtf8(std::string_view text, size_t pos, size_t& length) {
  length = 1;
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[pos + i]);
  };
  const unsigned char first = byte(0);
  if (first < 0x80) return first;
  size_t need;
  char32_t cp;
  char32_t min;
  if (first >= 0xC2 && first <= 0xDF) {
    need = 1, cp = first & 0x1F, min = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    need = 2, cp = first & 0x0F, min = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    need = 3, cp = first & 0x07, min = 0x10000;
  } else {
    return kReplacementChar;
  }
  // The last continuation byte sits at pos + need, so that index must be below size. For
  // "a\xe2\x82" at pos 1, need is 2 and 3 >= 3, so the sequence is truncated.
  if (pos + need >= text.size()) return kReplacementChar;
  for (size_t i = 1; i <= need; ++i) {
    if (!continuation(byte(i))) return kReplacementChar;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF (F4 90 80 80
  // gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kReplacementChar;
  }
  length = need + 1;
  return cp;
}

bool validUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    // A real U+FFFD decodes with length 3, so only a failed decode makes the text invalid.
    if (decodeUtf8(text, pos, length) == kReplacementChar && length == 1) {
      return false;
    }
    pos += length;
  }
  return true;
}

size_t countCodePoints(std::string_view text) {
  size_t count = 0;
  // Each step counts one, and a failed decode steps one byte, so "\xc0\x80" counts 2.
  for (size_t pos = 0; pos < text.size(); ++count) {
    size_t length;
    decodeUtf8(text, pos, length);
    pos += length;
  }
  return count;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string clip(std::string_view text) {
  size_t pos = 0;
  for (size_t count = 0; pos < text.size(); ++count) {
    // The cut happens only when a 121st code point exists, because a text of 120 code points ends
    // the loop first. pos sits after a whole decoded step, so 121 copies of "é" keep their first
    // 240 bytes.
    if (count == kClipLength) return std::string(text.substr(0, pos)) + "…";
    size_t length;
    decodeUtf8(text, pos, length);
    pos += length;
  }
  return std::string(text);
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    // An undecodable byte is escaped by its own value, so a truncated "\xe2\x82" becomes two \x
    // escapes.
    if (c == kReplacementChar && length == 1) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(text[pos]), 2);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\a' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
               c == '\t' || c == '\v') {
      // \a through \r are 7 to 13, so c - '\a' indexes this table: '\n' is 10, which is index 3,
      // 'n'.
      static constexpr std::string_view kLetters = "abtnvfr";
      out += '\\';
      out += kLetters[c - '\a'];
    } else if (c < 0x20 || c == 0x7F) {
      appendHexEscape(out, 'x', c, 2);
    } else if (isControl(c) || c == 0x2028 || c == 0x2029) {
      appendHexEscape(out, 'u', c, 4);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  out += '"';
  return out;
}

std::string quoteClipped(std::string_view text) { return quote(clip(text)); }

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, unit);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    char32_t c = decodeUtf8(text, pos, length);
    pos += length;
    if (c >= 0x10000) {
      // Splits the other way: 0x1F600 - 0x10000 = 0xF600, which gives 0xD800 + 0x3D and 0xDC00 +
      // 0x200.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace {

// Writes v / 10^prec with its trailing fractional zeros removed, the way
// durations print their fractions ("1.5s", not "1.500s").
std::string fraction(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  // Digits come out lowest first, and zeros are dropped until the first non-zero one. With prec 9,
  // 1500000000 keeps "5" and leaves v at 1.
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string durationText(std::chrono::nanoseconds span) {
  const int64_t ns = span.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Negating in unsigned arithmetic also covers the most negative count.
  uint64_t u =
      negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  // Below a second only one unit applies: 2500000 ns falls in ms with prec 6, giving "2.5ms".
  if (u < 1000000000ULL) {
    int prec;
    std::string unit;
    if (u < 1000ULL) {
      prec = 0, unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3, unit = "µs";
    } else {
      prec = 6, unit = "ms";
    }
    const std::string frac = fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // From a second up: 3600 s gives "0s", then "0m0s", then "1h0m0s". Minutes appear whenever
    // hours do.
    const std::string frac = fraction(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> parseCanonicalDecimal(std::string_view text,
                                              size_t maxDigits,
                                              uint32_t maxValue) {
  // Limiting the length first keeps the 64-bit accumulation from overflowing for any maxDigits up
  // to 19.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > maxValue) return std::nullopt;
  return static_cast<uint32_t>(value);
}
