// Whether a whole text is one JSON value (then only white space), as told by
// Boost's parser alone, by JsonChecker, and by the reader's pairing of
// JsonInput with the parser: for tests and fuzzing that compare them.
#pragma once

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <string>
#include <string_view>

#include "core/json_check.h"
#include "core/json_input.h"
#include "core/json_skip_handler.h"

namespace json_verdicts {

inline bool spaceOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  });
}

// Boost's parser with the given depth limit, fed in parts of partSize bytes.
// tooDeep tells whether it refused the text for its depth alone.
inline bool boostAccepts(std::string_view text, size_t maxDepth,
                         size_t partSize, bool* tooDeep = nullptr) {
  static const char kNothing[1] = {};
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::basic_parser<JsonSkipHandler> parser(options);
  boost::json::error_code ec;
  if (tooDeep) *tooDeep = false;
  size_t pos = 0;
  while (pos < text.size() && !parser.done()) {
    const size_t size = std::min(partSize, text.size() - pos);
    pos += parser.write_some(true, text.data() + pos, size, ec);
    if (ec) break;
  }
  if (!ec && !parser.done()) parser.write_some(false, kNothing, 0, ec);
  if (ec == boost::json::error::too_deep && tooDeep) *tooDeep = true;
  return !ec && parser.done() && spaceOnly(text.substr(pos));
}

inline bool checkerAccepts(std::string_view text) {
  JsonChecker checker;
  const size_t used = checker.write(text);
  checker.finish();
  return checker.verdict() == JsonChecker::Verdict::kValid &&
         spaceOnly(text.substr(used));
}

// The text as JsonInput passes it on when no value goes deeper than
// maxDepth: lone surrogate escapes replaced.
inline std::string staged(std::string_view text, size_t maxDepth = 1 << 20) {
  std::string out;
  JsonInput input(maxDepth);
  const JsonInput::Emit collect = [&out](std::string_view piece) {
    out += piece;
    return true;
  };
  input.write(text, collect);
  input.finish(collect);
  return out;
}

// JsonInput with maxDepth in front of Boost's parser with the same limit,
// as the reader pairs them, fed in parts of partSize bytes.
inline bool stagedAccepts(std::string_view text, size_t maxDepth,
                          size_t partSize) {
  static const char kNothing[1] = {};
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::basic_parser<JsonSkipHandler> parser(options);
  bool refused = false;
  const JsonInput::Emit toParser = [&](std::string_view piece) {
    if (!parser.done()) {
      boost::json::error_code ec;
      const size_t used =
          parser.write_some(true, piece.data(), piece.size(), ec);
      if (ec) refused = true;
      if (ec || !parser.done()) return !ec;
      piece.remove_prefix(used);
    }
    if (!spaceOnly(piece)) refused = true;
    return !refused;
  };
  JsonInput input(maxDepth);
  for (size_t pos = 0; pos < text.size(); pos += partSize) {
    input.write(text.substr(pos, partSize), toParser);
  }
  input.finish(toParser);
  if (refused || input.error()) return false;
  if (parser.done()) return true;
  boost::json::error_code ec;
  parser.write_some(false, kNothing, 0, ec);
  return !ec && parser.done();
}

}  // namespace json_verdicts
