#include "explore/Tarnwick.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "explore/CheckEngine.h"
#include "explore/CheckEngineErrors.h"
#include "explore/HostLimits.h"
#include "explore/HttpConnections.h"
#include "explore/MainThread.h"
#include "explore/PageFetch.h"
#include "explore/TextFilters.h"
#include "items/EventManagers.h"
#include "items/ItemStorages.h"
#include "platform/Crc32.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/FileUtils.h"
#include "platform/Paths.h"
#include "udb/Udb.h"
#include "platform/PosixFile.h"
#include "platform/Processes.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"
#include "settings/AppSettings.h"

namespace twk {

const double ReliableDateFloor = EncodeDateTime(1994, 1, 1);
const char* const ChangeMailPrefix = "[UPDATED] ";
const char* const DefaultSoundFile = "Notify.wav";

namespace {

const std::string kRule(56, '=');

template <class T>
std::unique_ptr<T> CopyOf(const T& Item) {
  std::unique_ptr<TItem> Copy = CloneItem(&Item);
  return std::unique_ptr<T>(static_cast<T*>(Copy.release()));
}

std::string LongDate(TDateTime Value) { return FormatShortDateTime(Value, true); }

// The document row Id holds now; empty when there is no such row, the storage keeps none or it
// cannot be read (whoever asks then reads the bookmark the usual way, which reports the damage).
std::string StoredDocument(TBookmarkCollection& Collection, int32_t Id) {
  TItemCollection* Items = Collection.Storage();
  TDataDriver* Driver = Items ? Items->DataDriver() : nullptr;
  try {
    return Driver && Driver->LocateId(Id) ? Driver->GetBlobText("XmlObject") : std::string();
  } catch (const std::exception& E) {
    DebugLogFmt("StoredDocument(%d): %s", Id, E.what());
    return {};
  }
}

}  // namespace

std::unique_ptr<TChangeMail> TExploreServices::PrepareChangeMail(TBookmarkCollection&, const TBookmark&,
                                                                 const TSnapshot&, const std::string&,
                                                                 const std::string&) {
  throw ETwkException("E-mail is not configured");
}

std::string ExploreStateText(TBookmarkState State) {
  switch (State) {
    case bs_NotLoaded: return "Bookmark is not explored";
    case bs_Queued: return "Bookmark is queued";
    case bs_Exploring: return "Exploring Bookmark";
    case bs_Aborted: return "Connection Aborted";
    case bs_NotChanged: return "Bookmark is not changed";
    case bs_Changed: return "Bookmark is CHANGED!";
    case bs_Visited: return "Bookmark is visited";
    case bs_Unavailable: return "Error! Bookmark content is unavailable.";
    case bs_NotSupported: return "Protocol not supported";
  }
  return "Unknown Status";
}

TTarnwick::TTarnwick(TCheckEngine& Engine, TBookmarkCollection& Collection, TMainThread& Main)
    : FEngine(Engine), FCollection(Collection), FMain(Main), FOldUrls(std::make_unique<TUrlList>(true)) {
  if (const TConnectionSettings* Settings = Engine.Settings()) FProxy = TProxySettings::From(*Settings);
}

TTarnwick::~TTarnwick() {
  Abort();
  {
    std::lock_guard<std::mutex> Guard(FStoreLock);
    FStopWaiting = true;
  }
  FStoreSignal.notify_all();
  if (FDone.valid()) FDone.wait();
}

// ---------------------------------------------------------------------------------------------
// Reporting

bool TTarnwick::OnMain(const std::function<void()>& Job) { return FMain.Synchronize(Job); }

void TTarnwick::PostEvent(int32_t EventType, const std::string& Text, int32_t Position, int32_t Maximum) {
  TBookmarkCollection* Collection = &FCollection;
  const int32_t Id = FBookmarkId;
  FMain.Post([Collection, EventType, Id, Text, Position, Maximum] {
    Collection->SendEvent(nullptr, EventType, Id, Text, Position, Maximum);
  });
}

void TTarnwick::Log(const std::string& Text) {
  const TDateParts Now_ = DecodeDateTime(Now());
  const std::string Line = Format("[%02d:%02d] ", Now_.Minute, Now_.Second) + Text;
  int32_t Number = 0;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FLogLines.push_back(Line);
    Number = static_cast<int32_t>(FLogLines.size());
  }
  // The event carries the line's number in the run's log, so that a window that has read the
  // log so far can tell the lines it already holds.
  PostEvent(ice_ExploreLog, Line, Number, 0);
}

void TTarnwick::SetStatus(const std::string& Text, bool AlsoLog) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FBookmark->WebInfo().SetStatus(Text);
  }
  PostEvent(ice_ExploreStatus, Text);
  if (AlsoLog) Log(Text);
}

void TTarnwick::SetProgress(const std::string& Text, int32_t Position, int32_t Maximum) {
  const int32_t Max = Maximum <= 0 ? 1 : Maximum;
  const int32_t Pos = Max == 100 ? Position : static_cast<int32_t>(std::lround(100.0 * Position / Max));
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FBookmark->WebInfo().SetProgressPos(std::min(Pos, 100));
    FLastProgressText = Text;
  }
  PostEvent(ice_ExploreProgress, Text, Position, Maximum);
}

std::string TTarnwick::LogText() const {
  std::lock_guard<std::mutex> Guard(FLock);
  std::string Text;
  for (size_t I = 0; I < FLogLines.size(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += FLogLines[I];
  }
  return Text;
}

std::string TTarnwick::CurrentUrl() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCurrentUrl;
}

std::string TTarnwick::LastProgressText() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLastProgressText;
}

std::unique_ptr<TWebInfo> TTarnwick::WebInfoCopy() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FBookmark ? CopyOf(FBookmark->WebInfo()) : nullptr;
}

std::string TTarnwick::BookmarkName() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FBookmark ? FBookmark->Name() : std::string();
}

// ---------------------------------------------------------------------------------------------
// Start and abort (main thread)

