// TCheckEngine decides when bookmarks are explored. The queue lives in the collection itself
// (a bookmark is queued when its web info's State is bs_Queued, with a Priority of 3, 2 or 1);
// the engine starts one TTarnwick per queued bookmark, highest priority first, up to the
// connection settings' SimultaneousConnections, queues the bookmarks whose schedule is due on
// every Tick (the front end calls it every 15 seconds), aborts runs on request and tracks
// whether the program is online.
//
// Every operation runs on the main thread. The list of running threads that the desktop
// program shows is built over the engine's accessors and the collection's exploring events.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "explore/HostLimits.h"
#include "explore/Tarnwick.h"
#include "explore/WorkerPool.h"

namespace twk {

class TBookmarkCollection;
class TConnectionSettings;
class TMainThread;
class TStorageTransaction;

// Whether the machine is online, and the dial-up connection when one is configured. Without
// one (the default) the machine counts as permanently connected and only the engine's own
// Online flag matters. Called on the main thread only.
class TOnlineState {
public:
  virtual ~TOnlineState() = default;
  // A dial-up connection is configured (DialupConnection on and DialupName not blank) and the
  // system's dial-up service is there.
  virtual bool DialupConfigured() { return false; }
  // The system's dial-up service is there (the dial-up option can be configured).
  virtual bool DialupAvailable() { return false; }
  virtual bool IsConnected() { return true; }
  virtual bool IsConnecting() { return false; }
  // Dials the configured connection; returns when the dial has ended either way.
  virtual void Dial() {}
  // Dials unless a hang-up happened within the last minute; returns whether connected.
  virtual bool DialOnDemand() { return IsConnected(); }
  // Hangs up the connection this program dialled; never one another program opened.
  virtual void HangUp() {}
  // Shows the dialer (the desktop program's window).
  virtual void Show() {}
};

class TCheckEngine {
public:
  TCheckEngine(TMainThread& Main, const TConnectionSettings* Settings);
  ~TCheckEngine();
  TCheckEngine(const TCheckEngine&) = delete;
  TCheckEngine& operator=(const TCheckEngine&) = delete;

  // The open collection, or null when it closes (CloseConnections first). Opening queues again
  // the bookmarks an interrupted run left exploring, unless another program has the file open
  // (it may be exploring them), and makes the engine active.
  void SetCollection(TBookmarkCollection* Collection);
  TBookmarkCollection* Collection() const { return FCollection; }

  int ThreadCount() const { return static_cast<int>(FThreads.size()); }
  // The runs that hold a connection slot: those whose results are not stored yet.
  int BusyCount() const;
  TTarnwick* ThreadAt(int Index) const;
  bool IsExploring(int32_t BookmarkId) const;
  bool HasThreads() const { return !FThreads.empty(); }

  void QueueBookmark(int32_t BookmarkId, TBookmarkCommand Command, int32_t Priority);
  // Queues several bookmarks in one change of the file, then starts what the limit allows.
  void QueueBookmarks(const std::vector<int32_t>& Ids, TBookmarkCommand Command, int32_t Priority);
  void StartBookmark(int32_t BookmarkId);
  // The same with the bookmark as just read from the collection.
  void StartBookmark(std::unique_ptr<TBookmark> Bookmark);
  // Starts queued bookmarks up to the limit; returns how many it started.
  int ProcessQueue();
  void QueueScheduled();
  // The 15-second timer.
  void Tick();
  void OnThreadTerminated(TTarnwick* Thread);
  // Inside the change that stores a run's results: its slot is free, and the next queued
  // bookmarks start in that same change.
  void OnResultsSaved(TTarnwick* Thread);

  // Group commit: the results that the jobs of one ProcessPending store are one change of the
  // file, committed once those jobs have run (one pair of syncs for many runs, whose threads wait
  // for it). JoinResultGroup opens the change with the group's first run; it answers false,
  // having opened nothing, when another change of this program is open (an import's batch),
  // which results never join unasked. It throws what beginning a change throws.
  bool JoinResultGroup();
  void AddToResultGroup(TTarnwick* Run);
  // A store failed inside the group: all the group stored is rolled back, and each of its runs
  // stores its results again in a change of its own.
  void FailResultGroup(const std::string& Reason);
  // Commits the group and lets its runs finish (actions, events); on failure as FailResultGroup.
  void CommitResultGroup();

  std::string GetLog(int32_t BookmarkId);
  bool GetLiveWebInfo(TBookmark& Bookmark, bool FromStore);
  void RequeueBookmark(int32_t BookmarkId);
  void AbortBookmark(int32_t BookmarkId, bool Restore);
  // Before the collection closes: every run is aborted and queued again, and the engine waits
  // (serving the runs' hand-overs) until they have ended.
  void CloseConnections();
  void SetExploringState(TBookmarkState State);
  void AbortAll(bool Restore);

  void SetActive(bool Value) { FActive = Value; }
  bool Active() const { return FActive; }
  // With a dial-up connection configured, whether it is connected (as last seen on the main
  // thread; the runs' threads ask too); otherwise the Online flag.
  bool IsOnline() const;
  // With a dial-up connection configured, whether it is being dialled.
  bool IsConnecting();
  // Going offline ends every running run as aborted and queues its bookmark again.
  void SetOnline(bool Value);
  // Makes sure the program is online before runs start: dials on demand, or asks (when Ask)
  // whether to connect. Returns whether it is online.
  bool EnsureOnline(bool Ask);
  // Goes online; with dial-up, dials. ForExploring marks the connection as one exploring may
  // hang up by itself when it is done (AutoHangUp).
  void Connect(bool ForExploring);
  // Hangs up the connection dialled for exploring, when the AutoDisconnect setting is on.
  void AutoHangUp();
  // Goes offline; with dial-up, hangs up the connection this program dialled.
  void Disconnect();
  bool DialedForExploring() const { return FDialedForExploring; }

