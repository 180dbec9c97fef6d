// TUrlContent holds one downloaded resource while a page is explored: the URL item that
// describes it, its bytes and their parse. CompareContents compares the new and the stored
// version of the same URL and records what changed in the new URL item's ChangeStatus.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "explore/HtmlParser.h"
#include "items/UrlItems.h"

namespace twk {

class TSnapshot;

// Bits of TURL::ChangeStatus.
enum TChangeStatusBit : int32_t {
  cs_Content = 1,         // the stored bytes differ from the new bytes
  cs_Text = 2,            // the page has text lines the stored version lacks
  cs_Description = 8,     // the META description differs
  cs_NewLinks = 16,       // the page links to what the stored version did not
  cs_NewImages = 32,      // the page shows images the stored version did not
  cs_NewUrl = 32768,      // the URL was not part of the previous snapshot
};

class TUrlContent {
public:
  TURL* UrlItem() const { return FUrlItem.get(); }
  // The item can be given only once; a second one throws TCheckEngineException
  // "FATAL: URL is assigned!".
  void SetUrlItem(std::unique_ptr<TURL> Value);

  TMyParser ContentParser;
  // Filled by CompareContents: what the new version refers to and the stored one does not.
  TReferenceList NewImages;
  TReferenceList NewLinks;
  // The bytes as downloaded; after a text change, the page with its new text highlighted.
  std::string ContentData;

private:
  std::unique_ptr<TURL> FUrlItem;
};

// The parse the exploring thread runs for one downloaded resource. Only "text/html" content
// (without regard to case) is parsed; returns whether it was. BaseUrl is the base address of the
// page's final location (UrlBase of it). Afterwards the URL item holds the BASE href (when the
// page has one), the charset, the META description and keywords, and the TextHash of the lines.
// The caller sets ContentHash itself. Throws TCheckEngineException when no URL item is set.
bool ParseUrlContent(TUrlContent& Content, const std::string& BaseUrl);

// Compares two parsed versions of the same URL. New's ContentHash must already be that of its
// ContentData. Sets New's ChangeStatus; after a text change New's ContentData is the highlighted
// page and its ContentHash that of those bytes. New images and links also go into the
// snapshot's lists when NewSnapshot is given. Log receives the lines of the exploring log.
// Filters, when given, decide which text lines count as new (MarkNewText).
void CompareContents(TUrlContent& New, TUrlContent& Old, TSnapshot* NewSnapshot,
                     const std::function<void(const std::string&)>& Log, const TTextFilters* Filters = nullptr);

}  // namespace twk