void TTarnwick::Start(std::unique_ptr<TBookmark> Bookmark) {
  FExploreResult = er_Explored;
  FRequeue = false;
  FFrameSets = 0;
  FBookmark = std::move(Bookmark);
  FBookmarkId = FBookmark->ID();
  const int32_t BookmarkId = FBookmarkId;
  FGUID = FBookmark->GUID();
  // The alternative address (a print or feed version of the page) is explored in its place.
  FUrl = FBookmark->UseAlternativeURL() && !IsBlank(FBookmark->AlternativeURL()) ? TrimBlanks(FBookmark->AlternativeURL())
                                                                                 : TrimBlanks(FBookmark->Url());
  FBookmark->WebInfo().SetProgressPos(0);
  FBookmark->WebInfo().SetState(bs_Exploring);
  FBookmark->Save(false, true);
  FStartDocument = StoredDocument(FCollection, BookmarkId);
  FCollection.SendEvent(nullptr, ice_ExploreState, BookmarkId, "Exploring Bookmark", 0, 0);

  if (TSnapshotManager* Snapshots = FCollection.SnapMgr()) {
    FOldSnapshot = Snapshots->GetLatestSnapshotOf(*FBookmark);
    FOldUrls->Clear();
    FOldUrlsRead = false;
    FOldMainUrl.reset();
    FOldMainSize = -1;
    FOldMainRead = false;
    ReadStoredMainUrl(*Snapshots);
    FNewSnapshot = Snapshots->NewSnapshot(*FBookmark, 0);
    FNewSnapshot->SetMainURI(FUrl);
  }
  if (!FNewSnapshot) throw TCheckEngineException("The collection keeps no snapshots");
  const std::string UserFilters = FBookmark->ApplyUserDefinedTextFilters() && FEngine.Settings()
                                      ? FEngine.Settings()->UserTextFilters()
                                      : std::string();
  FFilters = std::make_unique<TTextFilters>(FBookmark->ApplyPreDefinedTextFilters(), UserFilters);
  for (const std::string& Error : FFilters->Errors()) FFilterErrors.push_back(Error);
  if (FOldSnapshot && FBookmark->ApplyPreDefinedTextFilters())
    FFilters->AddVolatileLines(ParseVolatileLines(FCollection.SnapMgr()->ReadVolatileLines(FGUID)));
  if (!FFilters->Active()) FFilters.reset();
  SetStatus("Start Bookmark Exploring: " + HideUrlCredentials(FUrl), true);
  FDone = FEngine.Workers().Run([this] { Execute(); });
}

void TTarnwick::Abort() {
  FExploreResult = er_Aborted;
  FTerminated = true;
  std::lock_guard<std::mutex> Guard(FConnectionLock);
  if (FConnection) FConnection->Abort();
  if (FMail) FMail->Abort();
}

void TTarnwick::AbortAndRequeue() {
  FRequeue = true;
  Abort();
}

// ---------------------------------------------------------------------------------------------
// The thread body

