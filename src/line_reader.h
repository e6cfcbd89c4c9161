// Splits a byte stream into lines. A line ends at a line feed, a carriage
// return right before it is dropped, and the last line may end without one.
// The buffer starts small and grows up to a maximum; a line that does not
// fit (with its line feed) is an error.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// Reads up to size bytes into buffer; 0 means the end of the input.
using ReadFunction = std::function<Expected<size_t>(char* buffer, size_t size)>;

extern const Error errLineTooLong;

class LineReader {
 public:
  LineReader(ReadFunction read, size_t initialSize, size_t maxSize);

  // The next line, valid until the next call; none at the end of input.
  Expected<std::optional<std::string_view>> next();

 private:
  Error fill();

  ReadFunction read_;
  size_t maxSize_;
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet returned
  size_t end_ = 0;    // end of the bytes read
  bool eof_ = false;
};
