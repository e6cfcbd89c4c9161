/*
 * Builds JSON text in one string. appendJsonString quotes and escapes a UTF-8 value, and
 * JsonWriter appends tokens, calling beforeValue before every key or value so that commas fall
 * between elements. nonEmpty_ holds one flag per open object or array: a begin call pushes a flag
 * and the matching end call pops it. afterKey_ lets the value after a key go without a comma.
 * Callers must pair each begin with its end and follow each key with one value. take hands the
 * text back and resets all state.
 */
#include "core/json_write.h"

#include "core/text.h"

void appendJsonString(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t pos = 0; pos < value.size();) {
    size_t length;
    const char32_t c = decodeUtf8(value, pos, length);
    if (c == kReplacementChar && length == 1) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0x2028) {
      out += "\\u2028";
    } else if (c == 0x2029) {
      out += "\\u2029";
    } else {
      // The original bytes are copied as they came, not encoded again.
      out.append(value.substr(pos, length));
    }
    pos += length;
  }
  out += '"';
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A value outside any container gets no comma. Inside one, a comma goes before every element but
  // the first.
  if (!nonEmpty_.empty()) {
    if (nonEmpty_.back()) out_ += ',';
    nonEmpty_.back() = true;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  nonEmpty_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  nonEmpty_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  nonEmpty_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  nonEmpty_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}

std::string JsonWriter::take() {
  std::string text = std::move(out_);
  // After the move, out_ is cleared so the writer surely starts again from an empty string.
  out_.clear();
  nonEmpty_.clear();
  afterKey_ = false;
  return text;
}
