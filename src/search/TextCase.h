// Letter case of UTF-8 text, for comparisons that do not regard it.
//
// Upper-casing here is the same for every user and locale: each character becomes the upper case
// of its lower case where both are single characters (Unicode's simple case mapping, from the
// table CaseTable.inc), and the sharp s ("ß", "ẞ") becomes "SS", so that "straße", "STRASSE" and
// "Straße" compare equal. Bytes that are not well-formed UTF-8 are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// Appends Text upper-cased to Out.
void AppendUpperCase(std::string_view Text, std::string& Out);
std::string UpperCaseUtf8(std::string_view Text);
// The upper case of one code point; the sharp s stays itself here (AppendUpperCase makes it "SS").
char32_t UpperCaseChar(char32_t C);

}  // namespace twk
