/*
 * Defines the commands that create, list, search and change a collection. Each Register function
 * declares one subcommand, and its parse callback does no work but stores an action that the
 * caller runs later. The arguments live in shared pointers because the Register function has
 * returned by the time the action runs. Most actions check their arguments as far as possible
 * before WithCollection opens the file. Results go to standard output; wrong arguments raise
 * EUsageError and failed work a runtime_error.
 */
#include "cli/CollectionCommands.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unordered_set>

#include "cli/CollectionAccess.h"
#include "cli/CollectionOutput.h"
#include "collection/ScheduleText.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/UrlItems.h"
#include "platform/FileUtils.h"
#include "platform/Paths.h"
#include "platform/StrUtils.h"

namespace twk::cli {

namespace {

// The item read with its document; Problem says why that document cannot be read, if so.
std::unique_ptr<TItem> RequireItem(TBookmarkCollection& C, int32_t Id, std::string& Problem) {
  // A null result and a collection exception both end in the usage error below. An item with a
  // damaged document is still returned, so the caller has to look at Problem.
  try {
    if (std::unique_ptr<TItem> Item = C.Storage()->ReadItemById(Id, true, Problem)) return Item;
  } catch (const EItemCollectionException&) {
  }
  throw EUsageError("No item with ID " + std::to_string(Id));
}

// Drops the problem text, for callers that only look at the item and do not save it.
std::unique_ptr<TItem> RequireItem(TBookmarkCollection& C, int32_t Id) {
  std::string Problem;
  return RequireItem(C, Id, Problem);
}

// An item a command is about to save again. Saving writes the whole document from the item, so
// an item whose stored document is damaged would lose what could not be read: it is refused.
std::unique_ptr<TItem> RequireIntactItem(TBookmarkCollection& C, int32_t Id) {
  // A filled Problem is the only sign of damage here, since the item itself comes back either way.
  std::string Problem;
  std::unique_ptr<TItem> Item = RequireItem(C, Id, Problem);
  if (!Problem.empty()) throw std::runtime_error("Item " + std::to_string(Id) + ": " + Problem + "; it is left as it is");
  return Item;
}

// An empty list still prints an array as JSON, but nothing at all as plain lines.
void PrintItems(const TItemList& List, bool Json) {
  if (Json) {
    nlohmann::ordered_json Array = nlohmann::ordered_json::array();
    for (int I = 0; I < List.Count(); ++I) Array.push_back(ItemJson(*List.Items(I)));
    std::cout << JsonText(Array) << "\n";
    return;
  }
  for (int I = 0; I < List.Count(); ++I) std::cout << ItemLine(*List.Items(I)) << "\n";
}

// The folder tree from the top-level special folders down, depth first.
void CollectTree(TBookmarkCollection& C, TItemList& Out, std::vector<int>& Depths) {
  // A folder still to be visited, with its distance from the top level.
  struct TEntry {
    int32_t Id;
    int Depth;
  };
  std::vector<TEntry> Stack;
  TItemList Top(true);
  C.Storage()->GetFixedChildren(Top, -1, nullptr);
  // Pushed last to first, because the stack hands back the newest entry: with A and B on top, A is
  // taken first and its whole subtree comes out before B.
  for (int I = Top.Count() - 1; I >= 0; --I) Stack.push_back({Top.Items(I)->ID(), 0});
  std::unordered_set<int32_t> Seen;
  while (!Stack.empty()) {
    const TEntry E = Stack.back();
    Stack.pop_back();
    // A folder reached a second time is passed over, so a loop of parent links cannot keep the
    // walk going.
    if (!Seen.insert(E.Id).second) continue;
    // Out and Depths grow together: the entry at an index in one belongs to the same index in the
    // other, which the tree command relies on.
    Out.Add(C.Storage()->GetItemById(E.Id, false));
    Depths.push_back(E.Depth);
    TItemList Children(true);
    // The list is filtered by parent below, so a folder that merely shows up in another one's list
    // is not drawn as its child.
    C.GetFolders(Children, E.Id, false, false);
    for (int I = Children.Count() - 1; I >= 0; --I)
      if (Children.Items(I)->ParentId() == E.Id) Stack.push_back({Children.Items(I)->ID(), E.Depth + 1});
  }
}

// new: creates the collection file; its folder too when it is the default one.
void RegisterNew(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  CLI::App* New = App.add_subcommand("new", "Create the collection file (it must not exist)");
  New->callback([&Action, Option] {
    Action = [Option] {
      const std::string Path = CollectionPath(*Option);
      struct stat St;
      // Catches anything already at the path, so that a directory or device gets a message of its
      // own instead of "already exists".
      if (stat(Path.c_str(), &St) == 0) {
        if (!S_ISREG(St.st_mode)) throw std::runtime_error("Not a regular file: " + Path + " is " + FileKindText(St.st_mode));
        throw std::runtime_error("The file already exists: " + Path);
      }
      // The default collection's folder does not exist before the first start of either program.
      if (Option->Path.empty()) {
        // For /a/b/c this makes /a/b. A path without a slash, or directly under /, has no folder
        // to make. Mode 0700 keeps a new folder to the user.
        const size_t Slash = Path.rfind('/');
        if (Slash != std::string::npos && Slash > 0) ForceDirectories(Path.substr(0, Slash), 0700);
      }
      // Does not go through WithCollection, which opens a file that is already there.
      TUdbBookmarkCollection C;
      C.CreateNew(Path);
      C.Close();
    };
  });
}

// mkdir PATH: creates the folders along the path that are missing.
void RegisterMkdir(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  auto MkdirPath = std::make_shared<std::string>();
  CLI::App* Mkdir = App.add_subcommand("mkdir", "Create a folder path and the missing folders along it; print its ID");
  Mkdir->add_option("PATH", *MkdirPath, "Folder path, folder names separated by /")->required();
  Mkdir->callback([&Action, Option, MkdirPath] {
    Action = [Option, MkdirPath] {
      // Slashes alone name no folder: "//" is blank once they are taken out.
      if (IsBlank(ReplaceAll(*MkdirPath, "/", ""))) throw EUsageError("mkdir needs a folder name");
      // Blanks are trimmed for this test, so a special name with spaces around it is refused too.
      if (IsSpecialFolderName(TrimBlanks(*MkdirPath))) throw EUsageError("Special folders cannot be made: " + *MkdirPath);
      const std::string Path = FolderPathArg(*MkdirPath);
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        const int32_t Id = C.FindFolderByPath(Path, true);
        // -1 is the lookup's sign of failure, so it must not be printed as an ID.
        if (Id == -1) throw std::runtime_error("Cannot create folder " + *MkdirPath);
        std::cout << Id << "\n";
      });
    };
  });
}

