#include "core/json_read.h"

#include <boost/json/basic_parser_impl.hpp>
#include <new>
#include <optional>

#include "core/fold.h"
#include "core/json_input.h"
#include "core/json_skip_handler.h"
#include "core/text.h"

namespace {

namespace json = boost::json;

// Member names are kept up to this length: far longer than any field's name
// in any case folding, so a longer one is unknown without being copied.
constexpr size_t kMaxKeyBytes = 128;

// Whether a member name selects a field: exactly first, then by case folding.
const JsonField* findField(const JsonSchema& schema, std::string_view key) {
  for (const JsonField& field : schema.fields) {
    if (field.name == key) return &field;
  }
  for (const JsonField& field : schema.fields) {
    if (foldEqual(field.name, key)) return &field;
  }
  return nullptr;
}

void clearField(const JsonField& field) {
  switch (field.kind) {
    case JsonField::Kind::kString:
      static_cast<std::string*>(field.target)->clear();
      break;
    case JsonField::Kind::kSink:
      static_cast<JsonStringSink*>(field.target)->clear();
      break;
    case JsonField::Kind::kInteger:
      *static_cast<int64_t*>(field.target) = 0;
      break;
    case JsonField::Kind::kBoolean:
      *static_cast<bool*>(field.target) = false;
      break;
    case JsonField::Kind::kObject:
      for (const JsonField& inner : field.object->fields) clearField(inner);
      break;
  }
}

// The SAX handler. It keeps a stack of the objects being filled; values
// that go nowhere (unknown members, wrong types, array items) are skipped
// by counting nesting until they end.
class Handler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit Handler(const JsonSchema& schema) : root_(schema) {}

  Error error;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    if (skipping()) {
      ++skipDepth_;
    } else if (!started_) {
      objects_.push_back(&root_);
    } else if (current_ && current_->kind == JsonField::Kind::kObject) {
      objects_.push_back(current_->object);
    } else {
      if (current_) typeError("object");
      ++skipDepth_;
    }
    started_ = true;
    current_ = nullptr;
    return true;
  }

  bool on_object_end(std::size_t, json::error_code&) {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      objects_.pop_back();
    }
    return true;
  }

  bool on_array_begin(json::error_code&) {
    if (!skipping() && (objects_.empty() || current_)) typeError("array");
    started_ = true;
    ++skipDepth_;
    return true;
  }

  bool on_array_end(std::size_t, json::error_code&) {
    --skipDepth_;
    return true;
  }

  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    if (!skipping()) appendKey(part);
    return true;
  }

  bool on_key(json::string_view part, std::size_t, json::error_code&) {
    if (skipping()) return true;
    appendKey(part);
    current_ = key_.size() > kMaxKeyBytes ? nullptr
                                          : findField(*objects_.back(), key_);
    if (!current_ && !objects_.back()->allowUnknown && !error) {
      error = Error::make("json: unknown field " + quoteClipped(key_));
    }
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
    appendString(part, !inString_);
    inString_ = true;
    return true;
  }

  bool on_string(json::string_view part, std::size_t, json::error_code&) {
    appendString(part, !inString_);
    inString_ = false;
    sinkTarget_ = nullptr;
    if (!skipping()) current_ = nullptr;
    started_ = true;
    return true;
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }

  bool on_int64(int64_t value, json::string_view, json::error_code&) {
    setInteger(true, value);
    return true;
  }

  bool on_uint64(uint64_t value, json::string_view, json::error_code&) {
    const bool fits = value <= uint64_t(INT64_MAX);
    setInteger(fits, fits ? static_cast<int64_t>(value) : 0);
    return true;
  }

  bool on_double(double, json::string_view, json::error_code&) {
    setInteger(false, 0);
    return true;
  }

  bool on_bool(bool value, json::error_code&) {
    if (scalarTarget(JsonField::Kind::kBoolean, "bool")) {
      *static_cast<bool*>(current_->target) = value;
    }
    done();
    return true;
  }

  bool on_null(json::error_code&) {
    done();  // null leaves the field as it was
    return true;
  }

  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  // The sink whose value the parser is inside of, between two parts of it.
  JsonStringSink* openSink() const {
    return inString_ && !skipping() ? sinkTarget_ : nullptr;
  }

 private:
  bool skipping() const { return skipDepth_ > 0; }

  // Keeps one byte more than kMaxKeyBytes, enough to tell a name too long.
  void appendKey(json::string_view part) {
    const size_t room =
        kMaxKeyBytes + 1 - std::min(key_.size(), kMaxKeyBytes + 1);
    key_.append(part.data(), std::min(part.size(), room));
  }

  // The value just read is finished; the next one needs a key of its own.
  void done() {
    if (!skipping()) current_ = nullptr;
    started_ = true;
  }

  void typeError(std::string_view what) {
    if (error) return;
    std::string message = "json: cannot read ";
    message += what;
    message += current_ ? " into field \"" + std::string(current_->name) + "\""
                        : std::string(" into an object");
    error = Error::make(std::move(message));
  }

  // Whether the scalar just read goes into the current field, which must be
  // of the given kind; records a type error otherwise.
  bool scalarTarget(JsonField::Kind kind, std::string_view what) {
    if (skipping()) return false;
    if (objects_.empty()) {
      typeError(what);
      return false;
    }
    if (!current_) return false;  // an unknown member
    if (current_->kind != kind) {
      typeError(what);
      return false;
    }
    return true;
  }

  void setInteger(bool fits, int64_t value) {
    if (scalarTarget(JsonField::Kind::kInteger, "number")) {
      if (fits) {
        *static_cast<int64_t*>(current_->target) = value;
      } else if (!error) {
        error = Error::make("json: number out of range for field \"" +
                            std::string(current_->name) + "\"");
      }
    }
    done();
  }

  // Strings arrive in parts; the first part of a value starts it afresh.
  void appendString(json::string_view part, bool first) {
    if (skipping()) return;
    if (first) {
      stringTarget_ = nullptr;
      sinkTarget_ = nullptr;
      if (objects_.empty()) {
        typeError("string");
      } else if (current_ && current_->kind == JsonField::Kind::kString) {
        stringTarget_ = static_cast<std::string*>(current_->target);
        stringTarget_->clear();
        stringLimit_ = current_->maxBytes;
      } else if (current_ && current_->kind == JsonField::Kind::kSink) {
        sinkTarget_ = static_cast<JsonStringSink*>(current_->target);
        sinkTarget_->begin();
      } else if (current_) {
        typeError("string");
      }
    }
    if (stringTarget_) {
      // A bounded field keeps one byte more than its limit, so that its
      // reader sees the value was too long without it being copied whole.
      size_t take = part.size();
      if (stringLimit_ > 0) {
        const size_t kept = std::min(stringTarget_->size(), stringLimit_ + 1);
        take = std::min(take, stringLimit_ + 1 - kept);
      }
      stringTarget_->append(part.data(), take);
    }
    if (sinkTarget_) sinkTarget_->append({part.data(), part.size()});
  }

  const JsonSchema& root_;
  std::vector<const JsonSchema*> objects_;
  const JsonField* current_ = nullptr;
  std::string key_;
  size_t skipDepth_ = 0;
  bool started_ = false;
  std::string* stringTarget_ = nullptr;
  size_t stringLimit_ = 0;
  JsonStringSink* sinkTarget_ = nullptr;
  bool inString_ = false;  // between the parts of a string value
};

