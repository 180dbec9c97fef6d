// TTarnwick explores one bookmark on a thread of its own: it downloads the page, its frames,
// style sheets and images, compares each with the version kept in the bookmark's latest
// snapshot, decides whether the bookmark changed, died or stayed the same, stores a snapshot
// when there is something to store, and runs the bookmark's actions.
//
// The thread never touches the collection. Reads and writes are jobs that TMainThread runs on
// the main thread while the thread waits (Synchronize); events (state, status, progress, log
// lines) are posted there without waiting. A job that arrives after the collection closed is
// dropped, and the run ends as aborted.
//
// What the main thread reads of a running thread (status, progress, log, current URL, web
// info) is guarded by one lock; Abort only sets flags and aborts the running connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "explore/PageFetch.h"
#include "explore/UrlConnections.h"
#include "explore/UrlContents.h"
#include "items/Bookmarks.h"
#include "items/Snapshots.h"

namespace twk {

class TBookmarkCollection;
class TCheckEngine;
class TMainThread;
class TSnapshotManager;
class TTextFilters;

enum TExploreResult : uint8_t { er_Explored = 2, er_Aborted = 3, er_Unavailable = 4, er_NotSupported = 5 };

// Frames are expanded only while fewer pages than this had theirs expanded in one run.
constexpr int32_t MaxFrameSets = 3;
// A Last-Modified date must lie after 1 January 1994 to be used.
extern const double ReliableDateFloor;
extern const char* const ChangeMailPrefix;   // "[UPDATED] "
extern const char* const DefaultSoundFile;   // "Notify.wav"

// A change mail: read from the collection on the main thread, sent by the exploring thread.
class TChangeMail {
public:
  virtual ~TChangeMail() = default;
  // Sends; throws with the reason when it cannot. Log receives progress lines.
  virtual void Send(const std::function<void(const std::string&)>& Log) = 0;
  // From another thread while Send runs: Send ends and fails.
  virtual void Abort() = 0;
};

// What the front end gives exploring: the desktop program plays sounds and sends mail; the
// command-line program leaves the sound silent and sends mail. Without a front end's mail
// sender, mail is not configured.
class TExploreServices {
public:
  virtual ~TExploreServices() = default;
  // Plays File asynchronously; falls back to the system beep itself when it cannot.
  virtual void PlaySound(const std::string& File) { (void)File; }
  // Opens an http or https page in the user's browser (the desktop program does; the
  // command-line program does nothing).
  virtual void OpenInBrowser(const std::string& Url) { (void)Url; }
  // On the main thread, right after the run's results are stored: reads what the change mail
  // of Snapshot (stored in Collection) needs and returns it; the exploring thread then sends it.
  // Throws with the reason when it cannot.
  virtual std::unique_ptr<TChangeMail> PrepareChangeMail(TBookmarkCollection& Collection, const TBookmark& Bookmark,
                                                         const TSnapshot& Snapshot, const std::string& Recipients,
                                                         const std::string& Subject);
};

// The state texts of the exploring summary ("Bookmark is CHANGED!").
std::string ExploreStateText(TBookmarkState State);

// Writes a downloaded page for the Download action: into the folder the user chose (Target
// itself when it is a folder, else the folder of Target), under Target's file name (or Name +
// ".html" for a folder) cleaned of path separators and control characters; an existing file is
// never overwritten: " (2)", " (3)", ... go before the extension. Returns the path written;
// throws EFileError or ETwkException when it cannot.
std::string SaveDownload(const std::string& Target, const std::string& Name, const std::string& Content);

class TTarnwick {
public:
  TTarnwick(TCheckEngine& Engine, TBookmarkCollection& Collection, TMainThread& Main);
  ~TTarnwick();  // waits for the thread
  TTarnwick(const TTarnwick&) = delete;
  TTarnwick& operator=(const TTarnwick&) = delete;

  // On the main thread: takes the bookmark as just read from the collection, reads its latest
  // snapshot, marks it exploring and starts the thread.
  void Start(std::unique_ptr<TBookmark> Bookmark);
  // From the main thread, at any time.
  void Abort();
  void AbortAndRequeue();

