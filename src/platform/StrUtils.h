// Small byte-string helpers shared by every layer. Strings hold bytes (UTF-8 on Linux); every
// case-insensitive comparison here folds ASCII letters only, independent of the user's locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// printf-style formatting into a std::string (the "%d", "%s" messages of the program).
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* Fmt, va_list Args) __attribute__((format(printf, 1, 0)));

// Removes characters with code 32 or below at both ends (blanks and control characters).
std::string TrimBlanks(std::string_view Text);

std::string UpperCase(std::string_view Text);
std::string LowerCase(std::string_view Text);
bool SameText(std::string_view A, std::string_view B);

// Replaces every occurrence of From by To, scanning left to right once.
std::string ReplaceAll(std::string_view Text, std::string_view From, std::string_view To);

// Upper-case hexadecimal of the 32-bit pattern of Value, at least Digits digits.
std::string IntToHex(int32_t Value, int Digits);

// A decimal integer with an optional sign and nothing else (blanks around it are allowed).
// Throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view Text);
bool TryStrToInt(std::string_view Text, int32_t& Value);

// Floating point in the fixed text form of stored data: "." as separator, at most 15
// significant digits, exponent form ("1.5E20", "1E-7") only where the general form needs it.
std::string FloatToStr(double Value);
// Reads "." as the decimal separator. Throws EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view Text);
bool TryStrToFloat(std::string_view Text, double& Value);

std::vector<std::string> SplitString(std::string_view Text, char Separator);

// Cuts Text to at most MaxBytes bytes without splitting a UTF-8 sequence.
std::string Utf8Truncate(std::string_view Text, size_t MaxBytes);
// Well-formed UTF-8: no stray continuation bytes, cut-off sequences, overlong forms, surrogates
// or code points above U+10FFFF.
bool IsValidUtf8(std::string_view Text);
// Text with every ill-formed part replaced by U+FFFD: one replacement for each longest start
// of a sequence that could still have become well formed, or else for each single byte.
std::string RepairUtf8(std::string_view Text);
// Backslash, tab, LF and CR as \\, \t, \n and \r, so any value fits one field of a
// tab-separated line and the line can be split and unescaped again.
std::string EscapeField(std::string_view Text);
// One byte of the Windows Latin-1 code page appended as UTF-8 (its five unassigned bytes keep
// their C1 code points).
void AppendWindows1252AsUtf8(std::string& Out, unsigned char Byte);
// Text in the Windows Latin-1 code page as UTF-8.
std::string Windows1252ToUtf8(std::string_view Bytes);
// CR LF and a lone CR become LF.
std::string UnixLineEnds(std::string_view Text);

// Removes from both ends every character of Set and every character below code 33.
std::string TrimChars(std::string_view Text, std::string_view Set);
std::string TrimLeftChars(std::string_view Text, std::string_view Set);
// 1-based position of the first character of Set at or after Start (1-based), -1 if none.
int FindCharOfSet(std::string_view Text, std::string_view Set, int Start = 1);
// Returns the text before the first character of Set and removes it and that character from
// Text; without one, returns all of Text and empties it.
std::string CutToken(std::string& Text, std::string_view Set);
// The same with a delimiter string.
std::string CutTokenAt(std::string& Text, std::string_view Delimiter);
// Trims blanks, then every backslash at both ends.
std::string TrimBackslashes(std::string_view Text);
// Appends "\" unless the path ends in "\" or ":"; a single letter A-Z gets ":\".
std::string IncludeTrailingBackslash(std::string_view Path);
bool IsBlank(std::string_view Text);
// The number, or 0 when the text is not one.
int32_t IntOrZero(std::string_view Text);
// "," read as "."; throws EConvertError when the text is not a number.
double FloatWithPoint(std::string_view Text);
std::string BoolText(bool Value);
// True when the text is "TRUE" after trimming, without regard to case.
bool TextIsTrue(std::string_view Text);
// Every "&" doubled, for captions.
std::string EscapeAmpersands(std::string_view Text);

std::string Base64Encode(std::string_view Bytes);
// False when Text is not canonical Base64 (padding included).
bool Base64Decode(std::string_view Text, std::string& Bytes);

}  // namespace twk
