/*
 * Table tests for the IP text functions. Each IPv4 case is parsed and, when valid, printed back to
 * the same text. Each IPv6 case is either refused or parsed and compared with its canonical text.
 * Each endpoint case is checked for validity and, when valid, for its address and port.
 */
#include "core/ip_text.h"

#include <gtest/gtest.h>

namespace {

TEST(IpTextTest, IPv4) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"127.0.0.1", true},  {"0.0.0.0", true},     {"255.255.255.255", true},
      {"256.0.0.1", false}, {"1.2.3", false},      {"1.2.3.4.5", false},
      {"01.2.3.4", false},  {"1.2.3.04", false},   {"1..3.4", false},
      {"1.2.3.4.", false},  {"", false},           {"a.b.c.d", false},
      {"1.2.3.-4", false},  {"1000.2.3.4", false}, {" 1.2.3.4", false},
  };
  // Among the cases are leading zeros, empty parts, a trailing dot and a leading space, each of
  // which parseIPv4 must refuse.
  for (const auto& c : cases) {
    const auto parsed = parseIPv4(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      // The valid cases are already in canonical form, so printing must give back the input
      // exactly.
      EXPECT_EQ(ipv4Text(*parsed), c.text);
    }
  }
}

TEST(IpTextTest, IPv6CanonicalText) {
  const struct {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two
      {"1::", "1::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"::FFFF:7f00:1", "::ffff:127.0.0.1"},
      {"0:0:0:0:0:ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"fe80::1", "fe80::1"},
      {"fe80::1%eth0", nullptr},
      {"fe80::1%25eth0", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {":1::2", nullptr},
      {"1::2:", nullptr},
      {"12345::", nullptr},
      {"g::", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"1::2:3:4:5:6:7:8", nullptr},
      {"127.0.0.1", nullptr},
      {"", nullptr},
  };
  // Upper-case input must print in lower case, as "2001:DB8::1" does, and a zone such as
  // "fe80::1%eth0" must not parse at all.
  for (const auto& c : cases) {
    const auto parsed = parseIPv6(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      // ASSERT ends the test at the first unexpected refusal, so *parsed is never read while
      // empty.
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(ipv6Text(*parsed), c.canonical) << c.text;
    }
  }
}

}  // namespace

namespace {

TEST(IpTextTest, IPv4Endpoint) {
  const struct {
    const char* text;
    bool valid;
    // want holds the expected address and port of a valid case; invalid cases leave it zero.
    ipv4Endpoint want;
  } cases[] = {
      {"127.0.0.1:17680", true, {{127, 0, 0, 1}, 17680}},
      {"[10.0.0.1]:9100", true, {{10, 0, 0, 1}, 9100}},
      {"127.0.0.1:0", true, {{127, 0, 0, 1}, 0}},
      {"127.0.0.1:65535", true, {{127, 0, 0, 1}, 65535}},
      {"127.0.0.1:65536", false, {}},
      {"127.0.0.1:09100", false, {}},
      {"127.0.0.1:", false, {}},
      {"127.0.0.1", false, {}},
      {"localhost:80", false, {}},
      {"[::1]:80", false, {}},
      {"[127.0.0.1:80", false, {}},
      {"127.0.0.1]:80", false, {}},
      {"127.0.0.1:+80", false, {}},
  };
  // Besides the address, these cases cover the wrapping: bracketed IPv4 is accepted, while
  // bracketed IPv6, unmatched brackets and non-canonical ports are refused.
  for (const auto& c : cases) {
    const auto parsed = parseIPv4Endpoint(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    // want is compared only for valid cases, since invalid ones leave it empty.
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, c.want) << c.text;
    }
  }
}

}  // namespace