void TTarnwick::Execute() {
  PostEvent(ice_ExploreStarted, FGUID);
  SetProgress("Start Bookmark Exploring", 0, 100);
  Log(kRule);
  Log("== START Bookmark Exploring: " + HideUrlCredentials(FUrl));
  Log("== Current Date/Time is: " + FormatLongDateTime(Now()));
  Log("== Bookmark GUID: " + FGUID);
  Log(std::string("== FastCheck: ") + (FBookmark->FastCheckEnabled() ? "Enabled" : "Disabled"));
  Log(kRule);
  for (const std::string& Error : FFilterErrors) Log("Text filter skipped: " + Error);
  try {
    FUrlsTotal = 1;
    FUrlsChecked = 0;
    ExploreFrame(FUrl);
  } catch (const std::exception& E) {
    Log(std::string("EXCEPTION: ") + E.what());
  }
  // Another program may hold the file for longer than the main thread waits for it: the run
  // waits here, on its own thread, and offers its results again, so no window freezes meanwhile.
  const auto GiveUp = std::chrono::steady_clock::now() + FEngine.FileBusyWait();
  for (;;) {
    const bool LastTry = std::chrono::steady_clock::now() >= GiveUp;
    TStoreOutcome Outcome = so_Busy;
    if (!OnMain([&] { Outcome = SaveResults(LastTry); })) Outcome = so_Closed;
    // Stored with others: the results stand once the group's change is committed.
    if (Outcome == so_Pending) Outcome = WaitForStore();
    if (Outcome == so_Closed) {
      // The collection went away: nothing is stored, the bookmark is queued again at the next open.
      Log("Results are not saved: the collection is closed");
      break;
    }
    if (Outcome == so_Stored) break;
    if (Outcome == so_Busy) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (FPendingMail) SendPendingMail();
  SetProgress("Bookmark Explored", 0, 100);
  PostEvent(ice_ExploreFinished, FGUID);
  FFinished = true;
  TCheckEngine* Engine = &FEngine;
  FMain.Post([Engine, this] { Engine->OnThreadTerminated(this); });
}

void TTarnwick::ExploreFrame(const std::string& Url) {
  SetStatus("Exploring Frame: " + HideUrlCredentials(Url), true);
  const TUrlKind Kind = FFrameSets != 0 ? uk_Frame : uk_MainUrl;
  TUrlContent* Content = CheckUrl(Url, Kind, FOldSnapshot.get(), FNewSnapshot.get());
  if (!Content || Terminated()) return;
  const TMyParser& Page = Content->ContentParser;
  const std::vector<std::string> Frames = Page.FrameUrls.Strings();
  const std::vector<std::string> Sheets = Page.StyleSheetUrls.Strings();
  const std::vector<std::string> Images = Page.ImageUrls.Strings();
  FUrlsTotal += static_cast<int32_t>(Frames.size() + Sheets.size() + Images.size());

  auto Finish = [&] {
    Log("Current Date/Time is:" + FormatLongDateTime(Now()));
    SetStatus("Stop Exploring: " + HideUrlCredentials(Url), true);
  };
  if (!FBookmark->DisableFrameCheck() && FFrameSets < MaxFrameSets && !Frames.empty()) {
    if (Terminated()) return Finish();
    SetStatus(Format("Loading Frames (%zu)", Frames.size()), true);
    ++FFrameSets;
    for (const std::string& Frame : Frames) ExploreFrame(Frame);
    SetStatus(Format("Frames are loaded (%zu)", Frames.size()), true);
  }
  if (FOldSnapshot && FBookmark->FastCheckEnabled() && FNewSnapshot->ChangeStatus() == 0) {
    Log("Content is not changed + FastCheck Enabled = Stop Exploring");
    SetProgress("Stop Exploring", 100, 100);
    return Finish();
  }
  if (!Sheets.empty()) {
    if (Terminated()) return Finish();
    SetStatus(Format("Loading Style Sheets (%zu)", Sheets.size()), true);
    for (const std::string& Sheet : Sheets) CheckUrl(Sheet, uk_CSS, FOldSnapshot.get(), FNewSnapshot.get());
    SetStatus(Format("Style Sheets are loaded (%zu)", Sheets.size()), true);
  }
  if (FBookmark->DownloadImages() && !Images.empty()) {
    if (Terminated()) return Finish();
    SetStatus(Format("Loading Images (%zu)", Images.size()), true);
    for (const std::string& Image : Images) CheckUrl(Image, uk_Image, FOldSnapshot.get(), FNewSnapshot.get());
    SetStatus(Format("Images are loaded (%zu)", Images.size()), true);
  }
  Finish();
}

// Steps 3 to 14 of checking one URL: the stored version, whether to download, the download,
// the parse and the comparison. Returns early where the run must not go on with this URL.
void TTarnwick::CheckSteps(const std::string& Url, TUrlKind Kind, TSnapshot* OldSnapshot, TSnapshot* NewSnapshot,
                           TUrlContent& New) {
  std::unique_ptr<TUrlContent> Old;
  if (OldSnapshot) {
    if (const TURL* Stored = StoredUrl(Url, Kind)) {
      Old = std::make_unique<TUrlContent>();
      Old->SetUrlItem(CopyOf(*Stored));
    } else {
      Log("URL is not found in database (URL is new or deleted)");
    }
  } else {
    Log("Exploring URL for the first time");
  }

  bool Download = true;
  if (FBookmark->FastCheckEnabled() && Old && (Kind == uk_CSS || Kind == uk_Image) &&
      Old->UrlItem()->State() == us_Loaded) {
    Log("FastCheck: do not need to check this Image");
    std::unique_ptr<TURL> Copy = CopyOf(*Old->UrlItem());
    Copy->SetUrlKind(Kind);
    New.SetUrlItem(std::move(Copy));
    Download = false;
  } else {
    std::unique_ptr<TURL> Fresh = TURL::Create(Url);
    Fresh->SetUrlKind(Kind);
    New.SetUrlItem(std::move(Fresh));
    const TURL* Stored = Old ? Old->UrlItem() : nullptr;
    if (FBookmark->FastCheckEnabled() && Stored && (Stored->IsHeaderInfoReliable() || !Stored->ETag().empty())) {
      // The fast check asks conditionally: a 304 says "unchanged" without any content.
      bool NotModified = false;
      GetUrlContent(*New.UrlItem(), true, Stored, &NotModified);
      TURL& N = *New.UrlItem();
      if (NotModified) {
        Log("Not modified since the last exploring");
        CopyItem(*Stored, N);
        N.SetUrlKind(Kind);
        N.SetCheckTime(Now());
        Download = false;
      } else {
        Download = !N.IsHeaderInfoReliable() ||
                   std::fabs(N.LastModified() - Stored->LastModified()) >= 1.0 / 86400000.0;
      }
    }
  }
  TURL* Item = New.UrlItem();
  if (Terminated()) return;

  if (!Download) {
    Item->SetContentHash(Old->UrlItem()->ContentHash());
    Item->SetTextHash(Old->UrlItem()->TextHash());
    Log("Loading URL content from the database");
    // The bookmark's own page, not downloaded, is neither parsed nor compared: the fast check
    // ends the run right after it. Its stored content only has to be there (else the page is
    // downloaded after all), so it is not read.
    const bool Stored = Kind == uk_MainUrl ? StoredContentThere(*Item)
                                           : OldSnapshot && LoadStoredContent(New, *OldSnapshot) && !New.ContentData.empty();
    if (!Stored) {
      Log("Failed");
      Download = true;
    } else {
      Log("OK");
      Item->SetState(us_Loaded);
      Item->SetStatus(Old->UrlItem()->Status());
    }
  }
  if (Terminated()) return;

  if (Kind == uk_MainUrl && IsBlank(FBookmark->Name())) {
    if (Download) GetUrlContent(*Item, true);
    if (!IsBlank(Item->Name())) {
      {
        std::lock_guard<std::mutex> Guard(FLock);
        FBookmark->SetName(Item->Name());
      }
      FFieldsFilled = true;
    }
  }
  if (!Download) {
    Log("== FastCheck decision: content check is not necessary, ignoring");
    return;
  }

  const bool Shared = Kind == uk_CSS || Kind == uk_Image;
  if (Shared && FEngine.Resources().FindOrClaim(Url, *Item, New.ContentData, [this] { return Terminated(); })) {
    // Shared by another bookmark of the site and fetched already in this run.
    Item->SetUrlKind(Kind);
    Log("Fetched in this run already, using that copy");
  } else {
    New.ContentData = GetUrlContent(*Item, false);
    if (Shared && Item->State() == us_Loaded)
      FEngine.Resources().Put(Url, *Item, New.ContentData);
    else if (Shared)
      FEngine.Resources().Abandon(Url);
  }
  Item->SetContentHash(Crc32(New.ContentData));
  if (Kind == uk_MainUrl && (Item->State() == us_Error || Item->State() == us_NotSupported)) {
    if (FExploreResult != er_Aborted) FExploreResult = Item->State() == us_Error ? er_Unavailable : er_NotSupported;
    FResultText = Item->Status();
    SetStatus(Item->Status(), true);
    return;
  }
  ParseContent(New);
  if (Kind == uk_MainUrl) {
    bool Copied = false;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (IsBlank(FBookmark->Description()) && !IsBlank(Item->WebDescription())) {
        FBookmark->SetDescription(Item->WebDescription());
        Copied = true;
      }
      if (IsBlank(FBookmark->Keywords()) && !IsBlank(Item->WebKeywords())) {
        FBookmark->SetKeywords(Item->WebKeywords());
        Copied = true;
      }
    }
    if (Copied) FFieldsFilled = true;
    // A page served with a modification time or an entity tag is a stored file: it does not
    // change by itself within seconds, and is not fetched twice.
    if (!OldSnapshot && FFilters && FBookmark->ApplyPreDefinedTextFilters() && SameText(Item->ContentType(), "text/html") &&
        !Item->IsHeaderInfoReliable() && Item->ETag().empty())
      LearnVolatile(Url, New);
  }
  if (Terminated()) return;

  if (Old && OldSnapshot && LoadStoredContent(*Old, *OldSnapshot)) {
    ParseContent(*Old);
    CompareContents(New, *Old, NewSnapshot, [this](const std::string& Line) { Log(Line); }, FFilters.get());
    if (Kind == uk_MainUrl || (Kind == uk_Frame && !FBookmark->DisableFrameCheck())) {
      const int32_t Bits = Item->ChangeStatus();
      const int32_t Counted = SameText(Item->ContentType(), "text/html") ? (Bits & cs_Text) : (Bits & cs_Content);
      NewSnapshot->SetChangeStatus(NewSnapshot->ChangeStatus() | Counted);
    }
    if (FBookmark->MarkIfNewImagesFound() &&
        static_cast<int32_t>(NewSnapshot->NewImages().size()) > FBookmark->MarkNewImagesCount())
      NewSnapshot->SetChangeStatus(NewSnapshot->ChangeStatus() | cs_NewImages);
    if (FBookmark->MarkIfNewLinksFound() &&
        static_cast<int32_t>(NewSnapshot->NewLinks().size()) > FBookmark->MarkNewLinksCount())
      NewSnapshot->SetChangeStatus(NewSnapshot->ChangeStatus() | cs_NewLinks);
  } else if (OldSnapshot) {
    Item->SetChangeStatus(Item->ChangeStatus() | cs_NewUrl);
    Log("New URL - The previous content is not available.");
    if (Kind == uk_MainUrl || (Kind == uk_Frame && !FBookmark->DisableFrameCheck())) {
      NewSnapshot->SetChangeStatus(NewSnapshot->ChangeStatus() | cs_Content);
      Log("Marking the Bookmark as Changed.");
    }
  } else {
    Log("New URL - nothing to compare");
  }
}