bool jsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

json::parse_options parseOptions() {
  json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  return options;
}

// Feeds part to the parser. An allocation failure (of the parser or of a
// field's storage) stops the reading with errJsonOutOfMemory in outOfMemory.
template <typename Parser>
size_t feed(Parser& parser, std::string_view part, bool more,
            json::error_code& ec, bool& outOfMemory) {
  static const char kNothing[1] = {};
  const char* data = part.empty() ? kNothing : part.data();
  try {
    return parser.write_some(more, data, part.size(), ec);
  } catch (const std::bad_alloc&) {
    ec = json::make_error_code(json::error::exception);
    outOfMemory = true;
    return 0;
  }
}

Error jsonError(const json::error_code& ec, bool outOfMemory) {
  if (outOfMemory) return errJsonOutOfMemory;
  return Error::make("json: " + ec.message());
}

}  // namespace

const Error errJsonOutOfMemory = Error::make("json: out of memory");

JsonField JsonField::string(std::string_view name, std::string* target,
                            size_t maxBytes) {
  return {name, Kind::kString, target, nullptr, maxBytes};
}
JsonField JsonField::sink(std::string_view name, JsonStringSink* target) {
  return {name, Kind::kSink, target};
}
JsonField JsonField::integer(std::string_view name, int64_t* target) {
  return {name, Kind::kInteger, target};
}
JsonField JsonField::boolean(std::string_view name, bool* target) {
  return {name, Kind::kBoolean, target};
}
JsonField JsonField::nested(std::string_view name, const JsonSchema* schema) {
  return {name, Kind::kObject, nullptr, schema};
}

struct JsonObjectReader::Impl {
  Impl(const JsonSchema& schema, JsonTrailing trailing)
      : schema(schema),
        trailing(trailing),
        input(kJsonMaxDepth),
        value(parseOptions(), schema) {}

  bool wantsMore() const {
    if (trailing == JsonTrailing::kIgnored && value.done()) return false;
    return !syntaxError && !trailingError;
  }
  // Passes part through the input stage to the parsers.
  void write(std::string_view part);
  // Hands the start of part straight to the sink whose value the parser is
  // inside of, where that gives the same outcome; returns the bytes taken.
  size_t takePlainRun(std::string_view part);
  void finishInput();
  bool writeValue(std::string_view piece);
  void writeAfter(std::string_view part, bool more);
  void endValue();