  int32_t BookmarkId() const { return FBookmarkId; }
  // Every log line of this run, joined by CR LF.
  std::string LogText() const;
  std::string CurrentUrl() const;
  std::string LastProgressText() const;
  // A copy of the web info as the run has it now.
  std::unique_ptr<TWebInfo> WebInfoCopy() const;
  // The bookmark's name as the run started with it.
  std::string BookmarkName() const;
  // True once the thread body has ended (the engine then reaps it).
  bool Finished() const { return FFinished.load(); }
  // True once the run's results are stored: it needs no connection slot any more (main thread).
  bool SlotFreed() const { return FSlotFreed; }
  void FreeSlot() { FSlotFreed = true; }
  TExploreResult ExploreResult() const { return FExploreResult.load(); }

  // Main thread, from the engine: the group change holding this run's results was committed
  // (the run finishes: events, actions, log), or rolled back (the run stores them again alone).
  void ResultsCommitted();
  void StoreAgainAlone(const std::string& Reason);

private:
  void Execute();
  void ExploreFrame(const std::string& Url);
  TUrlContent* CheckUrl(const std::string& Url, TUrlKind Kind, TSnapshot* OldSnapshot, TSnapshot* NewSnapshot);
  void CheckSteps(const std::string& Url, TUrlKind Kind, TSnapshot* OldSnapshot, TSnapshot* NewSnapshot,
                  TUrlContent& New);
  // Conditional: the stored item whose Last-Modified and ETag make the request conditional;
  // NotModified then tells whether the server answered 304.
  std::string GetUrlContent(TURL& Item, bool InfoOnly, const TURL* Conditional = nullptr, bool* NotModified = nullptr);
  void QuickInfo(TURL& Item, const TUrlInfo& Info);
  void ParseContent(TUrlContent& Content);
  // First exploring of a page that its server builds afresh for every request: fetches it again
  // after a pause and keeps the lines that differ (FVolatileLines).
  void LearnVolatile(const std::string& Url, const TUrlContent& First);
  bool LoadStoredContent(TUrlContent& Content, const TSnapshot& Snapshot);
  // Whether the bookmark's stored contents hold Item's content, not empty (nothing is read).
  bool StoredContentThere(const TURL& Item);
  void ReadStoredMainUrl(TSnapshotManager& Snapshots, const std::string& Url);
  void ReadStoredMainUrl(TSnapshotManager& Snapshots);
  // The URL item of the latest snapshot stored for Url, or null. The bookmark's own page is
  // looked up alone (an unchanged page needs no more); anything else reads the snapshot's whole
  // list once.
  const TURL* StoredUrl(const std::string& Url, TUrlKind Kind);
  void SaveBookmark(bool Merge);
  // How an offer of the results ended: busy (another connection holds the file and LastTry is
  // not set; nothing stored), pending (stored in the group's change, which is not committed
  // yet), again (the group was rolled back: offer them again), stored (and finished), or closed
  // (the collection went away).
  enum TStoreOutcome { so_Busy, so_Pending, so_Again, so_Stored, so_Closed };
  TStoreOutcome SaveResults(bool LastTry);
  // After the results' change is committed (or failed): events, actions, the log.
  void FinishResults();
  void LogSummary(TBookmarkState Result);
  void SignalStore(TStoreOutcome Outcome);
  // Exploring thread: waits until the group's change holding the results has ended.
  TStoreOutcome WaitForStore();
  void SaveSnapshot();
  // Replaces the bookmark's stored log with this run's; false (logged) when that failed.
  bool SaveLog();
  void RunActions(TBookmarkState State);
  // Sends the change mail RunActions prepared (exploring thread), then stores the log again.
  void SendPendingMail();
  // The user's program with the URL and the page's file (PageFile, else written to the cache).
  void RunProgram(const std::string& Program, std::string PageFile);
  bool Terminated() const { return FTerminated.load(); }