TUrlContent* TTarnwick::CheckUrl(const std::string& Url, TUrlKind Kind, TSnapshot* OldSnapshot,
                                 TSnapshot* NewSnapshot) {
  if (Terminated()) return nullptr;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FCurrentUrl = Url;
  }
  SetStatus("Check: " + HideUrlCredentials(Url), true);
  const std::string Normal = NormalizeUrl(Url);
  if (NewSnapshot) {
    for (const auto& C : FContents)
      if (C->UrlItem() && NormalizeUrl(C->UrlItem()->URI()) == Normal) {
        Log("^-- Already checked, ignoring.");
        return nullptr;
      }
  }

  auto New = std::make_unique<TUrlContent>();
  try {
    CheckSteps(Url, Kind, OldSnapshot, NewSnapshot, *New);
  } catch (const std::exception& E) {
    if (TURL* Item = New->UrlItem()) {
      Item->SetStatus(std::string("ERROR: ") + E.what());
      Item->SetState(us_Error);
    }
    Log(std::string("ERROR:") + E.what());
  }

  TUrlContent* Result = New->UrlItem() ? New.get() : nullptr;
  if (Result) FContents.push_back(std::move(New));
  if (Terminated()) Log("ABORTED CHECKING " + HideUrlCredentials(Url));
  ++FUrlsChecked;
  const int32_t Position =
      FUrlsChecked == 1 ? 50 : 50 + static_cast<int32_t>(std::lround(50.0 * FUrlsChecked / std::max(FUrlsTotal, 1)));
  SetProgress(Format("%d of %d URLs Checked", FUrlsChecked, FUrlsTotal), std::min(Position, 100), 100);
  return Result;
}

TTarnwick::TFailureKind TTarnwick::FailureKind(const EUrlConnectionError& E) {
  switch (E.SocketError()) {
    case 10053:  // aborted
      return fk_Dead;
    case 10054:
    case 10060:
    case 10061:
    case 11002:
      return fk_Transient;
    default: break;
  }
  if (E.StatusCode() >= 500) return fk_ServerError;
  return fk_Dead;
}