  const JsonSchema& schema;
  const JsonTrailing trailing;
  JsonInput input;
  const JsonInput::Emit toParsers = [this](std::string_view piece) {
    return writeValue(piece);
  };
  json::basic_parser<Handler> value;
  // The text after the value, from its first character that is not white
  // space (kNoSecondValue only).
  std::optional<json::basic_parser<JsonSkipHandler>> after;
  Error syntaxError;    // in the value itself
  Error trailingError;  // what followed the value
  bool outOfMemory = false;
  bool lastPlain = false;  // the last byte written was plainInString
};

namespace {

// A character JSON passes on unchanged inside a string, one byte long.
bool plainInString(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

}  // namespace

size_t JsonObjectReader::Impl::takePlainRun(std::string_view part) {
  // Only between two plain characters: then neither the input stage nor
  // the parser holds part of an escape or of a UTF-8 sequence, and the
  // parser, inside the string, would pass the run on as it is.
  if (!lastPlain || !input.passingThrough() || !wantsMore()) return 0;
  JsonStringSink* sink = value.handler().openSink();
  if (!sink) return 0;
  try {
    return sink->appendPlainRun(part);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
    syntaxError = errJsonOutOfMemory;
    return part.size();
  }
}

void JsonObjectReader::Impl::write(std::string_view part) {
  if (part.empty()) return;
  // A long value for a sink skips the input stage and the parser.
  const size_t plain = takePlainRun(part);
  lastPlain = plainInString(part.back());
  part.remove_prefix(plain);
  if (part.empty()) return;
  input.write(part, toParsers);
  if (input.error() && wantsMore()) {
    (value.done() ? trailingError : syntaxError) = input.error();
  }
}

void JsonObjectReader::Impl::finishInput() {
  if (!wantsMore()) return;
  input.finish(toParsers);
  if (input.error() && wantsMore()) {
    (value.done() ? trailingError : syntaxError) = input.error();
  }
}

bool JsonObjectReader::Impl::writeValue(std::string_view piece) {
  if (!value.done()) {
    json::error_code ec;
    const size_t used = feed(value, piece, true, ec, outOfMemory);
    if (ec) {
      syntaxError = jsonError(ec, outOfMemory);
      return false;
    }
    if (!value.done()) return true;
    piece.remove_prefix(used);  // the parser took the white space after it
  }
  writeAfter(piece, true);
  return wantsMore();
}

void JsonObjectReader::Impl::writeAfter(std::string_view part, bool more) {
  if (trailing == JsonTrailing::kIgnored) return;
  if (!after) {
    while (!part.empty() && jsonSpace(part.front())) part.remove_prefix(1);
    if (part.empty()) return;
    if (trailing == JsonTrailing::kSpaceOnly) {
      trailingError = Error::make("json: data after the value");
      return;
    }
    after.emplace(parseOptions());
  }
  json::error_code ec;
  feed(*after, part, more, ec, outOfMemory);
  if (ec) {
    trailingError = jsonError(ec, outOfMemory);
  } else if (after->done()) {
    trailingError = Error::make("more than one JSON value");
  }
}

void JsonObjectReader::Impl::endValue() {
  if (syntaxError || value.done()) return;
  json::error_code ec;
  feed(value, {}, false, ec, outOfMemory);
  if (ec) {
    syntaxError = jsonError(ec, outOfMemory);
  } else if (!value.done()) {
    syntaxError = Error::make("json: incomplete value");
  }
}

JsonObjectReader::JsonObjectReader(const JsonSchema& schema,
                                   JsonTrailing trailing)
    : impl_(std::make_unique<Impl>(schema, trailing)) {}

JsonObjectReader::~JsonObjectReader() = default;

bool JsonObjectReader::wantsMore() const { return impl_->wantsMore(); }

void JsonObjectReader::write(std::string_view part) {
  if (wantsMore()) impl_->write(part);
}

JsonReadResult JsonObjectReader::finish() {
  JsonReadResult result;
  impl_->finishInput();
  impl_->endValue();
  if (impl_->syntaxError) {
    for (const JsonField& field : impl_->schema.fields) clearField(field);
    result.error = impl_->syntaxError;
    return result;
  }
  if (impl_->after && !impl_->trailingError) impl_->writeAfter({}, false);
  result.syntaxValid = true;
  result.error = impl_->value.handler().error;
  if (!result.error) result.error = impl_->trailingError;
  return result;
}

JsonReadResult readJsonObject(std::string_view text, const JsonSchema& schema) {
  JsonObjectReader reader(schema, JsonTrailing::kSpaceOnly);
  reader.write(text);
  return reader.finish();
}

JsonReadResult readFirstJsonObject(std::string_view text,
                                   const JsonSchema& schema) {
  JsonObjectReader reader(schema, JsonTrailing::kIgnored);
  reader.write(text);
  return reader.finish();
}
