#include "explore/Charsets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

#include "explore/HtmlTokenizer.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

constexpr size_t kMetaScanLimit = 64 * 1024;
constexpr size_t kMaxCharsetLength = 40;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f'; }

// A charset label as found in a header or a page: lower-cased, blanks and quotes trimmed, and
// empty unless it is a plain label. Only such labels ever reach iconv_open, so a page cannot
// hand it a path or a "//TRANSLIT"-style suffix.
std::string CleanLabel(std::string_view Text) {
  std::string Label = LowerCase(TrimChars(Text, "\"'"));
  if (Label.empty() || Label.size() > kMaxCharsetLength) return {};
  for (const char C : Label) {
    const bool Plain = (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_' || C == '.' ||
                       C == ':' || C == '+' || C == '(' || C == ')';
    if (!Plain) return {};
  }
  return Label;
}

// The value of a "charset=" parameter of a Content-Type text, up to ";" or a blank.
std::string CharsetParameter(std::string_view ContentType) {
  const std::string Lower = LowerCase(ContentType);
  for (size_t At = Lower.find("charset"); At != std::string::npos; At = Lower.find("charset", At + 1)) {
    size_t I = At + 7;
    while (I < Lower.size() && IsSpace(Lower[I])) ++I;
    if (I >= Lower.size() || Lower[I] != '=') continue;
    ++I;
    while (I < Lower.size() && IsSpace(Lower[I])) ++I;
    size_t End = I;
    while (End < Lower.size() && Lower[End] != ';' && !IsSpace(Lower[End])) ++End;
    return CleanLabel(std::string_view(Lower).substr(I, End - I));
  }
  return {};
}

bool IsAscii(std::string_view Bytes) {
  uint64_t Any = 0;
  size_t I = 0;
  for (; I + 8 <= Bytes.size(); I += 8) {
    uint64_t W;
    std::memcpy(&W, Bytes.data() + I, 8);
    Any |= W;
  }
  for (; I < Bytes.size(); ++I) Any |= static_cast<unsigned char>(Bytes[I]);
  return (Any & 0x8080808080808080ull) == 0;
}

bool IsOneOf(std::string_view Label, std::initializer_list<std::string_view> Names) {
  for (const std::string_view N : Names)
    if (Label == N) return true;
  return false;
}

// Labels that browsers read as Windows-1252, which we decode with our own table.
bool IsWindows1252Label(std::string_view Label) {
  return IsOneOf(Label, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1",
                         "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "csisolatin1", "cp819", "ibm819", "us-ascii",
                         "ascii", "ansi_x3.4-1968"});
}

