// Character sets of downloaded pages. Page bytes are stored exactly as received; only the texts
// people read or search (text lines, META description and keywords, titles) are turned into
// UTF-8, from the charset the page declares. Both functions are safe to call from several
// threads at once.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// The charset a page declares, lower-cased and trimmed, empty when none: the "charset="
// parameter of the HTTP Content-Type header, else the first META in the first 64 KiB of the
// page that names one (<meta charset="x"> or <meta http-equiv="Content-Type"
// content="text/html; charset=x">).
std::string DeclaredCharset(std::string_view HeaderContentType, std::string_view Html);

class THtmlTokenizer;
// The META part of DeclaredCharset for a page already split into items: the first META tag that
// names a charset and ends within the first 64 KiB.
std::string MetaCharset(const THtmlTokenizer& Tokens);

// Bytes of the given charset as UTF-8. Never throws for bad input and never loops: sequences
// that are invalid in the charset become U+FFFD. An empty or unknown charset (or a name that is
// not a plain charset label) keeps valid UTF-8 as it is and reads anything else as
// Windows-1252; so do the Latin-1 and ASCII labels, as browsers read them.
std::string TextToUtf8(std::string_view Bytes, std::string_view Charset);

// TextToUtf8 for many texts of one charset, with the label looked at only once.
class TTextDecoder {
public:
  explicit TTextDecoder(std::string_view Charset);
  std::string ToUtf8(std::string_view Bytes) const;
  // False when Bytes are already the UTF-8 that ToUtf8 would give (Out is then left alone);
  // otherwise Out receives that UTF-8.
  bool Convert(std::string_view Bytes, std::string& Out) const;

private:
  enum TMethod { dm_Utf8, dm_Windows1252, dm_Iconv, dm_Guess };
  TMethod FMethod;
  std::string FLabel;
};

}  // namespace twk
