// The item classes known by name at start-up (stored documents and the ItemClass column name
// them). Classes of higher layers register themselves with RegisterItemClass.
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/Snapshots.h"
#include "items/UrlItems.h"

namespace twk {

void RegisterStandardItemClasses() {
  RegisterItemClass("TItem", ItemFactory<TItem>);
  RegisterItemClass("TItemFilter", ItemFactory<TItemFilter>);
  RegisterItemClass("TFolder", ItemFactory<TFolder>);
  RegisterItemClass("TAutoFolder", ItemFactory<TAutoFolder>);
  RegisterItemClass("TBasicBookmark", ItemFactory<TBasicBookmark>);
  RegisterItemClass("TBookmark", ItemFactory<TBookmark>);
  RegisterItemClass("TBookmarkFilter", ItemFactory<TBookmarkFilter>);
  RegisterItemClass("TWebInfo", ItemFactory<TWebInfo>);
  RegisterItemClass("TURL", ItemFactory<TURL>);
  RegisterItemClass("TSnapshot", ItemFactory<TSnapshot>);
  RegisterItemClass("TBCSettings", ItemFactory<TBCSettings>);
}

}  // namespace twk
