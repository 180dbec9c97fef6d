#include "import/SyncEngine.h"

#include <optional>
#include <unordered_set>

#include "import/BookmarkDriver.h"
#include "import/ChromiumDriver.h"
#include "import/DorvishDriver.h"
#include "import/FirefoxDriver.h"
#include "import/MsieDriver.h"
#include "import/NetscapeDriver.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/ItemStorages.h"
#include "items/UrlItems.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// Sets a flag for a scope and clears it at the end, also when the scope is left by an exception.
class TBusyScope {
public:
  explicit TBusyScope(bool& Flag) : FFlag(Flag) {
    if (FFlag) throw ESyncEngineException("An import is already running");
    FFlag = true;
  }
  ~TBusyScope() { FFlag = false; }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

private:
  bool& FFlag;
};

class TProgressScope {
public:
  explicit TProgressScope(TSyncProgress& Progress) : FProgress(Progress) { FProgress.ShowProgress(); }
  ~TProgressScope() { FProgress.CloseProgress(); }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

private:
  TSyncProgress& FProgress;
};

// "\A\B\" for a folder B inside a top-level folder A, "\" for the root, from the folders' full
// names (the index column holds only the first bytes of a name).
std::string FullFolderPath(TBookmarkCollection& C, int32_t Id) {
  std::string Path = "\\";
  std::unordered_set<int32_t> Seen;
  while (Id >= 1 && Seen.insert(Id).second) {
    std::unique_ptr<TItem> Folder = C.Storage()->GetItemById(Id, true);
    if (!Folder) break;
    Path = "\\" + Folder->Name() + Path;
    Id = Folder->ParentId();
  }
  return Path;
}

// Bookmarks added to the collection per transaction.
constexpr int kMergeBatch = 2000;

// Commits the open batch when the merge ends, however it ends. A failed commit rolls the batch
// back (the transaction's own destructor) and is logged: the error that ended the merge, if any,
// is the one the user sees.
class TBatchCommit {
public:
  explicit TBatchCommit(std::optional<TStorageTransaction>& Batch) : FBatch(Batch) {}
  ~TBatchCommit() {
    try {
      if (FBatch) FBatch->Commit();
    } catch (const std::exception& E) {
      DebugLogFmt("Import: the last batch could not be committed: %s", E.what());
    }
    FBatch.reset();
  }
  TBatchCommit(const TBatchCommit&) = delete;
  TBatchCommit& operator=(const TBatchCommit&) = delete;

private:
  std::optional<TStorageTransaction>& FBatch;
};

// A schedule shorter than this would have an imported file make us hammer a site.
constexpr int64_t kShortestImportedSchedule = 15 * 60;

int64_t UnitSeconds(TTimeUnit Unit) {
  switch (Unit) {
    case tuSeconds: return 1;
    case tuMinutes: return 60;
    case tuHours: return 3600;
    case tuDays: return 86400;
    case tuWeeks: return 7 * 86400;
    case tuMonthes: return 30 * 86400;
  }
  return 7 * 86400;
}

// What an imported bookmark keeps: its address, name, origin, dates and description, and from a
// store that keeps exploring options (the Dorvish files), the schedule (at least every quarter of
// an hour) and the actions that only tell the user. Actions that send mail, write files, open
// the browser or run programs arrive switched off; the web info starts fresh.
void CopyImported(const TBookmark& From, TBookmark& To) {
  To.SetUrl(From.Url());
  To.SetName(From.Name());
  To.SetBookmarkSource(From.BookmarkSource());
  To.SetBookmarkPath(From.BookmarkPath());
  To.SetCreationTime(From.CreationTime());
  if (!From.Description().empty()) To.SetDescription(From.Description());
  if (From.BookmarkSource() != bs_QZR) return;
  To.SetAutoCheck(From.AutoCheck());
  TTimeUnit Unit = From.Schedule().TimeUnit();
  int32_t Interval = From.Schedule().Interval();
  if (Interval * UnitSeconds(Unit) < kShortestImportedSchedule) Unit = tuMinutes, Interval = 15;
  To.Schedule().SetTimeUnit(Unit);
  To.Schedule().SetInterval(Interval);
  const TActions& A = From.Actions();
  TActions& B = To.Actions();
  B.SetDoIfUpdated(A.DoIfUpdated());
  B.SetDoIfDead(A.DoIfDead());
  B.SetShowNotif(A.ShowNotif());
  B.SetPlaySound(A.PlaySound());
  B.SetEmailAddresses(A.EmailAddresses());
  B.SetSendEmail(false);
  B.SetDownload(false);
  B.SetStartBrowser(false);
  B.SetRunProgram(false);
}