  // What the front end provides.
  void SetServices(TExploreServices* Services) { FServices = Services ? Services : &FSilent; }
  TExploreServices& Services() const { return *FServices; }
  void SetOnlineState(TOnlineState* State);
  // Asks the user a yes/no question; unset means no.
  std::function<bool(const std::string& Question)> Ask;
  // Shows the settings dialog on its connection page; true when closed with OK. Unset: false.
  std::function<bool()> ConfigureConnection;
  // Lets the user interface breathe while the engine waits for threads.
  std::function<void()> ProcessMessages;

  const TConnectionSettings* Settings() const { return FSettings; }
  int32_t SimultaneousConnections() const;
  void SetSimultaneousConnections(int32_t Value) { FConnectionsOverride = Value; }
  // The "/DETLOG" switch: every connection's own log goes into the run's log.
  bool DetailedLog() const { return FDetailedLog; }
  void SetDetailedLog(bool Value) { FDetailedLog = Value; }
  // Certificate authorities to trust instead of the system's (tests, private networks).
  const std::string& CaFile() const { return FCaFile; }
  void SetCaFile(const std::string& Value) { FCaFile = Value; }
  // Requests to one host at once, over all runs (0: no limit; 2 unless set).
  void SetConnectionsPerHost(int Value) { FHosts.SetLimit(Value); }
  THostLimiter& Hosts() { return FHosts; }
  // Style sheets and images fetched in this run of the engine, emptied when it goes idle.
  TResourceCache& Resources() { return FResources; }
  // The pause before a failed page is tried the second time.
  std::chrono::milliseconds RetryPause() const { return FRetryPause; }
  void SetRetryPause(std::chrono::milliseconds Value) { FRetryPause = Value; }
  // How long a finished run keeps offering its results while another program holds the file;
  // after that the last try waits as the connection's lock retries say and reports the failure.
  std::chrono::milliseconds FileBusyWait() const { return FFileBusyWait; }
  void SetFileBusyWait(std::chrono::milliseconds Value) { FFileBusyWait = Value; }
  // How long a first exploring waits before fetching a page again to learn the lines it changes
  // by itself.
  std::chrono::milliseconds VolatilePause() const { return FVolatilePause; }
  void SetVolatilePause(std::chrono::milliseconds Value) { FVolatilePause = Value; }
  const TConnectionTimeouts& Timeouts() const { return FTimeouts; }
  void SetTimeouts(const TConnectionTimeouts& Value) { FTimeouts = Value; }
  TMainThread& Main() const { return FMain; }
  // The threads the runs go on.
  TWorkerPool& Workers() { return FWorkers; }

private:
  void WaitForThreads(const char* Format);
  // Reads the dial-up state into FDialup and FDialupConnected; whether dial-up is configured.
  bool RefreshDialup();
  void ReapFinished();
  void RefillQueue();
  // Marks one bookmark queued; false when it is being explored or the engine is not active.
  // Stores the bookmark as queued; AlsoQueue puts it in the in-memory queue at once.
  bool Enqueue(int32_t BookmarkId, TBookmarkCommand Command, int32_t Priority, bool AlsoQueue = true);
  void AddToQueue(int32_t BookmarkId, int32_t Priority);
  // The next queued bookmark to start, highest priority first; -1 when none.
  int32_t NextQueued();
  // Whether the in-memory queue holds anything (filled from the table once when empty).
  bool HasQueued();

  TMainThread& FMain;
  const TConnectionSettings* FSettings;
  std::unique_ptr<TStorageTransaction> FGroupChange;  // open while a group is being stored
  std::vector<TTarnwick*> FGroupRuns;
  TBookmarkCollection* FCollection = nullptr;
  TWorkerPool FWorkers;  // outlives the runs below
  std::vector<std::unique_ptr<TTarnwick>> FThreads;
  // Queued bookmark IDs by priority (index 0: any other priority), filled by QueueBookmark and,
  // when empty, once from the table (again after every Tick).
  std::array<std::deque<int32_t>, 4> FQueue;
  bool FQueueScanned = false;
  int32_t FFocusedBookmarkId = -1;
  bool FActive = false;
  std::atomic<bool> FOnline{true};  // read by the runs' threads
  // The dial-up connection as last seen on the main thread, for the runs' threads.
  std::atomic<bool> FDialup{false};
  std::atomic<bool> FDialupConnected{false};
  bool FDialedForExploring = false;
  bool FDetailedLog = false;
  int32_t FConnectionsOverride = 0;
  std::string FCaFile;
  TConnectionTimeouts FTimeouts;
  std::chrono::milliseconds FRetryPause{2000};
  std::chrono::milliseconds FFileBusyWait{std::chrono::minutes(2)};
  std::chrono::milliseconds FVolatilePause{3000};
  THostLimiter FHosts;
  TResourceCache FResources;
  TExploreServices FSilent;
  TExploreServices* FServices = &FSilent;
  TOnlineState FAlwaysOnline;
  TOnlineState* FOnlineState = &FAlwaysOnline;
};

}  // namespace twk
