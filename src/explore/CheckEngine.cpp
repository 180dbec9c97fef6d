/*
 * Decides which bookmarks get explored, when, and how many at once. Bookmark IDs wait in queues by
 * priority that mirror the queued rows of the collection; ProcessQueue takes them out and starts a
 * TTarnwick run for each while slots and the connection allow. It is called again whenever
 * something is queued, a run has saved its results, a run has ended, or Tick comes round. Runs may
 * pool their results in one storage change, which is committed as a group and, if that fails,
 * stored again run by run. Nothing is queued or started until SetCollection has been given an open
 * collection, and the closing methods clear FActive first so that ending runs do not start new
 * ones.
 */
#include "explore/CheckEngine.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "collection/BookmarkCollections.h"
#include "collection/ColumnFilters.h"
#include "collection/ContentManagers.h"
#include "explore/CheckEngineErrors.h"
#include "explore/MainThread.h"
#include "items/EventManagers.h"
#include "items/ItemStorages.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"

namespace twk {

// Settings may be null; the limit per host is read only once, here. The hook set below captures
// this engine, so it must be removed before the engine goes.
TCheckEngine::TCheckEngine(TMainThread& Main, const TConnectionSettings* Settings) : FMain(Main), FSettings(Settings) {
  if (Settings) FHosts.SetLimit(Settings->ConnectionsPerHost());
  // Saving an edited copy of a bookmark that is being explored keeps the run's web info.
  TBookmark::RefreshBeforeSave() = [this](TBookmark& Bookmark) {
    for (const auto& T : FThreads)
      if (T->BookmarkId() == Bookmark.ID() && !T->Finished())
        if (std::unique_ptr<TWebInfo> Live = T->WebInfoCopy()) Bookmark.SetWebInfo(std::move(Live));
  };
  // Results that runs pooled while the main thread worked through its jobs are committed together
  // once those jobs are done.
  FMain.SetAfterJobs([this] { CommitResultGroup(); });
}

// The order matters: the group holds plain pointers to runs, so it is committed while they still
// exist. All runs are told to abort before the first is waited for, so they wind down side by side
// instead of one after another.
TCheckEngine::~TCheckEngine() {
  FMain.SetAfterJobs({});
  CommitResultGroup();
  TBookmark::RefreshBeforeSave() = nullptr;
  for (const auto& T : FThreads) T->Abort();
  FThreads.clear();  // each waits for its thread
}

// Pending results belong to the old collection and are committed before it is replaced. Clearing
// FQueueScanned makes the next look at the queue read the new table. A null or closed collection
// leaves the engine inactive.
void TCheckEngine::SetCollection(TBookmarkCollection* Collection) {
  CommitResultGroup();
  FCollection = Collection;
  for (auto& Q : FQueue) Q.clear();
  FQueueScanned = false;
  if (!Collection || !Collection->IsOpen()) {
    FActive = false;
    return;
  }
  // A run a killed program left behind is queued again, unless another program has the file
  // open and may be exploring it right now.
  if (Collection->OtherConnections() == 0) SetExploringState(bs_Queued);
  FActive = true;
}

TTarnwick* TCheckEngine::ThreadAt(int Index) const {
  return Index >= 0 && Index < ThreadCount() ? FThreads[static_cast<size_t>(Index)].get() : nullptr;
}

// A run that has finished but is still in the list does not count, so its bookmark can be queued
// again at once.
bool TCheckEngine::IsExploring(int32_t BookmarkId) const {
  return std::any_of(FThreads.begin(), FThreads.end(),
                     [BookmarkId](const auto& T) { return T->BookmarkId() == BookmarkId && !T->Finished(); });
}

// A positive override wins over the settings. A setting of 0 or less is raised to 1, as the queue
// would otherwise stand still; without settings the limit is 5.
int32_t TCheckEngine::SimultaneousConnections() const {
  if (FConnectionsOverride > 0) return FConnectionsOverride;
  return FSettings ? std::max(FSettings->SimultaneousConnections(), 1) : 5;
}

// The engine keeps only the pointer, so State must outlive its use here; null selects the built-in
// object. Whether the engine dialled was a fact about the previous state, so it is forgotten.
void TCheckEngine::SetOnlineState(TOnlineState* State) {
  FOnlineState = State ? State : &FAlwaysOnline;
  FDialedForExploring = false;
  RefreshDialup();
}

// Stores the dial-up state that IsOnline answers from. The connected flag is set first, so FDialup
// does not turn true beside a value left from an earlier state.
bool TCheckEngine::RefreshDialup() {
  const bool Dialup = FOnlineState->DialupConfigured();
  FDialupConnected = Dialup && FOnlineState->IsConnected();
  FDialup = Dialup;
  return Dialup;
}

// With dial-up configured the manual switch FOnline does not count, and the answer is as old as
// the last RefreshDialup.
bool TCheckEngine::IsOnline() const { return FDialup ? FDialupConnected.load() : FOnline.load(); }

bool TCheckEngine::IsConnecting() { return FOnlineState->DialupConfigured() && FOnlineState->IsConnecting(); }

// Going offline sends the running bookmarks back to the queue. Going online only sets the flag;
// waiting bookmarks start with the next ProcessQueue.
void TCheckEngine::SetOnline(bool Value) {
  FOnline = Value;
  if (!Value)
    for (const auto& T : FThreads) T->AbortAndRequeue();
}

// False means "not now": while a connection is still being dialled the caller gets false and has
// to try again later. Dialling on demand takes precedence over asking, and without AskUser no
// question is shown.
bool TCheckEngine::EnsureOnline(bool AskUser) {
  const char* Question = "Not connected to Internet. Connect now to explore bookmarks?";
  if (RefreshDialup()) {
    if (FDialupConnected || FOnlineState->IsConnecting()) return FDialupConnected;
    if (FSettings && FSettings->DialOnDemand()) {
      // The dialer keeps its own pause of a minute after a hang-up.
      if (FOnlineState->DialOnDemand()) FDialedForExploring = true;
    } else if (AskUser && Ask && Ask(Question)) {
      Connect(true);
    }
    // Dialling may or may not have finished by now, so the state is read again rather than
    // assumed.
    RefreshDialup();
    return FDialupConnected;
  }
  if (AskUser && !FOnline && Ask && Ask(Question)) FOnline = true;
  return FOnline;
}

// ForExploring records whether the engine may hang up by itself later. When RefreshDialup reports
// no dial-up and none is chosen in the settings, setting the online flag is all there is to do.
void TCheckEngine::Connect(bool ForExploring) {
  SetOnline(true);
  if (!RefreshDialup()) {
    // Dial-up is chosen but names no connection: offer to name one.
    if (!FOnlineState->DialupAvailable() || !FSettings || !FSettings->DialupConnection()) return;
    if (!(Ask && Ask("Internet Connection is not configured. Configure it now?")) ||
        !(ConfigureConnection && ConfigureConnection()) || !RefreshDialup()) {
      // Takes back the SetOnline(true) above when the user declines or the configuration still
      // yields no dial-up.
      SetOnline(false);
      return;
    }
  }
  // FDialedForExploring is left alone here, so a connection the user opened is not claimed as the
  // engine's own and hung up later.
  if (FDialupConnected || FOnlineState->IsConnecting()) {
    FOnlineState->Show();
    return;
  }
  FOnlineState->Dial();
  FDialedForExploring = ForExploring;
  RefreshDialup();
}

// Hangs up only a connection that was dialled for exploring, and only if the settings ask for it.
// The mark is cleared in either case, so a connection kept once is not hung up by a later call.
void TCheckEngine::AutoHangUp() {
  if (RefreshDialup() && FSettings && FSettings->AutoDisconnect() && FDialedForExploring) {
    FOnlineState->HangUp();
    RefreshDialup();
  }
  FDialedForExploring = false;
}

// Hangs up whoever dialled, unlike AutoHangUp. Runs are requeued before the line drops.
void TCheckEngine::Disconnect() {
  SetOnline(false);
  if (RefreshDialup()) {
    FOnlineState->Show();
    FOnlineState->HangUp();
    RefreshDialup();
  }
  FDialedForExploring = false;
}

void TCheckEngine::QueueBookmark(int32_t BookmarkId, TBookmarkCommand Command, int32_t Priority) {
  if (Enqueue(BookmarkId, Command, Priority)) ProcessQueue();
}

void TCheckEngine::QueueBookmarks(const std::vector<int32_t>& Ids, TBookmarkCommand Command, int32_t Priority) {
  if (!FActive || !FCollection) return;
  {
    // One commit for the lot, not one per bookmark. The queue takes them only once the commit
    // stands: a failed one (a file held by another program) leaves neither file nor queue changed.
    TStorageTransaction Transaction(FCollection->Storage()->DataDriver());
    std::vector<int32_t> Queued;
    for (const int32_t Id : Ids)
      if (Enqueue(Id, Command, Priority, false)) Queued.push_back(Id);
    Transaction.Commit();
    for (const int32_t Id : Queued) AddToQueue(Id, Priority);
  }
  // Called after the block so that the transaction above is gone before ProcessQueue opens its own
  // for the starts.
  ProcessQueue();
}

// Priorities outside 0 to 3 are clamped: 7 goes into queue 3, -1 into queue 0.
void TCheckEngine::AddToQueue(int32_t BookmarkId, int32_t Priority) {
  FQueue[static_cast<size_t>(std::clamp(Priority, 0, 3))].push_back(BookmarkId);
}

// Marks the bookmark as queued in the table and, with AlsoQueue, in memory too; a caller that
// passes false adds the ID itself after its commit. False is returned when the bookmark is running
// or not found, or the engine is inactive.
bool TCheckEngine::Enqueue(int32_t BookmarkId, TBookmarkCommand Command, int32_t Priority, bool AlsoQueue) {
  if (IsExploring(BookmarkId) || !FActive || !FCollection) return false;
  DebugLogFmt("QueueBookmark (%d)", BookmarkId);
  std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(BookmarkId);
  if (!Bookmark) return false;
  FFocusedBookmarkId = Bookmark->ID();
  Bookmark->SetCommand(Command);
  Bookmark->SetPriority(Priority);
  // Keeps the state from before queueing, which AbortBookmark and AbortAll can put back. It has to
  // come before SetState, which overwrites that state.
  Bookmark->WebInfo().SetSavedState(Bookmark->WebInfo().State());
  Bookmark->WebInfo().SetState(bs_Queued);
  Bookmark->Save(false, true);
  if (AlsoQueue) AddToQueue(BookmarkId, Priority);
  FCollection->SendEvent(nullptr, ice_ExploreState, BookmarkId, "Bookmark is Queued to Explore", 0, 0);
  return true;
}

// Starts at once, past the queue, the connection limit and the online check. An inactive engine
// ignores the call, while an unknown ID throws.
void TCheckEngine::StartBookmark(int32_t BookmarkId) {
  if (!FActive || !FCollection) return;
  std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(BookmarkId);
  if (!Bookmark) throw TCheckEngineException(Format("Bookmark %d is not found", BookmarkId));
  StartBookmark(std::move(Bookmark));
}

// The run enters FThreads only after Start has returned, so if Start throws, the run is destroyed
// and takes up no slot.
void TCheckEngine::StartBookmark(std::unique_ptr<TBookmark> Bookmark) {
  if (!FActive || !FCollection) return;
  auto Thread = std::make_unique<TTarnwick>(*this, *FCollection, FMain);
  Thread->Start(std::move(Bookmark));
  FThreads.push_back(std::move(Thread));
}

// Appends without clearing, so it relies on HasQueued calling it only when every queue is empty.
void TCheckEngine::RefillQueue() {
  // One scan per priority, in the table's order; what has none of 3, 2, 1 goes last.
  std::set<int32_t> Seen;
  for (int32_t Priority = 3; Priority >= 0; --Priority) {
    TColumnMatchFilter Filter;
    Filter.Equals("State", bs_Queued);
    // The last pass has no priority condition and finds all queued rows again. A bookmark of
    // priority 2 is put into queue 2 by the second pass, and Seen keeps the last pass from adding
    // it to queue 0 as well.
    if (Priority > 0) Filter.Equals("Priority", Priority);
    Filter.EqualsBool("Deleted", false);
    for (const int32_t Id : SelectIds(*FCollection->Storage()->DataDriver(), Filter))
      if (Seen.insert(Id).second) FQueue[static_cast<size_t>(Priority)].push_back(Id);
  }
}

// Reads the table at most once until Tick or SetCollection clears FQueueScanned, so an empty queue
// does not cost a scan each time a run ends.
bool TCheckEngine::HasQueued() {
  auto Empty = [this] {
    return std::all_of(FQueue.begin(), FQueue.end(), [](const auto& Q) { return Q.empty(); });
  };
  if (Empty() && !FQueueScanned) {
    RefillQueue();
    FQueueScanned = true;
  }
  return !Empty();
}

// HasQueued is called for its refill. The loop tests before it decrements, so the unsigned index
// runs 3, 2, 1, 0 without wrapping. Within one priority the oldest entry goes first. The ID is
// removed, so one that is not started comes back only through a new scan.
int32_t TCheckEngine::NextQueued() {
  HasQueued();
  for (size_t Priority = FQueue.size(); Priority-- > 0;)
    if (!FQueue[Priority].empty()) {
      const int32_t Id = FQueue[Priority].front();
      FQueue[Priority].pop_front();
      return Id;
    }
  return -1;
}

// A run that has freed its slot may still be in FThreads, so the list can be longer than the
// number of connections in use.
int TCheckEngine::BusyCount() const {
  return static_cast<int>(std::count_if(FThreads.begin(), FThreads.end(), [](const auto& T) { return !T->SlotFreed(); }));
}

// Returns the number of runs started. With a limit of 5, three busy runs and four bookmarks
// waiting, two are started and two stay queued.
int TCheckEngine::ProcessQueue() {
  if (!FCollection || !FCollection->IsOpen()) FActive = false;
  int Started = 0;
  // The starts of one call are stored by one change of the file.
  std::optional<TStorageTransaction> Transaction;
  while (BusyCount() < SimultaneousConnections() && FActive) {
    // Going online (dialling, perhaps) only when something waits.
    if (!HasQueued()) {
      if (!HasThreads()) {
        FResources.Clear();
        if (FDialedForExploring) AutoHangUp();
      }
      break;
    }
    // Checked before an ID is taken out, so being offline loses nothing from the queue.
    if (!EnsureOnline(false)) break;
    // The queue lives in the collection; the engine keeps the queued IDs by priority so that
    // starting a bookmark costs no scan of the table. An entry that is no longer queued (started,
    // aborted, changed meanwhile) is passed over.
    const int32_t Chosen = NextQueued();
    if (Chosen == -1) {
      // Idle: what this run fetched is not kept for the next one, and a connection dialled for
      // exploring may go.
      if (!HasThreads()) {
        FResources.Clear();
        if (FDialedForExploring) AutoHangUp();
      }
      break;
    }
    if (IsExploring(Chosen)) continue;
    try {
      std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(Chosen);
      if (!Bookmark || Bookmark->Deleted() || Bookmark->WebInfo().State() != bs_Queued) continue;
      // Opened only at the first real start, so a call that starts nothing opens no change of the
      // file.
      if (!Transaction) Transaction.emplace(FCollection->Storage() ? FCollection->Storage()->DataDriver() : nullptr);
      StartBookmark(std::move(Bookmark));
      ++Started;
    } catch (const std::exception& E) {
      // A bookmark that cannot be read stays where it is; the next scan finds it again.
      DebugLogFmt("StartBookmark(%d): %s", Chosen, E.what());
      // Ends this round only; the runs started before the error are still committed below.
      break;
    }
  }
  if (Transaction) Transaction->Commit();
  return Started;
}

// The filter yields candidates, and each is checked again on the loaded bookmark, as QueueBookmark
// may start runs while the loop goes on. One that cannot be read is skipped so that the rest still
// get their turn.
void TCheckEngine::QueueScheduled() {
  if (!FCollection || !FCollection->IsOpen()) FActive = false;
  if (!FActive) return;
  auto Filter = MakeItem<TBookmarkFilter>();
  Filter->SetFilterItemKind(ik_Bookmark);
  Filter->SetScheduled(true);
  const TDateTime Time = Now();
  for (const int32_t Id : SelectIds(*FCollection->Storage()->DataDriver(), *Filter)) {
    std::unique_ptr<TBookmark> Bookmark;
    try {
      Bookmark = FCollection->GetBookmark(Id);
    } catch (const std::exception&) {
      continue;
    }
    if (!Bookmark || Bookmark->Deleted() || !Bookmark->AutoCheck() || Bookmark->NextCheckTime() > Time) continue;
    const TBookmarkState State = Bookmark->WebInfo().State();
    if (State == bs_Queued || State == bs_Exploring) continue;
    // Priority 1 puts scheduled checks behind bookmarks queued with 2 or 3 and ahead of those with
    // 0.
    QueueBookmark(Id, bc_Explore, 1);
  }
}

// Waiting bookmarks are offered the free slots before newly due ones are added.
void TCheckEngine::Tick() {
  ReapFinished();
  if (!FActive) return;
  FQueueScanned = false;  // once per tick the table is asked again
  ProcessQueue();
  QueueScheduled();
}

// The erase destroys the run, so Thread must not be used after it. A pointer that is no longer in
// the list is ignored.
void TCheckEngine::OnThreadTerminated(TTarnwick* Thread) {
  DebugLog("OnThreadTerminated");
  auto It = std::find_if(FThreads.begin(), FThreads.end(), [Thread](const auto& T) { return T.get() == Thread; });
  if (It != FThreads.end()) FThreads.erase(It);  // waits for the thread's last steps
  if (FActive) ProcessQueue();
}

// The slot is given on as soon as the results are saved; the next bookmark need not wait for the
// thread to end.
void TCheckEngine::OnResultsSaved(TTarnwick* Thread) {
  Thread->FreeSlot();
  if (FActive) ProcessQueue();
}

// True means a group is open and the run may store into it. If another change is already under way
// on the same storage, the group would hang on that change's outcome, so none is opened and the
// answer is false.
bool TCheckEngine::JoinResultGroup() {
  if (FGroupChange) return true;
  if (!FCollection || !FCollection->Storage()) return false;
  auto Change = std::make_unique<TStorageTransaction>(FCollection->Storage()->DataDriver());
  if (Change->Joined()) return false;  // leaves the other change as it is
  FGroupChange = std::move(Change);
  return true;
}

// Only the pointer is kept: the run must stay alive until the group is committed or failed, which
// calls it back.
void TCheckEngine::AddToResultGroup(TTarnwick* Run) { FGroupRuns.push_back(Run); }

void TCheckEngine::FailResultGroup(const std::string& Reason) {
  // Taken out first: what the runs do next may open a group of its own.
  std::vector<TTarnwick*> Runs = std::move(FGroupRuns);
  FGroupRuns.clear();
  FGroupChange.reset();  // rolls back
  for (TTarnwick* Run : Runs) Run->StoreAgainAlone(Reason);
}

// Does nothing without an open group, so it can be called at any point. Group and runs are moved
// to locals first, because the callbacks may lead to a new group.
void TCheckEngine::CommitResultGroup() {
  if (!FGroupChange) return;
  std::vector<TTarnwick*> Runs = std::move(FGroupRuns);
  FGroupRuns.clear();
  std::unique_ptr<TStorageTransaction> Change = std::move(FGroupChange);
  try {
    Change->Commit();
  } catch (const std::exception& E) {
    DebugLogFmt("CommitResultGroup: %s", E.what());
    // The failed change must be gone before the runs store again, or their new writes would join
    // it.
    Change.reset();
    for (TTarnwick* Run : Runs) Run->StoreAgainAlone(E.what());
    return;
  }
  Change.reset();
  for (TTarnwick* Run : Runs) Run->ResultsCommitted();
}

void TCheckEngine::ReapFinished() {
  // Threads whose end was announced after the collection stopped taking hand-overs.
  if (FMain.Accepting()) return;
  FThreads.erase(std::remove_if(FThreads.begin(), FThreads.end(), [](const auto& T) { return T->Finished(); }),
                 FThreads.end());
}

// An unfinished run answers with its live log; otherwise the stored log is read by the bookmark's
// GUID. The text is empty when there is neither.
std::string TCheckEngine::GetLog(int32_t BookmarkId) {
  for (const auto& T : FThreads)
    if (T->BookmarkId() == BookmarkId && !T->Finished()) return T->LogText();
  if (!FCollection || !FCollection->SnapMgr()) return {};
  std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(BookmarkId);
  return Bookmark ? FCollection->SnapMgr()->ReadBookmarkLog(Bookmark->GUID()) : std::string();
}

// True for a running bookmark even if the run had no web info to copy; Bookmark then keeps its
// own. FromStore allows falling back to the saved bookmark.
bool TCheckEngine::GetLiveWebInfo(TBookmark& Bookmark, bool FromStore) {
  for (const auto& T : FThreads)
    if (T->BookmarkId() == Bookmark.ID() && !T->Finished()) {
      Bookmark.CheckLoaded();
      if (std::unique_ptr<TWebInfo> Live = T->WebInfoCopy()) Bookmark.SetWebInfo(std::move(Live));
      return true;
    }
  if (!FromStore || !FCollection || !FCollection->SnapMgr()) return false;
  std::unique_ptr<TBookmark> Stored = FCollection->GetBookmark(Bookmark.ID());
  if (!Stored) return false;
  // Stored owns its web info and dies with this call, so a clone is handed over; release passes
  // its ownership on through the cast.
  std::unique_ptr<TItem> Copy = CloneItem(&Stored->WebInfo());
  Bookmark.SetWebInfo(std::unique_ptr<TWebInfo>(static_cast<TWebInfo*>(Copy.release())));
  return true;
}

void TCheckEngine::RequeueBookmark(int32_t BookmarkId) {
  for (const auto& T : FThreads)
    if (T->BookmarkId() == BookmarkId) T->AbortAndRequeue();
}

void TCheckEngine::AbortBookmark(int32_t BookmarkId, bool Restore) {
  for (const auto& T : FThreads)
    if (T->BookmarkId() == BookmarkId) T->Abort();
  if (!Restore || !FCollection) return;
  std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(BookmarkId);
  if (!Bookmark) return;
  const TBookmarkState State = Bookmark->WebInfo().State();
  // A bookmark that has reached another state keeps it, so restoring does not undo a finished
  // check.
  if (State != bs_Queued && State != bs_Exploring) return;
  Bookmark->WebInfo().SetLastCheck(Now());
  const TBookmarkState Saved = Bookmark->WebInfo().SavedState();
  // Going back to bs_Exploring would show a run that does not exist, so bs_Aborted is stored
  // instead.
  Bookmark->WebInfo().SetState(Saved == bs_Exploring ? bs_Aborted : Saved);
  Bookmark->Save(false, true);
}

// Text is a format with two %d, done and total. Main-thread jobs have to be processed here, since
// OnThreadTerminated is what takes ended runs off the list. Gives up after 1001 rounds, so callers
// must check HasThreads if it matters.
void TCheckEngine::WaitForThreads(const char* Text) {
  const int Count = ThreadCount();
  for (int Round = 0; Round <= 1000 && HasThreads(); ++Round) {
    if (ProcessMessages) ProcessMessages();
    FMain.ProcessPending(std::chrono::milliseconds(10));
    const int Done = Count - ThreadCount();
    if (FCollection) FCollection->SendEvent(nullptr, ice_Progress, -1, Format(Text, Done, Count), Done, Count);
  }
}

void TCheckEngine::CloseConnections() {
  CommitResultGroup();
  FActive = false;
  // The IDs are copied first so that the loop does not depend on FThreads staying unchanged.
  std::vector<int32_t> Running;
  for (const auto& T : FThreads) Running.push_back(T->BookmarkId());
  for (const int32_t Id : Running) RequeueBookmark(Id);
  WaitForThreads("Closing Internet Connections (%d of %d)");
  if (HasThreads()) {
    // Threads that did not end in time can no longer reach the collection.
    FMain.SetAccepting(false);
    for (const auto& T : FThreads) T->Abort();
    FThreads.clear();
    // Hand-overs are taken again so that later runs can reach the collection.
    FMain.SetAccepting(true);
  }
  AutoHangUp();
}

// Gives State to rows marked as exploring that have no live run. One that cannot be read or saved
// is logged and passed over.
void TCheckEngine::SetExploringState(TBookmarkState State) {
  if (!FCollection || !FCollection->IsOpen()) return;
  TColumnMatchFilter Filter;
  Filter.Equals("State", bs_Exploring);
  for (const int32_t Id : SelectIds(*FCollection->Storage()->DataDriver(), Filter)) {
    if (IsExploring(Id)) continue;
    try {
      std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(Id);
      if (!Bookmark) continue;
      Bookmark->WebInfo().SetState(State);
      Bookmark->Save(false, true);
    } catch (const std::exception& E) {
      DebugLogFmt("SetExploringState(%d): %s", Id, E.what());
    }
  }
}

void TCheckEngine::AbortAll(bool Restore) {
  FActive = false;
  std::vector<int32_t> Running;
  for (const auto& T : FThreads) Running.push_back(T->BookmarkId());
  for (const int32_t Id : Running) AbortBookmark(Id, Restore);
  WaitForThreads("Closing Internet Connections (%d of %d)");
  // Runs after the wait, when the rows still marked as exploring are mostly those whose run has
  // gone.
  SetExploringState(bs_Aborted);
  if (!Restore || !FCollection) return;
  TColumnMatchFilter Filter;
  Filter.Equals("State", bs_Queued);
  // Without Restore this point is not reached and queued rows stay queued in the table. With it,
  // each goes back to its state from before queueing, by the same rule as in AbortBookmark.
  const std::vector<int32_t> Queued = SelectIds(*FCollection->Storage()->DataDriver(), Filter);
  for (size_t I = 0; I < Queued.size(); ++I) {
    FCollection->SendEvent(nullptr, ice_Progress, -1,
                           Format("Removing Bookmarks from Queue (%zu of %zu)", I + 1, Queued.size()),
                           static_cast<int32_t>(I + 1), static_cast<int32_t>(Queued.size()));
    std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(Queued[I]);
    if (!Bookmark) continue;
    const TBookmarkState Saved = Bookmark->WebInfo().SavedState();
    Bookmark->WebInfo().SetState(Saved == bs_Exploring ? bs_Aborted : Saved);
    Bookmark->WebInfo().SetLastCheck(Now());
    Bookmark->Save(false, true);
    if (ProcessMessages) ProcessMessages();
  }
}

}  // namespace twk
