// Writes bookmarks as a Netscape bookmark file (bookmarks.html), the format the import of every
// browser reads: a folder as <DT><H3 ADD_DATE=...>name</H3> followed by the <DL><p> list of its
// entries, a bookmark as <DT><A HREF=... ADD_DATE=...>name</A> with its description in a <DD>
// line; dates in seconds since 1970 UTC, text in UTF-8 with & < > " escaped. Subfolders come
// before the bookmarks of a folder, as the folder tree shows them.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

class TBookmarkCollection;

struct TExportCounts {
  int Folders = 0;
  int Bookmarks = 0;
};

// The text of the bookmark file for the folder FolderId (the root for the whole collection) and
// everything below it; the Trash and the virtual folders are not written.
std::string NetscapeBookmarksText(TBookmarkCollection& Collection, int32_t FolderId, TExportCounts* Counts = nullptr);
// Writes that text to File, replacing it as a whole (a failed write leaves the old file).
TExportCounts ExportNetscapeBookmarks(TBookmarkCollection& Collection, int32_t FolderId, const std::string& File);

// Text for HTML with & < > " escaped.
std::string EscapeHtmlText(const std::string& Text);

}  // namespace twk
