#include "import/BookmarkDriver.h"

#include "import/SyncEngine.h"
#include "import/SyncSettings.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

void TBookmarkDriver::PrepareIgnoreList(const TSyncSettings& Settings) {
  FIgnoreList.clear();
  for (const std::string& Item : SplitCommaText(UpperCase(Settings.IgnoreFolders()))) {
    FIgnoreList.push_back(IncludeTrailingBackslash(Item));
    DebugLog("Ignore: " + FIgnoreList.back());
  }
}

bool TBookmarkDriver::IsIgnoredFolder(const std::string& Path) const {
  const std::string Key = IncludeTrailingBackslash(UpperCase(Path));
  for (const std::string& Item : FIgnoreList)
    if (Key.compare(0, Item.size(), Item) == 0) return true;
  return false;
}

TImportSummaryLog::~TImportSummaryLog() {
  if (FEngine.Cancelled())
    DebugLog("CANCELLED BY USER");
  else
    DebugLogFmt("Found %d new %s bookmarks in %d folders", FEngine.BookmarksFound(), FStore, FEngine.FoldersFound());
}

}  // namespace twk
