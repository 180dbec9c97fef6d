/*
 * Parses a downloaded page and works out how it differs from the stored version. A TUrlContent
 * first gets its URL item; ParseUrlContent then fills the parser and that item, and
 * CompareContents reads both, so HTML must have been parsed on both sides before. The outcome
 * gathers as bits in the new item's change status. Content of other types is compared by checksum
 * alone.
 */
#include "explore/UrlContents.h"

#include <unordered_set>

#include "explore/CheckEngineErrors.h"
#include "items/Snapshots.h"
#include "platform/Crc32.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

TURL& UrlItemOf(const TUrlContent& Content) {
  if (!Content.UrlItem()) throw TCheckEngineException("FATAL: URL is not assigned!");
  return *Content.UrlItem();
}

// Adds to Found every entry of Current that Previous lacks, and each of them to the snapshot's
// list unless that already holds it. Returns how many Found holds.
size_t CollectNew(const TReferenceList& Current, const TReferenceList& Previous, TReferenceList& Found,
                  std::vector<std::string>* SnapshotList) {
  // The views spare copying, but growing the list may reallocate it and move its strings, which
  // would leave them dangling.
  std::unordered_set<std::string_view, TTextHash, TTextEqual> InSnapshot;
  if (SnapshotList) InSnapshot.insert(SnapshotList->begin(), SnapshotList->end());
  std::vector<std::string> Added;
  // With Current a, b, c, Previous a, an empty Found and a snapshot list holding b, Found gets b
  // and c, the snapshot list gains only c, and the result is 2.
  for (const std::string& Entry : Current.Strings()) {
    if (Previous.Contains(Entry)) continue;
    Found.Add(Entry);
    if (SnapshotList && !InSnapshot.contains(Entry)) Added.push_back(Entry);
  }
  // Appended only now: the set looks into the snapshot's list.
  if (SnapshotList) SnapshotList->insert(SnapshotList->end(), Added.begin(), Added.end());
  return Found.Count();
}

}  // namespace

// A refused item is destroyed with the parameter. A null Value leaves the slot empty, so a later
// call can still fill it.
void TUrlContent::SetUrlItem(std::unique_ptr<TURL> Value) {
  if (FUrlItem) throw TCheckEngineException("FATAL: URL is assigned!");
  FUrlItem = std::move(Value);
}

bool ParseUrlContent(TUrlContent& Content, const std::string& BaseUrl) {
  TURL& Url = UrlItemOf(Content);
  if (!SameText(Url.ContentType(), "text/html")) return false;
  TMyParser& Parser = Content.ContentParser;
  // ResolveBase and PageCharset carry values both ways: set before the parse, read back after
  // ExtractInfo.
  Parser.ResolveBase = BaseUrl;
  Parser.PageCharset = Url.Charset();
  Parser.ParseHtml(Content.ContentData);
  Parser.ExtractInfo();
  if (!IsBlank(Parser.ResolveBase)) Url.SetBaseHREF(Parser.ResolveBase);
  Url.SetCharset(Parser.PageCharset);
  Url.SetWebDescription(Parser.MetaDescription);
  Url.SetWebKeywords(Parser.MetaKeywords);
  Url.SetTextHash(TextHash(Parser.TextLines));
  return true;
}

void CompareContents(TUrlContent& New, TUrlContent& Old, TSnapshot* NewSnapshot,
                     const std::function<void(const std::string&)>& Log, const TTextFilters* Filters) {
  TURL& NewUrl = UrlItemOf(New);
  const TURL& OldUrl = UrlItemOf(Old);
  NewUrl.SetChangeStatus(0);
  // CollectNew adds to these lists and returns their total, so entries left from an earlier
  // comparison would raise the image and link bits again.
  New.NewImages.Clear();
  New.NewLinks.Clear();
  Log("Comparing Contents: " + NewUrl.URI());
  if (Crc32(Old.ContentData) == NewUrl.ContentHash()) {
    Log("=== Web Content is Not Changed ===");
    return;
  }
  Log("=== Web Content is Updated ===");
  int32_t Status = cs_Content;
  // Stored before the type check, so that content other than HTML keeps cs_Content on the early
  // return.
  NewUrl.SetChangeStatus(Status);
  if (!SameText(NewUrl.ContentType(), "text/html")) return;

  Log("ContentType=text/html, analysing text changes");
  Log("Looking up the new text info");
  if (MarkNewText(New.ContentParser.TextLines, Old.ContentParser.TextLines, Filters)) {
    Log("=== Text Info is UPDATED ===");
    Status |= cs_Text;
    New.ContentData = New.ContentParser.HighlightedHtml();
    NewUrl.SetContentHash(Crc32(New.ContentData));
  }
  if (!SameText(NewUrl.WebDescription(), OldUrl.WebDescription())) {
    Status |= cs_Description;
    Log("=== WebDescription is UPDATED ===");
    Log("New Description:" + NewUrl.WebDescription());
  }
  const TMyParser& NewParser = New.ContentParser;
  const TMyParser& OldParser = Old.ContentParser;
  if (CollectNew(NewParser.ImageUrls, OldParser.ImageUrls, New.NewImages,
                 NewSnapshot ? &NewSnapshot->NewImages() : nullptr) > 0) {
    Status |= cs_NewImages;
    Log("=== New Images Found:" + std::to_string(New.NewImages.Count()) + " ===");
  }
  if (CollectNew(NewParser.LinkUrls, OldParser.LinkUrls, New.NewLinks,
                 NewSnapshot ? &NewSnapshot->NewLinks() : nullptr) > 0) {
    Status |= cs_NewLinks;
    Log("=== New Links Found: " + std::to_string(New.NewLinks.Count()) + " ===");
  }
  // New text and new links, for example, give 1 + 2 + 16 = 19.
  NewUrl.SetChangeStatus(Status);
}

}  // namespace twk
