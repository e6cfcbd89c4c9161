#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

TEST(Base64Test, Table) {
  struct Case {
    std::string in;
    bool strictOk;
    bool lenientOk;
    std::string bytes;  // when accepted
  };
  const Case cases[] = {
      {"QQ==", true, true, "A"},
      {"QR==", false, true, "A"},  // non-zero unused bits
      {"QUI=", true, true, "AB"},
      {"QUJ=", false, true, "AB"},
      {"QUJD", true, true, "ABC"},
      {"QQ", false, false, ""},    // padding required
      {"QQ=", false, false, ""},   // half padding
      {"Q===", false, false, ""},  // misplaced padding
      {"=QQ=", false, false, ""},
      {"QQ==QQ==", false, false, ""},  // data after the padding
      {"QQ=\r\n=", true, true, "A"},   // CR LF skipped anywhere
      {"QU\r\nJD\n", true, true, "ABC"},
      {"QU JD", false, false, ""},  // space is not skipped
      {"QUJ-", false, false, ""},   // URL-safe alphabet refused
      {"QUJ_", false, false, ""},
      {"", true, true, ""},
      {"\r\n", true, true, ""},
      {"AAEC/w==", true, true, std::string("\x00\x01\x02\xff", 4)},
      {"QQ==\r\n", true, true, "A"},
      {"QQ==x", false, false, ""},
  };
  for (const Case& c : cases) {
    Expected<std::string> strict = decodeBase64(c.in, Base64Form::kStrict);
    Expected<std::string> lenient = decodeBase64(c.in, Base64Form::kLenient);
    EXPECT_EQ(strict.has_value(), c.strictOk) << "strict " << c.in;
    EXPECT_EQ(lenient.has_value(), c.lenientOk) << "lenient " << c.in;
    if (strict) {
      EXPECT_EQ(*strict, c.bytes) << c.in;
    }
    if (lenient) {
      EXPECT_EQ(*lenient, c.bytes) << c.in;
    }
  }
}

TEST(Base64Test, PartsGiveTheSameResultAsTheWhole) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string text =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1"
      "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr"
      "bG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
      "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  for (size_t split = 0; split <= text.size(); split += 7) {
    Base64Decoder decoder(Base64Form::kStrict);
    decoder.begin();
    decoder.append(text.substr(0, split));
    decoder.append(text.substr(split));
    ASSERT_FALSE(decoder.finish()) << split;
    EXPECT_EQ(std::string_view(decoder.bytes()), all) << split;
    EXPECT_EQ(decoder.textLength(), text.size());
  }
}

TEST(Base64Test, BeginStartsAfresh) {
  Base64Decoder decoder(Base64Form::kStrict);
  decoder.begin();
  decoder.append("!!!!");
  decoder.begin();
  decoder.append("QQ==");
  EXPECT_FALSE(decoder.finish());
  EXPECT_EQ(decoder.bytes(), "A");
  EXPECT_EQ(decoder.textLength(), 4u);
}

namespace {

// Long texts of every kind that the fast roads of the decoder meet: clean,
// with line breaks, with a bad character in various places of a block.
std::vector<std::string> longTextCases() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < 16000; ++i) text += kAlphabet[(i * 11) % 64];
  auto withLineBreaks = [](const std::string& s, size_t every) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (i > 0 && i % every == 0) out += "\r\n";
      out += s[i];
    }
    return out;
  };
  auto replaced = [](std::string s, size_t at, std::string_view with) {
    return s.replace(at, with.size(), with);
  };
  return {
      text,
      text + "QQ==",
      withLineBreaks(text, 76),
      withLineBreaks(text, 4097),
      replaced(text, 0, "!"),
      replaced(text, 4095, "!"),
      replaced(text, 4096, "="),
      replaced(text, 9001, "\xc3\xa9"),  // UTF-8 after which lengths count
      replaced(text, 12000, "QQ=="),     // data after the padding
      text.substr(0, 15999),             // missing padding
  };
}

struct decoded {
  std::string bytes;
  std::string error;
  size_t textLength;
};

decoded finished(Base64Decoder& decoder) {
  const Error error = decoder.finish();
  return {error ? "" : std::string(decoder.bytes()), error.message(),
          decoder.textLength()};
}

bool operator==(const decoded& a, const decoded& b) {
  return a.bytes == b.bytes && a.error == b.error &&
         a.textLength == b.textLength;
}

}  // namespace

