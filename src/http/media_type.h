// Media types as the Content-Type header carries them (RFC 7231 and RFC 2045
// rules): a type, an optional subtype and parameters.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// The media type of value in lower case, without its parameters. Fails when
// the type or any parameter is malformed, or a parameter name repeats.
Expected<std::string> parseMediaType(std::string_view value);