// add URL: appends a bookmark, with an optional folder, name, description and schedule.
void RegisterAdd(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // Every is either empty or holds two texts, the number and the unit.
  struct TAddArgs {
    std::string Url, Folder, Name, Description;
    bool AutoCheck = false;
    std::vector<std::string> Every;
  };
  auto AddArgs = std::make_shared<TAddArgs>();
  CLI::App* Add = App.add_subcommand("add", "Append a bookmark; print its ID");
  Add->add_option("URL", AddArgs->Url, "The bookmark's address")->required();
  Add->add_option("--folder", AddArgs->Folder, "Folder path or ID (default: the root)");
  Add->add_option("--name", AddArgs->Name, "Name (default: blank, filled in by exploring)");
  Add->add_option("--description", AddArgs->Description, "Description");
  Add->add_flag("--auto-check", AddArgs->AutoCheck, "Explore it by its schedule");
  // Exactly two values are required, which is why the action may read Every[0] and Every[1] after
  // testing only for empty.
  Add->add_option("--every", AddArgs->Every, "Schedule: N UNIT (seconds, minutes, hours, days, weeks, months)")
      ->expected(2);
  Add->callback([&Action, Option, AddArgs] {
    Action = [Option, AddArgs] {
      // These checks come before the collection is opened, so a bad argument leaves the file
      // untouched.
      if (IsBlank(AddArgs->Url)) throw EUsageError("add needs a URL");
      RequireUtf8(AddArgs->Url, "The URL");
      RequireUtf8(AddArgs->Name, "The name");
      RequireUtf8(AddArgs->Description, "The description");
      RequireUtf8(AddArgs->Folder, "The folder");
      auto B = MakeItem<TBookmark>();
      B->SetUrl(TrimBlanks(AddArgs->Url));
      B->SetName(AddArgs->Name);
      B->SetDescription(AddArgs->Description);
      // Independent of the schedule: --every alone stores an interval but does not switch
      // automatic checking on.
      B->SetAutoCheck(AddArgs->AutoCheck);
      if (!AddArgs->Every.empty()) {
        int32_t N = 0;
        // Refuses 0 and negative numbers as well as text; "--every 2 days" gives the interval 2
        // and the unit read from "days".
        if (!TryStrToInt(AddArgs->Every[0], N) || N < 1)
          throw EUsageError("'" + AddArgs->Every[0] + "' is not a number of time units");
        B->Schedule().SetInterval(N);
        B->Schedule().SetTimeUnit(ParseTimeUnit(AddArgs->Every[1]));
      }
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        C.AppendBookmark(*B, AddArgs->Folder.empty() ? kRootId : ResolveFolder(C, AddArgs->Folder));
        // Read after the append, since the bookmark was built without a place in the collection.
        std::cout << B->ID() << "\n";
      });
    };
  });
}

