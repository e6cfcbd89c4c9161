// The calling thread's last Windows error, named after the call that failed.
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/win32_error.h"

inline Error lastError(std::string_view name) {
  return win32Error(name, systemError(::GetLastError()));
}
