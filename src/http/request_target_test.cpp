/*
 * Checks parseRequestTarget against a table of targets, giving for each whether it parses and the
 * path and host expected.
 */
#include "http/request_target.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestTargetTest, Table) {
  struct Case {
    std::string target;
    bool ok;
    std::string path;
    std::string host;
  };
  // An escaped slash decodes into a real one, and a '#' in origin form stays in the path.
  const Case cases[] = {
      {"/v1/hello", true, "/v1/hello", ""},
      {"/v1/hello?x=1&y", true, "/v1/hello", ""},
      {"/v1/%68ello", true, "/v1/hello", ""},
      {"/v1/hello%2F", true, "/v1/hello/", ""},
      {"/v1/hello#x", true, "/v1/hello#x", ""},
      {"*", true, "*", ""},
      {"http://127.0.0.1:17680/v1/hello", true, "/v1/hello", "127.0.0.1:17680"},
      {"http://user@localhost:17680/v1/print?x", true, "/v1/print",
       "localhost:17680"},
      {"http://127.0.0.1:17680", true, "", "127.0.0.1:17680"},
      {"/v1/%zzhello", false, "", ""},
      {"/v1/hello%4", false, "", ""},
      {"v1/hello", false, "", ""},
      {"127.0.0.1:17680", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    const Expected<requestTarget> parsed = parseRequestTarget(c.target);
    // ASSERT stops at the first case whose success differs, before its fields are read.
    ASSERT_EQ(bool(parsed), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->host, c.host) << c.target;
  }
}

}  // namespace