// ls [FOLDER]: the sub-folders of a folder, then its bookmarks.
void RegisterLs(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // Folder stays empty when the argument is left out, and goes to ResolveFolder as it is.
  struct TListArgs {
    std::string Folder;
    bool Json = false;
  };
  auto LsArgs = std::make_shared<TListArgs>();
  CLI::App* Ls = App.add_subcommand("ls", "List a folder: its sub-folders, then its bookmarks");
  Ls->add_option("FOLDER", LsArgs->Folder, "Path, ID or special folder in braces such as {Changed} (default: the root)");
  Ls->add_flag("--json", LsArgs->Json, "Print a JSON array");
  Ls->callback([&Action, Option, LsArgs] {
    Action = [Option, LsArgs] {
      RequireUtf8(LsArgs->Folder, "The folder");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        const int32_t Folder = ResolveFolder(C, LsArgs->Folder);
        TItemList List(true);
        // Both calls add to the same list, so their order is the order of the output.
        C.GetFolders(List, Folder, false, false);
        C.GetBookmarks(List, Folder, true, nullptr);
        PrintItems(List, LsArgs->Json);
      });
    };
  });
}

// tree: every folder, indented by its depth.
void RegisterTree(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // Shared, not a local variable, because the parser writes to it after this function has
  // returned.
  auto TreeJson = std::make_shared<bool>(false);
  CLI::App* Tree = App.add_subcommand("tree", "The whole folder tree with the special folders");
  Tree->add_flag("--json", *TreeJson, "Print a JSON array in tree order");
  Tree->callback([&Action, Option, TreeJson] {
    Action = [Option, TreeJson] {
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        TItemList Items(true);
        std::vector<int> Depths;
        CollectTree(C, Items, Depths);
        // JSON output leaves the depths out; only the plain form below indents.
        if (*TreeJson) return PrintItems(Items, true);
        // Two spaces per level: a folder at depth 2 gets four spaces, its name, a tab and its ID.
        for (int I = 0; I < Items.Count(); ++I)
          std::cout << std::string(static_cast<size_t>(Depths[static_cast<size_t>(I)]) * 2, ' ')
                    << FieldText(Items.Items(I)->Name()) << "\t" << Items.Items(I)->ID() << "\n";
      });
    };
  });
}

