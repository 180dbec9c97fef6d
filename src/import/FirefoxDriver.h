// Reads the bookmarks of a Firefox profile from its places.sqlite: the folder tree of
// moz_bookmarks (type 1 bookmark, 2 folder, 3 separator; parent, position, title, dateAdded in
// microseconds since 1970 UTC) over the addresses of moz_places. The database is opened
// read-only and immutable, so a running Firefox is neither blocked nor disturbed (what Firefox
// wrote to its write-ahead log since its last checkpoint is not seen). The menu, toolbar, other
// and mobile roots become top-level folders; tags are not imported. Only http and https
// addresses are imported.
#pragma once

#include "import/BookmarkDriver.h"

namespace twk {

class TFirefoxBookmarkDriver : public TBookmarkDriver {
public:
  using TBookmarkDriver::TBookmarkDriver;
  // Settings' SourcePath names places.sqlite or the profile folder holding it.
  bool ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) override;
};

}  // namespace twk
