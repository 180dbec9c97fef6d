/*
 * Registers the subcommands that print what exploring has stored: a bookmark's log and snapshots,
 * a snapshot's text or page, and the changed bookmarks with their news. Parsing leaves a closure
 * in Action, which checks its arguments, opens the collection and calls the helpers above it.
 * RequireBookmark and RequireSnapshot turn an ID into an owned object or throw a message naming
 * the ID, so their callers need no null check. The two list commands print tab-separated lines or
 * one JSON array.
 */
#include "cli/SnapshotCommands.h"

#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "cli/CollectionAccess.h"
#include "cli/CollectionOutput.h"
#include "collection/SnapshotReading.h"
#include "explore/UrlContents.h"
#include "offline/SnapshotExport.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk::cli {

namespace {

// Turns the bits of a change status into words, in the order of the table and not by bit value.
// Bits that have a word are struck from Rest first, so what is left over has none.
std::vector<std::string> ChangeWords(int32_t ChangeStatus) {
  static const std::pair<uint32_t, const char*> kWords[] = {{cs_Content, "content"},         {cs_Text, "text"},
                                                            {cs_Description, "description"}, {cs_NewLinks, "new-links"},
                                                            {cs_NewImages, "new-images"},    {cs_NewUrl, "new-url"}};
  std::vector<std::string> Words;
  // Unsigned, so that the top bit can be tested and reached by shifting like the others.
  uint32_t Rest = static_cast<uint32_t>(ChangeStatus);
  for (const auto& [Bit, Word] : kWords)
    if (Rest & Bit) {
      Words.emplace_back(Word);
      Rest &= ~Bit;
    }
  // A bit without a word (from a newer or damaged file) still shows, as its value.
  for (uint32_t Bit = 1; Rest != 0; Bit <<= 1)
    if (Rest & Bit) {
      // A Rest of 40 gives "8" and then "32". Striking each bit out ends the loop once the highest
      // one is done.
      Words.push_back(std::to_string(Bit));
      Rest &= ~Bit;
    }
  return Words;
}

// The switch has no default, so a stored number that matches no enumerator drops out of it and
// shows as a number: 99 would give state-99.
std::string SnapshotStateText(TSnapshotState State) {
  switch (State) {
    case ss_NotLoaded: return "not-loaded";
    case ss_Loading: return "loading";
    case ss_Loaded: return "loaded";
    case ss_Error: return "error";
    case ss_Aborted: return "aborted";
  }
  return "state-" + std::to_string(static_cast<int32_t>(State));
}

// "content" and "text" give "content,text". No words give an empty text, which keeps the column in
// place.
std::string JoinWords(const std::vector<std::string>& Words) {
  std::string Text;
  for (const std::string& W : Words) Text += (Text.empty() ? "" : ",") + W;
  return Text;
}

// A stored text of CR LF lines as LF lines, repaired to UTF-8, the last line ended too.
void PrintLines(const std::string& Text) {
  std::string Lines = UnixLineEnds(RepairUtf8(Text));
  // An empty text prints nothing at all, not an empty line.
  if (!Lines.empty() && Lines.back() != '\n') Lines += '\n';
  std::cout << Lines;
}

// The bookmark with that ID, read from its index fields only (which hold its GUID).
std::unique_ptr<TBookmark> RequireBookmark(TBookmarkCollection& C, int32_t Id) {
  std::unique_ptr<TItem> Item;
  std::string Problem;
  try {
    // An exception leaves Item null and so ends in the same message as an ID that is not there.
    // Problem is not examined, because the callers need no more than the index fields.
    Item = C.Storage()->ReadItemById(Id, false, Problem);
  } catch (const EItemCollectionException&) {
  }
  if (!Item) throw std::runtime_error("No item with ID " + std::to_string(Id));
  if (!ItemAs<TBookmark>(Item.get()))
    throw std::runtime_error("Item " + std::to_string(Id) + " is a " + KindText(*Item) + ", not a bookmark");
  // The type was tested just above, which makes the static cast valid. release gives up the old
  // ownership as the new pointer takes it.
  return std::unique_ptr<TBookmark>(static_cast<TBookmark*>(Item.release()));
}

// The snapshot with that ID, fully read. Snapshots marked deleted wait only for their removal.
std::unique_ptr<TSnapshot> RequireSnapshot(TBookmarkCollection& C, int32_t Id) {
  TSnapshotManager& M = *C.SnapMgr();
  M.CheckStorage();
  std::unique_ptr<TItem> Item;
  std::string Problem;
  try {
    // True asks for the full item here, so Problem matters and is tested below.
    Item = M.Storage()->ReadItemById(Id, true, Problem);
  } catch (const EItemCollectionException&) {
  }
  const std::string Name = std::to_string(Id);
  if (!Item) throw std::runtime_error("No snapshot with ID " + Name);
  // Snapshots and their stored URLs are kept in the same storage under one range of IDs, so a
  // valid ID may name a URL. The message then gives the ID of the snapshot it belongs to.
  if (!ItemAs<TSnapshot>(Item.get()))
    throw std::runtime_error("No snapshot with ID " + Name + ": it is a stored URL of snapshot " +
                             std::to_string(Item->ParentId()));
  // An item can come back together with a problem; such a snapshot is refused rather than shown in
  // part.
  if (!Problem.empty()) throw std::runtime_error("Snapshot " + Name + ": " + Problem);
  if (Item->Deleted()) throw std::runtime_error("Snapshot " + Name + " is deleted");
  return std::unique_ptr<TSnapshot>(static_cast<TSnapshot*>(Item.release()));
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
nlohmann::ordered_json StringArray(const std::vector<std::string>& Texts) {
  nlohmann::ordered_json Array = nlohmann::ordered_json::array();
  for (const std::string& T : Texts) Array.push_back(T);
  return Array;
}

void ListSnapshots(TBookmarkCollection& C, const TBookmark& Bookmark, bool Json) {
  TItemList List(true);
  // A blank GUID would select the snapshots of every bookmark.
  if (!IsBlank(Bookmark.GUID())) C.SnapMgr()->GetSnapshots(Bookmark.GUID(), List, true, 0);
  nlohmann::ordered_json Array = nlohmann::ordered_json::array();
  for (int I = 0; I < List.Count(); ++I) {
    const auto* S = ItemAs<TSnapshot>(List.Items(I));
    // Items of another type are passed over, as ItemAs gives null for them.
    if (!S) continue;
    const std::string Time = FormatFilterDateTime(S->CreationTime());
    const std::vector<std::string> Changes = ChangeWords(S->ChangeStatus());
    if (!Json) {
      // The columns are ID, time, state, name, changes, and the numbers of new links and new
      // images. Changes are joined by commas, so the tabs still separate the columns.
      std::cout << S->ID() << "\t" << Time << "\t" << SnapshotStateText(S->State()) << "\t" << FieldText(S->Name())
                << "\t" << JoinWords(Changes) << "\t" << S->NewLinks().size() << "\t" << S->NewImages().size() << "\n";
      continue;
    }
    nlohmann::ordered_json J;
    J["id"] = S->ID();
    J["time"] = Time;
    J["state"] = SnapshotStateText(S->State());
    J["name"] = S->Name();
    J["changes"] = StringArray(Changes);
    J["newLinkCount"] = S->NewLinks().size();
    J["newImageCount"] = S->NewImages().size();
    Array.push_back(std::move(J));
  }
  // Printed without any snapshots too, as [], while the line form then prints nothing.
  if (Json) std::cout << JsonText(Array) << "\n";
}

// The changed bookmarks below Folder with what their latest snapshot found new. A bookmark whose
// news cannot be read is still listed; the command fails afterwards, naming it.
void ListChanges(TBookmarkCollection& C, int32_t Folder, bool Json) {
  TItemList Candidates(true);
  C.GetBookmarksDeep(Candidates, Folder, false, nullptr);
  nlohmann::ordered_json Array = nlohmann::ordered_json::array();
  std::string Problems;
  for (int I = 0; I < Candidates.Count(); ++I) {
    const auto* Candidate = ItemAs<TBookmark>(Candidates.Items(I));
    // The state known from the list is enough to sort out unchanged bookmarks, so only changed
    // ones cost a full read below.
    if (!Candidate || Candidate->WebInfo().State() != bs_Changed) continue;
    const int32_t Id = Candidate->ID();
    std::string Problem;
    std::unique_ptr<TItem> Item;
    try {
      // Read once more by ID, this time in full, because the list may be out of date by now and
      // its entries serve only for choosing.
      Item = C.Storage()->ReadItemById(Id, true, Problem);
    } catch (const EItemCollectionException&) {
      continue;  // erased by another process since it was listed
    }
    if (!Problem.empty()) {
      // An unreadable bookmark is noted with the storage and left out, and the loop goes on with
      // the next one.
      C.Storage()->NoteSkipped(Id, Problem);
      continue;
    }
    const auto* B = ItemAs<TBookmark>(Item.get());
    if (!B) continue;
    std::unique_ptr<TSnapshot> Latest;
    // Latest stays null for a bookmark with a blank GUID. It is then still listed, without a time
    // or news.
    if (!IsBlank(B->GUID())) Latest = C.SnapMgr()->GetLatestSnapshot(B->GUID());
    TSnapshotNews News;
    if (Latest) {
      try {
        // If this throws, the assignment does not happen and News stays empty. The bookmark is
        // listed all the same, and its problem is kept for the end.
        News = ReadSnapshotNews(*C.SnapMgr(), *Latest);
      } catch (const TSnapshotManagerException& E) {
        // Problems are collected one to a line, each led by the bookmark's ID.
        Problems += (Problems.empty() ? "" : "\n") + Format("Bookmark %d: ", Id) + E.what();
      }
    }
    const std::string Time = Latest ? FormatFilterDateTime(Latest->CreationTime()) : "";
    if (Json) {
      nlohmann::ordered_json J;
      J["id"] = Id;
      J["name"] = B->Name();
      J["url"] = B->Url();
      // A missing snapshot gives null for the ID and time here, and an empty last column in the
      // line form.
      J["snapshotId"] = Latest ? nlohmann::ordered_json(Latest->ID()) : nlohmann::ordered_json(nullptr);
      J["time"] = Latest ? nlohmann::ordered_json(Time) : nlohmann::ordered_json(nullptr);
      J["newText"] = StringArray(News.Text);
      J["newLinks"] = StringArray(News.Links);
      J["newImages"] = StringArray(News.Images);
      Array.push_back(std::move(J));
      continue;
    }
    std::cout << Id << "\t" << FieldText(B->Name()) << "\t" << FieldText(B->Url()) << "\t" << Time << "\n";
    // Two leading blanks set the news apart from the bookmark lines, which start with an ID.
    for (const std::string& Line : News.Text) std::cout << "  + " << FieldText(Line) << "\n";
    for (const std::string& Link : News.Links) std::cout << "  link: " << FieldText(Link) << "\n";
    for (const std::string& Image : News.Images) std::cout << "  image: " << FieldText(Image) << "\n";
  }
  if (Json) std::cout << JsonText(Array) << "\n";
  // Thrown after all output, so the listing or the JSON array is complete even though the command
  // fails.
  if (!Problems.empty()) throw std::runtime_error(Problems);
}

// log ID: the log of the bookmark's last exploring run.
void RegisterLog(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  // A lone argument needs no struct but still shared ownership: CLI11 writes into it while
  // parsing, and the action reads it after this function has returned.
  auto LogId = std::make_shared<std::string>();
  CLI::App* Log = App.add_subcommand("log", "The log of a bookmark's last exploring run");
  Log->add_option("ID", *LogId, "Bookmark ID")->required();
  Log->callback([&Action, Option, LogId] {
    Action = [Option, LogId] {
      // Parsed before the collection is opened, so a malformed ID is reported without touching the
      // file.
      const int32_t Id = ParseId(*LogId);
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        const std::unique_ptr<TBookmark> B = RequireBookmark(C, Id);
        // A bookmark with a blank GUID has no key to look up a log by; the command then prints
        // nothing and still succeeds.
        if (!IsBlank(B->GUID())) PrintLines(C.SnapMgr()->ReadBookmarkLog(B->GUID()));
      });
    };
  });
}