// The folder that bookmarks are merged into; none when it cannot be read.
std::unique_ptr<TFolder> ReadTargetFolder(TBookmarkCollection& Target, int32_t Id) {
  try {
    return Target.GetFolder(Id);
  } catch (const std::exception& E) {
    DebugLogFmt("Merge: folder %d cannot be read: %s", Id, E.what());
    return nullptr;
  }
}

}  // namespace

std::string MergeTargetPath(const std::string& BookmarkFolder, const std::string& SourceFolder) {
  return "\\" + TrimBackslashes(BookmarkFolder) + "\\" + TrimBackslashes(SourceFolder);
}

std::unique_ptr<TBookmarkDriver> MakeBookmarkDriver(TSyncSource Source, TSyncEngine& Engine) {
  switch (Source) {
    case ss_Msie: return std::make_unique<TMSIEBookmarkDriver>(Engine);
    case ss_Dorvish: return std::make_unique<TDorvishBookmarkDriver>(Engine);
    case ss_Netscape: return std::make_unique<TNetscapeBookmarkDriver>(Engine);
    case ss_Chromium: return std::make_unique<TChromiumBookmarkDriver>(Engine);
    case ss_Firefox: return std::make_unique<TFirefoxBookmarkDriver>(Engine);
  }
  throw ESyncEngineException("Unknown bookmark store " + std::to_string(static_cast<int>(Source)));
}

TSyncEngine::TSyncEngine(TSyncProgress* Progress) : FProgress(Progress ? Progress : &FSilent) {}

TSyncEngine::~TSyncEngine() = default;

void TSyncEngine::BeginPhase(const std::string& Caption, int Max) {
  FProgress->SetCaption(Caption);
  SetCurrentBookmark("");
  SetCurrentFolder("");
  FFolderFiles = FFoldersFound = FBookmarksFound = FFilesScanned = 0;
  SetProgress(0, 0, Max);
  ProcessMessages();
}

void TSyncEngine::SetProgress(int Position, int Min, int Max) {
  if (Max < 0) Max = 0;
  Min = Min < 0 ? 0 : (Min > Max ? Max : Min);
  Position = Position < 0 ? 0 : (Position > Max ? Max : Position);
  FProgress->SetProgress(Position, Min, Max);
}

void TSyncEngine::SetCurrentBookmark(const std::string& Name) {
  FCurrentBookmark = Name;
  FProgress->SetCurrentBookmark(Name);
}

void TSyncEngine::SetCurrentFolder(const std::string& Path) {
  FCurrentFolder = Path;
  FProgress->SetCurrentFolder(Path);
}

void TSyncEngine::ProcessMessages() { FProgress->ProcessMessages(); }

void TSyncEngine::Skip(const std::string& Where, const std::string& Reason, bool Show) {
  DebugLog("Skip " + Where + ": " + Reason);
  FSummary.Skipped.push_back({Where, Reason});
  if (Show) FProgress->ShowError(Where + ": " + Reason);
}

bool TSyncEngine::LoadBookmarks(TSyncSource Source, TSyncSettings& Settings) {
  const std::unique_ptr<TBookmarkDriver> Driver = MakeBookmarkDriver(Source, *this);
  const std::string Caption = Source == ss_Msie      ? "Loading MSIE bookmarks"
                              : Source == ss_Dorvish ? "Loading Dorvish bookmarks"
                                                     : "Loading bookmarks from " + std::string(SyncSourceInfo(Source).Title);
  return Load(*Driver, Caption, Settings);
}

bool TSyncEngine::Load(TBookmarkDriver& Driver, const std::string& Caption, TSyncSettings& Settings) {
  TBusyScope Busy(FBusy);
  FCancelled = false;
  FSummary = {};
  BeginPhase(Caption, 0);
  TProgressScope Window(*FProgress);
  FScratch.Open();
  return Driver.ImportBookmarks(FScratch, Settings);
}

