/*
 * Explores bookmarks from the command line, either once for a chosen set or on their schedules
 * until a signal arrives. Both commands work inside WithCollection, where they set up TMainThread,
 * the services and the engine and then hand control to RunEngine, which processes what the
 * engine's threads pass over. For a single run, BookmarksToExplore chooses the IDs beforehand and
 * PrintResults reads the same IDs back from the collection afterwards, so the results do not
 * depend on the progress events. GInterrupted carries a signal from the handler to the loop and on
 * to the exit status.
 */
#include "cli/ExploreCommand.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "cli/CollectionAccess.h"
#include "cli/CollectionOutput.h"
#include "comm/Dialer.h"
#include "comm/MailExploreServices.h"
#include "explore/CheckEngine.h"
#include "explore/MainThread.h"
#include "items/EventManagers.h"
#include "platform/DateTimes.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"

namespace twk::cli {

namespace {

// Has a type that a signal handler may write. It keeps its value after TInterruptGuard is gone, so
// explore can still test it when choosing its exit status.
volatile sig_atomic_t GInterrupted = 0;

// SIGINT and SIGTERM end the runs cleanly instead of killing the program mid-write.
class TInterruptGuard {
public:
  TInterruptGuard() {
    // Cleared before the handlers are installed; the other way round, a signal arriving in between
    // would be forgotten.
    GInterrupted = 0;
    struct sigaction Action = {};
    Action.sa_handler = [](int) { GInterrupted = 1; };
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, &FOldInt);
    sigaction(SIGTERM, &Action, &FOldTerm);
  }
  // Puts the former handlers back, so that a signal after the run acts as it did before.
  ~TInterruptGuard() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
  }

private:
  struct sigaction FOldInt = {}, FOldTerm = {};
};

// Serves both commands, though watch fills just Connections, PerHost and CaFile. Connections uses
// 0 for "not given"; PerHost needs -1 for that, because 0 is a real choice there.
struct TExploreArgs {
  std::vector<std::string> Ids;
  bool All = false;
  bool Due = false;
  std::string Folder;
  bool Json = false;
  int Connections = 0;
  int PerHost = -1;  // unset: the engine's 2
  std::string CaFile;
};

// One line per running bookmark on a terminal, redrawn in place.
class TProgressBoard {
public:
  explicit TProgressBoard(bool Enabled) : FEnabled(Enabled) {}
  void Update(int32_t Id, const std::string& Text) {
    if (FEnabled) FLines[Id] = Text;
  }
  void Remove(int32_t Id) { FLines.erase(Id); }
  void Draw() {
    if (!FEnabled) return;
    const auto Time = std::chrono::steady_clock::now();
    // Redraws at most five times a second, however often the loop calls.
    if (Time - FLastDraw < std::chrono::milliseconds(200)) return;
    FLastDraw = Time;
    Clear();
    // Clear goes up one terminal row per line, so a text that wrapped would leave remains behind.
    // The cut keeps a line to about 6 + 1 + 70 = 77 columns.
    for (const auto& [Id, Text] : FLines) std::fprintf(stderr, "%6d %s\n", Id, Utf8Truncate(Text, 70).c_str());
    FDrawn = FLines.size();
    std::fflush(stderr);
  }
  void Clear() {
    if (!FEnabled) return;
    // Moves up one row and erases it, once per row of the last drawing. The count is FDrawn, not
    // the size of FLines, which may have changed since: after five lines drawn and two removed,
    // five rows must still go. Setting it to zero keeps a second Clear from erasing other output.
    for (size_t I = 0; I < FDrawn; ++I) std::fprintf(stderr, "\x1b[1A\x1b[2K");
    FDrawn = 0;
  }

private:
  bool FEnabled;
  std::map<int32_t, std::string> FLines;
  size_t FDrawn = 0;
  std::chrono::steady_clock::time_point FLastDraw;
};

// Returns the IDs without duplicates in the order they were found: first those named as arguments,
// then those from the folder search. Seen does the duplicate test, as the vector has to keep the
// order.
std::vector<int32_t> BookmarksToExplore(TUdbBookmarkCollection& C, const TExploreArgs& Args) {
  std::vector<int32_t> Ids;
  std::set<int32_t> Seen;
  auto Add = [&](int32_t Id) {
    if (Seen.insert(Id).second) Ids.push_back(Id);
  };
  for (const std::string& Text : Args.Ids) {
    const int32_t Id = ParseId(Text);
    std::unique_ptr<TBookmark> B;
    // A failed read leaves B empty and is reported below as "not a bookmark". One such ID ends the
    // command before anything is queued.
    try {
      B = C.GetBookmark(Id);
    } catch (const std::exception&) {
    }
    if (!B) throw EUsageError(Format("%d is not a bookmark", Id));
    Add(Id);
  }
  if (Args.All || Args.Due || !Args.Folder.empty()) {
    const int32_t Folder = Args.Folder.empty() ? kRootId : ResolveFolder(C, Args.Folder);
    TItemList List(true);
    C.GetBookmarksDeep(List, Folder, false, nullptr);
    const TDateTime Time = Now();
    for (int I = 0; I < List.Count(); ++I) {
      const auto* B = ItemAs<TBookmark>(List.Items(I));
      if (!B) continue;
      // --due alone: what the schedule would queue now.
      const bool Due = B->AutoCheck() && B->NextCheckTime() <= Time;
      if (Args.All || !Args.Folder.empty() || Due) Add(B->ID());
    }
  }
  return Ids;
}

