// Small text helpers over UTF-8 byte strings: validity, code points, the
// control-character rules, clipping of outside text for logs and errors,
// %q-style quoting, UTF-16 conversion and the duration text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char32_t kReplacementChar = 0xFFFD;
// The longest text that clip leaves unchanged, in code points.
inline constexpr size_t kClipLength = 120;

// Decodes the code point at text[pos]; sets length to the bytes it uses.
// An invalid or truncated sequence gives kReplacementChar with length 1.
// A valid encoding of U+FFFD also gives kReplacementChar, with length 3.
char32_t decodeUtf8(std::string_view text, size_t pos, size_t& length);
bool validUtf8(std::string_view text);
// The number of code points; each invalid byte counts as one.
size_t countCodePoints(std::string_view text);
void appendUtf8(std::string& out, char32_t codePoint);

// U+0000 to U+001F and U+007F to U+009F.
bool isControl(char32_t c);

// Texts over kClipLength code points become their first kClipLength code
// points followed by "…"; shorter texts are returned unchanged.
std::string clip(std::string_view text);
// The text in double quotes, with backslash escapes for quotes, backslashes,
// control characters, U+2028, U+2029 and each invalid byte (as \xNN).
std::string quote(std::string_view text);
// quote(clip(text)): the form of every outside value in logs and errors.
std::string quoteClipped(std::string_view text);

// UTF-16 (host byte order units) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// A decimal number in canonical form: digits only, no sign, no leading zero
// unless it is "0" itself, at most maxDigits digits and at most maxValue.
std::optional<uint32_t> parseCanonicalDecimal(std::string_view text,
                                              size_t maxDigits,
                                              uint32_t maxValue);

// A span in its shortest unit form: "8s", "100ms", "1m5s", "1.5s", "0s".
std::string durationText(std::chrono::nanoseconds span);
