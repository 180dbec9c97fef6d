/*
 * Answers the browser pane's requests from a stored snapshot, steered by a snapshot ID, a mode and
 * a URL list that is loaded on first use. GetData carries a request from any thread to Answer on
 * the main thread. AnswerRequest first obeys command URLs, then lets online requests pass through,
 * and otherwise leaves the lookup to AnswerFromSnapshot. SetSnapshot, SetMode and Answer throw
 * outside the main thread, which is why the state is kept without a lock.
 */
#include "offline/OfflineManager.h"

#include <atomic>

#include "collection/SnapshotReading.h"
#include "platform/DebugLog.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

std::atomic<bool> ManagerExists{false};

TOfflineAnswer FailedAnswer() {
  TOfflineAnswer A;
  A.Kind = oa_Failed;
  A.ContentType = "text/plain";
  A.Data = kGetDataFailed;
  return A;
}

TOfflineAnswer NotFoundAnswer() {
  TOfflineAnswer A;
  A.Kind = oa_NotFound;
  return A;
}

}  // namespace

void TOfflineLog::Add(std::string Line) {
  // The oldest line makes room before the new one is added, so the log holds at most kMaxLines
  // lines.
  if (FLines.size() >= kMaxLines) FLines.pop_front();
  FLines.push_back(std::move(Line));
}

TOfflineManager::TOfflineManager(TSnapshotManager& Snapshots, TMainThread& Main)
    : FSnapshots(Snapshots), FMain(Main), FAlive(std::make_shared<bool>(true)) {
  // exchange tests and sets the flag in one step. When this throws, the destructor does not run
  // for the failed object, so the flag stays set for the manager that already exists.
  if (ManagerExists.exchange(true)) throw EProgramError("PROGRAM ERROR: NSHandler already installed");
}

TOfflineManager::~TOfflineManager() {
  *FAlive = false;
  ManagerExists = false;
}

void TOfflineManager::RequireMainThread(const char* Operation) const {
  if (!FMain.IsMainThread())
    throw EProgramError(std::string("PROGRAM ERROR: TOfflineManager.") + Operation + " called outside the main thread");
}

void TOfflineManager::SetSnapshot(int32_t Id) {
  RequireMainThread("SetSnapshot");
  // Setting the same ID again keeps the loaded list; a different one only marks it unloaded, and
  // LoadUrls fills it at the next lookup.
  if (Id == FSnapshotId) return;
  FSnapshotId = Id;
  FUrlsLoaded = false;
  FSnapshotUrls.Clear();
}

void TOfflineManager::SetMode(TOfflineMode Value) {
  RequireMainThread("SetMode");
  FMode = Value;
}

void TOfflineManager::Note(const std::string& Line) {
  DebugLog(Line);
  FLog.Add(Line);
}

TOfflineAnswer TOfflineManager::GetData(const std::string& Url, bool CommandsAllowed) {
  const std::string Shown = HideUrlCredentials(Url);
  DebugLog("*** TOfflineManager.GetData(" + Shown + ")");
  // Starts as a failure, so a job that is dropped, or that finds the manager gone, leaves
  // oa_Failed as the answer.
  TOfflineAnswer Result = FailedAnswer();
  try {
    const std::shared_ptr<bool> Alive = FAlive;
    // The waiting caller keeps Url and Result alive until the job ran or was dropped.
    const bool Ran = FMain.Synchronize([this, Alive, &Url, &Result, CommandsAllowed] {
      // The job holds its own copy of the shared flag and must test it before touching any member,
      // since the manager may have been destroyed while the job was queued.
      if (*Alive) Result = Answer(Url, CommandsAllowed);
    });
    if (!Ran) DebugLog("*** TOfflineManager.GetData: dropped, the main thread takes no more requests");
  } catch (const std::exception& E) {
    DebugLog(std::string("*** TOfflineManager.GetData: ") + E.what());
    Result = FailedAnswer();
  } catch (...) {
    Result = FailedAnswer();
  }
  // Uses the debug log directly and not Note, because this may be another thread and FLog belongs
  // to the main thread. "False" stands for a request that passes through.
  DebugLogFmt("*** TOfflineManager.GetData: %s, %s", Result.Kind == oa_PassThrough ? "False" : "True", Shown.c_str());
  return Result;
}

TOfflineAnswer TOfflineManager::Answer(const std::string& Url, bool CommandsAllowed) {
  RequireMainThread("Answer");
  const std::string Shown = HideUrlCredentials(Url);
  Note("[>>>] URL: " + Shown);
  TOfflineAnswer Result = AnswerRequest(Url, CommandsAllowed);
  Note("[<<<] URL: " + Shown);
  return Result;
}

