// Small byte-string helpers shared by every layer. Strings hold bytes (UTF-8 on Linux); every
// case-insensitive comparison here folds ASCII letters only, independent of the user's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// printf-style formatting into a std::string (the "%d", "%s" messages of the program).
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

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

std::string Base64Encode(std::string_view Bytes);
// False when Text is not canonical Base64 (padding included).
bool Base64Decode(std::string_view Text, std::string& Bytes);

}  // namespace twk
