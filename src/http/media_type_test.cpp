/*
 * Runs parseMediaType over a table of values and the type each should give, where an empty
 * expected type means the value must be refused.
 */
#include "http/media_type.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaTypeTest, Table) {
  struct Case {
    std::string value;
    std::string type;  // empty: refused
  };
  const Case cases[] = {
      {"application/json", "application/json"},
      {"Application/JSON", "application/json"},
      {"  application/json  ", "application/json"},
      {"application/json; charset=utf-8", "application/json"},
      {"application/json;charset=\"utf-8\"", "application/json"},
      {"application/json; charset=utf-8;", "application/json"},
      {"application/json; a=1; b=\"x;y\"", "application/json"},
      {"application", "application"},
      {"text/plain", "text/plain"},
      {"application/json; charset", ""},
      {"application/json; charset=", ""},
      {"application/json; charset=utf-8; charset=utf-8", ""},
      {"application/json; CHARSET=a; charset=b", ""},
      {"application/json; charset=\"utf-8", ""},
      {"application/json;;", ""},
      {"application/", ""},
      {"/json", ""},
      {"application/json/x", ""},
      {"application json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const Expected<std::string> type = parseMediaType(c.value);
    if (c.type.empty()) {
      // The streamed *type is evaluated only when the check fails, that is when a value was
      // returned, so it is never read from an error.
      EXPECT_FALSE(type) << c.value << " gave " << *type;
    } else {
      // Likewise, error() is only streamed when no value came back.
      ASSERT_TRUE(type) << c.value << ": " << type.error().message();
      EXPECT_EQ(*type, c.type) << c.value;
    }
  }
}

}  // namespace
