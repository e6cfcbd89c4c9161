/*
 * Checks one JSON value byte by byte as a state machine. write hands each byte to step, which
 * dispatches on step_ to valueStart, string, number or the structural cases. Each of these returns
 * false either on failure, through fail, which records the verdict, or when the byte lies beyond a
 * finished top-level value. valueDone moves to kNext inside a container, or sets the valid verdict
 * at the top, and open_ keeps one bit per open container so that commas and closers can be
 * matched. Numbers are tracked only far enough to reproduce the parser's exponent overflow:
 * valueStart resets mantissa_, bias_ and exponent_, and exponentFits checks them when the number
 * ends, in endNumber or in finish.
 */
#include "core/json_check.h"

#include <climits>

namespace {

// Only these four bytes count as white space, so a form feed between tokens is a syntax error.
bool jsonSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Gives 0 to 9, or -1 for any other byte, so one call both tests and converts.
int digitOf(unsigned char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

bool hexDigit(unsigned char c) {
  return digitOf(c) >= 0 || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes of a string that need no closer look: printable ASCII other than
// the quotation mark and the backslash.
bool plainStringByte(unsigned char c) {
  // Bytes from 0x80 up go through the UTF-8 checks in string, and bytes below 0x20 are refused
  // there.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The parser keeps integer digits while they fit its 64-bit mantissa (the
// magnitude of INT64_MIN for a negative number, UINT64_MAX otherwise), and
// fraction digits while the mantissa is at most 2^53 - 1.
constexpr uint64_t kNegativeLimit = 922337203685477580;   // INT64_MIN / 10
// With the last digit that integerDigit allows, these give 1844674407370955161 * 10 + 5 =
// UINT64_MAX and 922337203685477580 * 10 + 8 = 9223372036854775808.
constexpr uint64_t kPositiveLimit = 1844674407370955161;  // UINT64_MAX / 10
constexpr uint64_t kFractionLimit = 9007199254740991;     // 2^53 - 1

}  // namespace

// The loop ends as soon as the verdict leaves kMore, and a refused byte is not counted: for "[1]
// x" it returns 3, and for "12 " it returns 2, because the space ends the number but endNumber
// refuses it.
size_t JsonChecker::write(std::string_view part) {
  size_t used = 0;
  while (verdict_ == Verdict::kMore && used < part.size()) {
    if (step_ == Step::kString) {
      // Runs of plain bytes inside a string change no state, so only quotes, backslashes, control
      // bytes and non-ASCII bytes go through step.
      while (used < part.size() &&
             plainStringByte(static_cast<unsigned char>(part[used]))) {
        ++used;
      }
      // The rest of the part was plain string bytes: all of it is used and the string is still
      // open.
      if (used == part.size()) break;
    }
    if (!step(static_cast<unsigned char>(part[used]))) break;
    ++used;
  }
  return used;
}

void JsonChecker::finish() {
  if (verdict_ != Verdict::kMore) return;
  // A top-level number has no closing byte, so only the end of the text ends it; kMinus, kPoint
  // and the exponent mark or sign are numbers cut short.
  const bool numberEnds = step_ == Step::kZero || step_ == Step::kInteger ||
                          step_ == Step::kFraction || step_ == Step::kExponent;
  if (!open_.empty() || !numberEnds) {
    fail(Problem::kIncomplete);
  } else if (step_ == Step::kExponent && !exponentFits()) {
    // endNumber is never reached at the end of the text, so its exponent check is repeated here;
    // "100000000000000000000e2147483647" fails here with bias_ 1.
    fail(Problem::kExponent);
  } else {
    verdict_ = Verdict::kValid;
  }
}

Error JsonChecker::error() const {
  switch (problem_) {
    case Problem::kNone:
      return Error();
    case Problem::kSyntax:
      return Error::make("json: syntax error");
    case Problem::kIncomplete:
      return Error::make("json: incomplete JSON");
    case Problem::kExponent:
      return Error::make("json: exponent overflow");
  }
  return Error();
}

// Each case either consumes c and returns true, or refuses it; white space is skipped in the
// structural states but never inside a string, literal or number.
bool JsonChecker::step(unsigned char c) {
  switch (step_) {
    case Step::kValue:
      return jsonSpace(c) || valueStart(c);
    case Step::kArrayFirst:
      if (jsonSpace(c)) return true;
      if (c != ']') return valueStart(c);
      // An empty array: its bit is popped and it ends as a value.
      open_.pop_back();
      valueDone();
      return true;
    case Step::kObjectFirst:
    case Step::kKey:
      if (jsonSpace(c)) return true;
      // '}' is accepted only right after '{', so the trailing comma in {"a":1,} leads to kKey and
      // fails at the quote check.
      if (c == '}' && step_ == Step::kObjectFirst) {
        open_.pop_back();
        valueDone();
        return true;
      }
      if (c != '"') return fail(Problem::kSyntax);
      // key_ makes the closing quote expect a colon instead of ending a value.
      key_ = true;
      step_ = Step::kString;
      return true;
    case Step::kColon:
      if (jsonSpace(c)) return true;
      if (c != ':') return fail(Problem::kSyntax);
      step_ = Step::kValue;
      return true;
    case Step::kNext:
      if (jsonSpace(c)) return true;
      if (c == ',') {
        // open_.back() is true for an object, so after a comma an object needs a key and an array
        // a value.
        step_ = open_.back() ? Step::kKey : Step::kValue;
        return true;
      }
      // The closer must match the innermost open container: "[1}" fails here.
      if (c != (open_.back() ? '}' : ']')) return fail(Problem::kSyntax);
      open_.pop_back();
      valueDone();
      return true;
    case Step::kString:
    case Step::kEscape:
    case Step::kHex:
    case Step::kUtf8:
      return string(c);
    case Step::kLiteral:
      // valueStart has consumed the first letter and literal_ walks the rest; "nul" stays in
      // kLiteral and finish calls it incomplete, while "nulll" ends at its fourth byte and leaves
      // the fifth unused.
      if (c != static_cast<unsigned char>(*literal_)) {
        return fail(Problem::kSyntax);
      }
      if (*++literal_ == '\0') valueDone();
      return true;
    // Every other step is a number state.
    default:
      return number(c);
  }
}

bool JsonChecker::valueStart(unsigned char c) {
  // Reset at every value start, so each number begins with a zero mantissa, bias and exponent.
  negative_ = integerFull_ = fractionFull_ = exponentNegative_ = false;
  mantissa_ = 0;
  bias_ = exponent_ = 0;
  switch (c) {
    case '"':
      key_ = false;
      step_ = Step::kString;
      return true;
    case '[':
    case '{':
      // true marks an object, false an array.
      open_.push_back(c == '{');
      step_ = c == '{' ? Step::kObjectFirst : Step::kArrayFirst;
      return true;
    case 't':
      literal_ = "rue";
      step_ = Step::kLiteral;
      return true;
    case 'f':
      literal_ = "alse";
      step_ = Step::kLiteral;
      return true;
    case 'n':
      literal_ = "ull";
      step_ = Step::kLiteral;
      return true;
    case '-':
      negative_ = true;
      step_ = Step::kMinus;
      return true;
    case '0':
      step_ = Step::kZero;
      return true;
    default:
      // Only 1 to 9 can reach here as a value start; '+', '.' or 'I' fail.
      if (digitOf(c) < 0) return fail(Problem::kSyntax);
      integerDigit(digitOf(c));
      step_ = Step::kInteger;
      return true;
  }
}

// The escape, hex and UTF-8 states are handled first; only in kString does a byte have its own
// meaning.
bool JsonChecker::string(unsigned char c) {
  switch (step_) {
    case Step::kEscape:
      if (c == 'u') {
        left_ = 4;
        step_ = Step::kHex;
        return true;
      }
      if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' &&
          c != 'n' && c != 'r' && c != 't') {
        return fail(Problem::kSyntax);
      }
      step_ = Step::kString;
      return true;
    case Step::kHex:
      if (!hexDigit(c)) return fail(Problem::kSyntax);
      if (--left_ == 0) step_ = Step::kString;
      return true;
    case Step::kUtf8:
      if (c < low_ || c > high_) return fail(Problem::kSyntax);
      // Only the first continuation byte has a narrowed range; the later ones may be any of 0x80
      // to 0xBF.
      low_ = 0x80, high_ = 0xBF;
      if (--left_ == 0) step_ = Step::kString;
      return true;
    default:
      break;
  }
  if (c == '"') {
    if (key_) {
      step_ = Step::kColon;
    } else {
      valueDone();
    }
    return true;
  }
  if (c == '\\') {
    step_ = Step::kEscape;
    return true;
  }
  // Raw control bytes are refused; 0x7F is ASCII and allowed.
  if (c < 0x20) return fail(Problem::kSyntax);
  if (c < 0x80) return true;
  // The lead byte of a well-formed UTF-8 sequence fixes its length and the
  // range of its second byte (no overlong forms, surrogates or values above
  // U+10FFFF).
  low_ = 0x80, high_ = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    left_ = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    left_ = 2;
    // "\xe0\x9f\xbf" fails because its second byte 0x9F is below low_ 0xA0; for 0xED, high_ 0x9F
    // keeps out U+D800 to U+DFFF.
    if (c == 0xE0) low_ = 0xA0;
    if (c == 0xED) high_ = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    left_ = 3;
    if (c == 0xF0) low_ = 0x90;
    if (c == 0xF4) high_ = 0x8F;
  } else {
    // Continuation bytes, the overlong leads 0xC0 and 0xC1, and 0xF5 to 0xFF cannot start a
    // character.
    return fail(Problem::kSyntax);
  }
  step_ = Step::kUtf8;
  return true;
}

bool JsonChecker::number(unsigned char c) {
  const int digit = digitOf(c);
  switch (step_) {
    case Step::kMinus:
      if (digit < 0) return fail(Problem::kSyntax);
      // A leading zero adds nothing, so only a nonzero digit reaches the mantissa; "-0" goes to
      // kZero like "0".
      if (digit > 0) integerDigit(digit);
      step_ = digit == 0 ? Step::kZero : Step::kInteger;
      return true;
    case Step::kZero:
    case Step::kInteger:
      // After a leading zero, a digit is not part of the number and goes to endNumber: in "[01]"
      // the '1' then fails in kNext.
      if (digit >= 0 && step_ == Step::kInteger) {
        integerDigit(digit);
      } else if (c == '.') {
        step_ = Step::kPoint;
      } else if (c == 'e' || c == 'E') {
        step_ = Step::kExponentMark;
      } else {
        return endNumber(c);
      }
      return true;
    case Step::kPoint:
    case Step::kFraction:
      if (digit >= 0) {
        fractionDigit(digit);
        step_ = Step::kFraction;
      } else if (step_ == Step::kPoint) {
        // A point needs a digit after it, so "1." and "1.e5" fail.
        return fail(Problem::kSyntax);
      } else if (c == 'e' || c == 'E') {
        step_ = Step::kExponentMark;
      } else {
        return endNumber(c);
      }
      return true;
    case Step::kExponentMark:
      if (c == '+' || c == '-') {
        exponentNegative_ = c == '-';
        step_ = Step::kExponentSign;
        return true;
      }
      // Without a sign, the mark requires a digit just as the sign state does.
      [[fallthrough]];
    case Step::kExponentSign:
      if (digit < 0) return fail(Problem::kSyntax);
      // Leading zeros keep exponent_ at 0, so "1e0000002147483647" fits.
      exponent_ = digit;
      step_ = Step::kExponent;
      return true;
    case Step::kExponent:
      if (digit < 0) return endNumber(c);
      // The parser holds the exponent as written in an int.
      if (exponent_ > INT_MAX / 10 ||
          (exponent_ == INT_MAX / 10 && digit > INT_MAX % 10)) {
        return fail(Problem::kExponent);
      }
      // exponent_ 214748364 followed by 8 overflows, as in "1e2147483648"; followed by 7 it
      // reaches INT_MAX.
      exponent_ = exponent_ * 10 + digit;
      return true;
    default:
      return fail(Problem::kSyntax);
  }
}

// c follows the number: the number is complete, and c belongs to what
// comes after it.
bool JsonChecker::endNumber(unsigned char c) {
  if (step_ == Step::kExponent && !exponentFits()) {
    return fail(Problem::kExponent);
  }
  valueDone();
  // Inside a container, c is dispatched again in kNext, e.g. the ',' after 1 in "[1,2]".
  if (verdict_ == Verdict::kValid) return false;  // a number at the top
  return step(c);
}

// Once the mantissa is full, each further integer digit only scales it and is counted in bias_. In
// "1" followed by twenty zeros, the mantissa is 10^19 after 20 digits, above kPositiveLimit, so
// the 21st digit sets integerFull_ and bias_ to 1.
void JsonChecker::integerDigit(int digit) {
  if (integerFull_) {
    ++bias_;
    return;
  }
  const uint64_t limit = negative_ ? kNegativeLimit : kPositiveLimit;
  const int lastDigit = negative_ ? 8 : 5;
  if (mantissa_ > limit || (mantissa_ == limit && digit > lastDigit)) {
    // Fraction digits after a full integer part are not significant either.
    integerFull_ = fractionFull_ = true;
    ++bias_;
    return;
  }
  mantissa_ = mantissa_ * 10 + digit;
}

// Each counted fraction digit lowers bias_ by one, so "0.55" gives mantissa 55 and bias_ -2; once
// the mantissa passes 2^53 - 1, later digits leave bias_ alone.
void JsonChecker::fractionDigit(int digit) {
  if (fractionFull_) return;
  if (mantissa_ > kFractionLimit) {
    fractionFull_ = true;
    return;
  }
  --bias_;
  mantissa_ = mantissa_ * 10 + digit;
}

bool JsonChecker::exponentFits() const {
  // bias_ plus or minus exponent_ must fit an int: "0.55e-2147483647" has bias_ -2, below INT_MIN
  // + 2147483647 = -1, and fails, while "0.5e-2147483647" with bias_ -1 passes.
  if (exponentNegative_) return bias_ >= int64_t{INT_MIN} + exponent_;
  return bias_ <= int64_t{INT_MAX} - exponent_;
}

void JsonChecker::valueDone() {
  if (open_.empty()) {
    verdict_ = Verdict::kValid;
  } else {
    step_ = Step::kNext;
  }
}

// Returns false so that callers can return its result as their refusal of the byte.
bool JsonChecker::fail(Problem problem) {
  verdict_ = Verdict::kInvalid;
  problem_ = problem;
  return false;
}
