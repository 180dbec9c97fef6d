/*
 * Formats, parses, trims, splits, escapes and re-encodes byte strings through free functions that
 * share no mutable state, so calls need no particular order. Numeric reading goes through the Try
 * functions, which trim, parse and demand that the whole text was used; the throwing and
 * defaulting variants only decide what a failure turns into. Checking and repairing UTF-8 both
 * walk the text with one sequence scanner, which keeps their idea of well-formed the same. Case
 * and blank tests work on single bytes and leave bytes above 127 alone, so UTF-8 text passes
 * through them intact.
 */
#include "platform/StrUtils.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "platform/Exceptions.h"

namespace twk {

// Runs the formatter twice: first to measure, then to write into a string of exactly that size. An
// empty result or a formatting error (a negative count) both give an empty string.
std::string FormatV(const char* Fmt, va_list Args) {
  // The measuring pass uses up its argument list, so it works on a copy and leaves Args fresh for
  // the second pass.
  va_list Copy;
  va_copy(Copy, Args);
  const int Needed = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string Result;
  if (Needed > 0) {
    Result.resize(static_cast<size_t>(Needed));
    // The size passed includes one byte for the terminating zero, which lands on the string's own
    // terminator.
    std::vsnprintf(Result.data(), Result.size() + 1, Fmt, Args);
  }
  return Result;
}

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Result = FormatV(Fmt, Args);
  va_end(Args);
  return Result;
}

// The cast matters where char is signed: without it, UTF-8 bytes of 128 and above would be
// negative and count as blanks.
static bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

std::string TrimBlanks(std::string_view Text) {
  size_t First = 0;
  size_t Last = Text.size();
  while (First < Last && IsBlank(Text[First])) ++First;
  while (Last > First && IsBlank(Text[Last - 1])) --Last;
  return std::string(Text.substr(First, Last - First));
}

// Only a to z change, so the byte length and the offsets into the text stay the same.
std::string UpperCase(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Result;
}

std::string LowerCase(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Result;
}

bool SameText(std::string_view A, std::string_view B) {
  // Folding never changes the length, so texts of different sizes cannot match.
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
}

std::string ReplaceAll(std::string_view Text, std::string_view From, std::string_view To) {
  // An empty From would be found at every position without moving Pos forward, and the loop would
  // not end.
  if (From.empty()) return std::string(Text);
  std::string Result;
  Result.reserve(Text.size());
  size_t Pos = 0;
  while (true) {
    const size_t Hit = Text.find(From, Pos);
    if (Hit == std::string_view::npos) break;
    Result.append(Text.substr(Pos, Hit - Pos));
    Result.append(To);
    // The search resumes behind the match and never looks at inserted text, so To may contain
    // From. Replacing "aa" by "b" in "aaa" gives "ba".
    Pos = Hit + From.size();
  }
  Result.append(Text.substr(Pos));
  return Result;
}

std::string IntToHex(int32_t Value, int Digits) {
  // Digits is a minimum width, not a limit: 255 with 4 digits gives "00FF", while -1 gives
  // "FFFFFFFF" even with 2.
  return Format("%0*X", Digits, static_cast<unsigned>(Value));
}

// Value is written only on success. Text such as "12a" fails because parsing stops early, and
// "2147483648" because it exceeds 32 bits.
bool TryStrToInt(std::string_view Text, int32_t& Value) {
  // S is a view into this string, so it has to stay a named variable until parsing is done.
  const std::string Trimmed = TrimBlanks(Text);
  std::string_view S = Trimmed;
  // from_chars accepts a minus sign but no plus sign, so the plus is removed first.
  if (!S.empty() && S[0] == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  int32_t Parsed = 0;
  const auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), Parsed, 10);
  if (Err != std::errc() || End != S.data() + S.size()) return false;
  Value = Parsed;
  return true;
}

int32_t StrToInt(std::string_view Text) {
  int32_t Value = 0;
  if (!TryStrToInt(Text, Value))
    throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
  return Value;
}

// Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 is written as "0.3"; the
// text therefore does not always read back as the identical double.
std::string FloatToStr(double Value) {
  char Buf[64];
  const auto Res = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::general, 15);
  std::string Text(Buf, Res.ptr);
  // "1.5e+20" -> "1.5E20", "1e-07" -> "1E-7": the exponent form of stored numbers.
  const size_t E = Text.find('e');
  if (E == std::string::npos) return Text;
  std::string Mantissa = Text.substr(0, E);
  std::string Exponent = Text.substr(E + 1);
  bool Negative = false;
  if (!Exponent.empty() && (Exponent[0] == '+' || Exponent[0] == '-')) {
    Negative = Exponent[0] == '-';
    Exponent.erase(0, 1);
  }
  while (Exponent.size() > 1 && Exponent[0] == '0') Exponent.erase(0, 1);
  return Mantissa + "E" + (Negative ? "-" : "") + Exponent;
}

bool TryStrToFloat(std::string_view Text, double& Value) {
  const std::string Trimmed = TrimBlanks(Text);
  std::string_view S = Trimmed;
  if (!S.empty() && S[0] == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  double Parsed = 0;
  const auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), Parsed);
  if (Err != std::errc() || End != S.data() + S.size()) return false;
  Value = Parsed;
  return true;
}

double StrToFloat(std::string_view Text) {
  double Value = 0;
  if (!TryStrToFloat(Text, Value))
    throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
  return Value;
}

// Gives one part more than there are separators, keeping empty ones: "a,,b" gives "a", "" and "b",
// and an empty text gives one empty part.
std::vector<std::string> SplitString(std::string_view Text, char Separator) {
  std::vector<std::string> Parts;
  size_t Pos = 0;
  while (true) {
    const size_t Hit = Text.find(Separator, Pos);
    if (Hit == std::string_view::npos) {
      Parts.emplace_back(Text.substr(Pos));
      return Parts;
    }
    Parts.emplace_back(Text.substr(Pos, Hit - Pos));
    Pos = Hit + 1;
  }
}

std::string Utf8Truncate(std::string_view Text, size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return std::string(Text);
  // Text[Cut] is the first byte dropped, and it exists because the text is longer than MaxBytes.
  // If it is a continuation byte, the cut lies inside a sequence: for "a" followed by C3 A9 and a
  // limit of 2, Cut moves from 2 to 1 and "a" remains.
  size_t Cut = MaxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (Cut > 0 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80) --Cut;
  return std::string(Text.substr(0, Cut));
}

// The length of the well-formed UTF-8 sequence at Text[Pos], or 0 when there is none; then
// Bad is the length of the part to replace (the lead byte and the continuation bytes that
// still fitted it).
static size_t Utf8SequenceAt(std::string_view Text, size_t Pos, size_t& Bad) {
  // Pos must be below Text.size(), as the lead byte is read without a check.
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char Lead = Byte(Pos);
  if (Lead < 0x80) return 1;
  size_t Continuations;
  // The range of the second byte excludes overlong forms (E0, F0), surrogates (ED) and code
  // points above U+10FFFF (F4).
  unsigned char Low = 0x80, High = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the single-byte error, as
  // do stray continuation bytes and F5 to FF.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Continuations = 1;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Continuations = 2;
    if (Lead == 0xE0) Low = 0xA0;
    if (Lead == 0xED) High = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Continuations = 3;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    Bad = 1;
    return 0;
  }
  // Counts the lead byte plus the continuation bytes accepted so far. For E2 82 41 the loop stops
  // at 41 with Fitted at 2, so Bad becomes 2 and the 41 is scanned again as a character of its
  // own.
  size_t Fitted = 1;
  for (; Fitted <= Continuations && Pos + Fitted < Text.size(); ++Fitted) {
    const unsigned char C = Byte(Pos + Fitted);
    if (C < (Fitted == 1 ? Low : 0x80) || C > (Fitted == 1 ? High : 0xBF)) break;
  }
  if (Fitted > Continuations) return Fitted;
  Bad = Fitted;
  return 0;
}

bool IsValidUtf8(std::string_view Text) {
  size_t Bad = 0;
  for (size_t Pos = 0; Pos < Text.size();) {
    const size_t Length = Utf8SequenceAt(Text, Pos, Bad);
    if (Length == 0) return false;
    Pos += Length;
  }
  return true;
}

std::string RepairUtf8(std::string_view Text) {
  if (IsValidUtf8(Text)) return std::string(Text);
  std::string Out;
  Out.reserve(Text.size() + 8);
  size_t Bad = 0;
  for (size_t Pos = 0; Pos < Text.size();) {
    if (const size_t Length = Utf8SequenceAt(Text, Pos, Bad)) {
      Out.append(Text.substr(Pos, Length));
      Pos += Length;
    } else {
      Out += "\xEF\xBF\xBD";
      // Bad is at least 1 whenever the length is 0, so the loop always moves forward.
      Pos += Bad;
    }
  }
  return Out;
}