bool TTarnwick::PauseUnlessTerminated(std::chrono::milliseconds Pause) {
  const auto Until = std::chrono::steady_clock::now() + Pause;
  while (std::chrono::steady_clock::now() < Until) {
    if (Terminated()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !Terminated();
}

void TTarnwick::RecordFailure(TURL& Item, const std::string& Message, TFailureKind Kind) {
  if (FExploreResult != er_Aborted && FEngine.IsOnline()) {
    Item.SetState(us_Error);
    Item.SetStatus("ERROR: " + Message);
    Log("ERROR: " + Message);
    if (Item.UrlKind() == uk_MainUrl)
      Log(Kind == fk_Transient ? "The page did not answer twice: it counts as dead"
                               : Kind == fk_ServerError ? "The server failed: the page counts as dead"
                                                        : "The page is dead");
  } else {
    Item.SetState(us_Aborted);
    Item.SetStatus("Aborted");
    Log("Connection is cancelled");
  }
}

std::string TTarnwick::GetUrlContent(TURL& Item, bool InfoOnly, const TURL* Conditional, bool* NotModified) {
  if (NotModified) *NotModified = false;
  std::string Result = "NOT LOADED";
  {
    std::lock_guard<std::mutex> Guard(FConnectionLock);
    if (FConnection) throw TCheckEngineException("GetUrlContent: Already connected");
  }
  const std::string Url = Item.URI();
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FCurrentUrl = Url;
  }
  Log((InfoOnly ? "Retrieving WebInfo: " : "Downloading: ") + HideUrlCredentials(Url));
  const std::string Scheme = UrlScheme(Url);
  // Below the page only http and https are fetched; a file is read only as the bookmark's own page.
  const bool Allowed = Scheme == "http" || Scheme == "https" || (Item.UrlKind() == uk_MainUrl && Scheme == "file");
  std::unique_ptr<TURLConnection> Connection = Allowed ? CreateURLConnection(Url) : nullptr;
  if (!Connection) {
    Item.SetState(us_NotSupported);
    Item.SetStatus(Format("Protocol \"%s\" is not supported", Scheme.c_str()));
    Log("Aborted: " + Item.Status());
    return Result;
  }
  if (FEngine.DetailedLog()) Connection->OnLog = [this](const std::string& Text) { Log(Text); };
  if (FBookmark->NeedUID() && UrlOrigin(Url) == UrlOrigin(FBookmark->Url())) {
    // Credentials go only to the bookmark's own scheme, host and port.
    Connection->BasicAuthentication = true;
    const std::string User = FBookmark->UserName(), Password = FBookmark->Password();
    Connection->OnAuthorization = [this, User, Password](TAuthentication& A) {
      Log("Authentication: sending User Name and Password");
      A.Username = User;
      A.Password = Password;
      return true;
    };
  }
  if (FBookmark->DisableProxy())
    Log("Ignoring Proxy for this bookmark");
  else if (FProxy)
    ApplyProxySettings(*Connection, *FProxy);
  Connection->OnProgress = [this](const std::string& Text, int64_t Position, int64_t Maximum) {
    if (FUrlsTotal != 1) return;
    if (Maximum == 0) Maximum = Position * 2;
    const int32_t Pos = Maximum == 0 ? 0 : static_cast<int32_t>(std::lround(Position * 50.0 / Maximum));
    SetProgress(Text, Pos, 100);
  };
  auto* Http = dynamic_cast<THTTPConnection*>(Connection.get());
  if (Http) {
    Http->CaFile = FEngine.CaFile();
    Http->Timeouts = FEngine.Timeouts();
    if (Conditional) {
      if (Conditional->IsHeaderInfoReliable()) Http->IfModifiedSince = HttpDate(Conditional->LastModified());
      Http->IfNoneMatch = Conditional->ETag();
    }
  }
  // Politeness: only so many requests to one site at once, whichever bookmarks they serve.
  THostLimiter::TSlot Slot =
      Http ? FEngine.Hosts().Acquire(Url, [this] { return Terminated(); }) : THostLimiter::TSlot();
  {
    std::lock_guard<std::mutex> Guard(FConnectionLock);
    FConnection = Connection.get();
  }
  struct TForget {
    TTarnwick& T;
    ~TForget() {
      std::lock_guard<std::mutex> Guard(T.FConnectionLock);
      T.FConnection = nullptr;
    }
  } Forget{*this};
  for (int Attempt = 1;; ++Attempt) {
    try {
      if (Terminated()) throw EUrlConnectionError("Connection aborted");
      if (InfoOnly) {
        Connection->GetInfo(Url);
        Item.SetState(us_NotLoaded);
      } else {
        Connection->Get(Url);
        Item.SetState(us_Loaded);
      }
      Item.SetStatus(Connection->HeaderInfo());
      break;
    } catch (const EUrlConnectionError& E) {
      const TFailureKind Kind = FailureKind(E);
      if (Attempt == 1 && Kind == fk_Transient && !Terminated() && FEngine.IsOnline()) {
        // A time-out, a refused connection or a passing name-server failure gets a second try.
        Log(std::string("Transient failure, trying again: ") + E.what());
        if (PauseUnlessTerminated(FEngine.RetryPause())) continue;
      }
      if (Item.UrlKind() == uk_MainUrl) {
        FMainFailure = Kind;
        FMainTimedOut = E.SocketError() == 10060;
      }
      RecordFailure(Item, E.what(), Kind);
      break;
    } catch (const std::exception& E) {
      RecordFailure(Item, E.what(), fk_Dead);
      break;
    }
  }
  if (Http && NotModified) *NotModified = Http->NotModified();
  if (Http && !InfoOnly && Http->Truncated())
    Log(Format("Only the first %d bytes were read: the rest is cut off", DownloadLimit));
  QuickInfo(Item, Connection->UrlInfo);
  if (InfoOnly)
    Log("End of download");
  else
    Result = Connection->Content();
  if (!FEngine.IsOnline()) AbortAndRequeue();
  return Result;
}

void TTarnwick::QuickInfo(TURL& Item, const TUrlInfo& Info) {
  const std::string Location = Info.RealLocation.empty() ? Item.URI() : Info.RealLocation;
  Item.SetName(!IsBlank(Info.Title) ? Info.Title : UrlLastSegment(Location));
  Item.SetLastModified(Info.LastModified > ReliableDateFloor ? Info.LastModified : 0);
  Item.SetIsHeaderInfoReliable(Item.LastModified() > 0);
  Item.SetContentType(Info.ContentType);
  Item.SetContentSize(Info.ContentLength);
  Item.SetCheckTime(Now());
  Item.SetRealLocation(Location);
  Item.SetETag(Info.ETag);
  // A file's location is a local path; its references resolve against its URL.
  Item.SetBaseHREF(UrlBase(Location.find("://") != std::string::npos ? Location : Item.URI()));
  Log("========= URL QuickInfo is ============");
  if (!IsBlank(Info.Title)) Log(" Title: " + Info.Title);
  if (Item.LastModified() > 0)
    Log(" LastModified: " + FormatLongDateTime(Item.LastModified()));
  else
    Log(" LastModified is not reliable, ignoring.");
  if (!IsBlank(Item.ContentType())) Log(" ContentType: " + Item.ContentType());
  if (Item.ContentSize() > 0) Log(Format(" ContentSize: %d", Item.ContentSize()));
  Log(" RealLocation: " + HideUrlCredentials(Location));
  Log("=======================================");
}

void TTarnwick::ParseContent(TUrlContent& Content) {
  TURL& Item = *Content.UrlItem();
  if (!SameText(Item.ContentType(), "text/html")) return;
  Log("Parsing URL Content");
  ParseUrlContent(Content, Item.BaseHREF());
  Log("Parsing Done");
  const TMyParser& P = Content.ContentParser;
  Log("======== URL Content Info is ==========");
  Log(" Charset: " + Item.Charset());
  Log(" Base HREF: " + Item.BaseHREF());
  Log(" WebDescription: " + Item.WebDescription());
  Log(" WebKeywords: " + Item.WebKeywords());
  Log(Format(" Frames Found: %zu", P.FrameUrls.Count()));
  Log(Format(" Images Found: %zu", P.ImageUrls.Count()));
  Log(Format(" Links Found: %zu", P.LinkUrls.Count()));
  Log("=======================================");
}

void TTarnwick::LearnVolatile(const std::string& Url, const TUrlContent& First) {
  Log("Fetching the page again to learn what it changes by itself");
  if (!PauseUnlessTerminated(FEngine.VolatilePause())) return;
  TUrlContent Second;
  std::unique_ptr<TURL> Item = TURL::Create(Url);
  Item->SetUrlKind(uk_MainUrl);
  Second.SetUrlItem(std::move(Item));
  Second.ContentData = GetUrlContent(*Second.UrlItem(), false);
  if (Terminated() || Second.UrlItem()->State() != us_Loaded) {
    Log("The second fetch failed: nothing learned");
    return;
  }
  ParseUrlContent(Second, Second.UrlItem()->BaseHREF());
  FVolatileLines = LearnVolatileLines(First.ContentParser.TextLines, Second.ContentParser.TextLines, FFilters.get());
  Log(Format("Lines the page changes by itself: %zu", FVolatileLines.size()));
}

const TURL* TTarnwick::StoredUrl(const std::string& Url, TUrlKind Kind) {
  if (!FOldSnapshot) return nullptr;
  const int32_t SnapshotId = FOldSnapshot->ID();
  TBookmarkCollection* Collection = &FCollection;
  if (!FOldUrlsRead && Kind == uk_MainUrl) {
    if (!FOldMainRead || Url != FUrl)
      OnMain([&] {
        if (TSnapshotManager* Snapshots = Collection->SnapMgr()) ReadStoredMainUrl(*Snapshots, Url);
      });
    return FOldMainUrl.get();
  }
  if (!FOldUrlsRead) {
    FOldUrlsRead = OnMain([&] {
      if (TSnapshotManager* Snapshots = Collection->SnapMgr()) Snapshots->GetSnapshotUrls(SnapshotId, *FOldUrls);
    });
  }
  return FOldUrls->FindUrl(Url, true);
}

// On the main thread. Whether its content is stored is asked with it: an unchanged page needs to
// know no more (StoredContentThere).
void TTarnwick::ReadStoredMainUrl(TSnapshotManager& Snapshots, const std::string& Url) {
  FOldMainUrl = Snapshots.FindUrl(FOldSnapshot->ID(), Url);
  FOldMainSize = FOldMainUrl ? Snapshots.StoredContentSize(FGUID, FOldMainUrl->ContentHash()) : -1;
  FOldMainRead = Url == FUrl;
}

void TTarnwick::ReadStoredMainUrl(TSnapshotManager& Snapshots) {
  // Read at the start, where the main thread is anyway, so that the run needs no hand-over for
  // it; a failure leaves it to the run (which logs what it meets).
  if (!FOldSnapshot) return;
  try {
    ReadStoredMainUrl(Snapshots, FUrl);
  } catch (const std::exception& E) {
    DebugLogFmt("ReadStoredMainUrl: %s", E.what());
    FOldMainUrl.reset();
    FOldMainSize = -1;
    FOldMainRead = false;
  }
}

bool TTarnwick::StoredContentThere(const TURL& Item) {
  const int32_t Hash = Item.ContentHash();
  if (FOldMainUrl && FOldMainUrl->ContentHash() == Hash) return FOldMainSize > 0;
  bool There = false;
  TBookmarkCollection* Collection = &FCollection;
  OnMain([&] {
    if (TSnapshotManager* Snapshots = Collection->SnapMgr()) There = Snapshots->StoredContentSize(FGUID, Hash) > 0;
  });
  return There;
}

bool TTarnwick::LoadStoredContent(TUrlContent& Content, const TSnapshot& Snapshot) {
  bool Found = false;
  std::string Data;
  const std::string Uri = Content.UrlItem()->URI();
  const int32_t Hash = Content.UrlItem()->ContentHash();
  const int32_t SnapshotId = Snapshot.ID();
  const std::string GUID = Snapshot.ParentGUID();
  TBookmarkCollection* Collection = &FCollection;
  if (!OnMain([&] {
        TSnapshotManager* Snapshots = Collection->SnapMgr();
        if (!Snapshots || !Snapshots->UrlExists(SnapshotId, Uri)) return;
        Data = Snapshots->ReadContentText(GUID, Hash);
        Found = true;
      }))
    return false;
  if (Found) Content.ContentData = std::move(Data);
  return Found;
}

void TTarnwick::SaveBookmark(bool Merge) {
  // Only what the run owns is taken: a still-blank name, description and keywords, and the web
  // info (the whole bookmark is not copied).
  std::string Name, Description, Keywords;
  std::unique_ptr<TWebInfo> WebInfo;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!Merge) {
      Name = FBookmark->Name();
      Description = FBookmark->Description();
      Keywords = FBookmark->Keywords();
    }
    WebInfo = CopyOf(FBookmark->WebInfo());
  }
  TBookmarkCollection* Collection = &FCollection;
  const int32_t Id = FBookmarkId;
  OnMain([&] {
    // While the row still holds the document the start stored, the run's own bookmark is what a
    // read would give with what the run owns set (the run sets nothing else), and is stored as
    // it is. Otherwise the user edited the bookmark meanwhile: it is read afresh and only what
    // the run owns is set.
    if (!FStartDocument.empty() && StoredDocument(*Collection, Id) == FStartDocument) {
      FBookmark->Save(false, true);
      return;
    }
    std::unique_ptr<TBookmark> Stored = Collection->GetBookmark(Id);
    if (!Stored) return;
    if (!Merge) {
      if (IsBlank(Stored->Name())) Stored->SetName(Name);
      if (IsBlank(Stored->Description())) Stored->SetDescription(Description);
      if (IsBlank(Stored->Keywords())) Stored->SetKeywords(Keywords);
    }
    Stored->SetWebInfo(std::move(WebInfo));
    Stored->Save(false, true);
  });
}

