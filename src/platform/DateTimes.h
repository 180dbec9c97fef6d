// Date-times as stored everywhere in the program: a double counting days since 30 December 1899,
// with the time of day as the fraction (so 38123.5 is 17 May 2004, 12:00). Month and day names
// are the fixed English ones, whatever the user's locale.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

using TDateTime = double;

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  int DayOfWeek = 7;  // 1 = Sunday ... 7 = Saturday
};

// The current local time.
TDateTime Now();

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0,
                         int MilliSecond = 0);
TDateTime UnixToDateTime(int64_t UnixSeconds);
// A moment given in seconds since 1970 UTC as the local date-time of the system's time zone, and
// back (a local time that a clock change skips or repeats resolves as mktime does).
TDateTime UnixToLocalDateTime(int64_t UnixSeconds);
int64_t LocalDateTimeToUnix(TDateTime Value);
TDateParts DecodeDateTime(TDateTime Value);

extern const char* const kLongMonthNames[12];   // "January" ...
extern const char* const kShortMonthNames[12];  // "Jan" ...
extern const char* const kLongDayNames[7];      // "Sunday" ...
extern const char* const kShortDayNames[7];     // "Sun" ...

// "2005, March 7, 09:05" with the year, "March 7, 09:05" without; empty for 0 or less.
std::string FormatShortDateTime(TDateTime Value, bool WithYear);
// "Mon, 7 March 2005, 09:05" (day name, day, month name, year, short time).
std::string FormatLongDateTime(TDateTime Value);
// Whole seconds of the time stamp, rounded.
int64_t DateTimeToSeconds(TDateTime Value);
// The current time of day in whole seconds.
int32_t SecondsOfDay();

// "yyyy-mm-dd hh:mm:ss", the form filter expressions read.
std::string FormatFilterDateTime(TDateTime Value);

}  // namespace twk
