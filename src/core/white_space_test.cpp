#include "core/white_space.h"

#include <gtest/gtest.h>

namespace {

TEST(WhiteSpaceTest, Trim) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {"\t a b \r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // U+00A0, U+3000
      {"\xE2\x80\x83x\xC2\x85", "x"},      // U+2003, U+0085
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // U+FEFF is not white space
      {"x\xFF ", "x\xFF"},                 // invalid bytes stay
      {"\v\fx\v\f", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
