/*
 * Turns typed recipients into checked name and address pairs, and turns names, subjects and times
 * into header text. ParseAddressList cuts the list into entries and hands each to ParseMailbox,
 * which splits off the display name and has IsAddress judge the rest. On the way out FormatMailbox
 * puts the name through EncodeHeaderText. The parsing and encoding functions call
 * RefuseHeaderBreaks before anything else, so a line break ends in an exception and not in a
 * second header line.
 */
#include "comm/MailAddresses.h"

#include <cstring>

#include "platform/StrUtils.h"

namespace twk {

namespace {

bool IsPlainPrintable(std::string_view Text) {
  for (const char C : Text) {
    const auto B = static_cast<unsigned char>(C);
    if (B < 0x20 || B > 0x7e) return false;
  }
  // Plain text holding "=?" could be taken for an encoded word by the reader, so it counts as not
  // plain and gets encoded.
  return Text.find("=?") == std::string_view::npos;
}

// Characters that RFC 5322 allows unquoted in a display name: atext and blanks.
bool IsPlainPhrase(std::string_view Text) {
  if (!IsPlainPrintable(Text)) return false;
  for (const char C : Text)
    if (std::strchr("()<>[]:;@\\,.\"", C)) return false;
  return true;
}

// The address part: no blanks, no control bytes, none of the characters that would end it or
// open another header construct; exactly one "@" with something on both sides.
bool IsAddress(std::string_view A) {
  if (A.empty() || A.size() > 254) return false;
  const size_t At = A.find('@');
  if (At == 0 || At == std::string_view::npos || At + 1 >= A.size() || A.find('@', At + 1) != std::string_view::npos)
    return false;
  for (const char C : A) {
    const auto B = static_cast<unsigned char>(C);
    // The range test comes first and keeps NUL away from strchr, which would match it with the end
    // of the list. Bytes above ASCII are refused too.
    if (B <= 0x20 || B >= 0x7f || std::strchr("<>()[]\\,;:\"", C)) return false;
  }
  return A.back() != '.' && A[At + 1] != '.';
}

}  // namespace

void RefuseHeaderBreaks(std::string_view Text, const std::string& What) {
  // The length 3 is needed: without it the view would end at the NUL and not search for it.
  if (Text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw ESendMailError(What + " must not hold line breaks");
}

TMailAddress ParseMailbox(std::string_view Text) {
  RefuseHeaderBreaks(Text, "An e-mail address");
  const std::string Entry = TrimBlanks(Text);
  TMailAddress Result;
  // The last "<" opens the address, so a quoted name may hold one itself.
  const size_t Open = Entry.rfind('<');
  if (Open != std::string::npos) {
    if (Entry.back() != '>') throw ESendMailError("Not an e-mail address: " + Entry);
    // In "Ann <a@b>" Open is 4 and the size 9, so 3 characters from position 5 give "a@b". The
    // closing ">" checked above keeps the length from going below zero.
    Result.Address = TrimBlanks(std::string_view(Entry).substr(Open + 1, Entry.size() - Open - 2));
    std::string Name = TrimBlanks(std::string_view(Entry).substr(0, Open));
    if (Name.size() >= 2 && Name.front() == '"' && Name.back() == '"') Name = Name.substr(1, Name.size() - 2);
    Result.Name = Name;
  } else {
    Result.Address = Entry;
  }
  if (!IsAddress(Result.Address)) throw ESendMailError("Not an e-mail address: " + Entry);
  return Result;
}

std::vector<TMailAddress> ParseAddressList(std::string_view Text) {
  RefuseHeaderBreaks(Text, "The recipients");
  std::vector<TMailAddress> List;
  // A separator inside a quoted display name does not end the entry.
  std::string Entry;
  bool Quoted = false;
  auto Flush = [&] {
    if (!IsBlank(Entry)) List.push_back(ParseMailbox(Entry));
    Entry.clear();
  };
  for (const char C : Text) {
    // The quote stays in the entry, since ParseMailbox strips the pair. An unclosed quote takes
    // the rest of the text into one entry.
    if (C == '"') Quoted = !Quoted;
    if (!Quoted && (C == ',' || C == ';')) {
      Flush();
      continue;
    }
    Entry += C;
  }
  // The last entry has no separator behind it.
  Flush();
  return List;
}

std::string EncodeHeaderText(std::string_view Text, bool Phrase) {
  RefuseHeaderBreaks(Text, "A header");
  if (Phrase ? IsPlainPhrase(Text) : IsPlainPrintable(Text)) return std::string(Text);
  // Repaired before cutting, because the search for sequence borders below relies on valid UTF-8.
  const std::string Utf8 = IsValidUtf8(Text) ? std::string(Text) : RepairUtf8(Text);
  // 45 bytes give 60 Base64 characters: with "=?UTF-8?B?" and "?=" a word stays within 75.
  constexpr size_t kChunk = 45;
  std::string Result;
  size_t Start = 0;
  while (Start < Utf8.size()) {
    // If a two-byte character starts at offset 44, the first word ends there and the character
    // opens the next. Stepping back takes at most three bytes, so each round moves forward.
    size_t End = std::min(Utf8.size(), Start + kChunk);
    // Never split a UTF-8 sequence between two words.
    while (End < Utf8.size() && End > Start && (static_cast<unsigned char>(Utf8[End]) & 0xc0) == 0x80) --End;
    // Readers drop the blank between neighbouring encoded words, so the fold adds nothing to the
    // text.
    if (!Result.empty()) Result += "\r\n ";
    Result += "=?UTF-8?B?" + Base64Encode(std::string_view(Utf8).substr(Start, End - Start)) + "?=";
    Start = End;
  }
  return Result;
}

std::string FormatMailbox(const TMailAddress& Address) {
  // Only line breaks are refused here; the address is expected to have passed ParseMailbox.
  RefuseHeaderBreaks(Address.Address, "An e-mail address");
  if (IsBlank(Address.Name)) return Address.Address;
  return EncodeHeaderText(Address.Name, true) + " <" + Address.Address + ">";
}

std::string FormatMailDate(std::time_t Time) {
  // Fixed names, because strftime would follow the process locale.
  static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm T{};
  gmtime_r(&Time, &T);
  return Format("%s, %02d %s %04d %02d:%02d:%02d +0000", Days[T.tm_wday], T.tm_mday, Months[T.tm_mon],
                T.tm_year + 1900, T.tm_hour, T.tm_min, T.tm_sec);
}

}  // namespace twk
