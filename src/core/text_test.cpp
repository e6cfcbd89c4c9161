/*
 * Checks clipping, quoting, UTF-8 validity and counting, UTF-16 conversion and duration text
 * against fixed cases.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

TEST(TextTest, ClipKeepsShortTextsAndCutsAtCodePoints) {
  // Exactly kClipLength ASCII code points stay whole; one more makes the text get cut and take the
  // ellipsis.
  const std::string exact(120, 'a');
  EXPECT_EQ(clip(exact), exact);
  EXPECT_EQ(clip(exact + "b"), exact + "…");
  std::string wide;
  // Each "é" is two bytes, so 121 of them make 242 bytes, and the cut must fall at 240 to keep
  // whole code points.
  for (int i = 0; i < 121; ++i) wide += "é";
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "é";
  EXPECT_EQ(clip(wide), expected + "…");
  EXPECT_EQ(clip(""), "");
}

TEST(TextTest, QuoteEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xff", "\"\\xff\""},
      {"héllo 日本", "\"héllo 日本\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(TextTest, Utf8Validity) {
  struct Case {
    std::string in;
    bool valid;
    size_t codePoints;
  };
  // Invalid sequences count one per byte, so the truncated "a\xe2\x82" has 3 code points.
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"é日😀", true, 3},
      {"\xc0\x80", false, 2},          // overlong
      {"\xed\xa0\x80", false, 3},      // surrogate
      {"\xf4\x90\x80\x80", false, 4},  // above U+10FFFF
      {"a\xe2\x82", false, 3},         // truncated
      {"\xef\xbf\xbd", true, 1},       // U+FFFD itself is valid
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUtf8(c.in), c.valid) << quote(c.in);
    EXPECT_EQ(countCodePoints(c.in), c.codePoints) << quote(c.in);
  }
}

TEST(TextTest, Utf16RoundTripAndLoneSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"Impresora 日本 😀"), "Impresora 日本 😀");
  EXPECT_EQ(utf8ToUtf16("Impresora 日本 😀"), u"Impresora 日本 😀");
  // 0xD800 is followed by 'b', and 0xDC00 has no high half before it, so neither forms a pair.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(utf16ToUtf8(lone),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(utf8ToUtf16("\xff"), u"\xfffd");
}

TEST(TextTest, DurationText) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  };
  // 999ns and 1µs sit on either side of the first unit switch, and 3600s keeps its zero minutes
  // and seconds.
  const Case cases[] = {
      {0s, "0s"},       {8s, "8s"},        {100ms, "100ms"},  {65s, "1m5s"},
      {1500ms, "1.5s"}, {3600s, "1h0m0s"}, {1us, "1µs"},      {999ns, "999ns"},
      {60s, "1m0s"},    {-2s, "-2s"},      {2500us, "2.5ms"}, {20s, "20s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(durationText(c.in), c.want) << c.in.count();
  }
}
