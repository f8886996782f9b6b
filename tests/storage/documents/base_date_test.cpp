// Calendar arithmetic over BaseDate: month ends, leap years, year
// boundaries, weekdays, dates that carry over, and the order of dates.
#include "storage/documents/base_date.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::storage {
namespace {

// Takes day, month, year, while the struct begins with the year. Day 0 and month 13 pass the casts
// unchanged; a negative value would wrap.
BaseDate date(int d, int m, int y) { return BaseDate{uint16_t(y), uint8_t(d), uint8_t(m)}; }
std::string str(const BaseDate& d) {
  return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year);
}

TEST(BaseDateCalendar, MovesByWholeDays) {
  struct Case {
    BaseDate from;
    int64_t days;
    BaseDate to;
    int weekday;  // of `to`, Sunday 0
  };
  // Fields out of range roll forward or back: 31/2/2001 lies 3 days past a February of 28, so it
  // is 3/3/2001, and day 0 of March is the last of February.
  const Case cases[] = {
      {date(1, 1, 1970), 0, date(1, 1, 1970), 4},
      {date(1, 1, 1970), -1, date(31, 12, 1969), 3},
      {date(31, 12, 1999), 1, date(1, 1, 2000), 6},
      {date(3, 1, 2001), -4, date(30, 12, 2000), 6},
      {date(31, 1, 2001), 1, date(1, 2, 2001), 4},
      {date(30, 4, 2001), 1, date(1, 5, 2001), 2},
      {date(28, 2, 2001), 1, date(1, 3, 2001), 4},
      {date(28, 2, 2004), 1, date(29, 2, 2004), 0},
      {date(28, 2, 2000), 1, date(29, 2, 2000), 2},   // divisible by 400: leap
      {date(28, 2, 1900), 1, date(1, 3, 1900), 4},    // by 100 only: not leap
      {date(1, 3, 2100), -1, date(28, 2, 2100), 0},
      {date(1, 3, 2000), -1, date(29, 2, 2000), 2},
      {date(10, 1, 2001), 0, date(10, 1, 2001), 3},
      {date(13, 1, 2001), -7, date(6, 1, 2001), 6},
      {date(1, 1, 2001), 365, date(1, 1, 2002), 2},
      {date(1, 1, 2000), 366, date(1, 1, 2001), 1},
      // Days and months outside their range carry over.
      {date(31, 2, 2001), 0, date(3, 3, 2001), 6},
      {date(0, 3, 2001), 0, date(28, 2, 2001), 3},
      {date(1, 13, 2001), 0, date(1, 1, 2002), 2},
      {date(1, 0, 2001), 0, date(1, 12, 2000), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str(c.from) + " + " + std::to_string(c.days));
    const BaseDate to = addDays(c.from, c.days);
    EXPECT_EQ(str(to), str(c.to));
    EXPECT_EQ(weekday(to), c.weekday);
    // Holds for the carried dates too: with 0 days added, the day number of 31/2/2001 must equal
    // that of 3/3/2001.
    EXPECT_EQ(dayNumber(to), dayNumber(c.from) + c.days);
  }
  // From 1970 to 2000 there are 30 * 365 days and 7 leap days, 10957 in all; January and a
  // February of 29 days then lead to 1 March.
  EXPECT_EQ(dayNumber(date(1, 1, 2000)), 10957);
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 10957 + 31 + 29);
}

TEST(BaseDateCalendar, EveryDayOfTwoCenturiesRoundTrips) {
  BaseDate previous = dateOfDay(daysFromCivil(1899, 12, 31));
  // Runs over 73,414 days, starting at -25,567 for 1/1/1900, so it also covers negative day
  // numbers, where a plain remainder could give a negative weekday. The assertions stop at the
  // first bad day.
  for (int64_t day = daysFromCivil(1900, 1, 1); day <= daysFromCivil(2100, 12, 31); ++day) {
    const BaseDate d = dateOfDay(day);
    ASSERT_EQ(dayNumber(d), day) << str(d);
    ASSERT_LT(compareDates(previous, d), 0) << str(previous) << " " << str(d);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.month, 12);
    ASSERT_EQ(weekday(day), (weekday(day - 1) + 1) % 7);
    previous = d;
  }
}

TEST(BaseDateCalendar, DatesOrderByYearMonthDay) {
  EXPECT_LT(compareDates(date(31, 1, 2001), date(1, 2, 2001)), 0) << "month before day";
  EXPECT_GT(compareDates(date(1, 1, 2002), date(31, 12, 2001)), 0) << "year before month";
  EXPECT_EQ(compareDates(date(5, 6, 2001), date(5, 6, 2001)), 0);
}

TEST(BaseDateCalendar, BytesAreYearDayMonth) {
  uint8_t bytes[4];
  putBaseDate(bytes, date(17, 5, 2024));
  // 2024 is 0x07E8, so 0xE8 is expected first and 0x07 second, low byte first.
  EXPECT_EQ(bytes[0], 2024 & 0xFF);
  EXPECT_EQ(bytes[1], 2024 >> 8);
  EXPECT_EQ(bytes[2], 17);
  EXPECT_EQ(bytes[3], 5);
  EXPECT_EQ(str(readBaseDate(bytes)), "17/5/2024");
}

}  // namespace
}  // namespace veltra::storage
