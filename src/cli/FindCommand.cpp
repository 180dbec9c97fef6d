/*
 * Registers a find subcommand that turns its words and flags into search options, rejects
 * combinations that can find nothing, and runs the search over the opened collection. FindItems
 * reports back through callbacks: two drive the progress line, and one receives a hit, works out
 * its folder path and prints it or adds it to a JSON array. Lines therefore appear while the
 * search runs, whereas the array is printed in one piece at the end.
 */
#include "cli/FindCommand.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "cli/CollectionAccess.h"
#include "cli/CollectionOutput.h"
#include "cli/ProgressLine.h"
#include "search/Search.h"

namespace twk::cli {

namespace {

// Where an item lies, as the command line names folders: "/" for the root, "/News/Daily" below
// it, "{Trash}" and "{Trash}/Old" in the Trash. Each folder's full name is read (the index column
// holds only its first bytes); the walk stops where a parent cannot be read or turns back.
std::string Location(TBookmarkCollection& C, const TItem& Item) {
  std::vector<std::string> Names;  // nearest first
  std::string Special;             // "{Trash}" when the walk ends at a special folder other than the root
  std::unordered_set<int32_t> Seen;
  // Seen.insert fails for a folder met before, which ends the loop when parent links form a ring.
  for (int32_t Id = Item.ParentId(); Id != kNoItemId && Seen.insert(Id).second;) {
    std::unique_ptr<TItem> Folder;
    try {
      // A folder that cannot be read leaves Folder null, and the path then starts at the last
      // folder that could be.
      Folder = C.Storage()->GetItemById(Id, true);
    } catch (const EItemCollectionException&) {
    }
    if (!Folder) break;
    // IDs below 1 are special folders and end the walk. The root adds nothing; another one puts
    // its name in braces in front.
    if (Id < 1) {
      if (Id != kRootId) Special = "{" + Folder->Name() + "}";
      break;
    }
    Names.push_back(Folder->Name());
    Id = Folder->ParentId();
  }
  std::string Path = Special;
  // Joined backwards because the nearest folder comes first: "Daily", "News" gives /News/Daily, or
  // {Trash}/News/Daily when Special is set.
  for (auto Name = Names.rbegin(); Name != Names.rend(); ++Name) Path += "/" + *Name;
  return Path.empty() ? "/" : Path;
}

}  // namespace

void RegisterFindCommand(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  struct TFindArgs {
    std::vector<std::string> Words;
    bool InSnapshots = false, Folders = false, NoBookmarks = false, Any = false, Json = false;
  };
  auto Args = std::make_shared<TFindArgs>();
  CLI::App* Find = App.add_subcommand("find", "The bookmarks (and folders) whose texts hold every word");
  Find->add_option("WORDS", Args->Words, "Words looked for in names, URLs, descriptions and keywords")->required();
  Find->add_flag("--in-snapshots", Args->InSnapshots, "Also look in the text of each bookmark's latest snapshot");
  Find->add_flag("--folders", Args->Folders, "Find folders too");
  Find->add_flag("--no-bookmarks", Args->NoBookmarks, "Find no bookmarks (with --folders: folders only)");
  Find->add_flag("--any", Args->Any, "One of the words is enough");
  Find->add_flag("--json", Args->Json, "Print a JSON array");
  Find->callback([&Action, Option, Args] {
    Action = [Option, Args] {
      TFindOptions Options;
      // A blank follows each word, so the arguments foo and bar become "foo bar ". One quoted
      // argument "foo bar" gives the same text.
      for (const std::string& Word : Args->Words) Options.Words += RequireUtf8(Word, "The word") + " ";
      if (IsBlank(Options.Words)) throw EUsageError("find needs a word");
      Options.Bookmarks = !Args->NoBookmarks;
      Options.Folders = Args->Folders;
      Options.InSnapshots = Args->InSnapshots;
      Options.MatchAny = Args->Any;
      // These two checks come before WithCollection, so a contradictory command line is reported
      // without opening the collection.
      if (!Options.Bookmarks && !Options.Folders)
        throw EUsageError("--no-bookmarks leaves nothing to find without --folders");
      if (!Options.Bookmarks && Options.InSnapshots)
        throw EUsageError("--in-snapshots looks at bookmarks: not with --no-bookmarks");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        nlohmann::ordered_json Array = nlohmann::ordered_json::array();
        TProgressLine Progress;
        TFindCallbacks Callbacks;
        Callbacks.Indexing = [&](int Done, int Count) { Progress.Show("Indexing snapshot texts", Done, Count); };
        Callbacks.Progress = [&](int Index, int Count) { Progress.Show("Searching", Index, Count); };
        // The callback owns the item and frees it on return; the array keeps only the JSON made
        // from it.
        Callbacks.Found = [&](std::unique_ptr<TItem> Item) {
          const std::string Where = Location(C, *Item);
          if (Args->Json) {
            nlohmann::ordered_json J = ItemJson(*Item);
            J["folder"] = Where;
            Array.push_back(std::move(J));
          } else {
            // The progress line may share the terminal with the hits, so it is taken away first.
            // The endl flushes, so a hit shows at once even through a pipe.
            Progress.Clear();
            std::cout << ItemLine(*Item) << "\t" << FieldText(Where) << std::endl;
          }
        };
        FindItems(C, Options, Callbacks);
        Progress.Clear();
        if (Args->Json) std::cout << JsonText(Array) << "\n";
      });
    };
  });
}

}  // namespace twk::cli
