// The target of an HTTP request line: the path the API routes by and, for a
// target in absolute form, the host it names.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

struct requestTarget {
  std::string path;  // percent-decoded, without the query
  std::string host;  // only for the absolute form ("http://host/path")
};

// Parses an origin-form ("/path?query"), absolute-form or "*" target. Fails
// on anything else and on a malformed percent escape.
Expected<requestTarget> parseRequestTarget(std::string_view target);
