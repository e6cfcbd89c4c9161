// Local times as RFC 3339 text: "2024-05-01T09:03:07" with ".042" when the
// milliseconds are wanted, then "Z" for a zero offset from UTC or the
// offset as "+01:00" or "-03:30".
#pragma once

#include <string>

#include "platform/platform.h"

std::string rfc3339Seconds(const LocalTime& time);
std::string rfc3339Milliseconds(const LocalTime& time);
