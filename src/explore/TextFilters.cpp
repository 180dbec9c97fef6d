/*
 * Rewrites lines of page text into a form in which the parts that change by themselves (dates,
 * times, counters, session values, matches of user patterns) give way to a placeholder, so that
 * lines differing only there come out equal. Normalize lower-cases a line, lets the compiled user
 * patterns replace their matches one after the other, then hands the result to a single scanner
 * pass that masks the predefined noise and merges neighbouring placeholders. User patterns are
 * compiled once, in the constructor, to instructions for a byte-wise matcher. Lines found to
 * differ between two fetches are learned separately and looked up by their normalized form, so
 * that lookup needs a line that went through Normalize first.
 */
#include "explore/TextFilters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <regex>

namespace twk {

namespace {

// Serves both as the matchers' "no match" and as the npos of string searches. It is the largest
// size_t, so adding to it wraps round to the start of the text; test for it before doing
// arithmetic.
constexpr size_t kNo = std::string_view::npos;
constexpr std::string_view kPlaceholder = TTextFilters::kPlaceholder;

// Plain ASCII ranges, independent of the locale: bytes from 0x80 up, the parts of multi-byte UTF-8
// characters, are neither digits nor letters and therefore end a word.
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
// The scanner and the pattern matcher only ever see lower-cased text.
bool IsLetter(char C) { return C >= 'a' && C <= 'z'; }
// The underscore is not a word character here, though it is one for \w and \b in user patterns
// (WordSet).
bool IsWordChar(char C) { return IsDigit(C) || IsLetter(C); }
bool IsHexDigit(char C) { return IsDigit(C) || (C >= 'a' && C <= 'f'); }

// Only A to Z change, so the length stays the same and UTF-8 sequences come through intact.
std::string AsciiLower(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Out;
}

template <typename TList>
bool OneOf(std::string_view Word, const TList& List) {
  return std::find(std::begin(List), std::end(List), Word) != std::end(List);
}
// A braced list cannot be deduced by the template above, hence this overload for lists written in
// the call.
bool OneOf(std::string_view Word, std::initializer_list<std::string_view> List) {
  return std::find(List.begin(), List.end(), Word) != List.end();
}

constexpr std::string_view kMonths[] = {
    "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november",
    "december"};
constexpr std::string_view kMonthAbbreviations[] = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"};
constexpr std::string_view kWeekdays[] = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "mon", "tue", "tues",
    "wed",    "thu",     "thur",      "thurs",    "fri",    "sat",      "sun"};
constexpr std::string_view kTimeUnits[] = {
    "s",   "sec",  "secs",  "second", "seconds", "m",    "min",   "mins",   "minute",  "minutes",
    "h",   "hr",   "hrs",   "hour",   "hours",   "d",    "day",   "days",   "w",       "wk",
    "wks", "week", "weeks", "mo",     "mos",     "month", "months", "y",    "yr",      "yrs",
    "year", "years", "moment", "moments"};
// Compared with a link parameter's whole name, unlike the fragments such as "sess" or "token" that
// MatchLinkValue finds anywhere in it.
constexpr std::string_view kSessionKeys[] = {
    "sid", "auth", "ts", "timestamp", "_", "cb", "rnd", "rand", "random", "nocache", "cachebuster"};

// ---------------------------------------------------------------------------------------------
// Predefined noise, found by one left-to-right pass over the lower-cased line. Every matcher
// looks a bounded number of bytes ahead, except where what it reads is consumed (a link, a
// number, a long token), so the pass is linear in the line's length.

class TNoiseScanner {
public:
  // Text is only viewed, so it must outlive the scanner. Without Predefined, Run does no more than
  // merge the placeholders already in the text.
  TNoiseScanner(std::string_view Text, bool Predefined) : FText(Text), FPredefined(Predefined) {}
  std::string Run();

private:
  // Reading past the end gives a NUL, which is no digit, letter or blank; this is what lets the
  // matchers look ahead without checking the length.
  char At(size_t P) const { return P < FText.size() ? FText[P] : '\0'; }
  bool EndsWord(size_t P) const { return !IsWordChar(At(P)); }
  // Bytes of the blank at P: space, tab, U+00A0, U+202F; 0 when there is none.
  size_t BlankLength(size_t P) const;
  // P after Min to Max blanks; kNo when there are fewer than Min.
  size_t SkipBlanks(size_t P, size_t Min, size_t Max) const;
  // Digits at P, counted up to Max + 1.
  size_t CountDigits(size_t P, size_t Max) const;
  // P and Value change only on success, so a caller may try another reading from the same place.
  bool ReadNumber(size_t& P, size_t MinDigits, size_t MaxDigits, int& Value) const;
  // The letters at P, at most 13 (longer than any word looked for).
  std::string_view WordAt(size_t P) const;

  // The Match functions take the offset where a candidate begins and return the offset just past
  // it, or kNo. They write nothing to FOut; Run alone decides what happens with a match.
  size_t MatchUuid(size_t P) const;
  size_t MatchAmountAndUnit(size_t P) const;
  size_t MatchRelativeTime(size_t P) const;
  size_t MatchDay(size_t P) const;
  size_t MatchYear(size_t P) const;
  size_t MatchMonth(size_t P) const;
  size_t DateSeparator(size_t P) const;
  size_t MatchNumericDate(size_t P) const;
  size_t MatchEnglishDate(size_t P) const;
  size_t MatchDate(size_t P) const;
  size_t MatchTime(size_t P) const;
  size_t NumberEnd(size_t P, bool& Counter) const;
  size_t LinkEnd(size_t P) const;
  size_t MatchLinkValue(size_t P, size_t End, size_t& ValueStart) const;
  // A word of 16 or more bytes with a letter and a digit; only hex digits when HexOnly.
  size_t MatchLongToken(size_t P, bool HexOnly) const;

  void AddPlaceholder();
  static bool Mergeable(std::string_view Gap);

