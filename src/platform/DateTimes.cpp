/*
 * Converts between day-count date-times, calendar fields, Unix seconds and display text. Two
 * integer routines map a calendar date to a day number counted from 1970 and back, and encoding
 * and decoding shift that number by a fixed offset to reach the 1899 origin. The local-time
 * functions let the C library apply the time zone and then work on its broken-down fields, while
 * the date formatters start from the decoded parts. Apart from constant tables nothing is shared
 * here, so the calls need no particular order.
 */
#include "platform/DateTimes.h"

#include <cmath>
#include <ctime>
#include <sys/time.h>

#include "platform/StrUtils.h"

namespace twk {

const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Days from 1970-01-01 to the civil date, proleptic Gregorian.
static int64_t DaysFromCivil(int64_t Y, int M, int D) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the year's end. For 1970-01-01 this gives Y 1969, Era 4, Yoe 369, Doy 306 and Doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  Y -= M <= 2;
  // Integer division truncates toward zero, so a negative year is shifted first to get the floor;
  // Yoe then stays in 0..399.
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t Yoe = Y - Era * 400;
  const int64_t Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + Doe - 719468;
}

// Inverse of DaysFromCivil. The corrections to Doe take out the leap days before the division by
// 365, and Mp counts months from March, so 10 and 11 are January and February of the following
// calendar year.
static void CivilFromDays(int64_t Z, int& Year, int& Month, int& Day) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t Doe = Z - Era * 146097;
  const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const int64_t Mp = (5 * Doy + 2) / 153;
  Day = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  Month = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Year = static_cast<int>(Yoe + Era * 400 + (Month <= 2));
}

static const int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond) {
  const double Days = static_cast<double>(DaysFromCivil(Year, Month, Day) + kEpochOffset);
  const double Time = (Hour * 3600000.0 + Minute * 60000.0 + Second * 1000.0 + MilliSecond) / 86400000.0;
  return Days + Time;
}

TDateTime UnixToDateTime(int64_t UnixSeconds) {
  return static_cast<double>(UnixSeconds) / 86400.0 + static_cast<double>(kEpochOffset);
}

TDateTime UnixToLocalDateTime(int64_t UnixSeconds) {
  struct tm Local;
  const time_t Secs = static_cast<time_t>(UnixSeconds);
  // When the C library cannot convert the moment, the result is the UTC date-time.
  if (!localtime_r(&Secs, &Local)) return UnixToDateTime(UnixSeconds);
  return EncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                        Local.tm_sec);
}

int64_t LocalDateTimeToUnix(TDateTime Value) {
  const TDateParts P = DecodeDateTime(Value);
  struct tm Local = {};
  Local.tm_year = P.Year - 1900;
  Local.tm_mon = P.Month - 1;
  Local.tm_mday = P.Day;
  Local.tm_hour = P.Hour;
  Local.tm_min = P.Minute;
  Local.tm_sec = P.Second;
  // -1 makes mktime work out whether daylight saving time applies; the zero left by the
  // initializer would claim standard time.
  Local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&Local));
}

TDateTime Now() {
  struct timeval Tv;
  gettimeofday(&Tv, nullptr);
  struct tm Local;
  const time_t Secs = Tv.tv_sec;
  localtime_r(&Secs, &Local);
  return EncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                        Local.tm_sec, static_cast<int>(Tv.tv_usec / 1000));
}

TDateParts DecodeDateTime(TDateTime Value) {
  TDateParts P;
  // Rejected values, NaN included, yield the default parts, 1899-12-30 00:00. The bound also keeps
  // the millisecond product well inside int64_t.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e8) return P;  // far outside any real date
  // Work in whole milliseconds so 0.9999999 of a day rounds to the next day, not to 23:59:60.
  const int64_t TotalMs = static_cast<int64_t>(std::llround(Value * 86400000.0));
  // Both operations truncate toward zero: -1.25 gives Days -1 and Ms -21600000, which ends up as
  // 1899-12-29 06:00.
  int64_t Days = TotalMs / 86400000;
  int64_t Ms = TotalMs % 86400000;
  if (Ms < 0) {
    // Negative date-times count the date backwards but the time of day forwards.
    Ms = -Ms;
  }
  CivilFromDays(Days - kEpochOffset, P.Year, P.Month, P.Day);
  P.Hour = static_cast<int>(Ms / 3600000);
  P.Minute = static_cast<int>(Ms / 60000 % 60);
  P.Second = static_cast<int>(Ms / 1000 % 60);
  P.MilliSecond = static_cast<int>(Ms % 1000);
  // 1899-12-30 was a Saturday.
  P.DayOfWeek = static_cast<int>(((Days % 7) + 7 + 6) % 7) + 1;
  return P;
}

std::string FormatShortDateTime(TDateTime Value, bool WithYear) {
  // Written as a negation so that NaN gives the empty text too.
  if (!(Value > 0)) return {};
  const TDateParts P = DecodeDateTime(Value);
  const char* Month = kLongMonthNames[P.Month - 1];
  if (WithYear) return Format("%d, %s %d, %2.2d:%2.2d", P.Year, Month, P.Day, P.Hour, P.Minute);
  return Format("%s %d, %2.2d:%2.2d", Month, P.Day, P.Hour, P.Minute);
}

std::string FormatLongDateTime(TDateTime Value) {
  const TDateParts P = DecodeDateTime(Value);
  return Format("%s, %d %s %d, %02d:%02d", kShortDayNames[P.DayOfWeek - 1], P.Day, kLongMonthNames[P.Month - 1],
                P.Year, P.Hour, P.Minute);
}

int64_t DateTimeToSeconds(TDateTime Value) {
  if (!std::isfinite(Value)) return 0;
  return static_cast<int64_t>(std::llround(Value * 86400.0));
}

int32_t SecondsOfDay() {
  const TDateParts P = DecodeDateTime(Now());
  return P.Hour * 3600 + P.Minute * 60 + P.Second;
}

std::string FormatFilterDateTime(TDateTime Value) {
  const TDateParts P = DecodeDateTime(Value);
  return Format("%04d-%02d-%02d %02d:%02d:%02d", P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second);
}

}  // namespace twk