bool IsUtf8Label(std::string_view Label) {
  return IsOneOf(Label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"});
}

// Labels whose common meaning on the web is a superset that iconv knows under another name.
std::string IconvName(const std::string& Label) {
  if (IsOneOf(Label, {"gb2312", "gb_2312", "gb_2312-80", "csgb2312", "chinese", "iso-ir-58", "x-gbk"})) return "GBK";
  if (IsOneOf(Label, {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis", "windows-31j", "ms932"}))
    return "CP932";
  if (IsOneOf(Label, {"euc-kr", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "korean", "windows-949"})) return "CP949";
  return Label;
}


const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Each thread keeps its own few open converters (an iconv descriptor carries shift state and
// must not be shared). Charsets iconv does not know are remembered as such, so a page that
// names one does not cost an iconv_open per text run.
class TConverterCache {
public:
  ~TConverterCache() {
    for (const TEntry& E : FEntries)
      if (E.Converter != kNoConverter) iconv_close(E.Converter);
  }
  iconv_t Get(const std::string& Label) {
    for (const TEntry& E : FEntries)
      if (E.Label == Label) return E.Converter;
    if (FEntries.size() >= kMaxEntries) {
      if (FEntries.front().Converter != kNoConverter) iconv_close(FEntries.front().Converter);
      FEntries.erase(FEntries.begin());
    }
    FEntries.push_back({Label, iconv_open("UTF-8", IconvName(Label).c_str())});
    return FEntries.back().Converter;
  }

private:
  static constexpr size_t kMaxEntries = 8;
  struct TEntry {
    std::string Label;
    iconv_t Converter;
  };
  std::vector<TEntry> FEntries;
};

std::string IconvToUtf8(iconv_t Converter, std::string_view Bytes) {
  iconv(Converter, nullptr, nullptr, nullptr, nullptr);
  std::string Out(Bytes.size() * 2 + 16, '\0');
  char* In = const_cast<char*>(Bytes.data());
  size_t InLeft = Bytes.size();
  size_t Used = 0;
  // Makes room for at least Need more bytes after the Used ones.
  auto Reserve = [&](size_t Need) {
    if (Out.size() - Used < Need) Out.resize(std::max(Out.size() * 2, Used + Need));
  };
  while (true) {
    // With all input taken, one more call writes out any pending shift state.
    const bool Flushing = InLeft == 0;
    char* OutPtr = Out.data() + Used;
    size_t OutLeft = Out.size() - Used;
    const size_t Result = Flushing ? iconv(Converter, nullptr, nullptr, &OutPtr, &OutLeft)
                                   : iconv(Converter, &In, &InLeft, &OutPtr, &OutLeft);
    const int Error = errno;
    Used = static_cast<size_t>(OutPtr - Out.data());
    if (Result != static_cast<size_t>(-1)) {
      if (Flushing) break;
      continue;
    }
    // Out of room, unless the room was ample: then the converter is stuck, and the byte is
    // treated as invalid so that every round makes progress.
    if (Error == E2BIG && Out.size() - Used < 64) {
      Reserve(64);
      continue;
    }
    if (Flushing) break;
    // An invalid or cut-off sequence: one replacement character, and on after its first byte.
    Reserve(kReplacement.size());
    Out.replace(Used, kReplacement.size(), kReplacement);
    Used += kReplacement.size();
    ++In;
    --InLeft;
  }
  Out.resize(Used);
  return Out;
}

}  // namespace

std::string MetaCharset(const THtmlTokenizer& Tokens) {
  for (const THtmlItem& Item : Tokens.Items()) {
    if (Tokens.Offset(Item) + Item.Text.size() + 2 > kMetaScanLimit) break;
    if (Item.Tag != ht_Meta) continue;
    std::string Charset = CleanLabel(Tokens.ParamValue(Item, "charset"));
    if (Charset.empty() && SameText(TrimBlanks(Tokens.ParamValue(Item, "http-equiv")), "content-type"))
      Charset = CharsetParameter(Tokens.ParamValue(Item, "content"));
    if (!Charset.empty()) return Charset;
  }
  return {};
}

std::string DeclaredCharset(std::string_view HeaderContentType, std::string_view Html) {
  std::string Charset = CharsetParameter(HeaderContentType);
  if (Charset.empty()) {
    THtmlTokenizer Tokens;
    Tokens.Execute(Html.substr(0, kMetaScanLimit));
    Charset = MetaCharset(Tokens);
  }
  return Charset;
}

std::string TextToUtf8(std::string_view Bytes, std::string_view Charset) {
  return TTextDecoder(Charset).ToUtf8(Bytes);
}

TTextDecoder::TTextDecoder(std::string_view Charset) : FLabel(CleanLabel(Charset)) {
  if (IsUtf8Label(FLabel))
    FMethod = dm_Utf8;
  else if (IsWindows1252Label(FLabel))
    FMethod = dm_Windows1252;
  else
    FMethod = FLabel.empty() ? dm_Guess : dm_Iconv;
}

std::string TTextDecoder::ToUtf8(std::string_view Bytes) const {
  std::string Out;
  if (!Convert(Bytes, Out)) Out.assign(Bytes);
  return Out;
}

bool TTextDecoder::Convert(std::string_view Bytes, std::string& Out) const {
  if (IsAscii(Bytes)) return false;
  switch (FMethod) {
    case dm_Utf8:
      if (IsValidUtf8(Bytes)) return false;
      Out = RepairUtf8(Bytes);
      return true;
    case dm_Windows1252: Out = Windows1252ToUtf8(Bytes); return true;
    case dm_Iconv: {
      thread_local TConverterCache Cache;
      const iconv_t Converter = Cache.Get(FLabel);
      if (Converter != kNoConverter) {
        Out = IconvToUtf8(Converter, Bytes);
        return true;
      }
      break;
    }
    case dm_Guess: break;
  }
  // No charset, or one iconv does not know: UTF-8 when the bytes are valid UTF-8.
  if (IsValidUtf8(Bytes)) return false;
  Out = Windows1252ToUtf8(Bytes);
  return true;
}

}  // namespace twk