  // How a request failed: a passing failure (time-out, refused or reset connection, a name
  // server that did not answer) is tried once more; a server error (5xx) may be ignored.
  enum TFailureKind { fk_None, fk_Transient, fk_ServerError, fk_Dead };
  static TFailureKind FailureKind(const EUrlConnectionError& E);
  void RecordFailure(TURL& Item, const std::string& Message, TFailureKind Kind);
  // Sleeps unless the run is aborted first; false when it was.
  bool PauseUnlessTerminated(std::chrono::milliseconds Pause);

  // Reporting: each goes out as an event of the collection, posted to the main thread.
  void Log(const std::string& Text);
  void SetStatus(const std::string& Text, bool AlsoLog);
  void SetProgress(const std::string& Text, int32_t Position, int32_t Maximum);
  void PostEvent(int32_t EventType, const std::string& Text, int32_t Position = 0, int32_t Maximum = 0);
  // Runs Job on the main thread; false when it was dropped (the collection closed).
  bool OnMain(const std::function<void()>& Job);

  TCheckEngine& FEngine;
  TBookmarkCollection& FCollection;
  TMainThread& FMain;
  // Taken on the main thread when the run is made; the settings object belongs to that thread.
  std::optional<TProxySettings> FProxy;
  std::future<void> FDone;  // the run on a thread of the engine's pool
  int32_t FBookmarkId = -1;
  std::string FGUID;
  std::string FUrl;  // the address explored

  mutable std::mutex FLock;  // guards what the main thread reads while the thread runs
  std::unique_ptr<TBookmark> FBookmark;
  std::string FStartDocument;  // the bookmark's document as the start stored it
  std::vector<std::string> FLogLines;
  std::string FCurrentUrl;
  std::string FLastProgressText;

  std::mutex FConnectionLock;
  TURLConnection* FConnection = nullptr;
  // The change mail the actions prepared, sent after the results are stored; FMail is it while
  // it is being sent (guarded by FConnectionLock, for Abort).
  std::unique_ptr<TChangeMail> FPendingMail;
  TChangeMail* FMail = nullptr;

  std::unique_ptr<TSnapshot> FOldSnapshot;
  std::unique_ptr<TSnapshot> FNewSnapshot;
  std::unique_ptr<TUrlList> FOldUrls;  // the latest snapshot's URL items, once read
  bool FOldUrlsRead = false;
  std::unique_ptr<TURL> FOldMainUrl;  // the bookmark's own page, looked up alone
  int32_t FOldMainSize = -1;          // the size of its stored content (-1: none)
  bool FOldMainRead = false;          // FOldMainUrl and FOldMainSize hold the lookup of FUrl
  std::unique_ptr<TTextFilters> FFilters;  // null when the bookmark applies none
  std::vector<std::string> FFilterErrors;   // user patterns that were skipped
  std::vector<std::unique_ptr<TUrlContent>> FContents;
  int32_t FFrameSets = 0;
  std::atomic<TExploreResult> FExploreResult{er_Explored};
  std::string FResultText;
  int32_t FUrlsTotal = 0;
  int32_t FUrlsChecked = 0;
  std::atomic<bool> FRequeue{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FSlotFreed = false;
  // The page filled the bookmark's blank name, description or keywords (stored with the results).
  bool FFieldsFilled = false;
  // The lines the page changed by itself between two fetches of its first exploring.
  std::vector<std::string> FVolatileLines;
  TFailureKind FMainFailure = fk_None;  // how the bookmark's own page failed
  bool FMainTimedOut = false;
  bool FBusyLogged = false;  // the wait for a file held by another program is logged once
  // What the store decided, for what follows its commit (main thread).
  TBookmarkState FStoreState = bs_NotChanged;
  std::string FStoreText;
  bool FSummarized = false;
  bool FLogSaved = false;
  bool FCommitted = false;
  bool FStoreAlone = false;  // a group this run was in failed: it stores alone now
  // The outcome of a group's change, from the main thread to the exploring thread.
  std::mutex FStoreLock;
  std::condition_variable FStoreSignal;
  TStoreOutcome FStoreOutcome = so_Pending;
  bool FStopWaiting = false;
};

}  // namespace twk
