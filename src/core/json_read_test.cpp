/*
 * Tests readJsonObject, readFirstJsonObject and JsonObjectReader against small schemas whose
 * targets are the members of a local Request or of plain strings. A table of whole texts fixes the
 * expected error, syntaxValid and field values. The texts are then fed in parts of every size, or
 * at chosen split points, and must give the same outcome as the whole text. Further cases cover a
 * sink that takes plain runs around the parser, the three JsonTrailing modes, names and values too
 * long to keep whole, and nesting deeper than kJsonMaxDepth.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The defaults of 0 and false, and the empty strings, let a case tell a field that was never
// written, since readJsonObject expects its fields to start empty.
struct Request {
  std::string id;
  std::string op;
  int64_t count = 0;
  bool flag = false;
};

// The schema points into out and lives only for this call, which is enough because readJsonObject
// finishes the reading before returning. With allowUnknown false, any member other than the four
// is an error.
JsonReadResult read(std::string_view text, Request& out,
                    bool allowUnknown = false) {
  JsonSchema schema{
      {JsonField::string("id", &out.id), JsonField::string("op", &out.op),
       JsonField::integer("count", &out.count),
       JsonField::boolean("flag", &out.flag)},
      allowUnknown};
  return readJsonObject(text, schema);
}

}  // namespace

// Each case gives whether the reading is accepted, whether the value was complete JSON, and what
// id and op end up holding.
TEST(JsonReadTest, Table) {
  struct Case {
    std::string text;
    bool ok;
    bool syntaxValid;
    std::string id;
    std::string op;
  };
  // Type errors and unknown members keep syntaxValid true and leave the rest read; for
  // {"id":5,"op":"x"} the number is refused but op is still "x". A syntax error clears every
  // field, so a cut-off {"id":"1" leaves id "". In {"Id":"a","id":"b"} both names select id and
  // the later value, "b", wins.
  const Case cases[] = {
      {R"({"id":"1","op":"hello"})", true, true, "1", "hello"},
      {R"(  {"ID":"7","OP":"hello"}  )", true, true, "7", "hello"},
      {R"({"Id":"a","id":"b"})", true, true, "b", ""},  // later wins
      {R"({"id":"b","Id":"a"})", true, true, "a", ""},
      {R"({"id":"1","extra":1})", false, true, "1", ""},  // unknown member
      {R"({"extra":{"x":[1,{"id":"no"}]},"id":"1"})", false, true, "1", ""},
      {R"({"id":5,"op":"x"})", false, true, "", "x"},  // wrong type
      {R"({"id":["1"],"op":"x"})", false, true, "", "x"},
      {R"({"id":{"a":1},"op":"x"})", false, true, "", "x"},
      {R"({"id":null,"op":"x"})", true, true, "", "x"},  // null is absent
      {R"({"id":"1","id":null})", true, true, "1", ""},
      {R"(null)", true, true, "", ""},
      {R"("text")", false, true, "", ""},
      {R"([1,2])", false, true, "", ""},
      {R"(12)", false, true, "", ""},
      {R"({"id":"1"} {"id":"2"})", false, true, "1", ""},  // second value
      {R"({"id":"1"}x)", false, true, "1", ""},
      {R"({"id":"1")", false, false, "", ""},  // cut off
      {R"({"id":"1",})", false, false, "", ""},
      {"", false, false, "", ""},
      {"   ", false, false, "", ""},
      {"{\"id\":\"\xff\"}", false, false, "", ""},  // invalid UTF-8
      {R"({"id":"\u00e9\ud83d\ude00"})", true, true, "é😀", ""},
      {R"({"id":"a\u0000b"})", true, true, std::string("a\0b", 3), ""},
      // a lone surrogate reads as U+FFFD
      {R"({"id":"\ud800x","op":"\uDC00"})", true, true, "\uFFFDx", "\uFFFD"},
      {R"({"id":"\uD800\uD83D\uDE00"})", true, true, "\uFFFD😀", ""},
      {R"({"id":"\\uD800"})", true, true, "\\uD800", ""},
      {R"({"id":"\uD800\uZZZZ"})", false, false, "", ""},
      {R"({"count":5,"flag":true})", true, true, "", ""},
      {R"({"count":1.5})", false, true, "", ""},
      {R"({"count":"5"})", false, true, "", ""},
      {R"({"flag":1})", false, true, "", ""},
  };
  for (const Case& c : cases) {
    Request out;
    const JsonReadResult result = read(c.text, out);
    // Error converts to true when set, so !result.error is true exactly when the reading was
    // accepted; the message is printed to explain a mismatch.
    EXPECT_EQ(!result.error, c.ok) << c.text << " " << result.error.message();
    EXPECT_EQ(result.syntaxValid, c.syntaxValid) << c.text;
    EXPECT_EQ(out.id, c.id) << c.text;
    EXPECT_EQ(out.op, c.op) << c.text;
  }
}

// Both names fold to the same letters, so only the exact-match pass of the lookup sends "NAME" to
// upper rather than to lower.
TEST(JsonReadTest, ExactMemberNamePreferred) {
  std::string lower, upper;
  JsonSchema schema{
      {JsonField::string("name", &lower), JsonField::string("NAME", &upper)}};
  ASSERT_FALSE(readJsonObject(R"({"NAME":"u","name":"l"})", schema).error);
  EXPECT_EQ(lower, "l");
  EXPECT_EQ(upper, "u");
}

// The unknown member "nested" holds an object with an array, which is skipped as a whole without
// touching any field.
TEST(JsonReadTest, UnknownMembersAllowedWhenAsked) {
  Request out;
  const JsonReadResult result =
      read(R"({"app":"x","id":"1","nested":{"a":[1,2]}})", out, true);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(out.id, "1");
}

// ok starts true, so reading false shows that the nested schema's parent field was written.
TEST(JsonReadTest, NestedObjects) {
  bool ok = true;
  std::string code;
  JsonSchema errorSchema{{JsonField::string("code", &code)}};
  JsonSchema reply{{JsonField::boolean("ok", &ok),
                    JsonField::nested("error", &errorSchema)}};
  ASSERT_FALSE(readJsonObject(
                   R"({"ok":false,"error":{"code":"PRINT_DRAIN_BUSY"}})", reply)
                   .error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, "PRINT_DRAIN_BUSY");
  // A string where the schema expects an object is a type error for the field "error".
  EXPECT_TRUE(readJsonObject(R"({"error":"x"})", reply).error);
}

// The sink is begun once for each occurrence of "data", so began is 2, and the second begin
// discards "x", leaving only the 1 << 20 bytes of Q.
TEST(JsonReadTest, SinkReceivesLongStringWhole) {
  class Collect : public JsonStringSink {
   public:
    void begin() override { text.clear(), began++; }
    void append(std::string_view part) override { text += part; }
    void clear() override { text.clear(); }
    std::string text;
    int began = 0;
  } sink;
  const std::string big(1 << 20, 'Q');
  JsonSchema schema{{JsonField::sink("data", &sink)}};
  ASSERT_FALSE(
      readJsonObject(R"({"data":"x","data":")" + big + "\"}", schema).error);
  EXPECT_EQ(sink.text, big);
  EXPECT_EQ(sink.began, 2);
}

namespace {

// Reads text in parts of the given size through JsonObjectReader.
JsonReadResult readInParts(std::string_view text, size_t partSize,
                           JsonTrailing trailing, Request& out) {
  // Only id and op are in the schema, so any other member, count and flag included, is unknown
  // here.
  JsonSchema schema{
      {JsonField::string("id", &out.id), JsonField::string("op", &out.op)}};
  JsonObjectReader reader(schema, trailing);
  // The loop stops once wantsMore is false, as after a syntax error, and finish still gives the
  // result of what was written.
  for (size_t pos = 0; pos < text.size() && reader.wantsMore();
       pos += partSize) {
    reader.write(text.substr(pos, partSize));
  }
  return reader.finish();
}

}  // namespace

// Every split of the text gives the result of reading it whole.
TEST(JsonReadTest, PartsReadLikeTheWhole) {
  // The texts cover an escaped quotation mark, case-folded names, trailing text, a cut-off value,
  // a type error, a top-level null, surrogate escapes, and deeply nested arrays that are valid
  // and, in the last one, invalid.
  const std::string texts[] = {
      R"({"id":"1","op":"hello"})",
      R"(  {"ID":"\u00e97","op":"h\"i"}  )",
      R"({"id":"1"} x)",
      R"({"id":"1","op":"x")",
      R"({"id":"1","op":12})",
      "null \n",
      R"({"id":"\uD800\uDC00\uD800","op":"\\\uDFFF\uD83D\uDE00"})",
      R"({"id":"1","op":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
      R"({"id":"1","op":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1,]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
  };
  for (const std::string& text : texts) {
    Request whole;
    const JsonReadResult expected = read(text, whole);
    // Part sizes run from 1 byte to the whole text; only whether an error is set is compared, not
    // its message.
    for (size_t partSize = 1; partSize <= text.size(); ++partSize) {
      Request parts;
      const JsonReadResult got =
          readInParts(text, partSize, JsonTrailing::kSpaceOnly, parts);
      EXPECT_EQ(bool(got.error), bool(expected.error)) << text << partSize;
      EXPECT_EQ(got.syntaxValid, expected.syntaxValid) << text << partSize;
      EXPECT_EQ(parts.id, whole.id) << text << partSize;
      EXPECT_EQ(parts.op, whole.op) << text << partSize;
    }
  }
}

namespace {

// Collects a value; with plainRuns it also takes plain runs, as many as the
// text begins with, and counts the bytes so taken.
class collectingSink : public JsonStringSink {
 public:
  // With plainRuns false the sink takes nothing from appendPlainRun, so everything reaches it
  // through the parser; that reading serves as the expected result.
  explicit collectingSink(bool plainRuns) : plainRuns_(plainRuns) {}
  void begin() override { text.clear(); }
  void append(std::string_view part) override { text += part; }
  void clear() override { text.clear(); }
  // Takes the longest prefix of printable ASCII other than the quotation mark and the backslash,
  // the same test that plainInString applies, and counts the bytes so taken in takenPlain.
  size_t appendPlainRun(std::string_view part) override {
    if (!plainRuns_) return 0;
    size_t run = 0;
    while (run < part.size() && part[run] >= 0x20 && part[run] < 0x7F &&
           part[run] != '"' && part[run] != '\\') {
      ++run;
    }
    text += part.substr(0, run);
    takenPlain += run;
    return run;
  }
  std::string text;
  size_t takenPlain = 0;

 private:
  bool plainRuns_;
};

// The whole outcome of one reading: the error message, syntaxValid, the sink's text and the plain
// string field.
struct sinkReading {
  std::string error;
  bool syntaxValid;
  std::string data;
  std::string name;
};

// Lets a whole outcome be compared in one EXPECT_TRUE.
bool operator==(const sinkReading& a, const sinkReading& b) {
  return a.error == b.error && a.syntaxValid == b.syntaxValid &&
         a.data == b.data && a.name == b.name;
}

// Splits are ascending positions in text; for splits {10, 20} the parts are [0,10), [10,20) and
// [20,end). The reader uses kNoSecondValue, so a second value after the object is refused.
sinkReading readWithSink(std::string_view text,
                         const std::vector<size_t>& splits,
                         collectingSink& sink) {
  std::string name;
  JsonSchema schema{
      {JsonField::sink("data", &sink), JsonField::string("name", &name)}};
  JsonObjectReader reader(schema, JsonTrailing::kNoSecondValue);
  size_t from = 0;
  for (size_t split : splits) {
    reader.write(text.substr(from, split - from));
    from = split;
  }
  reader.write(text.substr(from));
  const JsonReadResult result = reader.finish();
  return {result.error.message(), result.syntaxValid, sink.text, name};
}

}  // namespace

// A sink that takes the plain runs of its value between parts gets what
// the parser would have passed it, and the reading ends the same, wherever
// the parts end: inside an escape, a UTF-8 sequence, a name or another
// member.
TEST(JsonReadTest, PlainRunsReachTheSinkAsThroughTheParser) {
  // Forty plain bytes give the plain-run path room to take something between parts.
  const std::string run(40, 'Q');
  const std::string texts[] = {
      R"({"data":")" + run + R"("})",
      R"({"data":")" + run + R"(\n)" + run + R"(\u00e9\uD83D\uDE00\uD800)" +
          run + R"(\"x"})",
      "{\"data\":\"" + run + "\xc3\xa9" + run + "\xf0\x9f\x98\x80" + run +
          "\"}",
      R"({"data":"x","name":")" + run + R"(","data":")" + run + R"("})",
      R"({"name":")" + run + R"(","data":")" + run + R"(","other":1})",
      R"({"data":")" + run + R"(","other":[")" + run + R"("]})",  // skipped
      R"({"data":")" + run + R"(")",                     // the text ends inside
      "{\"data\":\"" + run + "\x01" + run + "\"}",       // a control character
      "{\"data\":\"" + run + "\xff" + run + "\"}",       // not UTF-8
      "{\"data\":\"" + run + "\xc3" + run + "\"}",       // a UTF-8 sequence cut
      R"({"data":")" + run + R"(\u12)" + run + R"("})",  // a bad escape
      R"({"data":")" + run + R"("} {"data":"x"})",       // a second value
  };
  for (const std::string& text : texts) {
    collectingSink throughParser(false);
    const sinkReading expected = readWithSink(text, {}, throughParser);
    // Evenly spaced splits of every size from 1 byte up, so some part ends inside each escape,
    // UTF-8 sequence and name.
    for (size_t partSize = 1; partSize < text.size(); ++partSize) {
      std::vector<size_t> splits;
      for (size_t at = partSize; at < text.size(); at += partSize) {
        splits.push_back(at);
      }
      collectingSink taking(true);
      EXPECT_TRUE(readWithSink(text, splits, taking) == expected)
          << text << " in parts of " << partSize;
    }
    for (size_t first = 1; first < text.size(); ++first) {
      for (size_t second : {first + 1, first + 2, first + 7}) {
        // A split at or past the end would leave an empty part, so such pairs are skipped.
        if (second >= text.size()) continue;
        collectingSink taking(true);
        EXPECT_TRUE(readWithSink(text, {first, second}, taking) == expected)
            << text << " split at " << first << " and " << second;
      }
    }
  }
  // The runs do skip the parser.
  collectingSink taking(true);
  // The first part, {"data":"Q, ends inside the value on a plain byte, so the 10 Q of the second
  // part can go straight to the sink, which makes takenPlain greater than 0.
  readWithSink(texts[0], {10, 20}, taking);
  EXPECT_GT(taking.takenPlain, 0u);
}

// With kNoSecondValue, white space after the value is fine, a second value
// of any kind is refused as such, and other text is its syntax error.
TEST(JsonReadTest, SecondValueAfterTheObject) {
  // In every case the object itself is complete, so syntaxValid stays true and id is "1"; only the
  // trailing text decides the error.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"{\"id\":\"1\"}", ""},
      {"{\"id\":\"1\"} \r\n\t ", ""},
      {"{\"id\":\"1\"}{\"id\":\"2\"}", "more than one JSON value"},
      {"{\"id\":\"1\"}\n[1,2]\n", "more than one JSON value"},
      {"{\"id\":\"1\"} 5", "more than one JSON value"},
      {"{\"id\":\"1\"} null", "more than one JSON value"},
      {"{\"id\":\"1\"} x", "json: syntax error"},
      {"{\"id\":\"1\"} {\"a\":", "json: incomplete JSON"},
  };
  for (const Case& c : cases) {
    // Parts of 1 and 3 bytes and the whole text, so the trailing text is seen whole and cut up.
    for (size_t partSize : {size_t{1}, size_t{3}, c.text.size()}) {
      Request out;
      const JsonReadResult result =
          readInParts(c.text, partSize, JsonTrailing::kNoSecondValue, out);
      EXPECT_EQ(result.error ? result.error.message() : "", c.error)
          << c.text << " in parts of " << partSize;
      EXPECT_TRUE(result.syntaxValid) << c.text;
      EXPECT_EQ(out.id, "1") << c.text;
    }
  }
}

// With kIgnored nothing after the first value is read, so HTML, a second object or 40 unclosed
// brackets after it are all accepted.
TEST(JsonReadTest, FirstValueReaderLooksNoFurther) {
  const struct {
    std::string text;
    bool ok;
    std::string id;
  } cases[] = {
      {R"({"id":"1"} <html>)", true, "1"},
      {R"({"id":"1"}{"id":"2"})", true, "1"},
      {R"({"id":"1"})", true, "1"},
      {R"({"id":"1")", false, ""},  // cut off
      {"<html>", false, ""},
      {"", false, ""},
      {R"({"id":"1"} )" + std::string(40, '['), true, "1"},
      {R"({"id":"1","x":)" + std::string(40, '[') + std::string(40, ']') +
           "} <html>",
       true, "1"},
      {R"({"id":"\ud800"} <html>)", true, "\uFFFD"},
  };
  for (const auto& c : cases) {
    Request out;
    // Unknown members are allowed here, so the deep member "x" in one case does not refuse the
    // reading.
    JsonSchema schema{{JsonField::string("id", &out.id)}, true};
    const JsonReadResult result = readFirstJsonObject(c.text, schema);
    EXPECT_EQ(!result.error, c.ok) << c.text << ": " << result.error.message();
    EXPECT_EQ(out.id, c.id) << c.text;
  }
  Request whole;
  // read uses readJsonObject, whose kSpaceOnly refuses the same trailing HTML.
  EXPECT_TRUE(read(R"({"id":"1"} <html>)", whole).error)
      << "the whole-text reader still refuses what follows";
}

namespace {

// nested(2, "1") is "[[1]]".
std::string nested(size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Text from outside is bounded before it is kept: a member name that no
// field has goes into the error clipped, and a bounded string field keeps
// one byte more than its limit.
TEST(JsonReadTest, LongNamesAndValuesAreNotKeptWhole) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
    std::string value;
  };
  // 2 << 20 is 2097152 bytes, far more than either bound.
  const std::string huge(2 << 20, 'k');
  // A name longer than kMaxKeyBytes (128) is kept only to 129 bytes and is never looked up, so it
  // is unknown; the expected error shows 120 of its bytes followed by an ellipsis. With maxBytes
  // 8, a longer value keeps 8 + 1 = 9 bytes, so the reader can tell it was too long.
  const Case cases[] = {
      {"long unknown member", "{\"" + huge + "\":1}",
       "json: unknown field \"" + std::string(120, 'k') + "\u2026\"", ""},
      {"long member that folds to a field",
       "{\"" + std::string(200, 'v') + "\":1}",
       "json: unknown field \"" + std::string(120, 'v') + "\u2026\"", ""},
      {"value at the limit", R"({"v":"12345678"})", "", "12345678"},
      {"value over the limit", "{\"v\":\"" + huge + "\"}", "", "kkkkkkkkk"},
  };
  for (const Case& c : cases) {
    // Parts of 7 bytes make both the name and the value arrive in many pieces, so the bounds must
    // hold across parts.
    for (size_t partSize : {size_t{7}, c.text.size()}) {
      std::string value;
      const JsonSchema schema{{JsonField::string("v", &value, 8)}};
      JsonObjectReader reader(schema, JsonTrailing::kSpaceOnly);
      for (size_t pos = 0; pos < c.text.size(); pos += partSize) {
        reader.write(std::string_view(c.text).substr(pos, partSize));
      }
      const JsonReadResult got = reader.finish();
      EXPECT_EQ(got.error.message(), c.error) << c.name << partSize;
      EXPECT_EQ(value, c.value) << c.name << partSize;
    }
  }
}

}  // namespace

// Nesting deeper than the parser goes is read without recursion: valid text
// is read (the deep value as null), invalid text is a syntax error, whole or
// in parts.
TEST(JsonReadTest, DeepNesting) {
  std::string deepObject = "1";
  // Each round wraps the last one in {"a":...}, giving objects 100 deep.
  for (int i = 0; i < 100; ++i) deepObject = R"({"a":)" + deepObject + "}";
  struct Case {
    std::string text;
    // The cases are read with unknown members allowed, so the deep member x is not itself an
    // error.
    bool ok;  // with unknown members allowed
    bool syntaxValid;
    std::string id;
  };
  // nested(100000, "") opens and closes 100000 arrays, far past any recursion the parser could
  // take; a valid deep value reads as null and leaves id and op read, while an invalid one is a
  // syntax error that clears id.
  const Case cases[] = {
      {R"({"id":"7","x":)" + nested(40, "1") + "}", true, true, "7"},
      {R"({"id":"7","x":)" + nested(100000, "") + R"(,"op":"o"})", true, true,
       "7"},
      {R"({"x":)" + deepObject + R"(,"id":"7"})", true, true, "7"},
      {R"({"id":"7","x":)" + nested(40, R"("\uD800",[],{},-1.5e3)") + "}", true,
       true, "7"},
      {nested(40, ""), false, true, ""},  // valid, but not an object
      // invalid deep inside: a syntax error, nothing read
      {R"({"id":"7","x":)" + nested(40, "1,") + "}", false, false, ""},
      {R"({"id":"7","x":)" + nested(40, "1}") + "}", false, false, ""},
      {R"({"id":"7","x":)" + nested(40, "\"\x01\"") + "}", false, false, ""},
      {R"({"id":"7","x":)" + nested(40, "1") + "", false, false, ""},
      {R"({"id":"7","x":)" + std::string(40, '['), false, false, ""},
      {std::string(100000, '['), false, false, ""},
  };
  for (const Case& c : cases) {
    // Only the first 60 bytes of a text are printed on failure, since some texts are 100000 bytes
    // or more.
    const std::string_view shown = std::string_view(c.text).substr(0, 60);
    Request whole;
    const JsonReadResult result = read(c.text, whole, true);
    EXPECT_EQ(!result.error, c.ok) << shown << result.error.message();
    EXPECT_EQ(result.syntaxValid, c.syntaxValid) << shown;
    EXPECT_EQ(whole.id, c.id) << shown;
    for (size_t partSize : {size_t{1}, size_t{7}, size_t{4096}}) {
      Request parts;
      JsonSchema schema{{JsonField::string("id", &parts.id),
                         JsonField::string("op", &parts.op)},
                        true};
      JsonObjectReader reader(schema, JsonTrailing::kSpaceOnly);
      // As in readInParts, feeding stops once the reader no longer wants more text.
      for (size_t pos = 0; pos < c.text.size() && reader.wantsMore();
           pos += partSize) {
        reader.write(std::string_view(c.text).substr(pos, partSize));
      }
      const JsonReadResult got = reader.finish();
      EXPECT_EQ(!got.error, c.ok) << shown << " in parts of " << partSize;
      EXPECT_EQ(got.syntaxValid, c.syntaxValid) << shown << partSize;
      EXPECT_EQ(parts.id, c.id) << shown << " in parts of " << partSize;
    }
  }
  // Without unknown members allowed the deep member is refused as such.
  Request out;
  // Here allowUnknown is false, so x is refused by name, yet syntaxValid holds and id is still
  // read, since unknown members do not stop the reading.
  const JsonReadResult refused =
      read(R"({"id":"7","x":)" + nested(40, "1") + "}", out);
  EXPECT_EQ(refused.error.message(), "json: unknown field \"x\"");
  EXPECT_TRUE(refused.syntaxValid);
  EXPECT_EQ(out.id, "7");
}

// A deep second value is a second value; an invalid one is its syntax error.
TEST(JsonReadTest, DeepSecondValue) {
  struct Case {
    std::string text;
    std::string error;
  };
  // With kNoSecondValue a valid 40-deep array after the object is a second value, an invalid one
  // is a syntax error, and unclosed brackets are incomplete JSON; the object before them is always
  // read.
  const Case cases[] = {
      {R"({"id":"1"} )" + nested(40, "") + " ", "more than one JSON value"},
      {R"({"id":"1"} )" + nested(40, "1,"), "json: syntax error"},
      {R"({"id":"1"} )" + std::string(40, '['), "json: incomplete JSON"},
  };
  for (const Case& c : cases) {
    // Parts of 1 and 5 bytes and the whole text.
    for (size_t partSize : {size_t{1}, size_t{5}, c.text.size()}) {
      Request out;
      const JsonReadResult result =
          readInParts(c.text, partSize, JsonTrailing::kNoSecondValue, out);
      EXPECT_EQ(result.error.message(), c.error) << c.text << partSize;
      EXPECT_TRUE(result.syntaxValid) << c.text;
      EXPECT_EQ(out.id, "1") << c.text;
    }
  }
}
