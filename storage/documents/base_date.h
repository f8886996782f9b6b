// BaseDate and BaseTime: the 4-byte date and time a base stores (document
// headers, the keys of the date indexes, the base information record), and
// the calendar arithmetic over BaseDate.
//
// Day numbers count days since 1970-01-01 on the proleptic Gregorian
// calendar (negative before it). A date whose month lies outside 1..12 or
// whose day lies past the end of its month carries over as a calendar
// would: 31/02/2001 is day 3/03/2001. Dates order by year, month, day.
#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace veltra::storage {

// uint16 year, then day, then month.
struct BaseDate {
  uint16_t year = 0;
  uint8_t day = 0;
  uint8_t month = 0;
};
// Minute, hour, hundredths, second.
struct BaseTime {
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t hundredths = 0;
  uint8_t second = 0;
};

inline BaseDate readBaseDate(const uint8_t* p) { return BaseDate{le16(p), p[2], p[3]}; }
inline void putBaseDate(uint8_t* p, const BaseDate& d) {
  putLe16(p, d.year);
  p[2] = d.day;
  p[3] = d.month;
}
inline BaseTime readBaseTime(const uint8_t* p) { return BaseTime{p[0], p[1], p[2], p[3]}; }
inline void putBaseTime(uint8_t* p, const BaseTime& t) {
  p[0] = t.minute;
  p[1] = t.hour;
  p[2] = t.hundredths;
  p[3] = t.second;
}

// The day number of a calendar date, months and days carrying over.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
int64_t dayNumber(const BaseDate& date);
// The date of a day number (years outside 0..65535 wrap in the 16 bits).
BaseDate dateOfDay(int64_t day);
BaseDate addDays(const BaseDate& date, int64_t days);
// Sunday 0 .. Saturday 6.
int weekday(int64_t day);
int weekday(const BaseDate& date);
// Negative, 0 or positive as a is before, on or after b.
int compareDates(const BaseDate& a, const BaseDate& b);

}  // namespace veltra::storage
