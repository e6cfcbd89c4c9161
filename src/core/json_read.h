// Reads one JSON object into a fixed set of fields, using Boost.JSON's SAX
// parser so that long strings can be streamed into a sink instead of being
// copied whole. The rules are those of the program's requests and replies:
//   - exactly one value, then only white space;
//   - member names matched without regard to case, an exact match preferred;
//   - unknown members refused unless the schema allows them;
//   - when a member occurs twice, the later value counts;
//   - null leaves a field as it is (an absent member); a top-level null is
//     an object without members;
//   - the escape of a lone surrogate reads as U+FFFD;
//   - arrays and objects nested deeper than kJsonMaxDepth are checked for
//     valid JSON without recursion and read as null (json_input.h).
// Type errors and unknown members do not stop the reading: the rest of the
// object is still read, so callers can use what was decoded (an id to echo,
// say). A syntax error leaves every field empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// Receives one string value in parts, for values too large to copy.
class JsonStringSink {
 public:
  virtual ~JsonStringSink() = default;
  // A new value begins; anything received before is discarded.
  virtual void begin() = 0;
  virtual void append(std::string_view part) = 0;
  // Back to the state before any value was received.
  virtual void clear() = 0;
  // Offered the raw JSON text with which the value goes on, between two of
  // its parts: the sink may take a leading run of it, faster than append
  // would, as long as the run holds only printable ASCII characters other
  // than the quotation mark and the backslash (which JSON passes on
  // unchanged). Returns the bytes taken; the rest comes through append.
  virtual size_t appendPlainRun(std::string_view) { return 0; }
};

struct JsonSchema;

// One member of an object and where its value goes.
struct JsonField {
  enum class Kind { kString, kSink, kInteger, kBoolean, kObject };
  std::string_view name;
  Kind kind;
  void* target;  // std::string, JsonStringSink, int64_t, bool or unused
  const JsonSchema* object = nullptr;
  // For a string: when not 0, at most this many bytes and one more are
  // kept, so a longer value reads as maxBytes + 1 bytes.
  size_t maxBytes = 0;

  static JsonField string(std::string_view name, std::string* target,
                          size_t maxBytes = 0);
  static JsonField sink(std::string_view name, JsonStringSink* target);
  static JsonField integer(std::string_view name, int64_t* target);
  static JsonField boolean(std::string_view name, bool* target);
  static JsonField nested(std::string_view name, const JsonSchema* schema);
};

struct JsonSchema {
  std::vector<JsonField> fields;
  bool allowUnknown = false;
};

// How deep the parser itself goes; it recurses once per level, and HTTP
// connection threads have small stacks.
inline constexpr size_t kJsonMaxDepth = 32;

// The reading stopped because memory ran out: a failure of the reader, not
// of the text.
extern const Error errJsonOutOfMemory;

struct JsonReadResult {
  // The first refusal: a syntax error, a value of the wrong type, an unknown
  // member or something other than white space after the value.
  Error error;
  // True when the first value was syntactically complete JSON, so the
  // fields hold what it said even if error is set.
  bool syntaxValid = false;
};

// Reads the first value of text into the schema's fields. The fields should
// start empty; on a syntax error they are cleared again. Anything but white
// space after the value is an error.
JsonReadResult readJsonObject(std::string_view text, const JsonSchema& schema);
// The same with JsonTrailing::kIgnored: for a reply whose first value is
// all that counts.
JsonReadResult readFirstJsonObject(std::string_view text,
                                   const JsonSchema& schema);

// What may follow the value in a JsonObjectReader.
enum class JsonTrailing {
  // Only white space; anything else is "json: data after the value".
  kSpaceOnly,
  // White space, or text that does not make a second complete value: a
  // second value is "more than one JSON value", text that is not JSON is
  // that syntax error.
  kNoSecondValue,
  // Anything: only the first value counts, and nothing after it is read.
  kIgnored,
};

// readJsonObject for a text that arrives in parts, so that a body can be
// read without holding it whole. Not thread-safe.
class JsonObjectReader {
 public:
  JsonObjectReader(const JsonSchema& schema, JsonTrailing trailing);
  ~JsonObjectReader();
  JsonObjectReader(const JsonObjectReader&) = delete;
  JsonObjectReader& operator=(const JsonObjectReader&) = delete;

  // Reads the next part of the text.
  void write(std::string_view part);
  // Whether more text can change the result: false after a syntax error or
  // once the text after the value has decided the outcome.
  bool wantsMore() const;
  // The text has ended: the result, with the fields cleared after a syntax
  // error in the value.
  JsonReadResult finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