// Explored is the sum of the other four, since PrintResults puts each bookmark it counts under
// exactly one of them.
struct TRunResult {
  int Explored = 0, Changed = 0, Unchanged = 0, Dead = 0, Errors = 0;
};

// Runs the engine until nothing is queued or running (or, with Forever, until interrupted).
void RunEngine(TUdbBookmarkCollection& C, TCheckEngine& Engine, TMainThread& Main, bool Forever) {
  // Declared before Link, whose handler refers to it, so that the board is destroyed after the
  // link.
  TProgressBoard Board(isatty(STDERR_FILENO) != 0);
  TEventLink Link;
  Link.SetOnCommonEvent([&Board](TEventSender, const TEventData& D) {
    if (D.EventType == ice_ExploreStatus) Board.Update(D.ItemId, D.Text);
    if (D.EventType == ice_ExploreFinished) Board.Remove(D.ItemId);
  });
  Link.SetActive(true);
  Link.SetEventManager(&C);
  auto LastTick = std::chrono::steady_clock::now();
  while (true) {
    Main.ProcessPending(std::chrono::milliseconds(100));
    Board.Draw();
    if (GInterrupted) {
      // The board must go before the message is printed, or the Clear after the loop would erase
      // the message instead of the board's rows.
      Board.Clear();
      PrintError("Interrupted: the running bookmarks are queued again");
      Engine.CloseConnections();
      break;
    }
    if (Forever) {
      // The caller has already made the first Tick, so the count starts from now. The steady clock
      // keeps the interval right when the system time is changed.
      if (std::chrono::steady_clock::now() - LastTick >= std::chrono::seconds(15)) {
        LastTick = std::chrono::steady_clock::now();
        Engine.Tick();
      }
      // Skips the test for the end below: an empty queue does not finish a run with Forever.
      continue;
    }
    // While threads exist, ProcessQueue is not called here and the loop goes on processing what
    // they hand over. Once there are none, a result of 0 ends the run.
    if (!Engine.HasThreads() && Engine.ProcessQueue() == 0) break;
  }
  Board.Clear();
  Link.SetEventManager(nullptr);
  // Nothing a late thread hands over may reach the collection once this returns.
  Main.SetAccepting(false);
}

void PrintResults(TUdbBookmarkCollection& C, const std::vector<int32_t>& Ids, bool Json, TRunResult& Totals) {
  nlohmann::ordered_json Array = nlohmann::ordered_json::array();
  for (const int32_t Id : Ids) {
    std::unique_ptr<TBookmark> B;
    try {
      B = C.GetBookmark(Id);
    } catch (const std::exception&) {
    }
    // A bookmark that can no longer be read is left out of the output and the totals: of three IDs
    // with one unreadable, Explored is 2.
    if (!B) continue;
    const TWebInfo& W = B->WebInfo();
    ++Totals.Explored;
    switch (W.State()) {
      case bs_Changed: ++Totals.Changed; break;
      case bs_NotChanged: ++Totals.Unchanged; break;
      case bs_Unavailable: ++Totals.Dead; break;
      default: ++Totals.Errors; break;
    }
    if (Json) {
      nlohmann::ordered_json J;
      J["id"] = Id;
      J["name"] = B->Name();
      J["url"] = B->Url();
      J["state"] = TBookmark::StateText(W.State());
      J["status"] = W.Status();
      J["changeStatus"] = W.ChangeStatus();
      J["snapshotId"] = W.Snapshot_id();
      Array.push_back(std::move(J));
    } else {
      std::cout << Id << "\t" << FieldText(TBookmark::StateText(W.State())) << "\t" << FieldText(B->Name()) << "\t"
                << FieldText(B->Url()) << "\t" << FieldText(W.Status()) << "\n";
    }
  }
  // Written once after the loop, so that the output is a single array, and "[]" when there are no
  // results.
  if (Json) std::cout << JsonText(Array) << "\n";
}

// What the engine of one command uses: the mail sender of the change-mail action and the
// dial-up connection of the settings.
struct TCliServices {
  TMailExploreServices Mail{ConnectionSettings()};
  TDialer Dialer{ConnectionSettings()};
};