  std::string_view FText;
  bool FPredefined;
  std::string FOut;
  // kNo until the first placeholder is written. What FOut holds beyond this offset is the gap that
  // AddPlaceholder may swallow.
  size_t FLastPlaceholderEnd = kNo;  // in FOut
};

size_t TNoiseScanner::BlankLength(size_t P) const {
  const char C = At(P);
  if (C == ' ' || C == '\t') return 1;
  if (C == '\xC2' && At(P + 1) == '\xA0') return 2;
  if (C == '\xE2' && At(P + 1) == '\x80' && At(P + 2) == '\xAF') return 3;
  return 0;
}

// A kNo passed in comes straight back, so calls can be chained. Max counts blanks, not bytes; with
// more blanks than Max the result still points at a blank, and the word or number expected there
// then fails to match.
size_t TNoiseScanner::SkipBlanks(size_t P, size_t Min, size_t Max) const {
  if (P == kNo) return kNo;
  size_t Count = 0;
  for (size_t L; Count < Max && (L = BlankLength(P)) > 0; ++Count) P += L;
  return Count >= Min ? P : kNo;
}

size_t TNoiseScanner::CountDigits(size_t P, size_t Max) const {
  size_t N = 0;
  while (N <= Max && IsDigit(At(P + N))) ++N;
  return N;
}

bool TNoiseScanner::ReadNumber(size_t& P, size_t MinDigits, size_t MaxDigits, int& Value) const {
  // The count runs one past the maximum, so a longer run of digits is refused rather than cut:
  // with a maximum of 2, "2024" gives 3 and fails instead of reading 20.
  const size_t N = CountDigits(P, MaxDigits);
  if (N < MinDigits || N > MaxDigits) return false;
  Value = 0;
  for (size_t I = 0; I < N; ++I) Value = Value * 10 + (FText[P + I] - '0');
  P += N;
  return true;
}

std::string_view TNoiseScanner::WordAt(size_t P) const {
  size_t N = 0;
  while (N < 13 && IsLetter(At(P + N))) ++N;
  // Returning early keeps an offset beyond the text, kNo included, away from substr, which would
  // throw for it.
  return N == 0 ? std::string_view() : FText.substr(P, N);
}

// Checks the hex groups of 8, 4, 4, 4 and 12 digits with a hyphen after each of the first four.
// Another word character after the last group rejects the whole, so a longer hex run is not cut in
// the middle.
size_t TNoiseScanner::MatchUuid(size_t P) const {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t Q = P;
  for (size_t G = 0; G < 5; ++G) {
    for (size_t I = 0; I < kGroups[G]; ++I)
      if (!IsHexDigit(At(Q + I))) return kNo;
    Q += kGroups[G];
    if (G < 4 && At(Q++) != '-') return kNo;
  }
  return EndsWord(Q) ? Q : kNo;
}

// Reads one amount with its unit: "5 minutes", "2.5 hours", "a few days", "an hour", or "moments"
// alone. It does not require the word to end after the unit, because in "1h30m" the next amount
// follows directly; the caller checks what comes after.
size_t TNoiseScanner::MatchAmountAndUnit(size_t P) const {
  size_t Q = P;
  bool Amount = true;
  if (IsDigit(At(Q))) {
    const size_t N = CountDigits(Q, 4);
    // Five or more digits are no amount of time here; "12345 days" is left to the number rule of
    // Run.
    if (N > 4) return kNo;
    Q += N;
    if (At(Q) == '.') {
      // Only one or two decimals are taken. With three, as in "1.234 h", the offset stays at the
      // point, no unit is found there and the match fails.
      const size_t Decimals = CountDigits(Q + 1, 2);
      if (Decimals >= 1 && Decimals <= 2) Q += 1 + Decimals;
    }
    Q = SkipBlanks(Q, 0, 3);
  } else if (const std::string_view W = WordAt(Q); OneOf(W, {"a", "an", "one", "few", "several"})) {
    Q += W.size();
    // "a few" counts as one amount: the offset moves past "few", which is three letters long,
    // before the unit is read.
    if (W == "a")
      if (const size_t R = SkipBlanks(Q, 1, 3); R != kNo && WordAt(R) == "few") Q = R + 3;
    Q = SkipBlanks(Q, 1, 3);
  } else if (WordAt(Q) != "moments") {
    return kNo;
  } else {
    Amount = false;
  }
  if (Q == kNo) return kNo;
  const std::string_view Unit = WordAt(Q);
  if (!OneOf(Unit, kTimeUnits) || (!Amount && Unit != "moments")) return kNo;
  return Q + Unit.size();
}

// Accepts "today" and its like, "just now", and amounts that have "in" before or "ago" after them.
// A bare duration such as "5 minutes" fails, since it does not move with the clock. A qualifier
// like "about" or "less than" is taken along, so that it disappears together with the amount.
size_t TNoiseScanner::MatchRelativeTime(size_t P) const {
  const std::string_view W = WordAt(P);
  if (OneOf(W, {"yesterday", "today", "tomorrow"})) return EndsWord(P + W.size()) ? P + W.size() : kNo;
  if (W == "just") {
    const size_t Q = SkipBlanks(P + W.size(), 1, 3);
    return Q != kNo && WordAt(Q) == "now" && EndsWord(Q + 3) ? Q + 3 : kNo;
  }
  size_t Q = P;
  if (OneOf(W, {"about", "almost", "nearly", "over", "around", "under"})) {
    Q = SkipBlanks(P + W.size(), 1, 3);
  } else if (W == "less" || W == "more") {
    Q = SkipBlanks(P + W.size(), 1, 3);
    if (Q == kNo || WordAt(Q) != "than") return kNo;
    Q = SkipBlanks(Q + 4, 1, 3);
  }
  if (Q == kNo) return kNo;
  const bool Future = WordAt(Q) == "in";
  if (Future && (Q = SkipBlanks(Q + 2, 1, 3)) == kNo) return kNo;
  size_t End = MatchAmountAndUnit(Q);
  if (End == kNo) return kNo;
  // "1 hour, 5 minutes", "2 days and 3 hours", "1h30m".
  for (int Groups = 1; Groups < 4; ++Groups) {
    size_t R = End;
    if (At(R) == ',') ++R;
    R = SkipBlanks(R, 0, 3);
    if (WordAt(R) == "and") R = SkipBlanks(R + 3, 1, 3);
    // Without a comma, blank or "and" in between, only a digit may open the next group.
    if (R == kNo || (R == End && !IsDigit(At(R)))) break;
    const size_t Next = MatchAmountAndUnit(R);
    if (Next == kNo) break;
    End = Next;
  }
  if (Future) return EndsWord(End) ? End : kNo;
  const size_t Ago = SkipBlanks(End, 1, 3);
  return Ago != kNo && WordAt(Ago) == "ago" && EndsWord(Ago + 3) ? Ago + 3 : kNo;
}

// A number from 1 to 31, optionally with an ordinal ending, which is not checked against the
// number. The word must end there: "12th" matches, "3pm" does not and remains for MatchTime.
size_t TNoiseScanner::MatchDay(size_t P) const {
  size_t Q = P;
  int Day = 0;
  if (!ReadNumber(Q, 1, 2, Day) || Day < 1 || Day > 31) return kNo;
  if (OneOf(WordAt(Q), {"st", "nd", "rd", "th"})) Q += 2;
  return EndsWord(Q) ? Q : kNo;
}

size_t TNoiseScanner::MatchYear(size_t P) const {
  size_t Q = P;
  int Year = 0;
  return ReadNumber(Q, 4, 4, Year) && EndsWord(Q) ? Q : kNo;
}

// The whole word must be a month, so "marching" and "may2024" fail. The point after an
// abbreviation belongs to the match: "jan. 5" goes on at the blank.
size_t TNoiseScanner::MatchMonth(size_t P) const {
  const std::string_view W = WordAt(P);
  const size_t Q = P + W.size();
  if (W.empty() || !EndsWord(Q)) return kNo;
  if (OneOf(W, kMonths)) return Q;
  if (OneOf(W, kMonthAbbreviations)) return At(Q) == '.' ? Q + 1 : Q;
  return kNo;
}

// Returns where the next part of the date begins: after a comma and up to three blanks, after one
// "-", "/" or ".", or after one to three blanks. kNo passes through, which allows
// DateSeparator(MatchDay(P)) without a test in between.
size_t TNoiseScanner::DateSeparator(size_t P) const {
  if (P == kNo) return kNo;
  const char C = At(P);
  if (C == ',') return SkipBlanks(P + 1, 0, 3);
  if (C == '-' || C == '/' || C == '.') return P + 1;
  return SkipBlanks(P, 1, 3);
}

size_t TNoiseScanner::MatchNumericDate(size_t P) const {
  size_t Q = P;
  // Exactly four digits in front mean year, month, day, with the same separator in both places:
  // "2024-03-15" matches, "2024-03/15" does not.
  if (CountDigits(P, 4) == 4) {
    const char Sep = At(P + 4);
    if (Sep != '-' && Sep != '/' && Sep != '.') return kNo;
    Q = P + 5;
    int Month = 0, Day = 0;
    if (!ReadNumber(Q, 1, 2, Month) || Month < 1 || Month > 12 || At(Q) != Sep) return kNo;
    ++Q;
    if (!ReadNumber(Q, 1, 2, Day) || Day < 1 || Day > 31) return kNo;
    // The "T" of an ISO timestamp is lower case by now. "2024-03-15t10:30:00z" is taken as one
    // match; if no time follows the "t", the EndsWord test below refuses the date as well, because
    // a letter adjoins it.
    if (At(Q) == 't' && IsDigit(At(Q + 1)))
      if (const size_t Time = MatchTime(Q + 1); Time != kNo) return Time;
    return EndsWord(Q) ? Q : kNo;
  }
  int A = 0, B = 0;
  if (!ReadNumber(Q, 1, 2, A)) return kNo;
  const char Sep = At(Q);
  if (Sep != '-' && Sep != '/' && Sep != '.') return kNo;
  ++Q;
  if (!ReadNumber(Q, 1, 2, B) || At(Q) != Sep) return kNo;
  ++Q;
  const size_t YearDigits = CountDigits(Q, 4);
  // Two-digit years are accepted with "-" and "/" but not with points: "1/2/24" is a date,
  // "1.2.24" is not.
  if (YearDigits != 4 && !(YearDigits == 2 && Sep != '.')) return kNo;
  Q += YearDigits;
  // Day and month may come in either order, so only a pair that fits neither is refused:
  // "25/12/2024" and "12/25/2024" pass, "13/25/2024" fails.
  if (A < 1 || B < 1 || A > 31 || B > 31 || (A > 12 && B > 12)) return kNo;
  return EndsWord(Q) ? Q : kNo;
}

// Handles both "5th of march, 2024" and "march 5, 2024", with the year optional, as well as "march
// 2024". For "12 march 2024" the day ends at 2, the month runs from 3 to 8 and the year from 9 to
// 13.
size_t TNoiseScanner::MatchEnglishDate(size_t P) const {
  if (IsDigit(At(P))) {
    size_t Q = DateSeparator(MatchDay(P));
    if (Q != kNo && WordAt(Q) == "of") Q = SkipBlanks(Q + 2, 1, 3);
    if (Q == kNo) return kNo;
    const size_t Month = MatchMonth(Q);
    if (Month == kNo) return kNo;
    const size_t Sep = DateSeparator(Month);
    const size_t Year = Sep == kNo ? kNo : MatchYear(Sep);
    // Without a year the match ends at the month, so the separator that was read ahead stays in
    // the text.
    return Year != kNo ? Year : Month;
  }
  const size_t Sep = DateSeparator(MatchMonth(P));
  if (Sep == kNo) return kNo;
  // The day is tried before the year. They cannot be confused, as a day has at most two digits and
  // a year exactly four.
  if (const size_t Day = MatchDay(Sep); Day != kNo) {
    const size_t YearSep = DateSeparator(Day);
    const size_t Year = YearSep == kNo ? kNo : MatchYear(YearSep);
    return Year != kNo ? Year : Day;
  }
  return MatchYear(Sep);
}

size_t TNoiseScanner::MatchDate(size_t P) const {
  const std::string_view W = WordAt(P);
  if (OneOf(W, kWeekdays)) {
    size_t Q = P + W.size();
    if (At(Q) == '.') ++Q;
    if (At(Q) == ',') ++Q;
    Q = SkipBlanks(Q, 0, 3);
    // A weekday alone is not a date: a point, comma or blank has to follow, and after it a date.
    if (Q == P + W.size()) return kNo;
    P = Q;
  }
  // A failed numeric reading is no verdict yet: "12 march" also starts with a digit and is read by
  // MatchEnglishDate.
  if (IsDigit(At(P)))
    if (const size_t End = MatchNumericDate(P); End != kNo) return End;
  return MatchEnglishDate(P);
}

// Needs either minutes or an am/pm mark, so "14:30" and "5 pm" are times and a bare "14" is not.
// Hour 24 and second 60 are let through, the latter for leap seconds.
size_t TNoiseScanner::MatchTime(size_t P) const {
  size_t Q = P;
  int Hour = 0, Minute = 0, Second = 0;
  if (!ReadNumber(Q, 1, 2, Hour) || Hour > 24) return kNo;
  bool Minutes = false;
  if (At(Q) == ':' && CountDigits(Q + 1, 2) == 2) {
    ++Q;
    ReadNumber(Q, 2, 2, Minute);
    if (Minute > 59) return kNo;
    Minutes = true;
    if (At(Q) == ':' && CountDigits(Q + 1, 2) == 2) {
      ++Q;
      ReadNumber(Q, 2, 2, Second);
      if (Second > 60) return kNo;
      if (At(Q) == '.' || At(Q) == ',')
        if (const size_t Fraction = CountDigits(Q + 1, 9); Fraction >= 1 && Fraction <= 9) Q += 1 + Fraction;
    }
    if (At(Q) == 'z' && EndsWord(Q + 1)) {
      ++Q;
    } else if (At(Q) == '+' || At(Q) == '-') {
      if (CountDigits(Q + 1, 2) == 2 && At(Q + 3) == ':' && CountDigits(Q + 4, 2) == 2)
        Q += 6;
      else if (CountDigits(Q + 1, 4) == 4)
        Q += 5;
    }
  }
  size_t AmPm = kNo;
  // At most one blank may stand before am or pm. With a minimum of 0 the result is never kNo
  // unless Q is, so A is at least Q.
  if (const size_t A = SkipBlanks(Q, 0, 1); A != kNo) {
    const std::string_view W = WordAt(A);
    if ((W == "am" || W == "pm") && EndsWord(A + 2))
      AmPm = A + 2;
    else if ((W == "a" || W == "p") && At(A + 1) == '.' && At(A + 2) == 'm' && At(A + 3) == '.')
      AmPm = A + 4;
  }
  if (AmPm != kNo) {
    // Without minutes the hour must suit a twelve-hour clock: "13 pm" is refused.
    if (!Minutes && (Hour < 1 || Hour > 12)) return kNo;
    Q = AmPm;
  } else if (!Minutes) {
    return kNo;
  }
  return EndsWord(Q) ? Q : kNo;
}

// Reads groups of digits joined by a point, comma, apostrophe or a no-break blank; an ordinary
// space does not join, being one byte long. Counter becomes true when some group has three digits
// or more: "1,234" and "2024" are masked by Run, while "12.5" and "1.2.3" stay readable and still
// count as differences.
size_t TNoiseScanner::NumberEnd(size_t P, bool& Counter) const {
  size_t Q = P;
  size_t Longest = 0;
  for (;;) {
    size_t Run = 0;
    while (IsDigit(At(Q + Run))) ++Run;
    Longest = std::max(Longest, Run);
    Q += Run;
    const char C = At(Q);
    const size_t Joiner = (C == '.' || C == ',' || C == '\'') ? 1 : BlankLength(Q) > 1 ? BlankLength(Q) : 0;
    // A joiner counts only with a digit behind it, so the full stop after a number at the end of a
    // sentence stays outside.
    if (Joiner == 0 || !IsDigit(At(Q + Joiner))) break;
    Q += Joiner;
  }
  Counter = Longest >= 3;
  return Q;
}

// A link runs to the next blank or the end of the text; brackets, quotes and punctuation within
// that stretch belong to it.
size_t TNoiseScanner::LinkEnd(size_t P) const {
  const std::string_view Rest = FText.substr(P);
  if (!(Rest.starts_with("http://") || Rest.starts_with("https://") || Rest.starts_with("ftp://") ||
        Rest.starts_with("www.")))
    return kNo;
  size_t Q = P;
  while (Q < FText.size() && BlankLength(Q) == 0) ++Q;
  return Q;
}

// P is at the "?", "&" or ";" before a parameter. A session-like name has its value masked
// whatever it holds; other values only when 16 to 256 bytes long, with a digit and a letter, and
// made of characters usual in tokens. For "?sid=ab&x=1" ValueStart is 5 and the result 7, so the
// "&" is scanned again as the start of the next parameter.
size_t TNoiseScanner::MatchLinkValue(size_t P, size_t End, size_t& ValueStart) const {
  const size_t Key = P + 1;
  size_t N = 0;
  while (N <= 40 && (IsWordChar(At(Key + N)) || At(Key + N) == '_' || At(Key + N) == '-')) ++N;
  if (N == 0 || N > 40 || At(Key + N) != '=') return kNo;
  const std::string_view Name = FText.substr(Key, N);
  const bool Session = Name.find("sess") != kNo || Name.find("token") != kNo || Name.find("nonce") != kNo ||
                       Name.find("csrf") != kNo || Name.find("xsrf") != kNo || OneOf(Name, kSessionKeys);
  ValueStart = Key + N + 1;
  // Other values are only read as far as the longest one masked, so that a link of many "?"
  // costs a bounded amount per "?".
  const size_t Limit = Session ? End : std::min(End, ValueStart + 257);
  size_t Q = ValueStart;
  bool Digit = false, Letter = false, Plain = true;
  for (; Q < Limit; ++Q) {
    const char C = FText[Q];
    if (C == '&' || C == ';' || C == '#' || C == '?') break;
    Digit |= IsDigit(C);
    Letter |= IsLetter(C);
    Plain &= IsWordChar(C) || std::string_view("_+/=%.-").find(C) != kNo;
  }
  // An empty value has nothing to mask, so "sid=" stays as it is.
  if (Q == ValueStart) return kNo;
  if (Session) return Q;
  const size_t Length = Q - ValueStart;
  const bool Ended = Q == End || At(Q) == '&' || At(Q) == ';' || At(Q) == '#' || At(Q) == '?';
  return Ended && Length >= 16 && Length <= 256 && Plain && Digit && Letter ? Q : kNo;
}

// Requiring both a digit and a letter spares long plain words and pure numbers. Run asks for hex
// digits only outside links, where a long mixed word may be real text; inside a link any such
// token will do.
size_t TNoiseScanner::MatchLongToken(size_t P, bool HexOnly) const {
  size_t Q = P;
  bool Digit = false, Letter = false, Hex = true;
  for (; IsWordChar(At(Q)); ++Q) {
    Digit |= IsDigit(FText[Q]);
    Letter |= IsLetter(FText[Q]);
    Hex &= IsHexDigit(FText[Q]);
  }
  return Q - P >= 16 && Digit && Letter && (Hex || !HexOnly) ? Q : kNo;
}

bool TNoiseScanner::Mergeable(std::string_view Gap) {
  // The limit keeps the trimming below cheap however much text lies between two placeholders.
  if (Gap.size() > 16) return false;
  for (;;) {
    if (Gap.starts_with(' ') || Gap.starts_with('\t')) Gap.remove_prefix(1);
    else if (Gap.starts_with("\xC2\xA0")) Gap.remove_prefix(2);
    else if (Gap.starts_with("\xE2\x80\xAF")) Gap.remove_prefix(3);
    else if (Gap.ends_with(' ') || Gap.ends_with('\t')) Gap.remove_suffix(1);
    else if (Gap.ends_with("\xC2\xA0")) Gap.remove_suffix(2);
    else if (Gap.ends_with("\xE2\x80\xAF")) Gap.remove_suffix(3);
    else break;
  }
  // After the blanks are trimmed, nothing or a single connective may remain. The two byte
  // sequences are the en dash and the em dash.
  return OneOf(Gap, {"", ",", "-", "/", "|", "@", "at", "\xE2\x80\x93", "\xE2\x80\x94"});
}

// A gap that only connects is dropped and the earlier placeholder stands for both. "2024-03-15 at
// 10:30" thus gives one placeholder, and so does the same moment written with a comma.
void TNoiseScanner::AddPlaceholder() {
  if (FLastPlaceholderEnd != kNo && Mergeable(std::string_view(FOut).substr(FLastPlaceholderEnd))) {
    FOut.resize(FLastPlaceholderEnd);
    return;
  }
  FOut += kPlaceholder;
  FLastPlaceholderEnd = FOut.size();
}

std::string TNoiseScanner::Run() {
  FOut.reserve(FText.size());
  size_t Link = 0;  // the end of the link the scan is in, when above I
  size_t I = 0;
  while (I < FText.size()) {
    // Tested before anything else, so the bytes of a placeholder put in by a user pattern are not
    // scanned as noise. Going through AddPlaceholder lets it merge with its neighbours.
    if (FText.compare(I, kPlaceholder.size(), kPlaceholder) == 0) {
      AddPlaceholder();
      I += kPlaceholder.size();
      continue;
    }
    const char C = FText[I];
    if (!FPredefined) {
      FOut += C;
      ++I;
      continue;
    }
    // Words are matched from their beginning only, otherwise the tail of a longer word could pass
    // for a date or a token.
    const bool WordStart = IsWordChar(C) && (I == 0 || !IsWordChar(FText[I - 1]));
    size_t End = kNo;
    if (I < Link) {
      if (C == '?' || C == '&' || C == ';') {
        size_t Value = 0;
        if ((End = MatchLinkValue(I, Link, Value)) != kNo) {
          // The separator, the name and "=" are kept, so a parameter that is added or renamed
          // still shows as a change.
          FOut.append(FText.substr(I, Value - I));
          AddPlaceholder();
          I = End;
          continue;
        }
      }
      // Within a link no dates, times or relative times are looked for; identifiers are, and long
      // numbers fall through to the digit branch below.
      if (WordStart && (End = MatchUuid(I)) == kNo) End = MatchLongToken(I, false);
    } else if (WordStart) {
      if (const size_t LinkAt = LinkEnd(I); LinkAt != kNo) {
        Link = LinkAt;
        continue;
      }
      // The order matters: identifiers come first, and the number rule further down only gets what
      // all of these refused. It would otherwise turn "2024-03-15" into a placeholder followed by
      // "-03-15".
      if ((End = MatchUuid(I)) == kNo && (End = MatchLongToken(I, true)) == kNo &&
          (End = MatchRelativeTime(I)) == kNo && (End = MatchDate(I)) == kNo)
        End = MatchTime(I);
    }
    if (End != kNo) {
      AddPlaceholder();
      // Applies inside words too: in "v1234" the digits are masked and the "v" stays.
      I = End;
    } else if (IsDigit(C) && (I == 0 || !IsDigit(FText[I - 1]))) {
      bool Counter = false;
      End = NumberEnd(I, Counter);
      if (Counter)
        AddPlaceholder();
      else
        FOut.append(FText.substr(I, End - I));
      // A short number is copied in one piece and skipped, so the scan does not start again in the
      // middle of it.
      I = End;
    } else {
      FOut += C;
      ++I;
    }
  }
  // FOut is a member, so a plain return would copy it.
  return std::move(FOut);
}

// ---------------------------------------------------------------------------------------------
// User patterns

using TByteSet = std::array<uint64_t, 4>;

// 256 bits in four words: the upper two bits of the byte choose the word, the lower six the bit.
// 'a' is 97, hence word 1, bit 33.
void AddByte(TByteSet& Set, unsigned char B) { Set[B >> 6] |= uint64_t(1) << (B & 63); }
bool HasByte(const TByteSet& Set, unsigned char B) { return (Set[B >> 6] >> (B & 63)) & 1; }
void AddRange(TByteSet& Set, unsigned char From, unsigned char To) {
  // The counter is wider than a byte, so that a range ending at 255 comes to an end.
  for (unsigned B = From; B <= To; ++B) AddByte(Set, static_cast<unsigned char>(B));
}
void AddSet(TByteSet& Set, const TByteSet& Other) {
  for (size_t I = 0; I < 4; ++I) Set[I] |= Other[I];
}
// Covers all 256 byte values, so a negated set also accepts each single byte of a multi-byte
// character.
TByteSet Complement(TByteSet Set) {
  for (uint64_t& W : Set) W = ~W;
  return Set;
}
// Letter case is ignored: a letter of either case stands for both.
void FoldCase(TByteSet& Set) {
  for (unsigned char L = 'a'; L <= 'z'; ++L) {
    const auto U = static_cast<unsigned char>(L - 'a' + 'A');
    if (HasByte(Set, L) || HasByte(Set, U)) {
      AddByte(Set, L);
      AddByte(Set, U);
    }
  }
}
TByteSet DigitSet() {
  TByteSet S{};
  AddRange(S, '0', '9');
  return S;
}
TByteSet WordSet() {
  TByteSet S = DigitSet();
  AddRange(S, 'a', 'z');
  AddRange(S, 'A', 'Z');
  AddByte(S, '_');
  return S;
}
TByteSet SpaceSet() {
  TByteSet S{};
  for (const char C : std::string_view(" \t\n\v\f\r")) AddByte(S, static_cast<unsigned char>(C));
  return S;
}
// False past the end of the text, which makes \b hold after a word that ends the line.
bool IsPatternWordByte(std::string_view Text, size_t P) {
  static const TByteSet kWord = WordSet();
  return P < Text.size() && HasByte(kWord, static_cast<unsigned char>(Text[P]));
}

// Set consumes one byte and Match ends a candidate. The others consume nothing and are resolved at
// once by AddThread, so they never appear in a list of threads.
enum class TOp : uint8_t { Set, Split, Jump, LineBegin, LineEnd, WordBoundary, NotWordBoundary, Match };

struct TInstruction {
  TOp Op;
  int32_t X = 0;  // Set: the set; Split: the preferred branch; Jump: the target
  int32_t Y = 0;  // Split: the other branch
};

// A node of the parse tree. Kind tells which fields count: SetIndex for Set, Assert for Assertion,
// and Min, Max, Greedy and exactly one child for Repeat.
struct TNode {
  enum TKind : uint8_t { Set, Assertion, Sequence, Alternation, Repeat };
  TKind Kind = Sequence;
  TOp Assert = TOp::Match;
  int32_t SetIndex = 0;
  int32_t Min = 0, Max = 0;  // Max -1: no bound
  bool Greedy = true;
  std::vector<TNode> Children;
};

// One candidate match: Pc is the Set or Match instruction it waits at, Start the offset where it
// began.
struct TMatchThread {
  int32_t Pc;
  size_t Start;
};

}  // namespace

