/*
 * Splits input into lines inside one buffer that read_ fills. next scans the unread bytes between
 * start_ and end_ for a line feed and returns a view into the buffer. When none is found, fill
 * moves the unread bytes to the front and doubles the buffer up to maxSize_ once it is full. It
 * then appends what read_ gives, which moves or reallocates the bytes under any earlier view.
 */
#include "line_reader.h"

#include <algorithm>
#include <cstring>

const Error errLineTooLong = Error::make("line too long");

LineReader::LineReader(ReadFunction read, size_t initialSize, size_t maxSize)
    : read_(std::move(read)),
      maxSize_(maxSize),
      buffer_(std::min(initialSize, maxSize), '\0') {}

Error LineReader::fill() {
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) {
    // A full buffer already at maxSize_ holds one unfinished line: with maxSize_ 8 and 8 bytes and
    // no line feed, the result is errLineTooLong.
    if (buffer_.size() >= maxSize_) return errLineTooLong;
    buffer_.resize(std::min(buffer_.size() * 2, maxSize_));
  }
  Expected<size_t> got = read_(buffer_.data() + end_, buffer_.size() - end_);
  if (!got) return got.error();
  // A read of 0 marks the end; the bytes already read still come out of next.
  if (*got == 0) eof_ = true;
  end_ += *got;
  return Error();
}

Expected<std::optional<std::string_view>> LineReader::next() {
  size_t searched = start_;
  for (;;) {
    const char* begin = buffer_.data();
    const void* feed = std::memchr(begin + searched, '\n', end_ - searched);
    if (feed) {
      const size_t at = static_cast<const char*>(feed) - begin;
      std::string_view line(begin + start_, at - start_);
      start_ = at + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (eof_) {
      if (start_ == end_) return std::optional<std::string_view>();
      std::string_view line(begin + start_, end_ - start_);
      start_ = end_;
      if (line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    // The bytes scanned so far hold no line feed; after fill moves them to the front, they end at
    // end_ - start_. With start_ 10 and end_ 16, the next search starts at 6.
    searched = end_ - start_;
    if (Error error = fill()) return Unexpected(error);
  }
}