void TSyncEngine::MergeIntoCollection(TBookmarkCollection& Target, TBookmarkCollection& Source,
                                      const TSyncSettings& Settings, bool DryRun) {
  TBusyScope Busy(FBusy);
  TProgressScope Window(*FProgress);
  FSummary.Added = FSummary.AlreadyInFolder = FSummary.Duplicates = 0;
  FSummary.Cancelled = false;
  ProcessMessages();
  if (FCancelled) {
    FSummary.Cancelled = true;
    return;
  }
  std::vector<int32_t> Folders{kRootId};
  {
    TItemList List(true);
    Source.GetFolders(List, kRootId, false, true);
    for (int I = 0; I < List.Count(); ++I) Folders.push_back(List.Items(I)->ID());
  }
  FSummary.FoldersFound = static_cast<int>(Folders.size()) - 1;
  FSummary.BookmarksFound = 0;
  // Bookmarks are added in batches of one transaction each: a commit makes the file durable,
  // which costs a disk flush, and one flush per bookmark made a large import take minutes. An
  // error or a cancel still keeps every bookmark added before it (the batch is committed first).
  std::optional<TStorageTransaction> Batch;
  int InBatch = 0;
  TBatchCommit CommitAtEnd(Batch);
  // A dry run writes nothing, so it remembers what it would have added.
  std::unordered_set<std::string> WouldAdd;      // target path + LF + normal URL
  std::unordered_set<std::string> WouldAddUrls;  // normal URL
  const int N = static_cast<int>(Folders.size());
  for (int I = 0; I < N; ++I) {
    if (FCancelled) {
      FSummary.Cancelled = true;
      return;
    }
    SetProgress(I, 0, N - 1);
    SetCurrentFolder(FullFolderPath(Source, Folders[I]));
    const std::string TargetPath = MergeTargetPath(Settings.BookmarkFolder(), FCurrentFolder);
    // Looked up once per folder and made only when a bookmark goes into it, so a folder whose
    // bookmarks were all skipped leaves nothing behind.
    int32_t TargetId = Target.FindFolderByPath(TargetPath, false);
    std::unique_ptr<TFolder> TargetFolder;  // read once, when the first bookmark goes in
    TItemList Bookmarks(true);
    Source.GetBookmarks(Bookmarks, Folders[I], true, nullptr);
    FSummary.BookmarksFound += Bookmarks.Count();
    for (int J = 0; J < Bookmarks.Count(); ++J) {
      if (FCancelled) {
        FSummary.Cancelled = true;
        return;
      }
      auto* B = ItemAs<TBookmark>(Bookmarks.Items(J));
      if (!B) continue;
      SetCurrentBookmark(B->Name());
      DebugLogFmt("IMPORT BM (%d): %s", B->ID(), B->Name().c_str());
      const std::string Normal = NormalizeUrl(B->Url());
      if ((TargetId != -1 && Target.FindBookmarkByUrl(B->Url(), TargetId) != -1) ||
          WouldAdd.count(TargetPath + "\n" + Normal)) {
        DebugLogFmt("Skip BM, URI Exists (%d): %s", B->ID(), B->Name().c_str());
        ++FSummary.AlreadyInFolder;
        continue;
      }
      if (Settings.SupressDuplicates() && (WouldAddUrls.count(Normal) || Target.FindBookmarkByUrl(B->Url(), -1) != -1)) {
        DebugLogFmt("Skip Duplicate (%d): %s", B->ID(), B->Name().c_str());
        ++FSummary.Duplicates;
        continue;
      }
      DebugLogFmt("Add (%d): %s", B->ID(), B->Name().c_str());
      ++FSummary.Added;
      if (DryRun) {
        WouldAdd.insert(TargetPath + "\n" + Normal);
        WouldAddUrls.insert(Normal);
        continue;
      }
      // The folders an import makes go into the batch too.
      if (!Batch) Batch.emplace(Target.Storage()->DataDriver());
      if (TargetId == -1) TargetId = Target.FindFolderByPath(TargetPath, true);
      if (!TargetFolder && TargetId != -1) TargetFolder = ReadTargetFolder(Target, TargetId);
      if (!TargetFolder) throw ESyncEngineException("Cannot add bookmarks to the folder " + TargetPath);
      std::unique_ptr<TBookmark> New = Target.NewBookmarkIn(*TargetFolder);
      CopyImported(*B, *New);
      Target.AppendBookmarkTo(*New, *TargetFolder);
      if (++InBatch == kMergeBatch) {
        Batch->Commit();
        Batch.reset();
        InBatch = 0;
      }
      ProcessMessages();
    }
  }
  ProcessMessages();
}

}  // namespace twk
