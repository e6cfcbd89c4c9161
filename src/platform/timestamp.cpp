/*
 * Formats a LocalTime as RFC 3339 text: date and time first, then milliseconds when wanted, then
 * the zone.
 */
#include "platform/timestamp.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

std::string zone(int offsetMinutes) {
  if (offsetMinutes == 0) return "Z";
  // The sign is chosen apart from the size. For example, -30 gives size 30 and prints as -00:30,
  // and 765 prints as +12:45.
  const int size = std::abs(offsetMinutes);
  return fmt::format("{}{:02d}:{:02d}", offsetMinutes < 0 ? '-' : '+',
                     size / 60, size % 60);
}

std::string dateAndTime(const LocalTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", t.year,
                     t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

std::string rfc3339Seconds(const LocalTime& time) {
  return dateAndTime(time) + zone(time.offsetMinutes);
}

std::string rfc3339Milliseconds(const LocalTime& time) {
  return dateAndTime(time) + fmt::format(".{:03d}", time.millisecond) +
         zone(time.offsetMinutes);
}