// Long texts decoded whole (runs of clean groups) and one character at a
// time (the rule for every character) must agree on bytes, error, error
// position and length.
TEST(Base64Test, LongTextsAgreeWithCharacterByCharacterDecoding) {
  for (const std::string& c : longTextCases()) {
    for (Base64Form form : {Base64Form::kStrict, Base64Form::kLenient}) {
      Base64Decoder whole(form);
      whole.begin();
      whole.append(c);
      Base64Decoder single(form);
      single.begin();
      for (char ch : c) single.append(std::string_view(&ch, 1));
      EXPECT_TRUE(finished(whole) == finished(single)) << c.size();
    }
  }
}

// A plain run handed over between parts of a value decodes as append would
// have: from every place in a group, with the room taken in advance (bytes
// decoded straight into it) or not.
TEST(Base64Test, PlainRunsDecodeLikeAppend) {
  const std::vector<std::string> cases = longTextCases();
  for (const std::string& c : cases) {
    Base64Decoder whole(Base64Form::kStrict);
    whole.begin();
    whole.append(c);
    const decoded expected = finished(whole);
    for (size_t split : {0, 1, 2, 3, 5, 4095, 8002}) {
      for (bool roomFirst : {false, true}) {
        Base64Decoder runs(Base64Form::kStrict);
        if (roomFirst) runs.expect(c.size() / 4 * 3);
        runs.begin();
        runs.append(c.substr(0, split));
        const size_t taken = runs.appendPlainRun(c.substr(split));
        runs.append(c.substr(split + taken));
        EXPECT_TRUE(finished(runs) == expected)
            << c.size() << " split " << split << " room " << roomFirst;
        if (c == cases.front()) {  // clean: the run goes to the end
          EXPECT_EQ(split + taken, c.size() / 4 * 4) << split;
        }
      }
    }
  }
}

// Every byte value at every place of a block of sixteen characters: the
// whole-text decoding and the per-character rules agree.
TEST(Base64Test, EveryByteInEveryPlaceOfABlock) {
  const std::string clean = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY";  // 32
  for (int value = 0; value < 256; ++value) {
    for (size_t place = 0; place < 16; ++place) {
      std::string text = clean;
      text[place] = static_cast<char>(value);
      Base64Decoder whole(Base64Form::kLenient);
      whole.begin();
      whole.append(text);
      const Error wholeError = whole.finish();
      Base64Decoder single(Base64Form::kLenient);
      single.begin();
      for (char ch : text) single.append(std::string_view(&ch, 1));
      const Error singleError = single.finish();
      ASSERT_EQ(wholeError.message(), singleError.message())
          << value << " at " << place;
      ASSERT_EQ(whole.bytes(), single.bytes()) << value << " at " << place;
    }
  }
}

// Room for the decoded bytes is taken as the text comes, never much ahead
// of it: the expected size only once a 64th of it has come, so what
// growth leaves behind stays below a 64th. A refusal of room stops the decoding
// with its error.
TEST(Base64Test, RoomGrowsWithTheText) {
  constexpr size_t kExpected = 12 << 20;
  const std::string part(64 << 10, 'A');  // 48 KiB decoded
  const size_t decodedPart = part.size() / 4 * 3;
  Base64Decoder decoder(Base64Form::kLenient);
  decoder.expect(kExpected);
  size_t asked = 0;
  decoder.askForRoom([&](size_t more) {
    asked += more;
    return Error();
  });
  decoder.begin();
  const size_t initial = decoder.bytes().capacity();
  size_t received = 0;
  size_t largestCopy = 0;
  while (received < kExpected) {
    const size_t before = decoder.bytes().capacity();
    decoder.append(part);
    if (decoder.bytes().capacity() != before) {
      largestCopy = std::max(largestCopy, received);
    }
    received += decodedPart;
    const size_t bound =
        64 * received > kExpected ? kExpected : 2 * received + 16;
    ASSERT_LE(decoder.bytes().capacity(), bound) << received;
  }
  EXPECT_FALSE(decoder.finish());
  EXPECT_EQ(decoder.bytes().size(), kExpected);
  EXPECT_EQ(decoder.bytes().capacity(), kExpected);
  EXPECT_LE(largestCopy, kExpected / 64);
  EXPECT_EQ(asked, kExpected - initial);

  Base64Decoder refused(Base64Form::kLenient);
  refused.askForRoom([](size_t more) {
    return more > 100 ? Error::make("no room") : Error();
  });
  refused.begin();
  refused.append("QUJD");
  refused.append(std::string(400, 'A'));
  EXPECT_EQ(refused.roomError().message(), "no room");
  EXPECT_EQ(refused.finish().message(), "no room");
  EXPECT_EQ(refused.bytes(), "ABC");
}
