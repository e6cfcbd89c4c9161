// Failed Windows calls as errors: the system's error value for a code, and
// the one rule that names a failed call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

// The system's error value for a Windows error code: its message is the
// system's text for the code (English where the system has it, trailing
// line breaks removed, "winapi error #<code>" when there is none) and the
// code stays readable through errnoOf.
Error systemError(uint32_t code);

// The system's text for a code, as systemError prints it. One per build.
std::string systemMessage(uint32_t code);

// "<name>: <system message> (code <code>)", keeping the system's error in
// the chain; "<name> failed" when err carries no code or the code 0.
Error win32Error(std::string_view name, const Error& err);

// The Windows error code in the chain of err, or 0 when there is none.
uint32_t errnoOf(const Error& err);
