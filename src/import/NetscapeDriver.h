// Reads a Netscape bookmark file (bookmarks.html), the format every browser imports and exports:
//
//   <!DOCTYPE NETSCAPE-Bookmark-file-1>
//   <DL><p>
//     <DT><H3 ADD_DATE="1700000000">Folder</H3>
//     <DL><p>
//       <DT><A HREF="https://example.org/" ADD_DATE="1700000000" LAST_MODIFIED="...">Title</A>
//       <DD>Description
//     </DL><p>
//   </DL><p>
//
// A folder is an <H3> followed by the <DL> list of its entries; a bookmark is an <A> with its
// title as text and an optional <DD> description after it. Dates are seconds since 1970 UTC.
// Browsers leave many tags unclosed (<DT>, <p>, <DD>), so the reader follows only <H3>, <A>,
// <DD>, <DL> and </DL> and takes everything else as text. Entities (&amp; &#39; &#x27; ...) are
// decoded; a file that is not valid UTF-8 is read as Windows Latin-1. Only http and https
// addresses are imported (no javascript: bookmarklets, no place: queries).
#pragma once

#include <string>

#include "import/BookmarkDriver.h"

namespace twk {

class TNetscapeBookmarkDriver : public TBookmarkDriver {
public:
  using TBookmarkDriver::TBookmarkDriver;
  // Settings' SourcePath names the file.
  bool ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) override;
};

// HTML text with its character references decoded; unknown references stay as written.
std::string DecodeHtmlEntities(const std::string& Text);
// An address the import takes: http or https.
bool IsWebAddress(const std::string& Url);

}  // namespace twk
