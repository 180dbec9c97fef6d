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
        std::fprintf(stderr, "\r%-60s", D.Text.c_str());
        if (D.ItemKind == 0) std::fprintf(stderr, "\n");
        std::fflush(stderr);
      });
      FProgress.SetActive(true);
      FProgress.SetEventManager(&FCollection);
    }
  }
  ~TSession() {
    FProgress.SetEventManager(nullptr);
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

bool IsNumber(const std::string& S) {
  int32_t N = 0;
  return TryStrToInt(S, N);
}

}  // namespace

std::string CollectionPath(const TCollectionOption& Option) {
  return Option.Path.empty() ? StartUpSettings().DefaultBC() : Option.Path;
}

void WithCollection(const TCollectionOption& Option, const std::function<void(TUdbBookmarkCollection&)>& Work) {
  TSession S(Option);
  Work(*S);
  std::string Report;
  AddSkipped(Report, S->Storage(), "item");
  AddSkipped(Report, S->SnapMgr() ? S->SnapMgr()->Storage() : nullptr, "snapshot item");
  if (!Report.empty()) throw std::runtime_error(Report);
}

int32_t ParseId(const std::string& S) {
  int32_t N = 0;
  if (!TryStrToInt(S, N)) throw EUsageError("'" + S + "' is not an item ID");
  return N;
}

bool IsSpecialFolderName(const std::string& Name) {
  return Name.size() > 2 && Name.front() == '{' && Name.back() == '}';
}

std::string FolderPathArg(const std::string& Arg) {
  RequireUtf8(Arg, "The folder path");
  for (const std::string& Name : SplitString(Arg, '/'))
    if (IsSpecialFolderName(TrimBlanks(Name)))
      throw EUsageError("A special folder in braces stands alone, not in a path: " + Arg);
  return ReplaceAll(Arg, "/", "\\");
}

int32_t ResolveFolder(TBookmarkCollection& C, const std::string& Arg) {
  const std::string A = TrimBlanks(RequireUtf8(Arg, "The folder"));
  if (A.empty() || A == "/") return kRootId;
  if (IsSpecialFolderName(A)) {
    const std::string Name = A.substr(1, A.size() - 2);
    const TItemList& Fixed = C.Storage()->FixedItems();
    for (int I = 0; I < Fixed.Count(); ++I)
      if (SameText(Fixed.Items(I)->Name(), Name)) return Fixed.Items(I)->ID();
    throw EUsageError("No special folder " + A);
  }
  if (IsNumber(A)) {
    const int32_t Id = ParseId(A);
    std::unique_ptr<TItem> Item;
    try {
      Item = C.Storage()->GetItemById(Id, false);
    } catch (const EItemCollectionException&) {
    }
    if (!Item || !ItemAs<TFolder>(Item.get())) throw EUsageError("No folder with ID " + A);
    return Id;
  }
  const int32_t Id = C.FindFolderByPath(FolderPathArg(A), false);
  if (Id == -1) throw EUsageError("No folder " + A);
  return Id;
}

}  // namespace twk::cli
