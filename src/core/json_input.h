// The stage between a JSON text and Boost.JSON's parser. It passes the text
// on in pieces, mostly unchanged and uncopied, and mends two kinds of valid
// JSON that the parser would refuse:
//   - the escape of a lone surrogate (\uD800 to \uDBFF not followed by the
//     escape of a low surrogate, or \uDC00 to \uDFFF on its own) becomes the
//     escape \uFFFD, of the same length, so the value reads U+FFFD as in
//     the JSON readers of other languages;
//   - an array or object nested deeper than maxDepth is checked here, by
//     JsonChecker without recursion, and the parser gets null in its place.
//     The parser recurses once per level on the thread's stack, so its own
//     depth limit stays small; with this stage it is never reached, and a
//     deep value is still refused exactly when it is not valid JSON.
// Values nested deeper than maxDepth thus read as null: no schema of the
// program goes that deep.
//
// An escape that a part cuts short is held back (at most 11 bytes) until
// the next part or the end of the text decides it. Not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json_check.h"

class JsonInput {
 public:
  // Receives the parser's text, piece by piece, only for the duration of
  // the call; returns false to stop the stage.
  using Emit = std::function<bool(std::string_view)>;

  explicit JsonInput(size_t maxDepth) : maxDepth_(maxDepth) {}

  // Passes the next part of the text on.
  void write(std::string_view part, const Emit& emit);
  // The text has ended: passes on what was held back.
  void finish(const Emit& emit);
  // Set when a value nested deeper than maxDepth is not valid JSON or the
  // text ends inside it. The stage stops there; what came before it has
  // been passed on.
  const Error& error() const { return error_; }
  // Whether the stage passes the next text on as it comes: nothing held
  // back, no deep value being checked, not stopped.
  bool passingThrough() const { return heldSize_ == 0 && !deep_ && !stopped_; }

 private:
  static constexpr size_t kLongestEscape = 12;  // a surrogate pair

  // Passes text on, holding back an escape that it cuts short unless last.
  void scan(std::string_view text, bool last, const Emit& emit);
  // Handles the escape at text[pos]: returns the bytes it spans, 0 when
  // text ends too soon to tell, or replaced set when it is a lone surrogate.
  size_t escape(std::string_view text, size_t pos, bool last, bool& replaced);
  // Feeds the deep value's checker; returns the bytes it used.
  size_t checkDeep(std::string_view text, const Emit& emit);

  const size_t maxDepth_;
  size_t depth_ = 0;  // arrays and objects open in what the parser got
  bool inString_ = false;
  bool stopped_ = false;
  std::optional<JsonChecker> deep_;
  char held_[kLongestEscape];
  size_t heldSize_ = 0;
  Error error_;
};
