// The page parser: text lines, references, META values and charset, and the two rebuilt forms
// of a page (highlighted, with a BASE element). The input is taken as the new page; the page
// made of its first half stands for the old one, so that the comparison marks some lines new.
//
// Promises checked beyond "no crash, no sanitizer report": each line record names items of the
// page, and a page's lines are never new against the same page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "explore/HtmlParser.h"
#include "explore/TextFilters.h"

using namespace twk;

namespace {

void Parse(TMyParser& Parser, std::string_view Page) {
  Parser.ResolveBase = "http://example.org/dir/page.html";
  Parser.ParseHtml(Page);
  Parser.ExtractInfo();
  const size_t Items = Parser.Tokenizer().Items().size();
  for (size_t I = 0; I < Parser.TextLines.Count(); ++I) {
    const TTextLineInfo& Info = Parser.TextLines.TextLineInfo(I);
    TWK_FUZZ_CHECK(Info.FirstItem >= 0 && Info.FirstItem <= Info.LastItem && static_cast<size_t>(Info.LastItem) < Items,
                   Parser.TextLines[I]);
  }
  for (const TReferenceList* List : {&Parser.LinkUrls, &Parser.FrameUrls, &Parser.ImageUrls, &Parser.StyleSheetUrls})
    List->Strings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Page(reinterpret_cast<const char*>(Data), Size);
  TMyParser Old;
  Parse(Old, Page.substr(0, Size / 2));
  TMyParser New;
  Parse(New, Page);

  TParserText OldAgain = Old.TextLines;
  TWK_FUZZ_CHECK(!MarkNewText(OldAgain, Old.TextLines), "");

  static const TTextFilters Filters(true, "");
  (void)TextHash(New.TextLines);
  TParserText Marked = New.TextLines;
  MarkNewText(Marked, Old.TextLines, &Filters);
  MarkNewText(New.TextLines, Old.TextLines);
  New.HighlightedHtml();
  New.HtmlWithBase();
  return 0;
}
