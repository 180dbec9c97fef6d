// Schedules as people write them: the unit of an interval such as "3 days".
#pragma once

#include <string>

#include "collection/CollectionInputError.h"
#include "items/Schedules.h"

namespace twk {

// The time unit Unit names, in any case, plural or singular: seconds, minutes, hours, days,
// weeks, months (also as "monthes", the stored spelling). ECollectionInputError for anything else.
TTimeUnit ParseTimeUnit(const std::string& Unit);

}  // namespace twk
