/*
 * Converts between calendar dates and day numbers by counting in 400-year cycles of years that
 * start in March; adding days and finding a date's weekday go through that day number.
 */
#include "storage/documents/base_date.h"

namespace veltra::storage {

namespace {

// Rounds down where C++ division truncates: -1 by 12 gives -1, not 0, so negative values fall in
// the right year or cycle.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 0000-03-01 to 1970-01-01: the count below runs in years that
// begin in March, so that the leap day ends a year.
constexpr int64_t kEpochShift = 719468;
constexpr int64_t kDaysPer400Years = 146097;

}  // namespace

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // y is carried before m is rewritten: month 14 of 2001 becomes month 2 of 2002, and month 0
  // becomes month 12 of 2000.
  y += floorDiv(m - 1, 12);
  m = m - 1 - 12 * floorDiv(m - 1, 12) + 1;
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPer400Years + doe - kEpochShift;
}

int64_t dayNumber(const BaseDate& date) { return daysFromCivil(date.year, date.month, date.day); }

BaseDate dateOfDay(int64_t z) {
  z += kEpochShift;
  const int64_t era = floorDiv(z, kDaysPer400Years);
  const int64_t doe = z - era * kDaysPer400Years;
  // The corrections take out the leap days elapsed in the cycle, so that dividing by 365 gives
  // whole years.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return BaseDate{uint16_t(y), uint8_t(d), uint8_t(m)};
}

BaseDate addDays(const BaseDate& date, int64_t days) { return dateOfDay(dayNumber(date) + days); }

int weekday(int64_t day) {
  const int64_t w = (day + 4) % 7;  // 1970-01-01 was a Thursday
  return int(w < 0 ? w + 7 : w);
}

int weekday(const BaseDate& date) { return weekday(dayNumber(date)); }

// Compares the fields as stored, without carrying over: 31/02/2001 sorts before 3/03/2001 though
// both have the same day number.
int compareDates(const BaseDate& a, const BaseDate& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

}  // namespace veltra::storage