// snapshots ID: the bookmark's snapshots.
void RegisterSnapshots(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  struct TSnapshotsArgs {
    std::string Id;
    bool Json = false;
  };
  auto SnapshotsArgs = std::make_shared<TSnapshotsArgs>();
  CLI::App* Snapshots = App.add_subcommand("snapshots", "A bookmark's snapshots, newest first");
  Snapshots->add_option("ID", SnapshotsArgs->Id, "Bookmark ID")->required();
  Snapshots->add_flag("--json", SnapshotsArgs->Json, "Print a JSON array");
  Snapshots->callback([&Action, Option, SnapshotsArgs] {
    Action = [Option, SnapshotsArgs] {
      const int32_t Id = ParseId(SnapshotsArgs->Id);
      // The bookmark is a temporary that lives until ListSnapshots has returned, so passing it by
      // reference is valid.
      WithCollection(
          *Option, [&](TUdbBookmarkCollection& C) { ListSnapshots(C, *RequireBookmark(C, Id), SnapshotsArgs->Json); });
    };
  });
}

// snapshot-text SNAPSHOT: the text lines stored for the snapshot's page.
void RegisterSnapshotText(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  auto TextId = std::make_shared<std::string>();
  CLI::App* Text =
      App.add_subcommand("snapshot-text", "The text lines stored for a snapshot's page; new ones start with \"#--> \"");
  Text->add_option("SNAPSHOT", *TextId, "Snapshot ID")->required();
  Text->callback([&Action, Option, TextId] {
    Action = [Option, TextId] {
      const int32_t Id = ParseId(*TextId);
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        const std::unique_ptr<TSnapshot> S = RequireSnapshot(C, Id);
        // Goes from the snapshot to its main URL and from there to the stored text. The URL object
        // is a temporary that lasts until the whole statement is done.
        PrintLines(ReadMainText(*C.SnapMgr(), *S, *RequireMainUrl(*C.SnapMgr(), *S)));
      });
    };
  });
}

