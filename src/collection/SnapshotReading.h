// Reading back what exploring stored for a snapshot. The snapshot's main URL item records two
// contents, both kept under the bookmark's GUID: CONTENT, the page bytes as downloaded (or, when
// the run found new text, the page rebuilt with that text in highlight markup and the style
// marker before its BODY tag), under ContentHash; and TEXT, the page's text lines, each followed
// by CR LF, the lines the run found new starting with "#--> ", under TextHash. A hash of 0 means
// nothing was stored (a page that did not load has no CONTENT, one that is not HTML no TEXT).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/ContentManagers.h"

namespace twk {

constexpr std::string_view kNewTextLinePrefix = "#--> ";
constexpr std::string_view kHighlightStyleMarker = "<!-- TWK_HILIGHT_STYLE -->";
// What a viewer puts in place of the style marker, so the highlight markup shows: seven lines
// joined by CR LF, none after the last. Its selector names the class "twk" while the markup
// writes "TWK": they meet in the case-insensitive class names of pages shown in quirks mode.
extern const std::string_view kHighlightStyleBlock;

// The main URL item of the snapshot (found by its URI or the place it redirected to). Throws
// TSnapshotManagerException when the snapshot holds none.
std::unique_ptr<TURL> RequireMainUrl(TSnapshotManager& Manager, const TSnapshot& Snapshot);
// The stored page bytes of the main URL, exactly as stored. Throws TSnapshotManagerException
// when the page was not stored (it did not load) or its content is missing from the file.
std::string ReadMainPage(TSnapshotManager& Manager, const TSnapshot& Snapshot, const TURL& MainUrl);
// The stored text of the main URL; empty when the page had no text (not HTML). Throws
// TSnapshotManagerException when the text is recorded but missing from the file.
std::string ReadMainText(TSnapshotManager& Manager, const TSnapshot& Snapshot, const TURL& MainUrl);

// The lines of a stored text: split at CR LF, the line end after the last line not making an
// empty line of its own.
std::vector<std::string> StoredTextLines(std::string_view Text);
// The lines marked new, without their mark, in order.
std::vector<std::string> NewTextLines(const std::vector<std::string>& Lines);

// The page with the first style marker replaced by the highlight style block when Url is an HTML
// page; other content comes back unchanged.
std::string WithHighlightStyle(const TURL& Url, std::string Page);

// What the run that made a snapshot found new on the main page: its new text lines (unmarked)
// and the snapshot's new links and images.
struct TSnapshotNews {
  std::vector<std::string> Text, Links, Images;
};
// Throws TSnapshotManagerException as ReadMainText and RequireMainUrl do.
TSnapshotNews ReadSnapshotNews(TSnapshotManager& Manager, const TSnapshot& Snapshot);

}  // namespace twk