// show ID: an item's fields, its properties as JSON, or its stored document.
void RegisterShow(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // With neither flag set, the fields are printed as plain text.
  struct TShowArgs {
    std::string Id;
    bool Xml = false, Json = false;
  };
  auto ShowArgs = std::make_shared<TShowArgs>();
  CLI::App* Show = App.add_subcommand("show", "An item's fields");
  Show->add_option("ID", ShowArgs->Id, "Item ID")->required();
  // Kept so that --json can exclude it: giving both flags is a parse error.
  auto* XmlFlag = Show->add_flag("--xml", ShowArgs->Xml, "The stored document exactly as stored");
  Show->add_flag("--json", ShowArgs->Json, "A JSON object with every property")->excludes(XmlFlag);
  Show->callback([&Action, Option, ShowArgs] {
    Action = [Option, ShowArgs] {
      const int32_t Id = ParseId(ShowArgs->Id);
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        std::string Problem;
        std::unique_ptr<TItem> Item = RequireItem(C, Id, Problem);
        if (ShowArgs->Xml) {
          // LocateId also moves the driver to the record that GetBlobText then reads, so the two
          // calls belong together. IDs below 1 are turned away before the lookup.
          if (Id < 1 || !C.Storage()->DataDriver()->LocateId(Id))
            throw std::runtime_error("Item " + ShowArgs->Id + " is not stored in the file");
          // No newline is added, so redirected output holds the stored text alone.
          std::cout << C.Storage()->DataDriver()->GetBlobText("XmlObject");
        } else if (ShowArgs->Json) {
          nlohmann::ordered_json J = ItemJson(*Item);
          J["properties"] = PropertiesJson(*Item);
          std::cout << JsonText(J) << "\n";
        } else {
          std::cout << "ID: " << Item->ID() << "\nParentId: " << Item->ParentId() << "\nName: " << FieldText(Item->Name())
                    << "\nClass: " << Item->ClassName() << "\nKind: " << KindText(*Item)
                    << "\nDeleted: " << (Item->Deleted() ? "true" : "false") << "\n"
                    << PropertiesText(PropertiesJson(*Item));
        }
        // What could be read is shown; the damage is still an error.
        if (!Problem.empty()) throw std::runtime_error("Item " + std::to_string(Id) + ": " + Problem);
      });
    };
  });
}

// mv ID... FOLDER: moves items; into the Trash deletes, out of it restores.
void RegisterMv(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // One list takes the IDs and the folder, which are told apart only by position.
  struct TMoveArgs {
    std::vector<std::string> Args;
  };
  auto MvArgs = std::make_shared<TMoveArgs>();
  CLI::App* Mv = App.add_subcommand("mv", "Move items into a folder ({Trash} deletes, out of it restores)");
  // At least two values with no upper limit, so there is a last one for the folder and one or more
  // IDs before it.
  Mv->add_option("ARGS", MvArgs->Args, "ID... FOLDER")->required()->expected(2, -1);
  Mv->callback([&Action, Option, MvArgs] {
    Action = [Option, MvArgs] {
      std::vector<int32_t> Ids;
      // Stops before the last value: "5 7 {Trash}" gives the IDs 5 and 7.
      for (size_t I = 0; I + 1 < MvArgs->Args.size(); ++I) Ids.push_back(ParseId(MvArgs->Args[I]));
      RequireUtf8(MvArgs->Args.back(), "The folder");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        const int32_t Target = ResolveFolder(C, MvArgs->Args.back());
        // The target is read as an item because it is the folder itself that says what it accepts.
        std::unique_ptr<TItem> Folder = RequireItem(C, Target);
        // Every item is checked before the first one moves.
        for (const int32_t Id : Ids)
          if (!Folder->CanAccept(kItemCmdMove, *RequireIntactItem(C, Id)))
            throw std::runtime_error("Folder " + Folder->Name() + " cannot take item " + std::to_string(Id));
        // One call for all the IDs, reached only when none was refused, so a bad ID leaves the
        // others where they are.
        C.MoveItems(Ids, Target);
      });
    };
  });
}