// snapshot-html SNAPSHOT: the stored page bytes, or with --out the snapshot as a folder.
void RegisterSnapshotHtml(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  struct THtmlArgs {
    std::string Id;
    bool Highlight = false;
    std::string Out;
    // Kept to tell an --out with an empty value from no --out at all; Out is empty in both cases.
    CLI::Option* OutOption = nullptr;
  };
  auto HtmlArgs = std::make_shared<THtmlArgs>();
  CLI::App* Html = App.add_subcommand(
      "snapshot-html", "The page bytes stored for a snapshot, exactly as stored; with --out, the snapshot as a folder");
  Html->add_option("SNAPSHOT", HtmlArgs->Id, "Snapshot ID")->required();
  Html->add_flag("--highlight", HtmlArgs->Highlight,
                 "Put the highlight style into an HTML page, so its new text shows");
  HtmlArgs->OutOption =
      Html->add_option("--out", HtmlArgs->Out,
                       "Write the snapshot as a folder a browser shows offline (DIR must not exist or be empty)")
          ->type_name("DIR");
  Html->callback([&Action, Option, HtmlArgs] {
    Action = [Option, HtmlArgs] {
      const int32_t Id = ParseId(HtmlArgs->Id);
      // An empty value, as an unset shell variable gives, would otherwise take the path without
      // --out and pour the page onto standard output.
      if (HtmlArgs->OutOption->count() > 0 && HtmlArgs->Out.empty()) throw EUsageError("--out needs a folder");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        const std::unique_ptr<TSnapshot> S = RequireSnapshot(C, Id);
        if (!HtmlArgs->Out.empty()) {
          const TSnapshotExportResult R = ExportSnapshot(*C.SnapMgr(), *S, HtmlArgs->Out, HtmlArgs->Highlight);
          // Printed before the check for missing content, so the caller learns where the page lies
          // even when the command then fails.
          std::cout << R.MainFile << "\n";
          std::string Missing;
          // Passwords inside a URL must not show up in an error message, which may end up in a
          // log.
          for (const std::string& Url : R.Missing) Missing += "\n  " + HideUrlCredentials(Url);
          // Raised only after the export has run: what could be written is in the folder, and the
          // error tells which URLs are absent from it.
          if (!Missing.empty())
            throw std::runtime_error(
                Format("Snapshot %d: the stored content of these URLs is missing, they were not written:", Id) +
                Missing);
          return;
        }
        const std::unique_ptr<TURL> Url = RequireMainUrl(*C.SnapMgr(), *S);
        std::string Page = ReadMainPage(*C.SnapMgr(), *S, *Url);
        // Only this changes the stored bytes; without the flag the page goes out as it was read.
        if (HtmlArgs->Highlight) Page = WithHighlightStyle(*Url, std::move(Page));
        // Written by length with no line end added, so a redirected page keeps its exact size.
        // PrintLines would repair and convert the text, which must not happen to page bytes.
        std::cout.write(Page.data(), static_cast<std::streamsize>(Page.size()));
      });
    };
  });
}