// Scratch space of the matcher, shared by the patterns applied to one line.
struct TMatchScratch {
  std::vector<TMatchThread> Current, Next;
  std::vector<int32_t> Stack;
  std::vector<uint32_t> Seen;  // per instruction: the generation it was last added in
  uint32_t Generation = 0;

  // Seen only grows. Marks left by another pattern do no harm, since Find begins a new generation
  // before it adds a thread.
  void Prepare(size_t Instructions) {
    if (Seen.size() < Instructions) Seen.resize(Instructions, 0);
  }
  // Raising the number forgets all marks without clearing the vector. When it wraps to 0, it would
  // equal the untouched entries, so the vector is cleared and counting resumes at 1.
  void NewGeneration() {
    if (++Generation == 0) {
      std::fill(Seen.begin(), Seen.end(), 0);
      Generation = 1;
    }
  }
};

// A user pattern compiled for a Pike machine: all candidate matches advance together, one byte
// at a time, in order of preference, so a search costs at most (bytes read) x (instructions)
// steps whatever the pattern, and the match found is the one ECMAScript prefers: leftmost, then
// by the order of alternatives and the greed of repetitions.
class TTextPattern {
public:
  // Empty when the pattern compiled, else why not.
  std::string Compile(std::string_view Source);
  // Text with every non-empty match replaced by the placeholder; Text is lower-cased.
  std::string ReplaceMatches(const std::string& Text, TMatchScratch& Scratch) const;

private:
  static constexpr size_t kMaxInstructions = 20000;
  // Groups are parsed by recursion, so this limits how deep they can drive the stack.
  static constexpr int kMaxDepth = 100;
  static constexpr int kMaxCount = 1000;
  // Emit calls, bounded apart from the program's size: repeating an empty group emits nothing.
  static constexpr size_t kMaxEmitCalls = 200000;

