// Writes compact JSON with the program's escapes: quotation mark and
// backslash escaped; \n, \r and \t; other characters below U+0020 as \u00XX;
// <, > and & as \u003c, \u003e and \u0026; U+2028 and U+2029 escaped; each
// byte of an invalid UTF-8 sequence as \ufffd; everything else unescaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // A member name; the next value written is its value.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& boolean(bool value);
  JsonWriter& integer(int64_t value);

  // The text written so far; take() leaves the writer empty.
  const std::string& text() const { return out_; }
  std::string take();

 private:
  void beforeValue();

  std::string out_;
  // Per open object or array: whether it already holds an element.
  std::vector<bool> nonEmpty_;
  bool afterKey_ = false;
};

// Appends value as a quoted JSON string with the escapes above.
void appendJsonString(std::string& out, std::string_view value);
