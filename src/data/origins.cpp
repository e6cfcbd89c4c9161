/*
 * Turns lines of text into serialised web origins and builds the list of allowed ones.
 * normalizeOrigin checks a line in stages: trimming and one trailing slash, refused characters,
 * the scheme, the "//" with no "/" or "@" after it, then splitAuthority, normalHost and
 * normalPort. Any stage can refuse the line by returning none. parseOrigins cuts a file's text
 * into lines, skips comments, counts refused lines and drops duplicates. loadOrigins reads the
 * file from a folder and appends its new origins after builtInOrigins.
 */
#include "data/origins.h"

#include <algorithm>
#include <charconv>

#include "core/ip_text.h"
#include "core/white_space.h"
#include "platform/fileio.h"
#include "platform/paths.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr uint32_t kMaxPort = 65535;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters that make a line unusable wherever they stand: white space
// inside, wildcards, backslashes, fragments, queries and control bytes.
bool hasRefusedCharacter(std::string_view text) {
  // This runs after trimming, so white space at the ends is allowed, but a space or tab inside
  // refuses the line. Bytes of 0x80 and above pass here and are left to the host check.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == ' ' || c == '*' || c == '\\' ||
           c == '#' || c == '?';
  });
}

// The scheme of "scheme:rest" (RFC 3986: a letter, then letters, digits,
// "+", "-" and "."); none when the text does not begin with one.
std::optional<std::string_view> schemeOf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return text.substr(0, i);
    }
    const bool later =
        c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
    if (!isAsciiLetter(c) && !(i > 0 && later)) return std::nullopt;
  }
  return std::nullopt;
}

struct Authority {
  std::string_view host;  // without the brackets of an IPv6 address
  bool bracketed = false;
  std::string_view port;  // digits only; empty for none or a lone ":"
};

// host, [v6], host:port or [v6]:port, where the port is digits or empty.
std::optional<Authority> splitAuthority(std::string_view authority) {
  Authority parts;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    parts.bracketed = true;
    rest = authority.substr(close + 1);
  } else {
    // rfind takes the last colon, so "::1" splits into host ":" and port "1", and the host checks
    // then refuse it. With no colon, substr(0, npos) keeps the whole text as the host.
    const size_t colon = authority.rfind(':');
    parts.host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view()
                                           : authority.substr(colon);
  }
  // A lone ":" leaves an empty port, which normalPort treats as none. A port such as "+80" or "8a"
  // fails the digit test.
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    parts.port = rest.substr(1);
    if (!std::all_of(parts.port.begin(), parts.port.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  return parts;
}

// The host in normal form, or none when it is not acceptable.
std::optional<std::string> normalHost(const Authority& authority) {
  const std::string host = lowered(authority.host);
  if (authority.bracketed) {
    const auto v6 = parseIPv6(host);  // a zone ("%25eth0") does not parse
    if (!v6) return std::nullopt;
    return "[" + ipv6Text(*v6) + "]";
  }
  if (const auto v4 = parseIPv4(host)) return ipv4Text(*v4);
  if (!validHostname(host)) return std::nullopt;
  return host;
}

// The port to write after the host: empty for none or the default port.
std::optional<std::string> normalPort(std::string_view scheme,
                                      std::string_view port) {
  if (port.empty()) return std::string();
  uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(port.data(), port.data() + port.size(), value);
  // The round trip through to_string refuses leading zeros such as "080". from_chars reports an
  // error for digits too large for uint32_t, and 0 or anything above 65535 is out of range.
  if (error != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > kMaxPort || std::to_string(value) != port) {
    return std::nullopt;
  }
  if ((scheme == "http" && value == 80) ||
      (scheme == "https" && value == 443)) {
    return std::string();
  }
  return ":" + std::string(port);
}

}  // namespace

const std::vector<std::string>& builtInOrigins() {
  static const std::vector<std::string> origins = {QUILLET_PRODUCTION_ORIGIN,
                                                   QUILLET_TEST_ORIGIN};
  return origins;
}

bool containsString(const std::vector<std::string>& list,
                    std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool validHostname(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

std::optional<std::string> normalizeOrigin(std::string_view line) {
  std::string_view text = trimWhiteSpace(line);
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || hasRefusedCharacter(text)) return std::nullopt;

  const auto rawScheme = schemeOf(text);
  if (!rawScheme) return std::nullopt;  // a path, not a URL
  const std::string scheme = lowered(*rawScheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // The rest must be "//authority": no opaque part, and anything after the
  // authority would be a path.
  std::string_view rest = text.substr(rawScheme->size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  if (rest.find('@') != std::string_view::npos) return std::nullopt;

  const auto authority = splitAuthority(rest);
  if (!authority) return std::nullopt;
  const auto host = normalHost(*authority);
  if (!host) return std::nullopt;
  const auto port = normalPort(scheme, authority->port);
  if (!port) return std::nullopt;
  return scheme + "://" + *host + *port;
}

parsedOrigins parseOrigins(std::string_view text) {
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  parsedOrigins parsed;
  while (!text.empty()) {
    // For a last line without LF, find gives npos, which min turns into the text's size. The
    // remove_prefix below skips an LF only when one was found.
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimWhiteSpace(text.substr(0, end));
    text.remove_prefix(end < text.size() ? end + 1 : end);
    // "#" counts as a comment only at the start of a trimmed line. A remark after an origin makes
    // the whole line invalid.
    if (line.empty() || line.front() == '#') continue;
    const auto origin = normalizeOrigin(line);
    if (!origin) {
      ++parsed.invalid;
    } else if (!containsString(parsed.list, *origin)) {
      parsed.list.push_back(*origin);
    }
  }
  return parsed;
}

loadedOrigins loadOrigins(std::string_view dir) {
  // The list starts from the built-ins, so every return path, read failures included, gives at
  // least them.
  loadedOrigins loaded{builtInOrigins(), 0, Error()};
  if (dir.empty()) return loaded;
  const Expected<std::string> content =
      readFile(joinPlatformPath(dir, kOriginsFileName), kOriginsReadLimit);
  if (!content) {
    // A missing file leaves error empty. Any other failure is kept, but the built-ins are still
    // returned and invalid stays 0.
    if (!content.error().is(errNotExist)) loaded.error = content.error();
    return loaded;
  }
  parsedOrigins parsed = parseOrigins(*content);
  loaded.invalid = parsed.invalid;
  // parsed is local, so its strings can be moved. Origins equal to a built-in are skipped, which
  // keeps the built-ins first and the list free of duplicates.
  for (std::string& origin : parsed.list) {
    if (!containsString(loaded.list, origin)) {
      loaded.list.push_back(std::move(origin));
    }
  }
  return loaded;
}
