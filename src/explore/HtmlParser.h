// TMyParser turns a downloaded HTML page into what exploring compares: the plain text lines a
// reader sees, the links, frames, images and style sheets the page refers to, and its META
// description and keywords. It also rebuilds the page, byte for byte, with new text highlighted
// or with a BASE element inserted.
//
// Text lines are UTF-8: each text run is read in the page's charset, then its character
// references are decoded and its blanks trimmed. Lines and reference lists compare without
// regard to ASCII letter case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "explore/HtmlTokenizer.h"

namespace twk {

// Byte order of texts with ASCII letters folded to lower case, and the matching hash and
// equality; all three accept std::string and std::string_view alike. The hash differs from
// one process to the next.
struct TTextLess {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const;
};
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view Text) const;
};
struct TTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const;
};

// A sorted list of texts without duplicates, compared without regard to ASCII letter case; the
// first spelling added is the one kept. Adding and looking up cost O(1) on average; the sorted
// order is built when first asked for after a change.
class TReferenceList {
public:
  // False when the list already holds Text.
  bool Add(std::string_view Text);
  bool Contains(std::string_view Text) const;
  size_t Count() const { return FSet.size(); }
  bool Empty() const { return FSet.empty(); }
  void Clear();
  // The entries in sorted order.
  std::vector<std::string> Strings() const;

private:
  std::unordered_set<std::string, TTextHash, TTextEqual> FSet;
};

// Where a text line came from in the item list, and whether the comparison found it new.
struct TTextLineInfo {
  int32_t FirstItem = 0;
  int32_t LastItem = 0;
  bool IsNew = false;
};

// The text lines of a page in document order, each with its own line record. Copying copies
// lines and records.
class TParserText {
public:
  // Adds a line that came from item Item, not new.
  void Add(std::string Line, int32_t Item);
  void Clear();
  size_t Count() const { return FLines.size(); }
  bool Empty() const { return FLines.empty(); }
  const std::string& operator[](size_t Index) const { return FLines[Index]; }
  std::string& operator[](size_t Index) { return FLines[Index]; }
  const TTextLineInfo& TextLineInfo(size_t Index) const { return FInfos[Index]; }
  TTextLineInfo& TextLineInfo(size_t Index) { return FInfos[Index]; }

private:
  std::vector<std::string> FLines;
  std::vector<TTextLineInfo> FInfos;
};

class TMyParser {
public:
  TMyParser();
  ~TMyParser();
  TMyParser(TMyParser&&) noexcept;
  TMyParser& operator=(TMyParser&&) noexcept;

  // Keeps a copy of Data and splits it into items.
  void ParseHtml(std::string_view Data);
  // Walks the items and fills TextLines, the four reference lists, MetaDescription and
  // MetaKeywords; a BASE element replaces ResolveBase for the references after it. When
  // PageCharset is empty it is taken from the page's own META, if any.
  void ExtractInfo();
  // Cuts Reference at its first "#" (nothing is added when nothing is left), makes a relative
  // one absolute against ResolveBase (when that is not blank) and adds it unless List already
  // holds it.
  void AddReference(TReferenceList& List, std::string_view Reference);
  // The page as received, with every run of new text wrapped in <span class="TWK"> ... </span>
  // and the marker "<!-- TWK_HILIGHT_STYLE -->" CR LF before the BODY tag.
  std::string HighlightedHtml() const;
  // The page as received, with CR LF, a BASE element naming ResolveBase and CR LF after the
  // HEAD tag.
  std::string HtmlWithBase() const;

  const THtmlTokenizer& Tokenizer() const { return *FTokenizer; }

  TParserText TextLines;
  TReferenceList LinkUrls;
  TReferenceList FrameUrls;
  TReferenceList ImageUrls;
  TReferenceList StyleSheetUrls;
  // The base of relative references: set by the caller, replaced by a BASE element.
  std::string ResolveBase;
  // The page's charset label: set by the caller (from the HTTP header), passed back.
  std::string PageCharset;
  std::string MetaKeywords;
  std::string MetaDescription;

private:
  void TakeTag(const THtmlItem& Tag);
  // The tag's Key value, trimmed, equals Expected without regard to case.
  bool ParamIs(const THtmlItem& Tag, std::string_view Key, std::string_view Expected) const;
  void TakeMeta(const THtmlItem& Tag);
  void TakeBase(std::string_view Href);

  std::unique_ptr<THtmlTokenizer> FTokenizer;
  // References already looked at while ResolveBase was FResolvedBase: as written -> as added.
  std::unordered_map<std::string, std::string, TTextHash, std::equal_to<>> FResolved;
  std::string FResolvedBase;
};

class TTextFilters;

// Marks every line of NewText whose text OldText does not hold (whole line, without regard to
// ASCII letter case): sets its IsNew and puts "#--> " in front of it. True when any line was
// marked. Lines that OldText has and NewText lacks are not looked at. With active Filters, a line
// OldText lacks is still not new when its normalized form is that of an old line or of a
// volatile line.
bool MarkNewText(TParserText& NewText, const TParserText& OldText, const TTextFilters* Filters = nullptr);

// The text digest: CRC-32 of the lines, each followed by CR LF.
int32_t TextHash(const TParserText& Text);

}  // namespace twk