// ---------------------------------------------------------------------------------------------
// Results (main thread)

TTarnwick::TStoreOutcome TTarnwick::SaveResults(bool LastTry) {
  // Everything the run stores is one change of the file: the group's change when the results
  // come in with others (committed once the main thread has run the jobs at hand), else one of
  // its own. Nothing is touched before the change has begun, so a file that another program
  // holds just now costs nothing but another try.
  bool Grouped = !FStoreAlone && FMain.RunningJobs();
  std::optional<TStorageTransaction> Transaction;
  std::string BeginError;
  try {
    if (Grouped && !FEngine.JoinResultGroup()) Grouped = false;
    if (!Grouped) Transaction.emplace(FCollection.Storage() ? FCollection.Storage()->DataDriver() : nullptr);
  } catch (const std::exception& E) {
    if (IsLockTimeout(E) && !LastTry) {
      if (!FBusyLogged) Log("The collection file is in use by another program: waiting to store the results");
      FBusyLogged = true;
      return so_Busy;
    }
    Grouped = false;
    BeginError = E.what();
  }
  // A change of this program's own is still open (an import storing a batch while it lets the
  // window run): the results wait for it to end rather than join it, so that neither a batch
  // rolled back takes them along nor a store that fails halfway leaves part of them in the batch.
  if (Transaction && Transaction->Joined() && !LastTry) {
    if (!FBusyLogged) Log("Another change of the collection is under way: waiting to store the results");
    FBusyLogged = true;
    return so_Busy;
  }
  Log("Preparing Results");
  TBookmarkState State = bs_NotChanged;
  std::string Text;
  bool StoreSnapshot = false;
  FLogSaved = false;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FBookmark->WebInfo().SetChangeStatus(FNewSnapshot->ChangeStatus());
  }
  try {
    if (!BeginError.empty()) throw std::runtime_error(BeginError);
    const TDateTime Time = Now();
    switch (FExploreResult.load()) {
      case er_Aborted:
        Text = "Connection cancelled";
        Log(Text);
        State = bs_Aborted;
        break;
      case er_Unavailable:
        if (FBookmark->IgnoreServerError() && (FMainFailure == fk_ServerError || FMainTimedOut)) {
          // The server's trouble is not the page's death: state and snapshots stay as they were.
          Text = "Server error ignored: " + FResultText;
          Log(Text);
          State = FBookmark->WebInfo().SavedState();
          break;
        }
        Log("Web-page is unavailable");
        Text = FResultText;
        State = bs_Unavailable;
        break;
      case er_NotSupported:
        Text = FResultText;
        State = bs_NotSupported;
        break;
      case er_Explored:
        if (!FOldSnapshot) {
          Text = "First Explored: " + LongDate(Time) + ", Snapshot Created.";
          Log(Text);
          State = bs_NotChanged;
          StoreSnapshot = true;
        } else if (FNewSnapshot->ChangeStatus() != 0) {
          Text = "CHANGED! (" + LongDate(Time) + "), Snapshot Created.";
          // Unmarked changes are kept as snapshots but do not make the bookmark changed.
          State = FBookmark->MarkIfWebContentChanged() ? bs_Changed : bs_NotChanged;
          StoreSnapshot = true;
        } else {
          Text = "No Changes Found, Last Explored: " + LongDate(Time);
          Log(Text);
          State = bs_NotChanged;
        }
        break;
      default: throw TCheckEngineException("FATAL ERROR: TTarnwick.SaveResults");
    }
    FStoreState = State;
    FStoreText = Text;
    if (FRequeue) {
      std::unique_ptr<TBookmark> Stored = FCollection.GetBookmark(FBookmarkId);
      State = bs_Queued;
      FStoreState = State;
      if (Stored) {
        Stored->WebInfo().SetState(bs_Queued);
        Stored->WebInfo().SetStatus(Text);
        {
          std::lock_guard<std::mutex> Guard(FLock);
          FBookmark->WebInfo().SetState(bs_Queued);
        }
        SetStatus(Text, false);
        Stored->Save(false, true);
      }
    } else {
      {
        std::lock_guard<std::mutex> Guard(FLock);
        FBookmark->WebInfo().SetChangeStatus(FNewSnapshot->ChangeStatus());
        FBookmark->WebInfo().SetState(State);
      }
      if (StoreSnapshot) {
        FNewSnapshot->SetLastCheckTime(Time);
        FNewSnapshot->SetName("Snapshot: " + FormatShortDateTime(Time, false));
        FNewSnapshot->SetState(ss_Loaded);
        FNewSnapshot->SetLastChange(Time);
        SaveSnapshot();
        if (!FOldSnapshot && !FVolatileLines.empty())
          FCollection.SnapMgr()->SaveVolatileLines(FGUID, VolatileLinesText(FVolatileLines));
        FCollection.SnapMgr()->TrimSnapshots(FGUID, FBookmark->AutoSaveSnapshotCount());
        std::lock_guard<std::mutex> Guard(FLock);
        FBookmark->WebInfo().SetSnapshot_id(FNewSnapshot->ID());
        FBookmark->WebInfo().SetLastChange(FNewSnapshot->LastChange());
      }
      {
        std::lock_guard<std::mutex> Guard(FLock);
        FBookmark->WebInfo().SetLastCheck(Time);
      }
      SetStatus(Text, false);
      // The name, description and keywords the page gave are stored with the results, in one
      // change of the file.
      SaveBookmark(!FFieldsFilled);
      LogSummary(State);
      FLogSaved = SaveLog();
      // The run needs no connection any more: the engine may start the next bookmark now, its
      // start stored by the same commit (once: a store tried again does not start another).
      if (!SlotFreed()) FEngine.OnResultsSaved(this);
    }
    if (Grouped) {
      FEngine.AddToResultGroup(this);
      return so_Pending;
    }
    Transaction->Commit();
    FCommitted = true;
  } catch (const std::exception& E) {
    if (Grouped) {
      // What this run stored may be half done: the whole group is rolled back and stored again,
      // each run on its own, this one too.
      Log(std::string("%%% ERROR %%% ") + E.what());
      FEngine.FailResultGroup(E.what());
      FStoreAlone = true;
      return so_Again;
    }
    // The summary, the actions and the log still follow.
    Log(std::string("%%% ERROR %%% ") + E.what());
    FLogSaved = false;
  }
  FStoreState = State;
  FStoreText = Text;
  FinishResults();
  return so_Stored;
}

