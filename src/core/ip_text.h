// IP addresses in their text forms: strict parsing of dotted decimal IPv4
// and of IPv6 (RFC 4291 text, without a zone), and the canonical IPv6 text
// of RFC 5952 (lower case, the longest run of two or more zero groups
// written "::", an IPv4-mapped address as ::ffff:a.b.c.d). Pure; both
// platforms give the same texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using ipv4Bytes = std::array<uint8_t, 4>;
using ipv6Bytes = std::array<uint8_t, 16>;

// Four decimal parts from 0 to 255, without leading zeros.
std::optional<ipv4Bytes> parseIPv4(std::string_view text);
// Hexadecimal groups of one to four digits, at most one "::", optionally a
// dotted IPv4 address in the last 32 bits. A zone ("%eth0") is refused.
std::optional<ipv6Bytes> parseIPv6(std::string_view text);

// An IPv4 address with a port, written "a.b.c.d:port" or "[a.b.c.d]:port".
struct ipv4Endpoint {
  ipv4Bytes address{};
  uint16_t port = 0;
  bool operator==(const ipv4Endpoint&) const = default;
};
// Both parts in their strict forms: the address as parseIPv4 takes it, the
// port a canonical decimal number up to 65535.
std::optional<ipv4Endpoint> parseIPv4Endpoint(std::string_view text);

std::string ipv4Text(const ipv4Bytes& address);
std::string ipv6Text(const ipv6Bytes& address);
