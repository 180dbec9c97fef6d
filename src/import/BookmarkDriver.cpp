/*
 * Holds what the bookmark drivers share: matching folder paths against the ignore list, and
 * placing folders and bookmarks in the scratch collection. PrepareIgnoreList has to run before
 * IsIgnoredFolder can match anything. TTreeImport raises the engine's counters as it goes, and
 * TImportSummaryLog reads them when it is destroyed.
 */
#include "import/BookmarkDriver.h"

#include "import/NetscapeDriver.h"
#include "import/StoreFiles.h"
#include "import/SyncEngine.h"
#include "import/SyncSettings.h"
#include "items/Bookmarks.h"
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
  // The closing backslash makes whole level names match: "WORK\" covers "work\Old", compared as
  // "WORK\OLD\", but not "Workshop", compared as "WORKSHOP\".
  for (const std::string& Item : FIgnoreList)
    if (Key.compare(0, Item.size(), Item) == 0) return true;
  return false;
}

// File is kept by reference, so the caller's string must outlive this object. A NewSince of 0
// turns the date filter off.
TTreeImport::TTreeImport(TSyncEngine& Engine, TBookmarkCollection& Collection, const std::string& File,
                         TBookmarkSource Source, double NewSince)
    : FEngine(Engine), FCollection(Collection), FFile(File), FSource(Source), FNewSince(NewSince) {}

int32_t TTreeImport::EnterFolder(int32_t Folder, const std::string& Sub, int Depth, std::string& Path) {
  const std::string SubPath = Path + Sub + "\\";
  int32_t Into = Folder;
  // With a limit of 64, a sub-folder of a folder at depth 62 is still made; at depth 63 Folder
  // itself is returned and Path stays as it was.
  if (Depth + 1 >= kMaxImportDepth) {
    FEngine.Skip(FFile + " \\" + SubPath,
                 Format("folders nest deeper than %d levels; its bookmarks go to the folder above", kMaxImportDepth),
                 false);
  } else {
    Into = FCollection.FindSubfolder(Sub, Folder, true);
    FEngine.SetFoldersFound(FEngine.FoldersFound() + 1);
    Path = SubPath;
  }
  FEngine.SetCurrentFolder("\\" + SubPath);
  return Into;
}

void TTreeImport::AddBookmark(int32_t Folder, const std::string& Path, const std::string& Name,
                              const std::string& Url, double Added) {
  if (!IsWebAddress(Url)) {
    FEngine.Skip(FFile + " \\" + Path + Name, "not a web address: " + Url.substr(0, 60), false);
    return;
  }
  // A bookmark without a date (Added is 0) is taken even when the filter is on, since its age is
  // unknown. One dated exactly NewSince counts as old.
  if (FNewSince != 0 && Added != 0 && Added <= FNewSince) return;
  std::unique_ptr<TBookmark> B = FCollection.NewBookmark(Folder);
  if (!B) throw ESyncEngineException(FFile + ": cannot add a bookmark to the folder \\" + Path);
  B->SetName(Name.empty() ? SafeItemName(Url) : Name);  // the address may hold control characters
  B->SetUrl(Url);
  B->SetBookmarkSource(FSource);
  B->SetBookmarkPath(FFile);
  B->SetCreationTime(Added);
  FEngine.SetCurrentBookmark(B->Name());
  FCollection.AppendBookmark(*B, Folder);
  FEngine.SetBookmarksFound(FEngine.BookmarksFound() + 1);
  if ((FEngine.BookmarksFound() & 255) == 0) FEngine.ProcessMessages();
}

TImportSummaryLog::~TImportSummaryLog() {
  if (FEngine.Cancelled())
    DebugLog("CANCELLED BY USER");
  else
    DebugLogFmt("Found %d new %s bookmarks in %d folders", FEngine.BookmarksFound(), FStore, FEngine.FoldersFound());
}

}  // namespace twk