  // Keeps the first reason, the one nearest the cause, and returns false so that a parser can
  // leave with "return Fail(...)".
  bool Fail(std::string Reason) {
    if (FError.empty()) FError = std::move(Reason);
    return false;
  }
  bool More() const { return FPos < FSource.size(); }
  // NUL past the end looks like a NUL within the pattern; use More where the difference matters.
  char Peek(size_t Ahead = 0) const { return FPos + Ahead < FSource.size() ? FSource[FPos + Ahead] : '\0'; }
  int32_t NewSet(TByteSet Set);
  bool ParseAlternation(TNode& Out, int Depth);
  bool ParseSequence(TNode& Out, int Depth);
  bool ParseQuantifier(TNode& Atom);
  bool ParseCount(int& Value);
  bool ParseEscape(TNode& Out);
  // A character escape after "\": the byte it stands for.
  bool ParseCharEscape(unsigned char& Byte);
  // \d \D \w \W \s \S after "\": true with Set filled when the escape is one of them.
  bool ClassEscape(char C, TByteSet& Set) const;
  bool ParseClass(TByteSet& Set);
  bool Emit(const TNode& Node);
  // Returns the index rather than a reference, because later additions may move the vector while a
  // branch still waits for its target.
  size_t Add(TInstruction Instruction) {
    FCode.push_back(Instruction);
    return FCode.size() - 1;
  }

