#include "core/line_reader.h"

#include <cstring>

const Error errLineTooLong = Error::make("line too long");

LineReader::LineReader(ReadFunction read, size_t bufferSize, size_t maxLine)
    : read_(std::move(read)), maxLine_(maxLine), buffer_(bufferSize, '\0') {}

Error LineReader::fill() {
  // Only a held-back carriage return can remain unhanded.
  std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  Expected<size_t> got = read_(buffer_.data() + end_, buffer_.size() - end_);
  if (!got) return got.error();
  if (*got == 0) eof_ = true;
  end_ += *got;
  return Error();
}

LinePart LineReader::take(size_t count, size_t skip, bool ends) {
  LinePart part{std::string_view(buffer_.data() + start_, count), ends};
  start_ += count + skip;
  lineBytes_ += count;
  inLine_ = !ends;
  if (ends) lineBytes_ = 0;
  return part;
}

Expected<std::optional<LinePart>> LineReader::next() {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const size_t available = end_ - start_;
    const void* feed = std::memchr(begin, '\n', available);
    const size_t upTo =
        feed ? static_cast<const char*>(feed) - begin : available;
    // Bytes before the line feed, a carriage return right before it
    // included, count towards the limit.
    if (lineBytes_ + upTo > maxLine_) return Unexpected(errLineTooLong);
    const bool returnAtEnd = upTo > 0 && begin[upTo - 1] == '\r';
    if (feed) return take(upTo - returnAtEnd, 1 + returnAtEnd, true);
    if (eof_) {
      if (!inLine_ && available == 0) return std::optional<LinePart>();
      return take(upTo - returnAtEnd, returnAtEnd, true);
    }
    // A carriage return at the end may yet turn out to end the line: hold
    // it back until the next byte is known.
    if (upTo > returnAtEnd) return take(upTo - returnAtEnd, 0, false);
    if (Error error = fill()) return Unexpected(error);
  }
}
