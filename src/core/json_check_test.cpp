#include "core/json_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json_verdicts_test.h"

using json_verdicts::boostAccepts;
using json_verdicts::checkerAccepts;
using json_verdicts::staged;
using json_verdicts::stagedAccepts;

TEST(JsonCheckTest, Table) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"null", true},
      {" \t\r\n[true, false ,null]\n", true},
      {R"({"a":{"b":[1,{}]},"c":"d"})", true},
      {"{}", true},
      {"[]", true},
      {"", false},
      {" ", false},
      {"nul", false},
      {"nulll", false},
      {"True", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\"}", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"[1 2]", false},
      {"[1}", false},
      {"{\"a\":1]", false},
      {"/**/1", false},
      {"[] []", false},
      // numbers
      {"0", true},
      {"-0", true},
      {"-0.0e-0", true},
      {"12.5E+3", true},
      {"123456789012345678901234567890", true},
      {"01", false},
      {"-", false},
      {"-a", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"0x10", false},
      {"Infinity", false},
      {"NaN", false},
      // the parser's exponent range
      {"1e2147483647", true},
      {"1e2147483648", false},
      {"1e-2147483648", false},
      {"1e0000002147483647", true},
      {"10000000000000000000e2147483647", true},    // fits the mantissa
      {"100000000000000000000e2147483647", false},  // one digit scales
      {"100000000000000000000e2147483646", true},
      {"-10000000000000000000e2147483647", false},
      {"0.5e-2147483647", true},
      {"0.55e-2147483647", false},
      {"0.55e-2147483646", true},
      // strings
      {R"("\"\\\/\b\f\n\r\t\u00e9")", true},
      {R"("\uD800")", true},  // read as U+FFFD
      {R"("\uDC00\uD800\uDBFF\uDFFF")", true},
      {R"("\a")", false},
      {R"("\u12")", false},
      {R"("\u12G4")", false},
      {"\"a\x01\"", false},
      {"\"a\x1f\"", false},
      {"\"a\x7f\"", true},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"", true},
      {"\"\xc0\x80\"", false},          // overlong
      {"\"\xc1\xbf\"", false},          // overlong
      {"\"\xe0\x9f\xbf\"", false},      // overlong
      {"\"\xed\xa0\x80\"", false},      // a surrogate
      {"\"\xf0\x8f\xbf\xbf\"", false},  // overlong
      {"\"\xf4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\"\xf5\x80\x80\x80\"", false},
      {"\"\x80\"", false},
      {"\"\xc3\"", false},  // cut short
      {"\"abc", false},
      // no depth limit
      {std::string(100000, '[') + std::string(100000, ']'), true},
      {std::string(100000, '[') + std::string(99999, ']'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkerAccepts(c.text), c.valid) << c.text.substr(0, 60);
    // The parser agrees wherever it can go (lone surrogates aside).
    if (c.text.size() < 1000) {
      EXPECT_EQ(boostAccepts(staged(c.text), 64, c.text.size()), c.valid)
          << c.text;
    }
  }
}

TEST(JsonCheckTest, PartsGiveTheVerdictOfTheWhole) {
  const std::string texts[] = {
      R"({"a":[1.5e-3,-0,"\u00e9\"x"],"b":{"c":true}} )",
      "\"\xf0\x9f\x98\x80\xe2\x82\xac\"",
      "123",
      "[1,]",
      "12.e1",
  };
  for (const std::string& text : texts) {
    const bool whole = checkerAccepts(text);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      JsonChecker checker;
      size_t used = checker.write(std::string_view(text).substr(0, cut));
      if (used == cut)
        used += checker.write(std::string_view(text).substr(cut));
      checker.finish();
      const bool valid = checker.verdict() == JsonChecker::Verdict::kValid &&
                         json_verdicts::spaceOnly(text.substr(used));
      EXPECT_EQ(valid, whole) << text << " cut at " << cut;
    }
  }
}

namespace {

// Makes JSON texts, mostly valid, with the spots where parsers tend to
// differ, then damages some of them.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : random_(seed) {}

  std::string make(int maxDepth) {
    std::string out;
    space(out);
    value(out, maxDepth);
    space(out);
    if (below(2) == 0) damage(out);
    return out;
  }

