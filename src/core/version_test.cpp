/*
 * Table tests of parseVersion results and of the order that compareVersions gives.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "2147483647" is kMaxVersionNumber and still parses. "2147483648" exceeds it, and "99999999999"
// has more than ten digits.
TEST(VersionTest, Parse) {
  // Invalid cases expect a default parsedVersion, so the defaulted == also checks that the numbers
  // are zero and the pre-release is empty. "1.1.4\t-rc" fails because only the ends are trimmed,
  // which leaves a tab in the patch; "1.1.4-rc 1" keeps its inner space.
  const struct {
    std::string text;
    parsedVersion want;
  } cases[] = {
      {"1.1.4", {1, 1, 4, "", true}},
      {"v1.1.4", {1, 1, 4, "", true}},
      {" \t1.1.4\r\n", {1, 1, 4, "", true}},
      {"\u00a01.1.4\u2003", {1, 1, 4, "", true}},  // Unicode white space
      {" v1.1.4 ", {1, 1, 4, "", true}},
      {"1.1.4+build.7", {1, 1, 4, "", true}},
      {"1.1.4-beta", {1, 1, 4, "beta", true}},
      {"1.1.4-rc-2", {1, 1, 4, "rc-2", true}},
      {"1.1.4-rc.1+build-3", {1, 1, 4, "rc.1", true}},
      {"1.1.4-rc 1", {1, 1, 4, "rc 1", true}},
      {"0.0.0", {0, 0, 0, "", true}},
      {"2147483647.0.10", {2147483647, 0, 10, "", true}},
      {"1.1.4+", {1, 1, 4, "", true}},
      // Invalid texts carry zeros and no pre-release.
      {"1.1", {}},
      {"1.1.4.0", {}},
      {"01.1.4", {}},
      {"1.01.4", {}},
      {"1.1.00", {}},
      {"1.1.4-", {}},
      {"1.1.4-+build", {}},
      {"V1.1.4", {}},
      {"vv1.1.4", {}},
      {"1.1.x", {}},
      {"1.1.2147483648", {}},
      {"1.1.99999999999", {}},
      {"1.-1.4", {}},
      {"+1.1.4", {}},
      {"1..4", {}},
      {"", {}},
      {"dev", {}},
      {"1.1.4\t-rc", {}},
      {"+", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseVersion(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(VersionTest, Order) {
  // Pre-releases compare by bytes, not numbers: "rc.10" orders before "rc.9" because '1' is below
  // '9', and "RC" before "rc" because upper-case letters have lower bytes. Invalid texts compare
  // untrimmed, so " dev" orders before "dev", since a space byte is below 'd'.
  const struct {
    std::string a;
    std::string b;
    int want;  // compareVersions(a, b)
  } cases[] = {
      {"1.1.4", "1.1.4", 0},
      {"v1.1.4", "1.1.4", 0},
      {" 1.1.4 ", "1.1.4", 0},
      {"1.1.4+build.7", "1.1.4", 0},
      {"1.2.3+a", "1.2.3+b", 0},
      {"1.1.4-rc.1+a", "1.1.4-rc.1+b", 0},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.1.10", "1.1.9", 1},
      {"1.1.4", "1.1.4-rc.1", 1},
      {"1.1.4-rc.1", "1.1.4", -1},
      {"1.1.4-rc.10", "1.1.4-rc.9", -1},
      {"1.1.4-alpha", "1.1.4-beta", -1},
      {"1.1.4-RC", "1.1.4-rc", -1},
      {"1.1.4-rc", "1.1.4-rc.1", -1},  // a prefix orders first
      {"1.1.5-rc.1", "1.1.4", 1},
      {"1.1.4-\xc3\xa9", "1.1.4-z", 1},  // bytes compare as unsigned
      {"1.1.3", "1.1.4", -1},
      {"2147483647.0.0", "2147483646.9.9", 1},
      // Invalid texts order before every valid one, among themselves by
      // their bytes as given.
      {"dev", "0.0.0", -1},
      {"0.0.0", "dev", 1},
      {"", "1.1.4", -1},
      {"1.1.4", "", 1},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"ab", "abc", -1},
      {" dev", "dev", -1},  // not trimmed for the byte order
      {"\xff", "a", 1},
      {"V1.1.4", "v1.1.4", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want)
        << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
