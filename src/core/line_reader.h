// Splits a byte stream into lines and hands each line over in parts, so
// that a long line need not be held whole. A line ends at a line feed, a
// carriage return right before it is dropped, and the last line may end
// without one. A line longer than the maximum (before its line feed) is an
// error.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// Reads up to size bytes into buffer; 0 means the end of the input.
using ReadFunction = std::function<Expected<size_t>(char* buffer, size_t size)>;

extern const Error errLineTooLong;

// One piece of the current line.
struct LinePart {
  std::string_view bytes;  // valid until the next call
  bool ends = false;       // the line ends after these bytes
};

class LineReader {
 public:
  LineReader(ReadFunction read, size_t bufferSize, size_t maxLine);

  // The next part of the current line; none at the end of the input when no
  // line has begun. Every line that has begun ends with a part that ends it.
  Expected<std::optional<LinePart>> next();

 private:
  Error fill();
  LinePart take(size_t count, size_t skip, bool ends);

  ReadFunction read_;
  size_t maxLine_;
  std::string buffer_;
  size_t start_ = 0;      // first byte not yet handed over
  size_t end_ = 0;        // end of the bytes read
  size_t lineBytes_ = 0;  // bytes of the current line handed over
  bool inLine_ = false;
  bool eof_ = false;
};
