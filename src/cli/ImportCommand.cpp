/*
 * Registers an import and an export subcommand that exchange bookmarks with other stores. An
 * import runs in two stages: the engine first loads the source into a scratch collection, then the
 * target collection is opened and the scratch one is merged into it, or only counted in a dry run.
 * The printed summary is taken from the engine after both stages. An export writes the tree below
 * one folder to a file in a single call.
 */
#include "cli/ImportCommand.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CollectionAccess.h"
#include "cli/CollectionOutput.h"
#include "cli/ProgressLine.h"
#include "import/NetscapeExport.h"
#include "import/SyncEngine.h"

namespace twk::cli {

namespace {

// The engine's progress as a line on the terminal: the bytes of a file while it is read, the
// folders while they are merged.
class TTerminalProgress : public TSyncProgress {
public:
  void SetCaption(const std::string& Caption) override {
    // rfind from position 0 tests for a prefix without searching the rest. FWhat owns nothing, so
    // it may only point at texts that last, such as these literals.
    FWhat = Caption.rfind("Loading", 0) == 0 ? "Reading" : "Importing";
  }
  // The line counts from zero: position 60 in a range of 10 to 110 shows as 50/100.
  void SetProgress(int Position, int Min, int Max) override { FLine.Show(FWhat, Position - Min, Max - Min); }
  void CloseProgress() override {
    FLine.Clear();
    // Once the first progress is closed, what follows is the merge, unless a new caption says
    // otherwise.
    FWhat = "Importing";
  }

private:
  TProgressLine FLine;
  const char* FWhat = "Reading";
};

// Walks the numbers 0 to kSyncSourceCount - 1, so the enumerators must follow each other without
// gaps. The help text and the unknown-source error both use this list.
std::string SourceNames() {
  std::string Names;
  for (int I = 0; I < kSyncSourceCount; ++I)
    Names += std::string(I ? ", " : "") + SyncSourceInfo(static_cast<TSyncSource>(I)).CliName;
  return Names;
}

// An empty Path or Folder means that the stored setting of the source stands.
struct TImportArgs {
  std::string Source, Path, Folder;
  bool DryRun = false, Json = false;
};

// What an import found and did: a JSON object, or lines for people and scripts.
void PrintImportSummary(const TImportSummary& S, const TSyncSettings& Settings, const TImportArgs& Args) {
  // The settings separate folders with backslashes, the output with slashes: A\B is shown as /A/B.
  const std::string Target = "/" + ReplaceAll(TrimBackslashes(Settings.BookmarkFolder()), "\\", "/");
  if (Args.Json) {
    nlohmann::ordered_json J;
    J["source"] = Args.Source;
    J["path"] = Settings.SourcePath();
    J["folder"] = Target;
    J["dry_run"] = Args.DryRun;
    J["folders_found"] = S.FoldersFound;
    J["bookmarks_found"] = S.BookmarksFound;
    J["added"] = S.Added;
    // The sum of the two counts that follow: 3 in their folder and 2 elsewhere give 5.
    J["already_present"] = S.AlreadyInFolder + S.Duplicates;
    J["already_in_folder"] = S.AlreadyInFolder;
    J["present_elsewhere"] = S.Duplicates;
    nlohmann::ordered_json Skipped = nlohmann::ordered_json::array();
    // The nested braces hold two key and value pairs, which the JSON library turns into an object,
    // not an array.
    for (const TSkippedEntry& E : S.Skipped) Skipped.push_back({{"where", E.Where}, {"reason", E.Reason}});
    J["skipped"] = std::move(Skipped);
    std::cout << JsonText(J) << "\n";
    return;
  }
  std::cout << "Read " << S.BookmarksFound << " bookmarks in " << S.FoldersFound << " folders from "
            << FieldText(Settings.SourcePath()) << "\n"
            << (Args.DryRun ? "Would add " : "Added ") << S.Added << " to " << FieldText(Target)
            << "; already present " << S.AlreadyInFolder + S.Duplicates << " (" << S.AlreadyInFolder
            << " in their folder, " << S.Duplicates << " elsewhere); skipped " << S.Skipped.size() << "\n";
  // One line for each skipped entry, led by a fixed word and split by tabs, so a script can pick
  // these lines out of the summary.
  for (const TSkippedEntry& E : S.Skipped)
    std::cout << "skipped\t" << FieldText(E.Where) << "\t" << FieldText(E.Reason) << "\n";
}

void RegisterImport(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  auto Args = std::make_shared<TImportArgs>();
  CLI::App* Import = App.add_subcommand("import", "Import bookmarks from another bookmark store");
  Import->add_option("SOURCE", Args->Source, "One of " + SourceNames())->required();
  Import->add_option("PATH", Args->Path, "The store's file or folder (default: where it usually lies)");
  Import->add_option("--folder", Args->Folder,
                     "The collection folder that receives the store's tree, as /A/B (default: the import "
                     "settings' folder, such as /Internet Explorer)");
  Import->add_flag("--dry-run", Args->DryRun, "Read the store and count what would be added; change nothing");
  Import->add_flag("--json", Args->Json, "Print the summary as JSON");
  Import->callback([&Action, Option, Args] {
    Action = [Option, Args] {
      // Filled by the lookup below and used only when that succeeds; an unknown name ends the
      // action first.
      TSyncSource Source;
      if (!SyncSourceByCliName(Args->Source, Source))
        throw EUsageError("Unknown source " + Args->Source + "; one of " + SourceNames());
      // The stored settings of the source, never saved from here: the command line always reads
      // the whole store (no "new files only"), and the duplicate rules keep a second run from
      // adding anything twice.
      std::unique_ptr<TSyncSettings> Settings = TSyncSettings::ForSource(Source, false);
      if (!Args->Path.empty()) Settings->SetSourcePath(RequireUtf8(Args->Path, "The path"));
      if (!Args->Folder.empty()) Settings->SetBookmarkFolder(FolderPathArg(Args->Folder));
      // A blank folder setting, stored or given, is replaced by a lone backslash, so the merge
      // gets a target that is not blank.
      if (IsBlank(Settings->BookmarkFolder())) Settings->SetBookmarkFolder("\\");
      Settings->SetUseTimeStamp(false);
      TTerminalProgress Progress;
      // The engine is given the address of Progress, which is declared first and therefore
      // destroyed after the engine.
      TSyncEngine Engine(&Progress);
      // False is taken as a cancellation. The action ends here, before the collection is opened,
      // so nothing has been merged.
      if (!Engine.LoadBookmarks(Source, *Settings)) throw ETwkException("The import was cancelled");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        // The same settings serve loading and merging, so the path and folder given on the command
        // line hold for both stages.
        Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *Settings, Args->DryRun);
      });
      PrintImportSummary(Engine.Summary(), *Settings, *Args);
    };
  });
}

