/*
 * Passes a JSON text on through emit, looking at it only as closely as needed. Outside strings it
 * counts brackets in depth_; inside strings it jumps with memchr to quotes and backslashes, and
 * escape checks each backslash for a lone surrogate. write first completes an escape held back
 * from the previous part, then scans the rest, and finish scans held bytes with last set. A
 * bracket past maxDepth_ hands the text to deep_ through checkDeep until that value ends. stopped_
 * is set once emit refuses or the deep value fails, and from then on nothing more is passed on.
 */
#include "core/json_input.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace {

// Six bytes, as long as the lone escape it replaces.
constexpr std::string_view kReplacementEscape = "\\uFFFD";
constexpr std::string_view kPlaceholder = "null";

// The code unit of four hex digits, or -1.
int codeUnit(const char* digits) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int value = hexDigitValue(digits[i]);
    if (value < 0) return -1;
    unit = unit * 16 + value;
  }
  return unit;
}

bool highSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void JsonInput::write(std::string_view part, const Emit& emit) {
  // A held escape is completed from the start of the part in a small buffer
  // of its own; what that leaves undecided is held again.
  while (heldSize_ > 0 && !part.empty() && !stopped_) {
    char joined[kLongestEscape];
    // Only enough is taken to complete a surrogate pair; joined may end in another cut-short
    // escape, which scan holds again, so the loop goes on with the rest of the part.
    const size_t taken = std::min(part.size(), kLongestEscape - heldSize_);
    std::memcpy(joined, held_, heldSize_);
    std::memcpy(joined + heldSize_, part.data(), taken);
    const size_t size = heldSize_ + taken;
    // Cleared before the scan, because scan may hold bytes anew.
    heldSize_ = 0;
    scan({joined, size}, false, emit);
    part.remove_prefix(taken);
  }
  if (!stopped_ && !part.empty()) scan(part, false, emit);
}

void JsonInput::finish(const Emit& emit) {
  if (!stopped_ && heldSize_ > 0) {
    char joined[kLongestEscape];
    std::memcpy(joined, held_, heldSize_);
    const size_t size = heldSize_;
    heldSize_ = 0;
    scan({joined, size}, true, emit);
  }
  // A deep value starts with a bracket, so one still open here cannot be valid; its checker
  // reports it and the stage stops.
  if (!stopped_ && deep_) {
    deep_->finish();
    error_ = deep_->error();
    stopped_ = true;
  }
}

void JsonInput::scan(std::string_view text, bool last, const Emit& emit) {
  const char* const data = text.data();
  const size_t size = text.size();
  size_t pos = 0;
  size_t pieceStart = 0;
  // Passes text[pieceStart, to) on.
  auto flush = [&](size_t to) {
    if (to > pieceStart && !emit(text.substr(pieceStart, to - pieceStart))) {
      stopped_ = true;
    }
    pieceStart = to;
    return !stopped_;
  };
  // The next quotation mark at or after pos within a string, or size.
  size_t quote = 0;
  bool quoteKnown = false;

  while (pos < size) {
    if (deep_) {
      pos += checkDeep(text.substr(pos), emit);
      if (stopped_) return;
      pieceStart = pos;  // the parser got null instead
      continue;
    }
    if (inString_) {
      // The cached quote stays usable until pos passes it, which happens after an escaped quote \"
      // is skipped.
      if (!quoteKnown || quote < pos) {
        const void* found = std::memchr(data + pos, '"', size - pos);
        quote = found ? static_cast<const char*>(found) - data : size;
        quoteKnown = true;
      }
      const void* backslash = std::memchr(data + pos, '\\', quote - pos);
      if (!backslash) {
        // No quote in the rest means the string continues into the next part.
        inString_ = quote == size;
        pos = std::min(quote + 1, size);
        continue;
      }
      pos = static_cast<const char*>(backslash) - data;
      bool replaced = false;
      const size_t length = escape(text, pos, last, replaced);
      if (length == 0) {
        if (!flush(pos)) return;
        // escape returns 0 only when fewer than 12 bytes remain, so they fit held_.
        heldSize_ = size - pos;
        std::memcpy(held_, data + pos, heldSize_);
        return;
      }
      if (replaced) {
        if (!flush(pos) || !emit(kReplacementEscape)) {
          stopped_ = true;
          return;
        }
        pieceStart = pos + length;
      }
      pos += length;
      continue;
    }
    const char c = data[pos];
    if (c == '"') {
      inString_ = true;
    } else if (c == '[' || c == '{') {
      // pos stays on the bracket, so the checker reads it first, and depth_ does not count it.
      if (depth_ == maxDepth_) {
        if (!flush(pos)) return;
        deep_.emplace();
        continue;
      }
      ++depth_;
    } else if ((c == ']' || c == '}') && depth_ > 0) {
      // Unmatched closers are passed on unchanged for the parser to refuse.
      --depth_;
    }
    ++pos;
  }
  flush(size);
}

size_t JsonInput::escape(std::string_view text, size_t pos, bool last,
                         bool& replaced) {
  const size_t available = text.size() - pos;
  // With last set, a cut-short escape is passed on as it is.
  if (available < 2) return last ? available : 0;
  if (text[pos + 1] != 'u') return 2;
  if (available < 6) return last ? available : 0;
  const int unit = codeUnit(text.data() + pos + 2);
  if (unit < 0) return 2;  // not an escape: the parser refuses it
  if (lowSurrogate(unit)) {
    replaced = true;
    return 6;
  }
  if (!highSurrogate(unit)) return 6;
  if (available < kLongestEscape && !last) return 0;
  if (available >= kLongestEscape && text[pos + 6] == '\\' &&
      text[pos + 7] == 'u' && lowSurrogate(codeUnit(text.data() + pos + 8))) {
    return kLongestEscape;  // a pair
  }
  replaced = true;
  return 6;
}

size_t JsonInput::checkDeep(std::string_view text, const Emit& emit) {
  const size_t used = deep_->write(text);
  // With kMore the checker used all of the text; only after kValid can bytes remain for scan.
  switch (deep_->verdict()) {
    case JsonChecker::Verdict::kMore:
      break;
    case JsonChecker::Verdict::kValid:
      deep_.reset();
      if (!emit(kPlaceholder)) stopped_ = true;
      break;
    case JsonChecker::Verdict::kInvalid:
      error_ = deep_->error();
      stopped_ = true;
      break;
  }
  return used;
}
