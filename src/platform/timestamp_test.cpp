/*
 * Checks the RFC 3339 forms against fixed times with zero, negative and part-hour offsets. Also
 * checks that localTime on the current clock gives plausible fields and the right millisecond.
 */
#include "platform/timestamp.h"

#include <gtest/gtest.h>

#include "platform/timestamp_pattern_test.h"

namespace {

TEST(TimestampTest, Forms) {
  // Each time lists year, month, day, hour, minute, second, millisecond and offset in minutes,
  // with the expected text of both forms.
  const struct {
    LocalTime time;
    const char* seconds;
    const char* milliseconds;
  } cases[] = {
      {{2024, 5, 1, 9, 3, 7, 42, 0},
       "2024-05-01T09:03:07Z",
       "2024-05-01T09:03:07.042Z"},
      {{2024, 12, 31, 23, 59, 59, 999, 60},
       "2024-12-31T23:59:59+01:00",
       "2024-12-31T23:59:59.999+01:00"},
      {{1999, 1, 2, 0, 0, 0, 0, -180},
       "1999-01-02T00:00:00-03:00",
       "1999-01-02T00:00:00.000-03:00"},
      {{2030, 7, 8, 1, 2, 3, 50, 330},
       "2030-07-08T01:02:03+05:30",
       "2030-07-08T01:02:03.050+05:30"},
      {{2030, 7, 8, 1, 2, 3, 500, -30},
       "2030-07-08T01:02:03-00:30",
       "2030-07-08T01:02:03.500-00:30"},
      {{2030, 7, 8, 1, 2, 3, 5, 765},
       "2030-07-08T01:02:03+12:45",
       "2030-07-08T01:02:03.005+12:45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339Seconds(c.time), c.seconds);
    EXPECT_EQ(rfc3339Milliseconds(c.time), c.milliseconds);
  }
}

TEST(TimestampTest, LocalClockNow) {
  const LocalTime now = localTime(std::chrono::system_clock::now());
  EXPECT_GE(now.year, 2024);
  // Real zone offsets stay well within 15 hours, so a larger value points to a wrong offset.
  EXPECT_LT(std::abs(now.offsetMinutes), 15 * 60);
  EXPECT_TRUE(isTimestamp(rfc3339Milliseconds(now), true))
      << rfc3339Milliseconds(now);
  EXPECT_TRUE(isTimestamp(rfc3339Seconds(now), false)) << rfc3339Seconds(now);
}

TEST(TimestampTest, MillisecondsOfTheMoment) {
  using namespace std::chrono;
  const auto second = floor<seconds>(system_clock::now());
  EXPECT_EQ(localTime(second + milliseconds(50)).millisecond, 50);
  // 999999 µs must give 999, so the millisecond is truncated and never rounded up to 1000.
  EXPECT_EQ(localTime(second + microseconds(999999)).millisecond, 999);
  EXPECT_EQ(localTime(second).millisecond, 0);
}

}  // namespace