void TTarnwick::StoreAgainAlone(const std::string& Reason) {
  Log("The results stored together with other runs were rolled back (" + Reason + "): storing them again");
  FStoreAlone = true;
  SignalStore(so_Again);
}

void TTarnwick::ResultsCommitted() {
  FCommitted = true;
  FinishResults();
  SignalStore(so_Stored);
}

void TTarnwick::SignalStore(TStoreOutcome Outcome) {
  {
    std::lock_guard<std::mutex> Guard(FStoreLock);
    FStoreOutcome = Outcome;
  }
  FStoreSignal.notify_all();
}

TTarnwick::TStoreOutcome TTarnwick::WaitForStore() {
  std::unique_lock<std::mutex> Guard(FStoreLock);
  FStoreSignal.wait(Guard, [this] { return FStoreOutcome != so_Pending || FStopWaiting; });
  const TStoreOutcome Outcome = FStoreOutcome;
  FStoreOutcome = so_Pending;
  return Outcome == so_Pending ? so_Closed : Outcome;  // the run is being destroyed
}

void TTarnwick::LogSummary(TBookmarkState Result) {
  if (FSummarized) return;
  FSummarized = true;
  Log(kRule);
  Log("== STOP Bookmark Exploring: " + HideUrlCredentials(FUrl));
  Log("== Current Date/Time is: " + FormatLongDateTime(Now()));
  Log(std::string("== Text Content is ") + (Result == bs_Changed ? "Changed" : "not changed"));
  Log(Format("== New Images Found: %zu", FNewSnapshot->NewImages().size()));
  Log(Format("== New Links  Found: %zu", FNewSnapshot->NewLinks().size()));
  Log(kRule);
  Log("== Explore Result: " + ExploreStateText(Result));
  Log(kRule);
}

// What follows the store, on the main thread: the events, the actions and the log.
void TTarnwick::FinishResults() {
  const TBookmarkState State = FStoreState;
  if (FCommitted) FCollection.SendEvent(nullptr, ice_ExploreState, FBookmarkId, "Bookmark Explored", 0, 0);
  LogSummary(State);
  const TActions& Actions = FBookmark->Actions();
  if ((State == bs_Changed && Actions.DoIfUpdated()) || (State == bs_Unavailable && Actions.DoIfDead())) {
    RunActions(State);
    FLogSaved = false;  // the actions' lines
  }
  if (State == bs_Changed && FCollection.CurrentBookmarkId() == FBookmarkId)
    FCollection.SendEvent(nullptr, ice_SnapshotSelected, FNewSnapshot->ID(), "", 0, 0);
  if (!FLogSaved) SaveLog();
  SetStatus(FStoreText, false);
  SetProgress("Bookmark Explored", 0, 100);
}

bool TTarnwick::SaveLog() {
  try {
    if (TSnapshotManager* Snapshots = FCollection.SnapMgr()) Snapshots->SaveBookmarkLog(FGUID, LogText());
    return true;
  } catch (const std::exception& E) {
    DebugLogFmt("SaveBookmarkLog(%s): %s", FGUID.c_str(), E.what());
    return false;
  }
}