// rm ID...: deletes items into the Trash, or for good when they are in it.
void RegisterRm(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  auto RmIds = std::make_shared<std::vector<std::string>>();
  CLI::App* Rm = App.add_subcommand("rm", "Delete items: into the Trash, or for good when already there");
  Rm->add_option("ID", *RmIds, "Item IDs")->required();
  Rm->callback([&Action, Option, RmIds] {
    Action = [Option, RmIds] {
      // All the IDs are parsed before the file is opened, so one mistyped ID stops the command
      // early.
      std::vector<int32_t> Ids;
      for (const std::string& Arg : *RmIds) Ids.push_back(ParseId(Arg));
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        // Collects the items first; an ID that fails below ends the command before anything is
        // deleted.
        TItemList List(true);
        for (const int32_t Id : Ids) {
          std::unique_ptr<TItem> Item = RequireItem(C, Id);
          // Special folders have IDs below 1 and are no records a user may remove.
          if (Item->ID() < 1) throw EUsageError("Special folders cannot be deleted: " + std::to_string(Id));
          // Into the Trash saves the item again; erasing it from there does not.
          if (!Item->Deleted()) Item = RequireIntactItem(C, Id);
          List.Add(std::move(Item));
        }
        C.DeleteItems(List);
      });
    };
  });
}

// empty-trash: erases what is in the Trash.
void RegisterEmptyTrash(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  CLI::App* Empty = App.add_subcommand("empty-trash", "Erase everything in the Trash for good");
  Empty->callback([&Action, Option] {
    // Nothing is asked before erasing; the command itself is the consent.
    Action = [Option] { WithCollection(*Option, [](TUdbBookmarkCollection& C) { C.EmptyTrash(); }); };
  });
}

// find-url URL: the bookmarks with that address.
void RegisterFindUrl(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // Json chooses between whole bookmarks and bare IDs.
  struct TFindArgs {
    std::string Url;
    bool Json = false;
  };
  auto FindArgs = std::make_shared<TFindArgs>();
  CLI::App* Find = App.add_subcommand("find-url", "The IDs of the bookmarks with that URL (compared in normal form)");
  Find->add_option("URL", FindArgs->Url, "Address")->required();
  Find->add_flag("--json", FindArgs->Json, "Print a JSON array of the bookmarks");
  Find->callback([&Action, Option, FindArgs] {
    Action = [Option, FindArgs] {
      RequireUtf8(FindArgs->Url, "The URL");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        TItemList List(true);
        // The search yields IDs only; the items are read with their documents for the JSON form.
        for (const int32_t Id : C.FindBookmarksByUrl(FindArgs->Url)) List.Add(C.Storage()->GetItemById(Id, true));
        if (FindArgs->Json) return PrintItems(List, true);
        // No match prints nothing and is not an error.
        for (int I = 0; I < List.Count(); ++I) std::cout << List.Items(I)->ID() << "\n";
      });
    };
  });
}

}  // namespace

// The parse callbacks keep a reference to Action, so it must outlive the parsing of App. Option is
// shared by all the commands and filled by the parser before the chosen action runs.
void RegisterCollectionCommands(CLI::App& App, TCommandAction& Action,
                                const std::shared_ptr<TCollectionOption>& Option) {
  // An empty file name is refused here, so an empty Path later means that the option was not
  // given. CollectionPath then takes the setting, and the new command creates the default folder.
  App.add_option("-c,--collection", Option->Path, "Collection file (default: the DefaultBC setting)")
      ->check(CLI::Validator(
          [](std::string& Path) { return Path.empty() ? std::string("the file name is empty") : std::string(); },
          "FILE"));
  // The commands in the order the help lists them.
  RegisterNew(App, Action, Option);
  RegisterMkdir(App, Action, Option);
  RegisterAdd(App, Action, Option);
  RegisterLs(App, Action, Option);
  RegisterTree(App, Action, Option);
  RegisterShow(App, Action, Option);
  RegisterMv(App, Action, Option);
  RegisterRm(App, Action, Option);
  RegisterEmptyTrash(App, Action, Option);
  RegisterFindUrl(App, Action, Option);
}

}  // namespace twk::cli
