// The header texts of outgoing mail: address lists, encoded words and dates.
//
// Everything that goes into a header comes from outside (settings, bookmark names, what the
// user typed), so every function here refuses CR, LF and NUL instead of passing them on, and
// encodes whatever is not plain printable ASCII as RFC 2047 encoded words (UTF-8, Base64).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace twk {

// Every failure of mailing: bad addresses, a missing snapshot, the SMTP session.
class ESendMailError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

struct TMailAddress {
  std::string Name;     // display name, UTF-8, may be empty
  std::string Address;  // local@domain
};

// An address list as users type it: addresses separated by "," or ";", each either
// "local@domain" or "Name <local@domain>" (the name may be in double quotes). Blank entries are
// skipped. Throws ESendMailError naming the entry for anything that is not an address: no "@",
// blanks, control characters, angle brackets or quotes in the address, more than 254 bytes.
std::vector<TMailAddress> ParseAddressList(std::string_view Text);
// One address as ParseAddressList reads it; throws for anything else (or an empty text).
TMailAddress ParseMailbox(std::string_view Text);

// Throws ESendMailError("<What> must not hold line breaks") when Text holds CR, LF or NUL.
void RefuseHeaderBreaks(std::string_view Text, const std::string& What);

// Text as it may stand in a header: itself when it is printable ASCII without "=?" (and, with
// Phrase, without the characters a display name must not hold bare), otherwise encoded words
// "=?UTF-8?B?...?=" of at most 75 characters, joined by CR LF and a blank (a folded line).
// Bytes that are not UTF-8 are sent as U+FFFD. Refuses line breaks as RefuseHeaderBreaks does.
std::string EncodeHeaderText(std::string_view Text, bool Phrase = false);
// "Name <local@domain>" with the name encoded as a phrase, or "local@domain" without a name.
std::string FormatMailbox(const TMailAddress& Address);

// The date header's form, in English and UTC: "Tue, 02 Jan 2024 03:04:05 +0000".
std::string FormatMailDate(std::time_t Time);

}  // namespace twk
