/*
 * Parses and prints IP address text. parseIPv6 splits at "::" into a head and a tail. parseGroups
 * turns each side into 16-bit groups, allowing a dotted IPv4 piece only at the end of the tail or
 * of a full address. The groups are then laid out with zeros filling the gap. parseIPv4Endpoint
 * splits the host from the port with splitHostPort and checks each part strictly. ipv6Text
 * rebuilds the shortest text and keeps IPv4-mapped addresses in dotted form.
 */
#include "core/ip_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One to four hexadecimal digits.
std::optional<uint16_t> parseGroup(std::string_view text) {
  // Four hex digits at most keep the value within 16 bits, so "12345" is refused rather than
  // wrapped.
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  for (char c : text) {
    const int digit = hexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

// The groups of one side of "::" into out; the last piece may be IPv4.
bool parseGroups(std::string_view text, bool ipv4Allowed,
                 std::vector<uint16_t>& out) {
  // An empty side adds no groups, which is what lets "::" and "1::" through. An empty piece
  // between colons is still refused by parseGroup: in "1::2:" the tail "2:" ends with an empty
  // piece.
  if (text.empty()) return true;
  for (;;) {
    const size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && ipv4Allowed &&
        piece.find('.') != std::string_view::npos) {
      const auto v4 = parseIPv4(piece);
      if (!v4) return false;
      out.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    const auto group = parseGroup(piece);
    if (!group) return false;
    out.push_back(*group);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

struct hostAndPort {
  std::string_view host;
  std::string_view port;
};

// Splits at the last colon. A host in square brackets is taken from inside
// them, and the closing bracket must stand right before that colon; a host
// without brackets holds no colon; any other bracket is refused.
std::optional<hostAndPort> splitHostPort(std::string_view text) {
  // Splitting at the last colon lets a bracketed host keep its own colons.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t bracketsFrom = 0;  // where '[' may no longer appear
  size_t closingFrom = 0;   // where ']' may no longer appear
  if (!text.empty() && text[0] == '[') {
    const size_t end = text.find(']');
    if (end == std::string_view::npos || end + 1 != colon) {
      return std::nullopt;
    }
    host = text.substr(1, end - 1);
    bracketsFrom = 1;
    closingFrom = end + 1;
  } else {
    host = text.substr(0, colon);
    // A host without brackets that holds a colon, such as "::1:80", is refused.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.find('[', bracketsFrom) != std::string_view::npos ||
      text.find(']', closingFrom) != std::string_view::npos) {
    return std::nullopt;
  }
  return hostAndPort{host, text.substr(colon + 1)};
}

}  // namespace

std::optional<ipv4Bytes> parseIPv4(std::string_view text) {
  ipv4Bytes address{};
  for (size_t i = 0; i < 4; ++i) {
    // The last part runs to the end of the text, so a trailing dot or a fifth part leaves a '.' in
    // it, which the digit check refuses.
    const size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    // Empty parts, parts of more than three digits and parts with a leading zero are refused: "01"
    // and "1000" fail, while a lone "0" is kept.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // Three digits can reach 999, so the range is checked only after the loop.
    if (value > 255) return std::nullopt;
    address[i] = static_cast<uint8_t>(value);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return address;
}

std::optional<ipv6Bytes> parseIPv6(std::string_view text) {
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  const size_t gap = text.find("::");
  // Without "::" there must be exactly eight groups, and an IPv4 tail counts as two.
  if (gap == std::string_view::npos) {
    if (!parseGroups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    // "1::2::3" fails here. ":::" passes this check but leaves ":", which parseGroups refuses.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parseGroups(before, false, head) || !parseGroups(after, true, tail) ||
        head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  ipv6Bytes address{};
  // Tail groups take the last positions, and the positions between head and tail stay zero. For
  // "1::2" the head fills group 0 and the tail fills group 7.
  const size_t tailStart = 8 - tail.size();
  for (size_t i = 0; i < 8; ++i) {
    uint16_t group = 0;
    if (i < head.size()) group = head[i];
    if (i >= tailStart) group = tail[i - tailStart];
    address[2 * i] = static_cast<uint8_t>(group >> 8);
    address[2 * i + 1] = static_cast<uint8_t>(group & 0xFF);
  }
  return address;
}

std::optional<ipv4Endpoint> parseIPv4Endpoint(std::string_view text) {
  const auto parts = splitHostPort(text);
  if (!parts) return std::nullopt;
  const auto address = parseIPv4(parts->host);
  // The host and the port are checked independently, and both must succeed.
  const auto port = parseCanonicalDecimal(parts->port, 5, 65535);
  if (!address || !port) return std::nullopt;
  return ipv4Endpoint{*address, static_cast<uint16_t>(*port)};
}

std::string ipv4Text(const ipv4Bytes& a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

std::string ipv6Text(const ipv6Bytes& a) {
  // ::ffff:0:0/96 keeps the IPv4 form of its last 32 bits.
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0,    0,
                                                0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(a.begin(), a.begin() + 12, kMappedPrefix)) {
    return "::ffff:" + ipv4Text({a[12], a[13], a[14], a[15]});
  }
  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  }
  // The first longest run of at least two zero groups becomes "::".
  size_t bestStart = 8, bestLength = 0;
  for (size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // Only a strictly longer run replaces the best one, so of two equal runs the first is kept. A
    // single zero group never qualifies and is printed as 0.
    if (end - i > bestLength && end - i >= 2)
      bestStart = i, bestLength = end - i;
    i = end;
  }
  std::string text;
  for (size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop jumps to the run's last group so that it resumes after the run. For
      // 2001:db8:0:0:1:0:0:1 the run at groups 2 and 3 becomes "::" and printing resumes at group
      // 4.
      i += bestLength - 1;
      continue;
    }
    // No colon is added at the start or right after "::", because the text then ends with ':'.
    if (!text.empty() && text.back() != ':') text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  return text;
}
