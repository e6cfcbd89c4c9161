#include "core/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Staged {
  std::string text;  // what the parser would get
  std::string error;
};

// Runs text through a stage in the given parts.
Staged stage(const std::vector<std::string_view>& parts, size_t maxDepth) {
  Staged out;
  JsonInput input(maxDepth);
  const JsonInput::Emit collect = [&out](std::string_view piece) {
    out.text += piece;
    return true;
  };
  for (std::string_view part : parts) input.write(part, collect);
  input.finish(collect);
  out.error = input.error().message();
  return out;
}

// Every way of cutting text into two parts, and into single bytes, gives
// what the whole text gives.
void expectSameInParts(std::string_view text, size_t maxDepth,
                       const Staged& want) {
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    const Staged got = stage({text.substr(0, cut), text.substr(cut)}, maxDepth);
    EXPECT_EQ(got.text, want.text) << text << " cut at " << cut;
    EXPECT_EQ(got.error, want.error) << text << " cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
  const Staged got = stage(bytes, maxDepth);
  EXPECT_EQ(got.text, want.text) << text << " byte by byte";
  EXPECT_EQ(got.error, want.error) << text << " byte by byte";
}

}  // namespace

TEST(JsonInputTest, LoneSurrogateEscapesBecomeReplacementEscapes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"a":"b","c":[1,2]})", R"({"a":"b","c":[1,2]})"},
      {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},  // a pair
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\uD800")", R"("\uFFFD")"},  // lone high
      {R"("\udbff")", R"("\uFFFD")"},
      {R"("\uDC00")", R"("\uFFFD")"},  // lone low
      {R"("\uDFFF\uDC00")", R"("\uFFFD\uFFFD")"},
      {R"("\uDE00\uD83D")", R"("\uFFFD\uFFFD")"},  // low then high
      {R"("\uD800\u0041")", R"("\uFFFD\u0041")"},
      {R"("\uD800\uD83D\uDE00")", R"("\uFFFD\uD83D\uDE00")"},
      {R"("\uD800\uD800")", R"("\uFFFD\uFFFD")"},
      {R"("\uD800\n")", R"("\uFFFD\n")"},
      {R"("x\uD800y")", R"("x\uFFFDy")"},
      {R"("\uD7FF\uE000")", R"("\uD7FF\uE000")"},            // no surrogates
      {R"({"\uDC00":"\uD800"})", R"({"\uFFFD":"\uFFFD"})"},  // keys too
      // the text ends within or right after the escape
      {R"("\uD800)", R"("\uFFFD)"},
      {R"("\uD800\)", R"("\uFFFD\)"},
      {R"("\uD800\uDC0)", R"("\uFFFD\uDC0)"},
      {R"("\uD8)", R"("\uD8)"},
      {R"("\)", R"("\)"},
      // escaped backslashes and quotation marks
      {R"("\\uD800")", R"("\\uD800")"},
      {R"("\\\uD800")", R"("\\\uFFFD")"},
      {R"("\\\\uD800")", R"("\\\\uD800")"},
      {R"("\"\uD800")", R"("\"\uFFFD")"},
      {R"("\"" "\uD800")", R"("\"" "\uFFFD")"},
      // not escapes of a surrogate: left for the parser to judge
      {R"("\uD8G0")", R"("\uD8G0")"},
      {R"("\uD800\uDCG0")", R"("\uFFFD\uDCG0")"},
      {R"("\uD800\nDC00")", R"("\uFFFD\nDC00")"},
      {R"("\x\uD800")", R"("\x\uFFFD")"},
      {R"(\uD800 "\uD800")", R"(\uD800 "\uFFFD")"},  // outside a string
  };
  for (const Case& c : cases) {
    const Staged whole = stage({c.text}, 32);
    EXPECT_EQ(whole.text, c.want) << c.text;
    EXPECT_EQ(whole.error, "") << c.text;
    expectSameInParts(c.text, 32, whole);
  }
}

TEST(JsonInputTest, DeepValuesAreCheckedAndReplaced) {
  struct Case {
    std::string text;
    std::string want;
    std::string error;
  };
  const Case cases[] = {
      {"[[1]]", "[[1]]", ""},
      {"[[[1,2]]]", "[[null]]", ""},
      {R"([{"a":{"b":[]}}])", R"([{"a":null}])", ""},
      {"[[ [ 1 ] ],[[]],[[[[]]]]]", "[[ null ],[null],[null]]", ""},
      {R"([["[[[[{{{{"]])", R"([["[[[[{{{{"]])", ""},  // brackets in text
      {R"([[["\"]]]"]]])", "[[null]]", ""},
      {R"([[["\uD800",{"\uDC00":"\\"}]]])", "[[null]]", ""},
      {"[[[1]]] [[[2]]]", "[[null]] [[null]]", ""},  // depth counted anew
      {"[[[1,]]]", "[[", "json: syntax error"},
      {"[[[1}]]", "[[", "json: syntax error"},
      {R"([[["\x"]]])", "[[", "json: syntax error"},
      {"[[[01]]]", "[[", "json: syntax error"},
      {"[[[1e99999999999]]]", "[[", "json: exponent overflow"},
      {"[[[1", "[[", "json: incomplete JSON"},
      {"[[[[1]", "[[", "json: incomplete JSON"},
      {R"([[["\uD800)", "[[", "json: incomplete JSON"},
  };
  for (const Case& c : cases) {
    const Staged whole = stage({c.text}, 2);
    EXPECT_EQ(whole.text, c.want) << c.text;
    EXPECT_EQ(whole.error, c.error) << c.text;
    expectSameInParts(c.text, 2, whole);
  }
}

// Once the receiver says stop, nothing more is passed on.
TEST(JsonInputTest, StopsWhenTheReceiverStops) {
  JsonInput input(2);
  std::vector<std::string> pieces;
  const JsonInput::Emit stopAtFirst = [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return false;
  };
  input.write(R"(["a\uD800b",[[1]],"c"])", stopAtFirst);
  input.write(R"("\uDC00")", stopAtFirst);
  input.finish(stopAtFirst);
  EXPECT_EQ(pieces, std::vector<std::string>{R"(["a)"});
  EXPECT_FALSE(input.error());
}

// A long string is passed on in one piece, not copied byte by byte.
TEST(JsonInputTest, PlainTextPassesInOnePiece) {
  const std::string text = R"({"data":")" + std::string(100000, 'Q') + "\"}";
  JsonInput input(32);
  std::vector<std::string_view> pieces;
  const JsonInput::Emit collect = [&pieces](std::string_view piece) {
    pieces.push_back(piece);
    return true;
  };
  input.write(text, collect);
  input.finish(collect);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data(), text.data());
  EXPECT_EQ(pieces[0].size(), text.size());
}