  // What a match can begin with: FAnyStart when it may be empty (or begin with an assertion
  // only), else a byte of FFirst.
  void FindStart();
  bool Find(std::string_view Text, size_t From, size_t& Begin, size_t& End, TMatchScratch& Scratch) const;
  void AddThread(std::vector<TMatchThread>& List, int32_t Pc, size_t Start, size_t Pos, std::string_view Text,
                 TMatchScratch& Scratch) const;

  std::string_view FSource;
  size_t FPos = 0;
  std::string FError;
  size_t FEmitCalls = 0;
  std::vector<TInstruction> FCode;
  std::vector<TByteSet> FSets;
  TByteSet FFirst{};
  bool FAnyStart = true;
};

int32_t TTextPattern::NewSet(TByteSet Set) {
  FSets.push_back(Set);
  return static_cast<int32_t>(FSets.size() - 1);
}

// Parses the source to a tree, emits the tree as instructions, ends them with Match and works out
// the possible first bytes. Meant for one call per object: code and error are not reset. The
// source is viewed only for the duration of the call.
std::string TTextPattern::Compile(std::string_view Source) {
  FSource = Source;
  FPos = 0;
  TNode Root;
  // The parser of the outermost level stops before the end only at a ")" that no group opened.
  if (ParseAlternation(Root, 0) && More()) Fail(Peek() == ')' ? "unmatched )" : "unexpected character");
  if (FError.empty() && Emit(Root)) Add({TOp::Match});
  if (FError.empty() && FCode.size() > kMaxInstructions) Fail("pattern too large");
  if (FError.empty()) FindStart();
  FSource = {};
  return FError;
}

bool TTextPattern::ParseAlternation(TNode& Out, int Depth) {
  if (Depth > kMaxDepth) return Fail("groups nested too deeply");
  Out = TNode{};
  Out.Kind = TNode::Alternation;
  for (;;) {
    TNode Branch;
    if (!ParseSequence(Branch, Depth)) return false;
    Out.Children.push_back(std::move(Branch));
    if (Peek() != '|') break;
    ++FPos;
  }
  if (Out.Children.size() == 1) {
    // Goes through a local because the branch lives inside Out: assigning it directly would
    // destroy the source along with Out's old children.
    TNode Only = std::move(Out.Children.front());
    Out = std::move(Only);
  }
  return true;
}

// Stops at "|", ")" or the end without consuming it, leaving that to the caller. A sequence may be
// empty, so "a|" matches "a" or nothing.
bool TTextPattern::ParseSequence(TNode& Out, int Depth) {
  Out = TNode{};
  Out.Kind = TNode::Sequence;
  while (More() && Peek() != '|' && Peek() != ')') {
    TNode Atom;
    const char C = FSource[FPos++];
    bool Quantifiable = true;
    switch (C) {
      case '^':
      case '$':
        Atom.Kind = TNode::Assertion;
        Atom.Assert = C == '^' ? TOp::LineBegin : TOp::LineEnd;
        Quantifiable = false;
        break;
      case '.': {
        TByteSet Any = Complement(TByteSet{});
        // A dot matches any byte but line feed and carriage return; both bits lie in the first
        // word.
        Any[0] &= ~((uint64_t(1) << '\n') | (uint64_t(1) << '\r'));
        Atom.Kind = TNode::Set;
        Atom.SetIndex = NewSet(Any);
        break;
      }
      case '(':
        // Only "(?:" is known. Plain groups are treated just like it, as the matcher records no
        // captures.
        if (Peek() == '?') {
          if (Peek(1) == '=' || Peek(1) == '!') return Fail("lookahead is not supported");
          if (Peek(1) != ':') return Fail("unknown group (?" + std::string(1, Peek(1)) + ")");
          FPos += 2;
        }
        if (!ParseAlternation(Atom, Depth + 1)) return false;
        if (Peek() != ')') return Fail("missing )");
        ++FPos;
        break;
      case '[': {
        TByteSet Set{};
        if (!ParseClass(Set)) return false;
        Atom.Kind = TNode::Set;
        Atom.SetIndex = NewSet(Set);
        break;
      }
      case '\\':
        if (!ParseEscape(Atom)) return false;
        Quantifiable = Atom.Kind != TNode::Assertion;
        break;
      case '*':
      case '+':
      case '?':
        return Fail("nothing to repeat");
      case '{':
        // A "{" without a digit behind it is an ordinary character to this parser.
        if (IsDigit(Peek())) return Fail("nothing to repeat");
        [[fallthrough]];
      default: {
        TByteSet Set{};
        // Works on bytes: a multi-byte character turns into several sets in a row, which FoldCase
        // leaves alone.
        AddByte(Set, static_cast<unsigned char>(C));
        FoldCase(Set);
        Atom.Kind = TNode::Set;
        Atom.SetIndex = NewSet(Set);
      }
    }
    // Quantifiers may be stacked, each wrapping what precedes it: "a{2}{3}" asks for six copies.
    while (More() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || (Peek() == '{' && IsDigit(Peek(1))))) {
      if (!Quantifiable) return Fail("nothing to repeat");
      if (!ParseQuantifier(Atom)) return false;
    }
    Out.Children.push_back(std::move(Atom));
  }
  return true;
}

