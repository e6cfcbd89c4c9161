// Normalises arbitrary origin lines and parses arbitrary "origins.txt"
// texts, and checks that every origin that comes out is in normal form.
#include <cstdint>
#include <set>
#include <string>

#include "data/origins.h"
#include "fuzz_support.h"

namespace {

using fuzzing::check;

// The normal form: normalising it again changes nothing, and it is an
// "http" or "https" origin of a host without a path, upper-case letters,
// white space, control characters, "*" or backslashes.
void checkNormal(std::string_view origin) {
  const std::optional<std::string> again = normalizeOrigin(origin);
  check(again && *again == origin);
  check(origin.starts_with("http://") || origin.starts_with("https://"));
  for (char c : origin) {
    check(!(c >= 'A' && c <= 'Z'));
    check(c > ' ' && c != '\x7f' && c != '*' && c != '\\');
  }
  const std::string_view rest = origin.substr(origin.find("://") + 3);
  check(rest.find('/') == rest.npos);
  check(!rest.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<std::string> origin = normalizeOrigin(text)) {
    checkNormal(*origin);
  }

  const parsedOrigins parsed = parseOrigins(text);
  std::set<std::string> seen;
  for (const std::string& origin : parsed.list) {
    checkNormal(origin);
    check(seen.insert(origin).second);
  }
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  check(parsed.invalid >= 0);
  check(parsed.list.size() + static_cast<size_t>(parsed.invalid) <= lines);
  return 0;
}
