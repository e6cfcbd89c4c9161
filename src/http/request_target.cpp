/*
 * Parses a request line's target into a percent-decoded path without its query and, in absolute
 * form, a host. Origin form is decoded straight from the leading slash, and "*" becomes its own
 * path. Anything else must start with a scheme and "://"; after that, the authority without any
 * user part becomes the host.
 */
#include "http/request_target.h"

#include "core/text.h"

namespace {

Expected<std::string> percentDecode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie before the end and give non-negative values, so "%4" at the end
      // fails. Example: "%68" gives 6*16+8 = 104, the byte 'h'.
      const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return Unexpected(Error::make("invalid URL escape"));
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    out[length++] = c;
  }
  out.resize(length);
  return out;
}

bool schemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of "scheme://" at the front of target, or 0.
size_t schemeLength(std::string_view target) {
  size_t i = 0;
  while (i < target.size() && schemeChar(target[i], i == 0)) ++i;
  if (i == 0 || target.substr(i, 3) != "://") return 0;
  return i + 3;
}

Expected<std::string> decodePath(std::string_view pathAndQuery) {
  // The query is cut off before decoding, so an escaped %3F stays in the path as '?'.
  return percentDecode(pathAndQuery.substr(0, pathAndQuery.find('?')));
}

}  // namespace

Expected<requestTarget> parseRequestTarget(std::string_view target) {
  // The path holds "*" itself.
  if (target == "*") return requestTarget{std::string(target), {}};
  requestTarget parsed;
  if (!target.empty() && target.front() == '/') {
    Expected<std::string> path = decodePath(target);
    if (!path) return Unexpected(path.error());
    parsed.path = std::move(*path);
    return parsed;
  }
  const size_t scheme = schemeLength(target);
  if (scheme == 0) return Unexpected(Error::make("invalid request target"));
  std::string_view rest = target.substr(scheme);
  const size_t pathStart = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathStart);
  // rfind: everything up to the last '@' is user information and is dropped.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  Expected<std::string> host = percentDecode(authority);
  if (!host) return Unexpected(host.error());
  parsed.host = std::move(*host);
  if (pathStart != std::string_view::npos && rest[pathStart] == '/') {
    Expected<std::string> path = decodePath(rest.substr(pathStart));
    if (!path) return Unexpected(path.error());
    parsed.path = std::move(*path);
  }
  return parsed;
}