bool TTextPattern::ParseCount(int& Value) {
  if (!IsDigit(Peek())) return Fail("invalid repetition count");
  Value = 0;
  while (IsDigit(Peek())) {
    Value = Value * 10 + (FSource[FPos++] - '0');
    // Tested after each digit, so Value cannot overflow however many digits follow.
    if (Value > kMaxCount) return Fail("repetition count over " + std::to_string(kMaxCount));
  }
  return true;
}

bool TTextPattern::ParseQuantifier(TNode& Atom) {
  TNode Repeat;
  Repeat.Kind = TNode::Repeat;
  const char C = FSource[FPos++];
  if (C == '*') {
    Repeat.Min = 0, Repeat.Max = -1;
  } else if (C == '+') {
    Repeat.Min = 1, Repeat.Max = -1;
  } else if (C == '?') {
    Repeat.Min = 0, Repeat.Max = 1;
  } else {
    if (!ParseCount(Repeat.Min)) return false;
    // "{3}" means exactly three; a comma opens the range, and only a number after it closes it
    // again.
    Repeat.Max = Repeat.Min;
    if (Peek() == ',') {
      ++FPos;
      Repeat.Max = -1;
      if (Peek() != '}' && !ParseCount(Repeat.Max)) return false;
    }
    if (Peek() != '}') return Fail("missing }");
    ++FPos;
    if (Repeat.Max >= 0 && Repeat.Max < Repeat.Min) return Fail("invalid repetition range");
  }
  if (Peek() == '?') {
    Repeat.Greedy = false;
    ++FPos;
  }
  // The atom becomes the child of the repetition, which then takes the atom's place in the caller.
  Repeat.Children.push_back(std::move(Atom));
  Atom = std::move(Repeat);
  return true;
}

bool TTextPattern::ClassEscape(char C, TByteSet& Set) const {
  switch (C) {
    case 'd': Set = DigitSet(); return true;
    case 'D': Set = Complement(DigitSet()); return true;
    case 'w': Set = WordSet(); return true;
    case 'W': Set = Complement(WordSet()); return true;
    case 's': Set = SpaceSet(); return true;
    case 'S': Set = Complement(SpaceSet()); return true;
    default: return false;
  }
}

// The caller has made sure that a character follows the backslash. Letters without a special
// meaning, like punctuation, stand for themselves.
bool TTextPattern::ParseCharEscape(unsigned char& Byte) {
  auto Hex = [this](size_t Digits, unsigned& Value) {
    Value = 0;
    for (size_t I = 0; I < Digits; ++I) {
      // Setting this bit turns 'A' to 'F' into lower case and leaves digits unchanged.
      const char H = static_cast<char>(Peek(I) | 0x20);
      if (!IsHexDigit(H)) return false;
      Value = Value * 16 + static_cast<unsigned>(IsDigit(H) ? H - '0' : H - 'a' + 10);
    }
    FPos += Digits;
    return true;
  };
  const char C = FSource[FPos++];
  unsigned Value = 0;
  switch (C) {
    case 't': Byte = '\t'; return true;
    case 'n': Byte = '\n'; return true;
    case 'v': Byte = '\v'; return true;
    case 'f': Byte = '\f'; return true;
    case 'r': Byte = '\r'; return true;
    case '0':
      if (IsDigit(Peek())) return Fail("octal escapes are not supported");
      Byte = 0;
      return true;
    case 'x':
      if (!Hex(2, Value)) return Fail("\\x needs two hex digits");
      Byte = static_cast<unsigned char>(Value);
      return true;
    case 'u':
      if (!Hex(4, Value)) return Fail("\\u needs four hex digits");
      // The matcher compares bytes, and a character above 7F takes more than one byte in UTF-8.
      if (Value > 0x7F) return Fail("\\u above 007F is not supported: write the character itself");
      Byte = static_cast<unsigned char>(Value);
      return true;
    case 'c':
      if (!IsLetter(static_cast<char>(Peek() | 0x20))) return Fail("\\c needs a letter");
      // Keeps the lower five bits: \cJ is 74 & 31 = 10, a line feed.
      Byte = static_cast<unsigned char>(FSource[FPos++] & 31);
      return true;
    default:
      // A back-reference would need the text of a group, which the matcher does not keep.
      if (C >= '1' && C <= '9') return Fail("back-references are not supported");
      Byte = static_cast<unsigned char>(C);
      return true;
  }
}

bool TTextPattern::ParseEscape(TNode& Out) {
  if (!More()) return Fail("\\ at the end of the pattern");
  const char C = Peek();
  // Handled here and not in ParseCharEscape, because inside brackets \b means a backspace.
  if (C == 'b' || C == 'B') {
    ++FPos;
    Out.Kind = TNode::Assertion;
    Out.Assert = C == 'b' ? TOp::WordBoundary : TOp::NotWordBoundary;
    return true;
  }
  TByteSet Set{};
  if (ClassEscape(C, Set)) {
    ++FPos;
  } else {
    unsigned char Byte = 0;
    if (!ParseCharEscape(Byte)) return false;
    AddByte(Set, Byte);
  }
  FoldCase(Set);
  Out.Kind = TNode::Set;
  Out.SetIndex = NewSet(Set);
  return true;
}

// Starts just after the "[". A "]" as the first member closes the class at once: "[]" matches
// nothing and "[^]" any byte.
bool TTextPattern::ParseClass(TByteSet& Set) {
  const bool Negated = Peek() == '^';
  if (Negated) ++FPos;
  // One member: a byte (Single) or a set such as \d (not allowed at either end of a range).
  auto Member = [this](bool& Single, unsigned char& Byte, TByteSet& Part) {
    Single = false;
    const char C = FSource[FPos++];
    if (C == '[' && (Peek() == ':' || Peek() == '.' || Peek() == '=')) {
      if (Peek() != ':') return Fail("collating elements are not supported");
      const size_t Close = FSource.find(":]", FPos + 1);
      if (Close == kNo) return Fail("missing :]");
      const std::string_view Name = FSource.substr(FPos + 1, Close - FPos - 1);
      FPos = Close + 2;
      Part = TByteSet{};
      // Upper and lower mean the same as alpha, since letter case is ignored.
      if (Name == "alpha" || Name == "upper" || Name == "lower") {
        AddRange(Part, 'a', 'z');
        AddRange(Part, 'A', 'Z');
      } else if (Name == "digit") {
        Part = DigitSet();
      } else if (Name == "alnum") {
        Part = WordSet();
        // Letters and digits are the word set without the underscore, which is bit 95 - 64 = 31 of
        // the second word.
        Part[1] &= ~(uint64_t(1) << ('_' - 64));
      } else if (Name == "w") {
        Part = WordSet();
      } else if (Name == "space" || Name == "s") {
        Part = SpaceSet();
      } else if (Name == "blank") {
        AddByte(Part, ' ');
        AddByte(Part, '\t');
      } else if (Name == "xdigit") {
        Part = DigitSet();
        AddRange(Part, 'a', 'f');
        AddRange(Part, 'A', 'F');
      } else if (Name == "punct") {
        AddRange(Part, '!', '/');
        AddRange(Part, ':', '@');
        AddRange(Part, '[', '`');
        AddRange(Part, '{', '~');
      } else if (Name == "cntrl") {
        AddRange(Part, 0, 31);
        AddByte(Part, 127);
      } else if (Name == "print" || Name == "graph") {
        AddRange(Part, Name == "print" ? ' ' : '!', '~');
      } else {
        return Fail("unknown character class [:" + std::string(Name) + ":]");
      }
      return true;
    }
    if (C != '\\') {
      Single = true;
      Byte = static_cast<unsigned char>(C);
      return true;
    }
    if (!More()) return Fail("\\ at the end of the pattern");
    if (ClassEscape(Peek(), Part)) {
      ++FPos;
      return true;
    }
    if (Peek() == 'b') {
      ++FPos;
      Single = true;
      Byte = '\b';
      return true;
    }
    Single = true;
    return ParseCharEscape(Byte);
  };
  for (;;) {
    if (!More()) return Fail("missing ]");
    if (Peek() == ']') {
      ++FPos;
      break;
    }
    bool Single = false;
    unsigned char From = 0;
    TByteSet Part{};
    if (!Member(Single, From, Part)) return false;
    // A "-" right before the closing bracket is an ordinary member, as in "[a-]".
    if (Peek() == '-' && Peek(1) != ']' && FPos + 1 < FSource.size()) {
      ++FPos;
      bool SingleTo = false;
      unsigned char To = 0;
      TByteSet PartTo{};
      if (!Member(SingleTo, To, PartTo)) return false;
      if (!Single || !SingleTo) return Fail("a range cannot start or end with a class");
      if (To < From) return Fail("range out of order");
      AddRange(Set, From, To);
    } else if (Single) {
      AddByte(Set, From);
    } else {
      AddSet(Set, Part);
    }
  }
  // Folding has to come before the complement: "[^a]" must exclude 'A' too. The other way round,
  // the 'A' left in the set would bring 'a' back.
  FoldCase(Set);
  if (Negated) Set = Complement(Set);
  return true;
}