std::string EscapeField(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      // The backslash itself must be escaped, or a literal backslash followed by "t" could not be
      // told from an escaped tab.
      case '\\': Out += "\\\\"; break;
      case '\t': Out += "\\t"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string UnixLineEnds(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    // A CR directly before an LF is dropped and the LF is copied on the next pass; any other CR
    // turns into an LF. So CR CR LF gives two line ends.
    if (Text[I] != '\r') {
      Out += Text[I];
    } else if (I + 1 >= Text.size() || Text[I + 1] != '\n') {
      Out += '\n';
    }
  }
  return Out;
}

// Set is matched byte by byte, so a multi-byte UTF-8 character in it would match each of its bytes
// separately.
static bool InSetOrLow(char C, std::string_view Set) {
  return static_cast<unsigned char>(C) < 33 || Set.find(C) != std::string_view::npos;
}

std::string TrimChars(std::string_view Text, std::string_view Set) {
  size_t First = 0, Last = Text.size();
  while (First < Last && InSetOrLow(Text[First], Set)) ++First;
  while (Last > First && InSetOrLow(Text[Last - 1], Set)) --Last;
  return std::string(Text.substr(First, Last - First));
}

std::string TrimLeftChars(std::string_view Text, std::string_view Set) {
  size_t First = 0;
  while (First < Text.size() && InSetOrLow(Text[First], Set)) ++First;
  return std::string(Text.substr(First));
}

// A Start below 1 counts as 1, and one past the end finds nothing. In "a=b;c" with the set "=;"
// and Start 3 the result is 4.
int FindCharOfSet(std::string_view Text, std::string_view Set, int Start) {
  if (Start < 1) Start = 1;
  const size_t Pos = Text.find_first_of(Set, static_cast<size_t>(Start - 1));
  return Pos == std::string_view::npos ? -1 : static_cast<int>(Pos) + 1;
}

// "a;;b" cut at ";" gives "a" and leaves ";b", so the next call returns an empty token. "a;" and
// "a" both leave Text empty, so a caller looping until then does not see a trailing empty field.
std::string CutToken(std::string& Text, std::string_view Set) {
  const size_t Pos = Text.find_first_of(Set);
  std::string Token = Text.substr(0, Pos);
  Text = Pos == std::string::npos ? std::string() : Text.substr(Pos + 1);
  return Token;
}

std::string CutTokenAt(std::string& Text, std::string_view Delimiter) {
  // An empty delimiter counts as not found; otherwise it would match at 0 and remove nothing, and
  // a loop over tokens would never finish.
  const size_t Pos = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
  std::string Token = Text.substr(0, Pos);
  Text = Pos == std::string::npos ? std::string() : Text.substr(Pos + Delimiter.size());
  return Token;
}

// Blanks are trimmed once, before the backslashes, so blanks uncovered by removing a backslash
// stay.
std::string TrimBackslashes(std::string_view Text) {
  const std::string S = TrimBlanks(Text);
  const size_t First = S.find_first_not_of('\\');
  if (First == std::string::npos) return {};
  return S.substr(First, S.find_last_not_of('\\') - First + 1);
}

