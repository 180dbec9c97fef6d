/*
 * Walks a directory tree depth first and adds bookmarks for the shortcut files in it.
 * ImportBookmarks settles the root path and the state shared by the whole recursion (FCollection,
 * FVisited and the ignore list), which must be ready before ScanFavoritesFolder first runs and
 * calls itself for subfolders. A file or folder that cannot be read is reported and passed over.
 * Cancelling ends the walk with false, and the timestamp then stays as it was.
 */
#include "import/MsieDriver.h"

#include <sys/stat.h>

#include <filesystem>

#include "import/StoreFiles.h"
#include "import/SyncEngine.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/IniFiles.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// The file name without its last extension, blanks trimmed.
std::string ShortcutName(const std::string& FileName) {
  // "News.daily.url" gives "News.daily"; a name without a dot is kept whole.
  const size_t Dot = FileName.rfind('.');
  return SafeItemName(Dot == std::string::npos ? FileName : FileName.substr(0, Dot));
}

}  // namespace

bool TMSIEBookmarkDriver::ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) {
  DebugLog("MSIE IMPORT. Timestamp: " + FormatShortDateTime(Settings.Timestamp(), true));
  FCollection = &Collection;
  const double Start = Now();
  TImportSummaryLog Summary(Engine(), "MSIE");
  std::string Root = TrimBlanks(Settings.SourcePath());
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  // Normalizing can bring a slash back ("/fav/." becomes "/fav/"), hence the second trim. An empty
  // path stays empty and is refused below.
  if (!Root.empty()) Root = std::filesystem::absolute(Root).lexically_normal().string();
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  FRootPath = Root + "/";
  if (Root.empty() || !IsDirectoryPath(Root)) throw EProgramError("Cannot find folder: \"" + FRootPath + "\"");
  PrepareIgnoreList(Settings);
  FVisited.clear();
  struct stat St;
  // The root counts as visited from the start, so a link leading back to it is not followed.
  if (stat(Root.c_str(), &St) == 0) FVisited.insert({St.st_dev, St.st_ino});
  if (ScanFavoritesFolder(Root, "", 0, Settings)) {
    Collection.SetCurrentFolder(kRootId);
    Settings.SetTimestamp(Start);
  }
  return !Engine().Cancelled();
}

bool TMSIEBookmarkDriver::ScanFavoritesFolder(const std::string& Folder, const std::string& Relative, int Depth,
                                              TSyncSettings& Settings) {
  TSyncEngine& E = Engine();
  if (E.Cancelled()) return false;
  E.SetCurrentFolder(Relative);
  E.SetFolderFiles(0);
  std::vector<TStoreEntry> Files;
  try {
    Files = ListShortcutFiles(Folder);
  } catch (const std::exception& Error) {
    E.Skip(Folder, Error.what(), true);
    // True lets the parent go on with its next folder; the subfolders of this one are left out
    // too.
    return !E.Cancelled();
  }
  // "News\Daily\" becomes "\News\Daily", and the root becomes "\".
  const std::string ScratchPath = "\\" + TrimBackslashes(Relative);
  for (const TStoreEntry& File : Files) {
    if (E.Cancelled()) return false;
    E.SetFilesScanned(E.FilesScanned() + 1);
    // A file written exactly at the stamp counts as old.
    if (Settings.UseTimeStamp() && Settings.Timestamp() != 0 && File.WriteTime <= Settings.Timestamp()) continue;
    try {
      const TIniFile Ini = TIniFile::Load(File.Path);
      if (!Ini.HasSection("InternetShortcut")) {
        E.Skip(File.Path, "not an Internet shortcut: it has no [InternetShortcut] section", false);
        continue;
      }
      // Asked for only after the checks above, so a folder without an accepted shortcut is not
      // created here.
      const int32_t FolderId = FCollection->FindFolderByPath(ScratchPath, true);
      std::unique_ptr<TBookmark> B = FCollection->NewBookmark(FolderId);
      if (!B) throw ESyncEngineException("Cannot add bookmarks to the folder " + ScratchPath);
      B->SetName(ShortcutName(File.Name));
      B->SetUrl(Ini.ReadString("InternetShortcut", "URL"));
      B->SetBookmarkSource(bs_MSIE);
      B->SetBookmarkPath(File.Path);
      B->SetCreationTime(File.WriteTime);
      E.SetCurrentBookmark(B->Name());
      E.SetBookmarksFound(E.BookmarksFound() + 1);
      FCollection->AppendBookmark(*B, FolderId);
      E.ProcessMessages();
    } catch (const std::exception& Error) {
      E.Skip(File.Path, Error.what(), true);
    }
  }
  E.ProcessMessages();
  std::vector<TStoreEntry> Folders;
  try {
    Folders = ListSubfolders(Folder);
  } catch (const std::exception& Error) {
    E.Skip(Folder, Error.what(), true);
  }
  for (const TStoreEntry& Sub : Folders) {
    const std::string Name = SafeItemName(Sub.Name);
    if (Name.empty()) continue;
    const std::string Key = Relative + Name + "\\";
    if (IsIgnoredFolder(Key)) {
      DebugLog("*Ignoring: " + Key);
      continue;
    }
    // Tested after the ignore list, so an ignored folder is not marked and can still be read by
    // another path.
    if (!FVisited.insert({Sub.Device, Sub.Inode}).second) {
      E.Skip(Sub.Path, "this folder was read already (a symbolic link leads back to it)", false);
      continue;
    }
    // The root is depth 0: with a limit of 3, folders at depths 1 and 2 would be read.
    if (Depth + 1 >= kMaxImportDepth) {
      E.Skip(Sub.Path, Format("folders nest deeper than %d levels", kMaxImportDepth), false);
      continue;
    }
    if (!ScanFavoritesFolder(Sub.Path, Key, Depth + 1, Settings)) return false;
    E.SetFoldersFound(E.FoldersFound() + 1);
  }
  return !E.Cancelled();
}

}  // namespace twk