void RegisterExport(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  struct TExportArgs {
    std::string Format, File, Folder;
  };
  auto Ex = std::make_shared<TExportArgs>();
  CLI::App* Export = App.add_subcommand("export", "Write the collection (or one folder) as a bookmark file");
  Export->add_option("FORMAT", Ex->Format, "netscape: the bookmarks.html format every browser imports")->required();
  Export->add_option("FILE", Ex->File, "The file to write (replaced as a whole)")->required();
  Export->add_option("--folder", Ex->Folder, "Only this folder and what it holds (/A/B, an ID)");
  Export->callback([&Action, Option, Ex] {
    Action = [Option, Ex] {
      // The format is compared when the action runs, but before the collection is opened, so a
      // wrong name costs nothing.
      if (Ex->Format != "netscape") throw EUsageError("Unknown export format " + Ex->Format + "; netscape is known");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        // Turning the folder argument into an ID needs the open collection, so it happens in here.
        // Without --folder the export starts at the root.
        const int32_t Folder = Ex->Folder.empty() ? kRootId : ResolveFolder(C, Ex->Folder);
        const TExportCounts Counts = ExportNetscapeBookmarks(C, Folder, Ex->File);
        std::cout << "Wrote " << Counts.Bookmarks << " bookmarks in " << Counts.Folders << " folders to "
                  << FieldText(Ex->File) << "\n";
      });
    };
  });
}

}  // namespace

void RegisterImportCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  RegisterImport(App, Action, Option);
  RegisterExport(App, Action, Option);
}

}  // namespace twk::cli
