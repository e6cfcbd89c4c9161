// The web origins whose pages may call the local API: two built-in origins
// of the web application (production first, then test; a build setting)
// and the extra lines of "origins.txt" in the data folder. Every entry is
// in the serialised form of an origin, as browsers send it in the Origin
// header: "http" or "https", "://", the lower-case host name, IPv4 address
// or bracketed canonical IPv6 address, and ":port" unless it is the
// scheme's default.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

inline constexpr std::string_view kOriginsFileName = "origins.txt";
// Only this much of "origins.txt" is read.
inline constexpr size_t kOriginsReadLimit = 65536;

// The built-in origins, in normal form: production, then test.
const std::vector<std::string>& builtInOrigins();

struct loadedOrigins {
  // The built-in origins, then the file's in the order of their first
  // appearance; no duplicates; never empty.
  std::vector<std::string> list;
  int invalid = 0;  // lines that are neither comments nor origins
  Error error;      // a read failure other than a missing file
};
// The allowed origins with the file in dir (empty: the built-in ones only).
loadedOrigins loadOrigins(std::string_view dir);

struct parsedOrigins {
  std::vector<std::string> list;
  int invalid = 0;
};
// The origins of a file's text: a byte order mark at the start is skipped;
// lines end at LF and are trimmed; empty lines and lines beginning with "#"
// are comments; every other line must be an origin (normalizeOrigin).
parsedOrigins parseOrigins(std::string_view text);

// The normal form of one origin, or none when the line is not an origin
// (it has a path, query, fragment, user information, another scheme, a bad
// host or port, or any space, tab, "*" or backslash inside).
std::optional<std::string> normalizeOrigin(std::string_view line);

// A host name of 1 to 253 bytes of a-z, 0-9, "-", "_" and ".", not
// beginning or ending with "." and without "..".
bool validHostname(std::string_view host);

bool containsString(const std::vector<std::string>& list,
                    std::string_view text);