bool TTextPattern::Emit(const TNode& Node) {
  // Tested on every call because nested counts multiply: "(a{1000}){1000}" would ask for a million
  // instructions.
  if (FCode.size() > kMaxInstructions || ++FEmitCalls > kMaxEmitCalls) return Fail("pattern too large");
  switch (Node.Kind) {
    case TNode::Set:
      Add({TOp::Set, Node.SetIndex});
      return true;
    case TNode::Assertion:
      Add({Node.Assert});
      return true;
    case TNode::Sequence:
      for (const TNode& Child : Node.Children)
        if (!Emit(Child)) return false;
      return true;
    // "a|b" becomes 0 Split 1,3; 1 Set a; 2 Jump 4; 3 Set b. The earlier alternative is the
    // preferred branch, and the jumps get their target once the end is known.
    case TNode::Alternation: {
      std::vector<size_t> Exits;
      for (size_t I = 0; I < Node.Children.size(); ++I) {
        if (I + 1 == Node.Children.size()) {
          if (!Emit(Node.Children[I])) return false;
          break;
        }
        const size_t Split = Add({TOp::Split});
        FCode[Split].X = static_cast<int32_t>(FCode.size());
        if (!Emit(Node.Children[I])) return false;
        Exits.push_back(Add({TOp::Jump}));
        FCode[Split].Y = static_cast<int32_t>(FCode.size());
      }
      for (const size_t Exit : Exits) FCode[Exit].X = static_cast<int32_t>(FCode.size());
      return true;
    }
    case TNode::Repeat: {
      const TNode& Body = Node.Children.front();
      // The required copies are written out one after the other; what is optional follows them.
      for (int I = 0; I < Node.Min; ++I)
        if (!Emit(Body)) return false;
      // A greedy repetition prefers to enter the body, a lazy one to go past it; this is their
      // sole difference.
      auto SetBranches = [&](size_t Split, size_t Into, size_t Past) {
        FCode[Split].X = static_cast<int32_t>(Node.Greedy ? Into : Past);
        FCode[Split].Y = static_cast<int32_t>(Node.Greedy ? Past : Into);
      };
      // "a+" becomes 0 Set a; 1 Split 2,4; 2 Set a; 3 Jump 1. A body that can be empty does not
      // loop for ever, since AddThread visits an instruction once per position.
      if (Node.Max < 0) {
        const size_t Loop = Add({TOp::Split});
        if (!Emit(Body)) return false;
        Add({TOp::Jump, static_cast<int32_t>(Loop)});
        SetBranches(Loop, Loop + 1, FCode.size());
        return true;
      }
      // x{2,4} is x x (x (x)?)?: once a copy is skipped, so are the ones after it.
      std::vector<size_t> Splits;
      for (int I = Node.Min; I < Node.Max; ++I) {
        Splits.push_back(Add({TOp::Split}));
        if (!Emit(Body)) return false;
      }
      for (const size_t Split : Splits) SetBranches(Split, Split + 1, FCode.size());
      return true;
    }
  }
  return true;
}

// Follows the instructions that consume nothing from the start and collects the sets they lead to.
// "a?b" may begin with a or b; "a*" reaches Match, so its search cannot skip any position.
void TTextPattern::FindStart() {
  // Assertions are taken as passed: FFirst may hold more than can start a match, never less.
  std::vector<bool> Seen(FCode.size());
  std::vector<int32_t> Stack = {0};
  FFirst = TByteSet{};
  FAnyStart = false;
  while (!Stack.empty()) {
    const int32_t P = Stack.back();
    Stack.pop_back();
    if (Seen[P]) continue;
    Seen[P] = true;
    const TInstruction& In = FCode[P];
    switch (In.Op) {
      case TOp::Jump: Stack.push_back(In.X); break;
      case TOp::Split:
        Stack.push_back(In.X);
        Stack.push_back(In.Y);
        break;
      case TOp::Set: AddSet(FFirst, FSets[In.X]); break;
      case TOp::Match: FAnyStart = true; break;
      default: Stack.push_back(P + 1);
    }
  }
}

// Follows every instruction reachable from Pc without consuming a byte and adds the Set and Match
// instructions found. An assertion that fails at Pos ends its path.
void TTextPattern::AddThread(std::vector<TMatchThread>& List, int32_t Pc, size_t Start, size_t Pos,
                             std::string_view Text, TMatchScratch& Scratch) const {
  // Depth first, preferred branch first, so List keeps the order of preference.
  std::vector<int32_t>& Stack = Scratch.Stack;
  Stack.clear();
  Stack.push_back(Pc);
  while (!Stack.empty()) {
    const int32_t P = Stack.back();
    Stack.pop_back();
    // The first to arrive has the higher rank, so later arrivals at the same instruction are
    // dropped. This also keeps a list no longer than the program.
    if (Scratch.Seen[P] == Scratch.Generation) continue;
    Scratch.Seen[P] = Scratch.Generation;
    const TInstruction& In = FCode[P];
    switch (In.Op) {
      case TOp::Jump: Stack.push_back(In.X); break;
      case TOp::Split:
        // The preferred branch is pushed last in order to be popped first.
        Stack.push_back(In.Y);
        Stack.push_back(In.X);
        break;
      case TOp::LineBegin:
        if (Pos == 0) Stack.push_back(P + 1);
        break;
      case TOp::LineEnd:
        if (Pos == Text.size()) Stack.push_back(P + 1);
        break;
      case TOp::WordBoundary:
      case TOp::NotWordBoundary: {
        // A boundary lies where exactly one of the two neighbouring bytes is a word byte; beyond
        // either end of the text counts as none.
        const bool Boundary = (Pos > 0 && IsPatternWordByte(Text, Pos - 1)) != IsPatternWordByte(Text, Pos);
        if (Boundary == (In.Op == TOp::WordBoundary)) Stack.push_back(P + 1);
        break;
      }
      case TOp::Set:
      case TOp::Match: List.push_back({P, Start}); break;
    }
  }
}

// Searches from From but keeps the whole Text, so "^" and "\b" judge the real surroundings. Begin
// and End are set only when it returns true.
bool TTextPattern::Find(std::string_view Text, size_t From, size_t& Begin, size_t& End,
                        TMatchScratch& Scratch) const {
  Scratch.Prepare(FCode.size());
  std::vector<TMatchThread>& Current = Scratch.Current;
  std::vector<TMatchThread>& Next = Scratch.Next;
  Current.clear();
  Scratch.NewGeneration();
  bool Found = false;
  for (size_t I = From;; ++I) {
    // A candidate starting here ranks below every one started earlier; none is started once a
    // match is known, as it could only start further right.
    if (!Found) {
      if (Current.empty()) {
        while (!FAnyStart && I < Text.size() && !HasByte(FFirst, static_cast<unsigned char>(Text[I]))) ++I;
        if (!FAnyStart && I >= Text.size()) break;
        // The marks belong to an earlier position, where an assertion may have failed that holds
        // here. When candidates are still alive the generation stays, so that the new one cannot
        // take an instruction they already occupy.
        Scratch.NewGeneration();
      }
      AddThread(Current, 0, I, I, Text, Scratch);
    }
    if (Found && Current.empty()) break;
    Scratch.NewGeneration();
    Next.clear();
    for (const TMatchThread& T : Current) {
      const TInstruction& In = FCode[T.Pc];
      if (In.Op == TOp::Match) {
        // Candidates after this one rank lower: they are dropped.
        Found = true;
        // Candidates of higher rank stay alive in Next and may overwrite this later. For "a+" on
        // "aab" the match 0 to 1 is noted first, then replaced by 0 to 2.
        Begin = T.Start;
        End = I;
        break;
      }
      if (I < Text.size() && HasByte(FSets[In.X], static_cast<unsigned char>(Text[I])))
        AddThread(Next, T.Pc + 1, T.Start, I + 1, Text, Scratch);
    }
    std::swap(Current, Next);
    // The round at the end of the text reads no byte; it exists to accept candidates that have
    // reached Match there.
    if (I >= Text.size()) break;
  }
  return Found;
}

