// Reads the Bookmarks file of a Chromium-family browser profile (Chromium, Chrome, Edge, Vivaldi,
// Opera, Brave: ~/.config/<browser>/Default/Bookmarks), a JSON document:
//
//   {"roots": {"bookmark_bar": {"type": "folder", "name": "Bookmarks bar", "children": [
//       {"type": "url", "name": "Example", "url": "https://example.org/",
//        "date_added": "13300000000000000"}, ...]},
//     "other": {...}, "synced": {...}}, "version": 1}
//
// Each root becomes a top-level folder under its name; dates count microseconds since
// 1 January 1601 UTC. Only http and https addresses are imported. The file is only read.
#pragma once

#include "import/BookmarkDriver.h"

namespace twk {

class TChromiumBookmarkDriver : public TBookmarkDriver {
public:
  using TBookmarkDriver::TBookmarkDriver;
  // Settings' SourcePath names the file (or the profile folder holding it).
  bool ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) override;
};

}  // namespace twk
