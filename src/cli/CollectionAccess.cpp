/*
 * Gives each command a collection that is open for exactly as long as its work runs.
 * WithCollection builds a TSession, whose constructor opens the file and whose destructor closes
 * it, also when the work throws. Items the stores had to skip are gathered after the work and
 * thrown as one error.
 */
#include "cli/CollectionAccess.h"

#include <cstdio>
#include <unistd.h>

#include "collection/CollectionMaintenance.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"

namespace twk::cli {

namespace {

// Opens the collection for one command and closes it afterwards (writing its settings item
// when the command changed it).
class TSession {
public:
  explicit TSession(const TCollectionOption& Option) {
    FCollection.Open(CollectionPath(Option));
    if (const std::string Warning = CollectionSizeWarning(FCollection.DM().DB.FullPath()); !Warning.empty())
      PrintError("tarnwick-cli: warning: " + Warning + "; 'tarnwick-cli compact' gives back its free space");
    // Long work draws a progress line on a terminal.
    if (isatty(STDERR_FILENO)) {
      FProgress.SetOnCommonEvent([](TEventSender, const TEventData& D) {
        if (D.EventType != ice_Progress) return;
        // Returns to the line start and pads to 60 characters, so a shorter text covers a longer
        // one before it.
        std::fprintf(stderr, "\r%-60s", D.Text.c_str());
        if (D.ItemKind == 0) std::fprintf(stderr, "\n");
        std::fflush(stderr);
      });
      FProgress.SetActive(true);
      FProgress.SetEventManager(&FCollection);
    }
  }
  ~TSession() {
    // Unhooks the progress line first, so closing draws nothing on it.
    FProgress.SetEventManager(nullptr);
    // An exception leaving a destructor would end the program, above all while one from the work
    // is already under way.
    try {
      FCollection.Close();
    } catch (const std::exception& E) {
      PrintError(std::string("tarnwick-cli: ") + E.what());
    }
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;
  TUdbBookmarkCollection& operator*() { return FCollection; }
  TUdbBookmarkCollection* operator->() { return &FCollection; }

private:
  TUdbBookmarkCollection FCollection;
  TEventLink FProgress;
};

void AddSkipped(std::string& Report, const TItemCollection* Storage, const char* What) {
  if (!Storage) return;
  for (const TSkippedItem& Skipped : Storage->SkippedItems())
    Report += (Report.empty() ? "" : "\n") + Format("Skipped %s %d: ", What, Skipped.Id) + Skipped.Reason;
}

}  // namespace

std::string CollectionPath(const TCollectionOption& Option) {
  return Option.Path.empty() ? StartUpSettings().DefaultBC() : Option.Path;
}

void WithCollection(const TCollectionOption& Option, const std::function<void(TUdbBookmarkCollection&)>& Work) {
  TSession S(Option);
  Work(*S);
  // Reached only if the work did not throw; its own error takes precedence over the skipped items.
  std::string Report;
  AddSkipped(Report, S->Storage(), "item");
  AddSkipped(Report, S->SnapMgr() ? S->SnapMgr()->Storage() : nullptr, "snapshot item");
  if (!Report.empty()) throw std::runtime_error(Report);
}

// Sets no lower limit: callers deal with IDs below 1 themselves.
int32_t ParseId(const std::string& S) {
  int32_t N = 0;
  if (!TryStrToInt(S, N)) throw EUsageError("'" + S + "' is not an item ID");
  return N;
}

}  // namespace twk::cli