 private:
  int below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }

  template <size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[below(N)];
  }

  void space(std::string& out) {
    static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    out += pick(kSpaces);
  }

  void value(std::string& out, int depth) {
    switch (below(depth > 0 ? 7 : 4)) {
      case 0:
        string(out);
        break;
      case 1:
      case 2:
        number(out);
        break;
      case 3: {
        static const char* const kLiterals[] = {"true", "false", "null"};
        out += pick(kLiterals);
        break;
      }
      case 4:
      case 5:
        container(out, depth, below(2) == 0);
        break;
      default:
        container(out, depth, false);
    }
  }

  void container(std::string& out, int depth, bool object) {
    out += object ? '{' : '[';
    const int count = below(4);
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      space(out);
      if (object) {
        string(out);
        space(out);
        out += ':';
        space(out);
      }
      value(out, depth - 1);
      space(out);
    }
    out += object ? '}' : ']';
  }

  void string(std::string& out) {
    static const char* const kPieces[] = {
        "a", "text", " ", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u0041",
        "\\u00e9", "\\uFFFF", "\\uD83D\\uDE00", "\\uD800", "\\udbff", "\\uDC00",
        "\\uDFFF\\uD800", "\\uD800\\u0041", "\xc3\xa9", "\xe2\x82\xac",
        "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xe0\xa0\x80", "\xef\xbf\xbd",
        "\x7f", "[{,:}]",
        // not allowed in a string
        "\xc0\x80", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5",
        "\x80", "\xc3", "\x01", "\x1f", "\\x", "\\u12"};
    out += '"';
    const int count = below(4);
    for (int i = 0; i < count; ++i) {
      // Mostly allowed pieces, now and then one that is not.
      out += kPieces[below(below(8) == 0 ? std::size(kPieces) : 24)];
    }
    out += '"';
  }

  void digits(std::string& out, int most) {
    const int count = 1 + below(most);
    for (int i = 0; i < count; ++i) out += char('0' + below(10));
  }

  // Numbers with the digit counts and exponents where the parser's own
  // limits lie: the 64-bit mantissa, the 2^53 limit for fraction digits and
  // an exponent that, scaled by the digits left out, no longer fits an int.
  void number(std::string& out) {
    static const char* const kEdges[] = {
        "9223372036854775807",  "9223372036854775808",  "9223372036854775809",
        "18446744073709551615", "18446744073709551616", "9007199254740991",
        "9007199254740992",     "900719925474099"};
    if (below(3) == 0) out += '-';
    switch (below(4)) {
      case 0:
        out += '0';
        break;
      case 1:
        out += pick(kEdges);
        if (below(2) == 0) digits(out, 3);
        break;
      default:
        out += char('1' + below(9));
        if (below(2) == 0) digits(out, below(3) == 0 ? 25 : 3);
    }
    if (below(2) == 0) {
      out += '.';
      digits(out, below(2) == 0 ? 25 : 3);
    }
    if (below(2) == 0) {
      static const char* const kMarks[] = {"e", "E", "e+", "e-", "E-"};
      out += pick(kMarks);
      static const char* const kSmall[] = {"0", "7", "308", "99999999999"};
      static const char* const kNearLimit[] = {
          "2147483647", "2147483648", "2147483646",   "2147483645",
          "2147483630", "2147483627", "0002147483647"};
      out += below(2) == 0 ? pick(kSmall) : pick(kNearLimit);
    }
  }

  void damage(std::string& out) {
    static const char kBytes[] =
        "[]{}:,\"\\ 0159-+.eEtrfnlu\x01\x1f\x80\xc3\xed\xff";
    const int count = 1 + below(3);
    for (int i = 0; i < count && !out.empty(); ++i) {
      const size_t at = below(static_cast<int>(out.size()));
      const char byte = kBytes[below(sizeof kBytes - 1)];
      switch (below(5)) {
        case 0:
          out.erase(at, 1);
          break;
        case 1:
          out.insert(out.begin() + at, byte);
          break;
        case 2:
          out[at] = byte;
          break;
        case 3:
          out.resize(at);
          break;
        default:
          out.insert(at,
                     out.substr(below(static_cast<int>(out.size())), below(8)));
      }
    }
  }

  std::mt19937 random_;
};

}  // namespace

// The checker's verdict is the parser's on every text the parser can read
// in full (no deeper than its limit, lone surrogates mended), and the
// reader's pairing of stage and parser with a small depth limit gives the
// same verdict on deeper texts too, whole or in parts.
//
// The parser's own verdict can depend on how the text is split: with 33 or
// more bytes at hand it reads up to 18 digits of a number at once and then
// counts every fraction digit as significant, where digit by digit it
// stops counting once the mantissa passes 2^53 - 1; only an exponent at the
// very end of its range notices. The checker follows the digit-by-digit
// reading, and texts where the two readings differ are compared with it
// alone.
TEST(JsonCheckTest, AgreesWithTheParser) {
  TextMaker maker(20260101);
  int valid = 0, invalid = 0;
  for (int round = 0; round < 50000; ++round) {
    const std::string text = maker.make(round % 7);
    const bool verdict = checkerAccepts(text);
    (verdict ? valid : invalid)++;
    const std::string plain = staged(text);
    const bool byteByByte = boostAccepts(plain, 64, 1);
    EXPECT_EQ(byteByByte, verdict) << text;
    EXPECT_EQ(stagedAccepts(text, 3, 1 + round % 5), verdict) << text;
    if (boostAccepts(plain, 64, plain.size()) != byteByByte) continue;
    EXPECT_EQ(stagedAccepts(text, 2, text.size() + 1), verdict) << text;
  }
  // Both verdicts are common, so the comparison means something.
  EXPECT_GT(valid, 10000);
  EXPECT_GT(invalid, 10000);
}