// "c" becomes "c:\", "C:" stays as it is, and an empty path becomes "\".
std::string IncludeTrailingBackslash(std::string_view Path) {
  if (Path.size() == 1 && ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z')))
    return std::string(Path) + ":\\";
  if (!Path.empty() && (Path.back() == '\\' || Path.back() == ':')) return std::string(Path);
  return std::string(Path) + "\\";
}

// True for an empty text as well.
bool IsBlank(std::string_view Text) {
  for (const char C : Text)
    if (!IsBlank(C)) return false;
  return true;
}

// An invalid or out-of-range number gives 0 too, so the result cannot be told from a real zero.
int32_t IntOrZero(std::string_view Text) {
  int32_t Value = 0;
  return TryStrToInt(Text, Value) ? Value : 0;
}

// A comma is never a thousands separator here: "1,500" reads as 1.5, and "1,234.5" throws because
// it ends up with two points.
double FloatWithPoint(std::string_view Text) { return StrToFloat(ReplaceAll(Text, ",", ".")); }

std::string BoolText(bool Value) { return Value ? "True" : "False"; }

bool TextIsTrue(std::string_view Text) { return SameText(TrimBlanks(Text), "TRUE"); }

// Apply it once only, since a second pass doubles the ampersands again.
std::string EscapeAmpersands(std::string_view Text) { return ReplaceAll(Text, "&", "&&"); }

// The position of each character is its 6-bit value, and Base64Value must stay the exact inverse.
static const char kBase64Chars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view Bytes) {
  std::string Out;
  Out.reserve((Bytes.size() + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 2 < Bytes.size(); I += 3) {
    // The uint8_t casts stop bytes of 128 and above from being sign-extended over their
    // neighbours.
    const uint32_t N = (uint32_t(uint8_t(Bytes[I])) << 16) | (uint32_t(uint8_t(Bytes[I + 1])) << 8) |
                       uint8_t(Bytes[I + 2]);
    Out += kBase64Chars[(N >> 18) & 63];
    Out += kBase64Chars[(N >> 12) & 63];
    Out += kBase64Chars[(N >> 6) & 63];
    Out += kBase64Chars[N & 63];
  }
  const size_t Rest = Bytes.size() - I;
  if (Rest > 0) {
    // One or two bytes remain and the missing low bits are zero. A single "M" (4D) gives the
    // values 19 and 16, hence "TQ==".
    uint32_t N = uint32_t(uint8_t(Bytes[I])) << 16;
    if (Rest == 2) N |= uint32_t(uint8_t(Bytes[I + 1])) << 8;
    Out += kBase64Chars[(N >> 18) & 63];
    Out += kBase64Chars[(N >> 12) & 63];
    Out += Rest == 2 ? kBase64Chars[(N >> 6) & 63] : '=';
    Out += '=';
  }
  return Out;
}

static int Base64Value(char C) {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  return -1;
}

// Bytes is assigned only after the whole text has decoded, so a failure leaves it unchanged. Line
// breaks and blanks are rejected, and an empty text decodes to no bytes.
bool Base64Decode(std::string_view Text, std::string& Bytes) {
  if (Text.size() % 4 != 0) return false;
  std::string Out;
  Out.reserve(Text.size() / 4 * 3);
  for (size_t I = 0; I < Text.size(); I += 4) {
    const bool Last = I + 4 == Text.size();
    int V[4];
    int Pad = 0;
    for (int K = 0; K < 4; ++K) {
      const char C = Text[I + K];
      // Padding is accepted only in the last two places of the final group. It counts as zero
      // bits, and Pad then holds back that many output bytes.
      if (C == '=' && Last && K >= 2) {
        V[K] = 0;
        ++Pad;
        continue;
      }
      if (Pad > 0) return false;  // data after padding
      V[K] = Base64Value(C);
      if (V[K] < 0) return false;
    }
    const uint32_t N = (uint32_t(V[0]) << 18) | (uint32_t(V[1]) << 12) | (uint32_t(V[2]) << 6) | uint32_t(V[3]);
    Out += static_cast<char>((N >> 16) & 0xFF);
    if (Pad < 2) Out += static_cast<char>((N >> 8) & 0xFF);
    if (Pad < 1) Out += static_cast<char>(N & 0xFF);
  }
  Bytes = std::move(Out);
  return true;
}

namespace {

// Unicode code points of the Windows Latin-1 code page's bytes 128 to 159.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

void AppendWindows1252AsUtf8(std::string& Out, unsigned char Byte) {
  // Outside 80 to 9F the byte value already is the code point. Byte 80 maps to 20AC and comes out
  // as E2 82 AC, while E9 comes out as C3 A9.
  const uint32_t Code = Byte >= 0x80 && Byte < 0xA0 ? kCp1252High[Byte - 0x80] : Byte;
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    // Three bytes are enough because no table entry exceeds FFFF.
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Every byte has a mapping, so this cannot fail, but text that is already UTF-8 would be encoded
// twice: C3 A9 would turn into two characters.
std::string Windows1252ToUtf8(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() + Bytes.size() / 4);
  for (const char C : Bytes) AppendWindows1252AsUtf8(Out, static_cast<unsigned char>(C));
  return Out;
}

}  // namespace twk