void TTarnwick::SaveSnapshot() {
  SetStatus("*** Saving Snapshot ***", true);
  TSnapshotManager& Snapshots = *FCollection.SnapMgr();
  FNewSnapshot->Append();
  const int32_t Count = static_cast<int32_t>(FContents.size());
  int Failed = 0;
  for (int32_t I = 0; I < Count; ++I) {
    TUrlContent& Content = *FContents[I];
    TURL& Item = *Content.UrlItem();
    SetProgress("Saving Snapshot", I, Count - 1);
    Log(Format("Saving URL (%zu bytes): %s", Content.ContentData.size(), HideUrlCredentials(Item.URI()).c_str()));
    try {
      // The content is stored first: on a hash collision it goes under another hash, which the
      // URL item must record.
      if (Item.ContentHash() != 0 && !Content.ContentData.empty())
        Item.SetContentHash(Snapshots.SaveContentText(FGUID, Item.ContentHash(), "CONTENT", Content.ContentData));
      const TParserText& Lines = Content.ContentParser.TextLines;
      if (Lines.Count() > 0) {
        std::string Text;
        for (size_t L = 0; L < Lines.Count(); ++L) Text += Lines[L] + "\r\n";
        Item.SetTextHash(Snapshots.SaveContentText(FGUID, Crc32(Text), "TEXT", Text));
      }
      Snapshots.AddUrl(*FNewSnapshot, Item);
    } catch (const std::exception& E) {
      ++Failed;
      Log(std::string("%%% ERROR %%% ") + E.what());
    }
  }
  if (Failed > 0) {
    // A snapshot that lacks some of its contents is kept, but says so.
    FNewSnapshot->SetState(ss_Error);
    FNewSnapshot->Save(false, true);
    SetStatus(Format("*** Snapshot Saved with %d error(s) ***", Failed), true);
  } else {
    SetStatus("*** Snapshot Saved ***", true);
  }
  SetProgress("", 0, 100);
}

std::string SaveDownload(const std::string& Target, const std::string& Name, const std::string& Content) {
  namespace fs = std::filesystem;
  std::error_code Error;
  const fs::path Chosen(Target);
  const bool IsFolder = fs::is_directory(Chosen, Error);
  const fs::path Folder = IsFolder ? Chosen : Chosen.parent_path();
  if (Folder.empty() || !fs::is_directory(Folder, Error))
    throw ETwkException("Download: the folder does not exist: " + Folder.string());
  std::string File = IsFolder ? Name + ".html" : Chosen.filename().string();
  for (char& C : File)
    if (C == '/' || C == '\\' || static_cast<unsigned char>(C) < 32) C = '_';
  File = TrimChars(File, ".");
  if (File.empty()) File = "page.html";
  const fs::path Plain(File);
  const std::string Stem = Plain.stem().string(), Extension = Plain.extension().string();
  for (int N = 1; N < 1000; ++N) {
    const fs::path Path = Folder / (N == 1 ? File : Stem + " (" + std::to_string(N) + ")" + Extension);
    // Created exclusively: an existing file (or a link), or one that appears meanwhile, is never
    // overwritten.
    std::unique_ptr<TPosixFile> Out;
    try {
      Out = TPosixFile::Create(Path.string(), false);
    } catch (const EFileError& E) {
      if (E.ErrorNumber() == EEXIST) continue;
      throw;
    }
    Out->WriteAt(0, Content.data(), Content.size());
    Out->Sync();
    return Path.string();
  }
  throw ETwkException("Download: no free file name in " + Folder.string());
}

void TTarnwick::RunProgram(const std::string& Program, std::string PageFile) {
  // A program to run is something only the user may give: one that came in with imported
  // bookmarks never runs.
  const TBookmarkSource Source = FBookmark->BookmarkSource();
  if (Source != bs_Unknown && Source != bs_TWK) {
    Log("Program not started: the bookmark was imported");
    return;
  }
  try {
    if (PageFile.empty() && !FContents.empty()) {
      // The page goes to the cache, one file per bookmark, replaced at each change.
      const std::string Folder = UserCacheDir() + "/pages";
      ForceDirectories(Folder);
      PageFile = Folder + "/" + TrimChars(FGUID, "{}") + ".html";
      WriteStringToFile(PageFile, FContents.front()->ContentData, 0600);
    }
    StartDetachedProcess(TrimChars(Program, "\""), {FUrl, PageFile});
    Log("Program started: " + Program);
  } catch (const std::exception& E) {
    Log(std::string("Program not started: ") + E.what());
  }
}

void TTarnwick::RunActions(TBookmarkState State) {
  (void)State;
  const TActions& Actions = FBookmark->Actions();
  if (Actions.ShowNotif()) FCollection.SendEvent(nullptr, ice_ShowAlert, FBookmarkId, "", 0, 0);
  if (Actions.StartBrowser()) {
    const std::string Scheme = UrlScheme(FUrl);
    if (Scheme == "http" || Scheme == "https") FEngine.Services().OpenInBrowser(FUrl);
  }
  std::string PageFile;  // where the new page is on disk, once an action wrote it
  if (Actions.Download() && !IsBlank(Actions.Filename()) && !FContents.empty()) {
    try {
      PageFile = SaveDownload(Actions.Filename(), FBookmark->Name(), FContents.front()->ContentData);
      Log("Downloaded to " + PageFile);
    } catch (const std::exception& E) {
      Log(std::string("Download failed: ") + E.what());
    }
  }
  if (Actions.RunProgram() && !IsBlank(Actions.ProgramFile())) RunProgram(Actions.ProgramFile(), PageFile);
  if (Actions.PlaySound()) {
    const std::string File = TrimChars(Actions.SoundFile(), "\"");
    FEngine.Services().PlaySound(IsBlank(File) ? DefaultSoundFile : File);
  }
  if (Actions.SendEmail()) {
    std::string Recipients = Actions.EmailAddresses();
    if (IsBlank(Recipients) && FEngine.Settings()) Recipients = FEngine.Settings()->SmtpDefaultRecipients();
    try {
      // The mail is read here, with the stored snapshot; it is sent from the thread, so a slow
      // mail server holds up neither the file nor the window.
      FPendingMail = FEngine.Services().PrepareChangeMail(FCollection, *FBookmark, *FNewSnapshot, Recipients,
                                                          ChangeMailPrefix + FBookmark->Name());
    } catch (const std::exception& E) {
      SetStatus(std::string("Sending E-Mail: ") + E.what(), true);
    }
  }
}

void TTarnwick::SendPendingMail() {
  const std::unique_ptr<TChangeMail> Mail = std::move(FPendingMail);
  if (!Mail) return;
  {
    std::lock_guard<std::mutex> Guard(FConnectionLock);
    FMail = Mail.get();
  }
  try {
    if (Terminated()) throw ETwkException("Aborted");
    Mail->Send([this](const std::string& Line) { SetStatus("Sending E-Mail: " + Line, true); });
  } catch (const std::exception& E) {
    SetStatus(std::string("Sending E-Mail: ") + E.what(), true);
  }
  {
    std::lock_guard<std::mutex> Guard(FConnectionLock);
    FMail = nullptr;
  }
  OnMain([this] { SaveLog(); });
}

}  // namespace twk
