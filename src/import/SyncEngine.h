// The import engine. Every import runs in two phases:
//   1. a driver reads the external store into the scratch collection, a memory collection the
//      engine owns, rebuilding the store's folder tree there;
//   2. MergeIntoCollection walks the scratch collection folder by folder and adds each bookmark
//      to the open collection below the chosen target folder, skipping bookmarks whose URL the
//      target folder (or, with SupressDuplicates, the collection) already holds.
// The scratch collection survives the import, so the user can look at what was read, until the
// next import empties it. Imported bookmarks arrive without live actions: no mail, no download,
// no browser start, no program run, and fresh web info.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "collection/UdbBookmarkCollections.h"
#include "import/SyncSettings.h"

namespace twk {

class TBookmarkDriver;

class ESyncEngineException : public EItemCollectionException {
public:
  using EItemCollectionException::EItemCollectionException;
};

// What the engine shows while it works: the desktop program draws a window with a Cancel
// button, the command-line program a progress line. ProcessMessages lets the window react
// between two steps, so Cancel is seen before the next one.
class TSyncProgress {
public:
  virtual ~TSyncProgress() = default;
  virtual void ShowProgress() {}
  virtual void CloseProgress() {}
  virtual void SetCaption(const std::string& Caption) { (void)Caption; }
  // The bar is shown only while Max is above 0.
  virtual void SetProgress(int Position, int Min, int Max) { (void)Position, (void)Min, (void)Max; }
  virtual void SetCurrentBookmark(const std::string& Name) { (void)Name; }
  virtual void SetCurrentFolder(const std::string& Path) { (void)Path; }
  virtual void ProcessMessages() {}
  // An entry of the store that could not be read; the import goes on with the next one.
  virtual void ShowError(const std::string& Message) { (void)Message; }
};

struct TSkippedEntry {
  std::string Where;   // file, file:line, or the entry's folder path and name
  std::string Reason;
};

struct TImportSummary {
  int FoldersFound = 0;    // folders of the scratch collection below its root
  int BookmarksFound = 0;  // bookmarks of the scratch collection
  int Added = 0;
  int AlreadyInFolder = 0;  // the target folder holds the URL
  int Duplicates = 0;       // the collection holds the URL elsewhere (SupressDuplicates)
  std::vector<TSkippedEntry> Skipped;  // entries of the store that were not read, with the reason
  bool Cancelled = false;
};

class TSyncEngine {
public:
  explicit TSyncEngine(TSyncProgress* Progress = nullptr);
  ~TSyncEngine();
  TSyncEngine(const TSyncEngine&) = delete;
  TSyncEngine& operator=(const TSyncEngine&) = delete;

  TMemoryBookmarkCollection& ScratchCollection() { return FScratch; }
  // A load or a merge is running; a second one is refused while it does.
  bool Busy() const { return FBusy; }

  bool Cancelled() const { return FCancelled; }
  void Cancel() { FCancelled = true; }

  // Reads the store of Source into the scratch collection, which is emptied first. True when the
  // load ran to its end without cancellation. Throws when the store cannot be read at all; the
  // scratch collection then holds what was read before.
  bool LoadBookmarks(TSyncSource Source, TSyncSettings& Settings);
  bool LoadMsieBookmarks(TSyncSettings& Settings) { return LoadBookmarks(ss_Msie, Settings); }
  bool LoadDorvishBookmarks(TSyncSettings& Settings) { return LoadBookmarks(ss_Dorvish, Settings); }
  // Runs Driver as LoadBookmarks does (tests give drivers of their own).
  bool Load(TBookmarkDriver& Driver, const std::string& Caption, TSyncSettings& Settings);

  // Adds the bookmarks of Source (the scratch collection) to Target. With DryRun nothing is
  // written: the summary counts what would be added. An error of Target ends the merge; what was
  // added stays.
  void MergeIntoCollection(TBookmarkCollection& Target, TBookmarkCollection& Source, const TSyncSettings& Settings,
                           bool DryRun = false);

  const TImportSummary& Summary() const { return FSummary; }

  // For drivers: what the window shows, the counters, and skipped entries.
  void BeginPhase(const std::string& Caption, int Max);
  void SetProgress(int Position, int Min, int Max);
  void SetCurrentBookmark(const std::string& Name);
  void SetCurrentFolder(const std::string& Path);
  const std::string& CurrentBookmark() const { return FCurrentBookmark; }
  const std::string& CurrentFolder() const { return FCurrentFolder; }
  void ProcessMessages();
  // An entry that is not imported: kept for the summary, and shown when Show is set (an entry
  // that cannot be read, rather than one the rules leave out).
  void Skip(const std::string& Where, const std::string& Reason, bool Show);

  int FoldersFound() const { return FFoldersFound; }
  void SetFoldersFound(int Value) { FFoldersFound = Value; }
  int FolderFiles() const { return FFolderFiles; }
  void SetFolderFiles(int Value) { FFolderFiles = Value; }
  int FilesScanned() const { return FFilesScanned; }
  void SetFilesScanned(int Value) { FFilesScanned = Value; }
  int BookmarksFound() const { return FBookmarksFound; }
  void SetBookmarksFound(int Value) { FBookmarksFound = Value; }

private:
  TSyncProgress FSilent;
  TSyncProgress* FProgress;
  TMemoryBookmarkCollection FScratch;
  TImportSummary FSummary;
  bool FCancelled = false;
  bool FBusy = false;
  std::string FCurrentBookmark;
  std::string FCurrentFolder;
  int FFoldersFound = 0;
  int FFolderFiles = 0;
  int FFilesScanned = 0;
  int FBookmarksFound = 0;
};

// The driver that reads Source.
std::unique_ptr<TBookmarkDriver> MakeBookmarkDriver(TSyncSource Source, TSyncEngine& Engine);

// The target path of a source folder: "\" + BookmarkFolder + "\" + the source folder path, each
// with blanks and backslashes trimmed ("\Internet Explorer" and "\Links\Tools\" give
// "\Internet Explorer\Links\Tools").
std::string MergeTargetPath(const std::string& BookmarkFolder, const std::string& SourceFolder);

}  // namespace twk