std::string TTextPattern::ReplaceMatches(const std::string& Text, TMatchScratch& Scratch) const {
  std::string Out;
  size_t Pos = 0;
  size_t Begin = 0, End = 0;
  while (Pos <= Text.size() && Find(Text, Pos, Begin, End, Scratch)) {
    // An empty match puts in nothing: one byte is copied and the search moves on, as it would
    // otherwise find the same place for ever.
    if (End == Begin) {
      if (Begin >= Text.size()) break;
      Out.append(Text, Pos, Begin + 1 - Pos);
      Pos = Begin + 1;
      continue;
    }
    // The search runs on Text and never on Out, so a pattern does not see its own placeholders;
    // the next pattern does.
    Out.append(Text, Pos, Begin - Pos);
    Out += kPlaceholder;
    Pos = End;
  }
  Out.append(Text, Pos);
  return Out;
}

namespace {

std::string RegexErrorReason(std::regex_constants::error_type Code) {
  namespace rc = std::regex_constants;
  switch (Code) {
    case rc::error_collate: return "invalid collating element";
    case rc::error_ctype: return "invalid character class";
    case rc::error_escape: return "invalid escape";
    case rc::error_backref: return "invalid back-reference";
    case rc::error_brack: return "unmatched [";
    case rc::error_paren: return "unmatched ( or )";
    case rc::error_brace: return "unmatched {";
    case rc::error_badbrace: return "invalid repetition count";
    case rc::error_range: return "invalid character range";
    case rc::error_space: return "pattern too large";
    case rc::error_badrepeat: return "nothing to repeat";
    // Covers the remaining codes, error_complexity and error_stack.
    default: return "pattern too complex";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTextFilters

TTextFilters::TTextFilters(bool Predefined, const std::string& UserPatterns) : FPredefined(Predefined) {
  // One pattern per line. A bad one is reported in FErrors with its text and reason, and the
  // others still work.
  size_t From = 0;
  while (From < UserPatterns.size()) {
    size_t To = UserPatterns.find('\n', From);
    if (To == kNo) To = UserPatterns.size();
    std::string_view Line(UserPatterns.data() + From, To - From);
    From = To + 1;
    if (Line.ends_with('\r')) Line.remove_suffix(1);
    const size_t First = Line.find_first_not_of(" \t");
    // Leading blanks matter only for spotting empty lines and comments; in a pattern they are kept
    // and have to match.
    if (First == kNo || Line[First] == '#') continue;
    const std::string Quoted = "\"" + std::string(Line) + "\": ";
    if (Line.size() > kMaxPatternLength) {
      FErrors.push_back(Quoted + "longer than " + std::to_string(kMaxPatternLength) + " bytes");
      continue;
    }
    auto Pattern = std::make_unique<TTextPattern>();
    std::string Reason = Pattern->Compile(Line);
    // The syntax must also be ECMAScript's as the standard library reads it.
    if (Reason.empty()) {
      try {
        // Built for its exceptions alone; matching never uses it.
        const std::regex Check(Line.begin(), Line.end(), std::regex::ECMAScript | std::regex::icase);
      } catch (const std::regex_error& E) {
        Reason = RegexErrorReason(E.code());
      } catch (const std::exception&) {
        Reason = "pattern too complex";
      }
    }
    if (Reason.empty())
      FPatterns.push_back(std::move(Pattern));
    else
      FErrors.push_back(Quoted + Reason);
  }
}

// Defined here, where TTextPattern is complete: the unique_ptr elements need that to delete it.
TTextFilters::~TTextFilters() = default;
TTextFilters::TTextFilters(TTextFilters&&) noexcept = default;
TTextFilters& TTextFilters::operator=(TTextFilters&&) noexcept = default;

bool TTextFilters::Active() const { return FPredefined || !FPatterns.empty() || !FVolatile.empty(); }

std::string TTextFilters::Normalize(std::string_view Line) const {
  std::string Text = AsciiLower(Line);
  // Longer lines skip the user patterns but still go through the scanner. Patterns run before it,
  // so they can match dates and numbers that are not masked yet.
  if (!FPatterns.empty() && Text.size() <= kMaxUserPatternLine) {
    TMatchScratch Scratch;
    for (const auto& Pattern : FPatterns) Text = Pattern->ReplaceMatches(Text, Scratch);
  }
  // With neither kind of filter there are no placeholders to merge, and the lower-cased line is
  // the result.
  if (!FPredefined && FPatterns.empty()) return Text;
  return TNoiseScanner(Text, FPredefined).Run();
}

void TTextFilters::AddVolatileLines(const std::vector<std::string>& Lines) {
  // Kept in normalized form, so a learned line is recognized again even when its masked parts have
  // changed since.
  for (const std::string& Line : Lines) FVolatile.insert(Normalize(Line));
}

bool TTextFilters::IsVolatileForm(std::string_view NormalizedLine) const {
  return FVolatile.find(NormalizedLine) != FVolatile.end();
}

// Returns the lines, as written, whose form occurs in one of the two texts only. If the first has
// "a", "x1" and the second "a", "x2", the result is "x1", "x2". Position and number of repetitions
// do not count, so a line that merely moved is not volatile.
std::vector<std::string> LearnVolatileLines(const TParserText& First, const TParserText& Second,
                                            const TTextFilters* Filters) {
  auto FormsOf = [Filters](const TParserText& Text) {
    std::vector<std::string> Forms;
    Forms.reserve(Text.Count());
    for (size_t I = 0; I < Text.Count(); ++I)
      Forms.push_back(Filters ? Filters->Normalize(Text[I]) : AsciiLower(Text[I]));
    return Forms;
  };
  const std::vector<std::string> FirstForms = FormsOf(First), SecondForms = FormsOf(Second);
  using TFormSet = std::unordered_set<std::string_view, TTextHash, TTextEqual>;
  // The sets hold views into the two vectors, which must therefore stay alive and unchanged until
  // the end.
  const TFormSet InFirst(FirstForms.begin(), FirstForms.end());
  const TFormSet InSecond(SecondForms.begin(), SecondForms.end());
  // Keeps one line per form, so a repeated line is returned once.
  TFormSet Taken;
  std::vector<std::string> Volatile;
  auto Collect = [&](const TParserText& Text, const std::vector<std::string>& Forms, const TFormSet& Other) {
    for (size_t I = 0; I < Text.Count(); ++I)
      if (!Other.contains(Forms[I]) && Taken.insert(Forms[I]).second) Volatile.push_back(Text[I]);
  };
  Collect(First, FirstForms, InSecond);
  Collect(Second, SecondForms, InFirst);
  return Volatile;
}

std::string VolatileLinesText(const std::vector<std::string>& Lines) {
  std::string Out;
  for (const std::string& Line : Lines) {
    // A line with a break inside would be read back as two, so it is left out, as are empty ones,
    // which ParseVolatileLines skips.
    if (Line.empty() || Line.find_first_of("\r\n") != std::string::npos) continue;
    Out += Line;
    Out += '\n';
  }
  return Out;
}

std::vector<std::string> ParseVolatileLines(std::string_view Text) {
  std::vector<std::string> Lines;
  while (!Text.empty()) {
    // A last line without a line feed gives npos, which the minimum turns into the rest of the
    // text; the same cap below keeps the removal within bounds.
    const size_t End = std::min(Text.find('\n'), Text.size());
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(std::min(End + 1, Text.size()));
    if (Line.ends_with('\r')) Line.remove_suffix(1);
    if (!Line.empty()) Lines.emplace_back(Line);
  }
  return Lines;
}

}  // namespace twk
