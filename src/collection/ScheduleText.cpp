/*
 * Maps a typed unit name to its TTimeUnit by searching a small table without regard to case, and
 * throws when nothing matches.
 */
#include "collection/ScheduleText.h"

#include <utility>

#include "platform/StrUtils.h"

namespace twk {

TTimeUnit ParseTimeUnit(const std::string& Unit) {
  static const std::pair<const char*, TTimeUnit> kUnits[] = {
      {"seconds", tuSeconds}, {"minutes", tuMinutes}, {"hours", tuHours}, {"days", tuDays},
      {"weeks", tuWeeks},     {"months", tuMonthes},  {"monthes", tuMonthes}};
  // The second test supplies a missing plural: "day" becomes "days" and matches.
  for (const auto& [Name, Value] : kUnits)
    if (SameText(Unit, Name) || SameText(Unit + "s", Name)) return Value;
  throw ECollectionInputError("'" + Unit + "' is not a time unit (seconds, minutes, hours, days, weeks or months)");
}

}  // namespace twk