// Counts that were not given are not passed on, so the engine keeps its own; a PerHost of 0 does
// go through. The engine gets pointers into Services, so the caller must declare Services before
// the engine to have it destroyed later.
void ConfigureEngine(TCheckEngine& Engine, const TExploreArgs& Args, TCliServices& Services) {
  Engine.SetDetailedLog(StartSwitches().DetLog);
  Engine.SetCaFile(Args.CaFile);
  if (Args.Connections > 0) Engine.SetSimultaneousConnections(Args.Connections);
  if (Args.PerHost >= 0) Engine.SetConnectionsPerHost(Args.PerHost);
  Services.Mail.SetCaFile(Args.CaFile);
  Engine.SetServices(&Services.Mail);
  Engine.SetOnlineState(&Services.Dialer);
}

}  // namespace

void RegisterExploreCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  auto Args = std::make_shared<TExploreArgs>();
  CLI::App* Explore = App.add_subcommand(
      "explore", "Explore bookmarks now: queue them, run until the queue is empty, print each result and a summary");
  Explore->add_option("ID", Args->Ids, "Bookmark IDs");
  Explore->add_flag("--all", Args->All, "Every bookmark outside the Trash");
  Explore->add_flag("--due", Args->Due, "The bookmarks whose schedule is due");
  Explore->add_option("--folder", Args->Folder, "The bookmarks of a folder and its sub-folders (path or ID)");
  Explore->add_flag("--json", Args->Json, "One JSON array of results");
  Explore->add_option("--connections", Args->Connections, "Bookmarks explored at once (default: SimultaneousConnections)")
      ->check(CLI::Range(1, 64));
  Explore->add_option("--per-host", Args->PerHost, "Requests to one host at once (default 2; 0: no limit)")
      ->check(CLI::Range(0, 64));
  Explore->add_option("--ca-file", Args->CaFile, "Trust the certificate authorities in this PEM file instead of the system's");
  Explore->callback([&Action, Args, Option] {
    Action = [Args, Option] {
      // Checked before WithCollection, so that explore without a selection fails before the
      // collection is opened.
      if (Args->Ids.empty() && !Args->All && !Args->Due && Args->Folder.empty())
        throw EUsageError("Name the bookmarks to explore: IDs, --all, --due or --folder PATH");
      TRunResult Totals;
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        // The order of these locals matters, as they are destroyed in reverse: the engine goes
        // first, then the services and Main it was given, and last the guard, so signals stay
        // caught until the engine is gone.
        TInterruptGuard Interrupts;
        TMainThread Main;
        TCliServices Services;
        TCheckEngine Engine(Main, &ConnectionSettings());
        ConfigureEngine(Engine, *Args, Services);
        // Naming bookmarks to explore is consent to go online: a dial-up connection is dialled
        // (and hung up afterwards when AutoDisconnect is on).
        Engine.Ask = [](const std::string&) { return true; };
        Engine.SetCollection(&C);
        // Chosen before going online, so that a wrong ID or folder ends the command without
        // dialling.
        const std::vector<int32_t> Ids = BookmarksToExplore(C, *Args);
        if (!Engine.EnsureOnline(true))
          throw std::runtime_error("Not connected to the Internet: " + Services.Dialer.StatusText());
        const int32_t Priority = Ids.size() == 1 ? 2 : 1;
        Engine.QueueBookmarks(Ids, bc_Explore, Priority);
        RunEngine(C, Engine, Main, false);
        PrintResults(C, Ids, Args->Json, Totals);
      });
      // The summary would follow the array on standard output and make it invalid JSON.
      if (!Args->Json)
        std::cout << Format("Explored %d: %d changed, %d unchanged, %d dead, %d errors\n", Totals.Explored, Totals.Changed,
                            Totals.Unchanged, Totals.Dead, Totals.Errors);
      // Thrown after the results are printed. Interruption is tested first, so an interrupted run
      // with dead bookmarks ends with kExitFailure, not kExitDead.
      if (GInterrupted) throw EExitStatus(kExitFailure);
      if (Totals.Dead > 0) throw EExitStatus(kExitDead);
    };
  });

  auto WatchArgs = std::make_shared<TExploreArgs>();
  CLI::App* Watch = App.add_subcommand("watch", "Explore bookmarks on their schedules until interrupted");
  Watch->add_option("--connections", WatchArgs->Connections, "Bookmarks explored at once")->check(CLI::Range(1, 64));
  Watch->add_option("--per-host", WatchArgs->PerHost, "Requests to one host at once (default 2; 0: no limit)")
      ->check(CLI::Range(0, 64));
  Watch->add_option("--ca-file", WatchArgs->CaFile, "Trust the certificate authorities in this PEM file");
  Watch->callback([&Action, WatchArgs, Option] {
    Action = [WatchArgs, Option] {
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        TInterruptGuard Interrupts;
        TMainThread Main;
        TCliServices Services;
        TCheckEngine Engine(Main, &ConnectionSettings());
        ConfigureEngine(Engine, *WatchArgs, Services);
        Engine.SetCollection(&C);
        // Starts with what is due at once; RunEngine makes its own first Tick after 15 seconds.
        Engine.Tick();
        // A signal is the normal end of watch, so unlike explore it throws no exit status
        // afterwards.
        RunEngine(C, Engine, Main, true);
      });
    };
  });
}

}  // namespace twk::cli
