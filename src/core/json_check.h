// Checks that a text is one JSON value without building anything from it,
// by the rules of the reader's parser: RFC 8259 JSON without comments or
// trailing commas, strings of valid UTF-8 without raw control characters,
// and numbers whose exponent stays within the parser's range. Unlike the
// parser it has no nesting limit and does not recurse: open arrays and
// objects are kept on a stack of one bit each. Any \uXXXX escape with four
// hex digits is accepted, a lone surrogate included (the reader decodes one
// as U+FFFD, see json_input.h).
//
// The text may arrive in parts. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"

class JsonChecker {
 public:
  enum class Verdict { kMore, kValid, kInvalid };

  // Checks the next part of the text and returns how many of its bytes
  // belong to the value: all of them while it goes on, fewer once it has
  // ended (white space after it is not used) or turned out invalid.
  size_t write(std::string_view part);
  // The text has ended: a value still open is incomplete, unless it is a
  // number at the top level, which ends here.
  void finish();

  Verdict verdict() const { return verdict_; }
  // Why the text is invalid: "json: syntax error", "json: incomplete JSON"
  // or "json: exponent overflow"; empty otherwise.
  Error error() const;

 private:
  enum class Step : uint8_t {
    kValue,        // a value starts here
    kArrayFirst,   // after '[': a value or ']'
    kObjectFirst,  // after '{': a key or '}'
    kKey,          // after ',' in an object
    kColon,        // after a key
    kNext,         // after a value in an array or object: ',' or its end
    kString,
    kEscape,   // after a backslash
    kHex,      // within the four digits of \u
    kUtf8,     // within a multi-byte character
    kLiteral,  // within true, false or null
    kMinus,    // number: after '-'
    kZero,     // number: a leading 0
    kInteger,  // number: digits before the point
    kPoint,    // number: after '.'
    kFraction,
    kExponentMark,  // number: after 'e' or 'E'
    kExponentSign,
    kExponent,
  };
  enum class Problem : uint8_t { kNone, kSyntax, kIncomplete, kExponent };

  // One byte; false when it is not part of the value (the value ended
  // before it, or it is invalid).
  bool step(unsigned char c);
  bool valueStart(unsigned char c);
  bool string(unsigned char c);
  bool number(unsigned char c);
  bool endNumber(unsigned char c);
  void integerDigit(int digit);
  void fractionDigit(int digit);
  bool exponentFits() const;
  // A value has ended: what may come next depends on the enclosing value.
  void valueDone();
  bool fail(Problem problem);

  Verdict verdict_ = Verdict::kMore;
  Problem problem_ = Problem::kNone;
  Step step_ = Step::kValue;
  // One entry per open array (false) or object (true).
  std::vector<bool> open_;
  bool key_ = false;  // the string being read is a member name
  // The bytes that the current escape, character or literal still needs,
  // and the range of the next byte of a character.
  int left_ = 0;
  unsigned char low_ = 0, high_ = 0;
  const char* literal_ = nullptr;
  // The parser's view of a number: the significant digits (as far as they
  // fit), the power of ten that the remaining digits stand for, and the
  // exponent as written. Its exponent overflows when the two powers of ten
  // together do not fit an int.
  bool negative_ = false;
  bool integerFull_ = false;   // further integer digits only scale
  bool fractionFull_ = false;  // further fraction digits are not significant
  bool exponentNegative_ = false;
  uint64_t mantissa_ = 0;
  int64_t bias_ = 0;
  int64_t exponent_ = 0;
};
