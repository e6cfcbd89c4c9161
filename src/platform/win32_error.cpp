/*
 * Builds error values from Windows codes, and wraps a failed call's error with the call's name,
 * the code and the system's text for it.
 */
#include "platform/win32_error.h"

#include <utility>

Error systemError(uint32_t code) {
  return Error::withCode(systemMessage(code), code);
}

Error win32Error(std::string_view name, const Error& err) {
  const uint32_t code = errnoOf(err);
  // Code 0 counts as no code, so only the name is reported.
  if (code == 0) return Error::make(std::string(name) + " failed");
  const Error cause = systemError(code);
  std::string message(name);
  message += ": " + cause.message() + " (code " + std::to_string(code) + ")";
  return Error::wrapping(std::move(message), {cause});
}

uint32_t errnoOf(const Error& err) { return err.code().value_or(0); }