TOfflineAnswer TOfflineManager::RedirectTo(const std::string& RealUrl, bool OwnScheme) {
  Note(Format("[RDR] Snap:%d, Kind:%d, URL:%s", FSnapshotId, static_cast<int>(FMode),
              HideUrlCredentials(RealUrl).c_str()));
  TOfflineAnswer A;
  A.Kind = oa_Redirect;
  A.ContentType = "text/html";
  A.Location = OwnScheme ? OfflineUrlOf(RealUrl) : RealUrl;
  A.Data = RedirectPage(A.Location);
  return A;
}

TOfflineAnswer TOfflineManager::AnswerRequest(const std::string& Url, bool CommandsAllowed) {
  const bool OwnScheme = IsOfflineUrl(Url);
  const std::string Real = OwnScheme ? RealUrlOf(Url) : Url;
  FRequestUri = NormalizeUrl(Real);

  TCommandUrl Command;
  // Commands come before the mode check, so they also work in om_Online, where every other request
  // passes through.
  if (CommandsAllowed && ParseCommandUrl(Real, Command)) {
    // Checked before anything changes: a refused command leaves snapshot and mode as they were.
    if (!IsWebUrl(Command.Target)) {
      Note("[CMD REFUSED] Not an http or https target: " + HideUrlCredentials(Command.Target));
      return NotFoundAnswer();
    }
    TOfflineMode Mode = FMode;
    // A word that ModeOfWord does not accept leaves the mode unchanged, while the snapshot is
    // still switched.
    if (ModeOfWord(Command.Word, Mode)) SetMode(Mode);
    SetSnapshot(Command.SnapshotId);
    FRequestUri = NormalizeUrl(Command.Target);
    return RedirectTo(FRequestUri, OwnScheme);
  }

  if (FMode == om_Online) return TOfflineAnswer{};
  if (FSnapshotId <= 0) {
    Note(Format("[URL NOT FOUND] SnapshotId=%d, RequestURI=%s", FSnapshotId, HideUrlCredentials(FRequestUri).c_str()));
    return NotFoundAnswer();
  }
  try {
    return AnswerFromSnapshot(OwnScheme);
  } catch (const std::exception& E) {
    Note(std::string("[**ERROR**] ") + E.what());
    return FailedAnswer();
  }
}

void TOfflineManager::LoadUrls() {
  if (FUrlsLoaded) return;
  FSnapshotUrls.Clear();
  FSnapshotGuid = FSnapshots.GetSnapshot(FSnapshotId)->ParentGUID();
  FSnapshots.GetSnapshotUrls(FSnapshotId, FSnapshotUrls);
  // Set last: if a call above throws, the list still counts as unloaded, and the next request
  // clears it and starts over.
  FUrlsLoaded = true;
}

TOfflineAnswer TOfflineManager::AnswerFromSnapshot(bool OwnScheme) {
  LoadUrls();
  TURL* Item = FSnapshotUrls.FindUrl(FRequestUri, true);
  if (!Item) {
    Note(Format("[URL NOT FOUND] SnapshotId=%d, RequestURI=%s", FSnapshotId, HideUrlCredentials(FRequestUri).c_str()));
    return NotFoundAnswer();
  }
  // Media types compare without regard to case, as exploring compares them when it parses.
  const bool Html = SameText(Item->ContentType(), "text/html");
  // Stored locations are outside input too: only a web URL is a place to send the browser.
  if (Item->Redirected() && Html && IsWebUrl(FRequestUri) && IsWebUrl(Item->RealLocation()))
    return RedirectTo(Item->RealLocation(), OwnScheme);

  // Older files left the GUID of some URL items blank; their snapshot knows it.
  const std::string& Guid = Item->GUID().empty() ? FSnapshotGuid : Item->GUID();
  TOfflineAnswer A;
  // A content hash of 0 is treated as no stored content, so no read is tried. The URL is known in
  // this case, hence oa_Failed and not oa_NotFound.
  if (Item->ContentHash() == 0 || !FSnapshots.ReadContent(Guid, Item->ContentHash(), A.Data)) {
    Note(Format("[CONTENT NOT FOUND] GUID=%s, ContentHash=%d", Guid.c_str(), Item->ContentHash()));
    return FailedAnswer();
  }
  if (Html) {
    // Only HTML is altered; other types are served as stored. The highlight style goes in first,
    // and the content policy is inserted last, into the finished page.
    if (FMode == om_Highlight) A.Data = WithHighlightStyle(*Item, std::move(A.Data));
    A.Data = InsertContentPolicy(EnsureHtmlStart(A.Data));
  }
  Note(Format("OK. ContentSize=%zu", A.Data.size()));
  A.Kind = oa_Content;
  // A resource stored without a media type is shown as text, never sniffed into a page.
  A.ContentType = IsBlank(Item->ContentType()) ? "text/plain" : Item->ContentType();
  A.Charset = Item->Charset();
  return A;
}

}  // namespace twk
