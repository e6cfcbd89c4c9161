#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the input in pieces of the given size.
ReadFunction readPieces(std::string input, size_t piece) {
  auto offset = std::make_shared<size_t>(0);
  return [input = std::move(input), piece, offset](
             char* buffer, size_t size) -> Expected<size_t> {
    const size_t n = std::min({piece, size, input.size() - *offset});
    std::memcpy(buffer, input.data() + *offset, n);
    *offset += n;
    return n;
  };
}

struct Lines {
  std::vector<std::string> lines;
  Error error;
};

// Joins the parts of every line; checks that parts arrive only within a
// line and that every line ends.
Lines readAll(const std::string& input, size_t piece, size_t bufferSize,
              size_t maxLine) {
  LineReader reader(readPieces(input, piece), bufferSize, maxLine);
  Lines out;
  bool inLine = false;
  for (;;) {
    Expected<std::optional<LinePart>> part = reader.next();
    if (!part) {
      out.error = part.error();
      return out;
    }
    if (!*part) {
      EXPECT_FALSE(inLine) << "input ended inside a line";
      return out;
    }
    if (!inLine) out.lines.emplace_back();
    out.lines.back() += (*part)->bytes;
    inLine = !(*part)->ends;
  }
}

}  // namespace

TEST(LineReaderTest, SplitsLinesWhateverTheReadSizes) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},              // last line without a line feed
      {"a\rb\r\r\n", {"a\rb\r"}},  // only the one right before the feed
      {"\r\r\n\n", {"\r", ""}},
      {"long line of many bytes\r\nx", {"long line of many bytes", "x"}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 2, 3, 64}) {
      for (size_t bufferSize : {2, 4, 64}) {
        const Lines got = readAll(c.input, piece, bufferSize, 100);
        EXPECT_FALSE(got.error) << c.input << " piece " << piece;
        EXPECT_EQ(got.lines, c.lines)
            << c.input << " piece " << piece << " buffer " << bufferSize;
      }
    }
  }
}

TEST(LineReaderTest, LineLimitCountsBytesBeforeTheFeed) {
  struct Case {
    std::string input;
    bool tooLong;
  };
  const Case cases[] = {
      {"12345\n", false},        {"123456\n", true}, {"1234\r\n", false},
      {"12345\r\n", true},  // the carriage return counts
      {"12345", false},          {"123456", true},  // the last line too
      {"12345\n12345\n", false},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 4, 64}) {
      const Lines got = readAll(c.input, piece, 4, 5);
      EXPECT_EQ(got.error.is(errLineTooLong), c.tooLong) << c.input;
    }
  }
}
