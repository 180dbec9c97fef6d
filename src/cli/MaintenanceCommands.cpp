/*
 * Registers an info and a compact subcommand for the collection file. The first opens the
 * collection, takes a report of its space and sums it up by table; the second passes on the file's
 * path and prints the sizes before and after. Both write tab-separated keys and values, or one
 * JSON object. Byte counts stay in 64 bits and are scaled down only for the progress line, which
 * takes int.
 */
#include "cli/MaintenanceCommands.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CollectionAccess.h"
#include "cli/CollectionOutput.h"
#include "cli/ProgressLine.h"
#include "collection/CollectionMaintenance.h"

namespace twk::cli {

namespace {

void Line(const std::string& Key, const std::string& Value) { std::cout << Key << "\t" << Value << "\n"; }
// to_string yields a std::string, which selects the overload above, so this does not call itself.
void Line(const std::string& Key, uint64_t Value) { Line(Key, std::to_string(Value)); }

void PrintInfo(const std::string& Path, const TUdbSpaceReport& Space, bool Json) {
  // Reclaimable starts with the wholly free pages and grows by the free room inside the tables:
  // 8192 bytes of free pages and tables with 1000 and 500 free bytes give 9692.
  uint64_t TableBytes = 0, Reclaimable = Space.FreeBytes();
  for (const TUdbTableSpace& T : Space.Tables) {
    // System tables enter neither sum, so their pages end up in Other.
    if (T.System) continue;
    TableBytes += Space.Bytes(T.Pages());
    Reclaimable += T.FreeBlockBytes();
  }
  // Everything else: the reserved pages, map pages, table headers and the engine's own tables.
  const uint64_t Other = Space.FileSize - std::min(Space.FileSize, TableBytes + Space.FreeBytes());
  if (Json) {
    nlohmann::ordered_json J;
    J["file"] = Path;
    J["size"] = Space.FileSize;
    J["pageSize"] = Space.PageSize;
    J["pages"] = Space.PageCount;
    J["freePages"] = Space.FreePages;
    J["freeBytes"] = Space.FreeBytes();
    J["tables"] = nlohmann::ordered_json::array();
    for (const TUdbTableSpace& T : Space.Tables) {
      if (T.System) continue;
      J["tables"].push_back({{"name", T.Name},
                             {"rows", T.Rows},
                             {"bytes", Space.Bytes(T.Pages())},
                             {"recordPages", T.RecordPages},
                             {"blobPages", T.BlobPages},
                             {"indexPages", T.IndexPages},
                             {"blobBytes", T.BlobBytes},
                             {"freeBytes", T.FreeBlockBytes()}});
    }
    J["otherBytes"] = Other;
    J["reclaimableBytes"] = Reclaimable;
    // Only the JSON form carries this flag; the lines give the size alone.
    J["sizeWarning"] = CollectionSizeNeedsWarning(Space.FileSize);
    std::cout << JsonText(J) << "\n";
    return;
  }
  Line("file", FieldText(Path));
  Line("size", Space.FileSize);
  Line("page size", Space.PageSize);
  Line("pages", Space.PageCount);
  Line("free pages", Space.FreePages);
  Line("free bytes", Space.FreeBytes());
  for (const TUdbTableSpace& T : Space.Tables) {
    if (T.System) continue;
    // Keys are in lower case, so a table named Items gives "items rows".
    const std::string Name = LowerCase(T.Name);
    Line(Name + " rows", T.Rows);
    Line(Name + " bytes", Space.Bytes(T.Pages()));
    Line(Name + " free bytes", T.FreeBlockBytes());
    // Left out for tables without blobs, whereas the JSON form has blobBytes for each table it
    // lists.
    if (T.BlobBytes != 0 || T.BlobPages != 0) Line(Name + " blob bytes", T.BlobBytes);
  }
  Line("other bytes", Other);
  Line("reclaimable bytes", Reclaimable);
}

void PrintCompacted(const TUdbCompactResult& R, bool Json) {
  // Never wraps below zero: an old size of 5000 and a new size of 6000 give 5000 - 5000, so 0
  // bytes freed.
  const uint64_t Freed = R.OldSize - std::min(R.OldSize, R.NewSize);
  if (Json) {
    nlohmann::ordered_json J;
    J["file"] = R.Path;
    J["oldSize"] = R.OldSize;
    J["newSize"] = R.NewSize;
    J["freedBytes"] = Freed;
    J["rows"] = R.Rows;
    // A default-made JSON value is null, so the key stays present without a backup. The line form
    // leaves the line out instead.
    J["backup"] = R.BackupPath.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(R.BackupPath);
    std::cout << JsonText(J) << "\n";
    return;
  }
  Line("file", FieldText(R.Path));
  Line("old size", R.OldSize);
  Line("new size", R.NewSize);
  Line("freed bytes", Freed);
  Line("rows", R.Rows);
  if (!R.BackupPath.empty()) Line("backup", FieldText(R.BackupPath));
}

// The texts must be literals or last as long: TProgressLine keeps the pointer between calls and
// compares it to notice a new stage.
const char* StageText(TUdbCompactStage Stage) {
  switch (Stage) {
    case csCopying: return "Compacting: copying rows";
    case csChecking: return "Compacting: checking the copy";
    // Stands for whatever stage is neither copying nor checking.
    default: return "Compacting: replacing the file";
  }
}

}  // namespace

void RegisterMaintenanceCommands(CLI::App& App, TCommandAction& Action,
                                 const std::shared_ptr<TCollectionOption>& Option) {
  auto InfoJson = std::make_shared<bool>(false);
  CLI::App* Info = App.add_subcommand("info", "The collection file's size, its free pages and what its tables take");
  Info->add_flag("--json", *InfoJson, "Print a JSON object");
  Info->callback([&Action, Option, InfoJson] {
    Action = [Option, InfoJson] {
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        // The report refers to the open collection, so it is taken and printed before
        // WithCollection returns.
        PrintInfo(C.DM().DB.FullPath(), CollectionSpace(C), *InfoJson);
      });
    };
  });

  struct TCompactArgs {
    bool KeepBackup = false, Json = false;
  };
  auto CompactArgs = std::make_shared<TCompactArgs>();
  CLI::App* Compact = App.add_subcommand("compact", "Rewrite the collection file without its free space");
  Compact->add_flag("--keep-backup", CompactArgs->KeepBackup, "Keep the file as it was as FILE.bak");
  Compact->add_flag("--json", CompactArgs->Json, "Print a JSON object");
  Compact->callback([&Action, Option, CompactArgs] {
    Action = [Option, CompactArgs] {
      TProgressLine Progress;
      TCollectionCompactOptions Options;
      Options.KeepBackup = CompactArgs->KeepBackup;
      Options.Progress = [&Progress](TUdbCompactStage Stage, uint64_t Done, uint64_t Total) {
        // Show takes int, so both numbers are divided by one factor that brings Total below
        // INT_MAX and keeps their ratio. A Total of 5000 gives 1. For 5000000000 the quotient is
        // 2, the factor 3, and the line shows at most 1666666666.
        const uint64_t Scale = std::max<uint64_t>(1, Total / INT_MAX + 1);
        Progress.Show(StageText(Stage), static_cast<int>(Done / Scale), static_cast<int>(Total / Scale));
      };
      // Unlike info, this hands over a path and not an open collection, since the file itself is
      // going to be replaced.
      const TUdbCompactResult Result = CompactCollection(CollectionPath(*Option), Options);
      // Without this the first result line would land on the remains of the progress line.
      Progress.Clear();
      PrintCompacted(Result, CompactArgs->Json);
      // Judged by the size after compacting, and written to standard error so that standard output
      // stays a single JSON object with --json.
      if (const std::string Warning = CollectionSizeWarning(Result.Path, Result.NewSize); !Warning.empty())
        PrintError("tarnwick-cli: warning: " + Warning + "; erasing old snapshots makes room");
    };
  });
}

}  // namespace twk::cli