// changes: the changed bookmarks and what is new on them.
void RegisterChanges(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  struct TChangesArgs {
    std::string Folder;
    bool Json = false;
  };
  auto ChangesArgs = std::make_shared<TChangesArgs>();
  CLI::App* Changes = App.add_subcommand("changes", "The changed bookmarks and what is new on them");
  Changes->add_option("--folder", ChangesArgs->Folder,
                      "Only below this folder: path or ID (default: everywhere outside the Trash)");
  Changes->add_flag("--json", ChangesArgs->Json, "Print a JSON array");
  Changes->callback([&Action, Option, ChangesArgs] {
    Action = [Option, ChangesArgs] {
      // Called for its check alone, before the collection is opened; the result is not used.
      RequireUtf8(ChangesArgs->Folder, "The folder");
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        // A path or ID can be resolved only in the open collection. An empty --folder acts like
        // none and starts at the root.
        ListChanges(C, ChangesArgs->Folder.empty() ? kRootId : ResolveFolder(C, ChangesArgs->Folder),
                    ChangesArgs->Json);
      });
    };
  });
}

}  // namespace

// The subcommands share one Action, which is filled by the callback of the one chosen on the
// command line.
void RegisterSnapshotCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  RegisterLog(App, Action, Option);
  RegisterSnapshots(App, Action, Option);
  RegisterSnapshotText(App, Action, Option);
  RegisterSnapshotHtml(App, Action, Option);
  RegisterChanges(App, Action, Option);
}

}  // namespace twk::cli
