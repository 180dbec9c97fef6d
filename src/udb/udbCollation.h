// String order of the engine, used by index keys and filter comparisons alike.
//
// soASCII: plain byte order. soANSI: a fixed collation that does not depend on the user's
// locale (an order that changed with the locale would corrupt stored indexes): strings compare
// first with ASCII letters folded to upper case, byte by byte; only when equal that way do they
// compare by their raw bytes. Case-insensitive comparison stops after the folded step. In both
// orders a string that is a prefix of a longer one sorts first.
#pragma once

#include <string>
#include <string_view>

#include "udb/udbDbHeader.h"

namespace twk {

// <0, 0 or >0.
int UdbCompareStrings(std::string_view A, std::string_view B, TUdbSortOrder Order, bool CaseInsensitive);
// ASCII letters to upper case; every other byte unchanged.
std::string UdbUpperCase(std::string_view Text);

}  // namespace twk
