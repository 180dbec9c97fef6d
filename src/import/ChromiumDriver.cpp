#include "import/ChromiumDriver.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/NetscapeDriver.h"
#include "import/StoreFiles.h"
#include "import/SyncEngine.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

using nlohmann::json;

// Seconds from 1601-01-01 (the Windows file-time epoch) to 1970-01-01.
constexpr int64_t kWindowsToUnixSeconds = 11644473600LL;

double ChromiumDate(const json& Node) {
  const auto It = Node.find("date_added");
  if (It == Node.end() || !It->is_string()) return 0;
  const std::string& Text = It->get_ref<const std::string&>();
  if (Text.empty() || Text.size() > 19 || Text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int64_t Seconds = static_cast<int64_t>(std::stoull(Text) / 1000000ULL) - kWindowsToUnixSeconds;
  return Seconds > 0 ? UnixToLocalDateTime(Seconds) : 0;
}

std::string StringField(const json& Node, const char* Key) {
  const auto It = Node.find(Key);
  return It != Node.end() && It->is_string() ? It->get<std::string>() : std::string();
}

class TReader {
public:
  TReader(TSyncEngine& Engine, TBookmarkDriver& Driver, TBookmarkCollection& C, const std::string& File,
          const TSyncSettings& Settings)
      : FE(Engine), FDriver(Driver), FFile(File),
        FTree(Engine, C, File, bs_Chromium, Settings.UseTimeStamp() ? Settings.Timestamp() : 0) {}

  // Reads the children of Node, a folder at depth Depth, into the folder FolderId; Path is the
  // folder's path ("A\B\"). The tree is walked with a stack of its own, not by recursion: a file
  // can nest folders far deeper than the stack could follow.
  bool ReadChildren(const json& Node, int32_t FolderId, const std::string& Path, int Depth) {
    struct TFrame {
      const json* Children;
      size_t Next;
      int32_t FolderId;
      size_t PathLength;  // of Path while this folder is read
      int Depth;
    };
    std::string CurrentPath = Path;
    std::vector<TFrame> Stack;
    const auto Enter = [&](const json& Folder, int32_t Id, int Level) {
      const auto Children = Folder.find("children");
      if (Children != Folder.end() && Children->is_array())
        Stack.push_back({&*Children, 0, Id, CurrentPath.size(), Level});
    };
    Enter(Node, FolderId, Depth);
    while (!Stack.empty()) {
      TFrame& Top = Stack.back();
      if (Top.Next >= Top.Children->size()) {
        Stack.pop_back();
        continue;
      }
      CurrentPath.resize(Top.PathLength);  // back from a sub-folder read before this entry
      const json& Child = (*Top.Children)[Top.Next++];
      const int32_t Folder = Top.FolderId;
      const int Level = Top.Depth;
      if (FE.Cancelled()) return false;
      if (!Child.is_object()) continue;
      if (++FEntries > kMaxImportEntries) {
        if (FEntries == kMaxImportEntries + 1)
          FE.Skip(FFile, Format("it holds more than %d entries; the rest was not read", kMaxImportEntries), true);
        return true;
      }
      const std::string Type = StringField(Child, "type");
      const std::string Name = SafeItemName(StringField(Child, "name"));
      if (Type == "folder") {
        const std::string Sub = SafeItemName(Name.empty() ? "(no name)" : Name);
        const std::string SubPath = CurrentPath + Sub + "\\";
        if (FDriver.IsIgnoredFolder(SubPath)) {
          DebugLog("*Ignoring: " + SubPath);
          continue;
        }
        const int32_t SubId = FTree.EnterFolder(Folder, Sub, Level, CurrentPath);
        Enter(Child, SubId, std::min(Level + 1, kMaxImportDepth));
      } else if (Type == "url") {
        FTree.AddBookmark(Folder, CurrentPath, Name, TrimBlanks(StringField(Child, "url")), ChromiumDate(Child));
      }
    }
    return true;
  }

private:
  TSyncEngine& FE;
  TBookmarkDriver& FDriver;
  const std::string& FFile;
  TTreeImport FTree;
  int FEntries = 0;
};

int LineOf(const std::string& Text, size_t Byte) {
  int Line = 1;
  for (size_t I = 0; I < Byte && I < Text.size(); ++I)
    if (Text[I] == '\n') ++Line;
  return Line;
}

}  // namespace

bool TChromiumBookmarkDriver::ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) {
  TSyncEngine& E = Engine();
  std::string File = Settings.SourcePath();
  if (IsDirectoryPath(File)) File += "/Bookmarks";
  DebugLog("CHROMIUM IMPORT: " + File);
  TImportSummaryLog Summary(E, "Chromium");
  const double Start = Now();
  if (!IsRegularFile(File)) throw EProgramError("Cannot find file: \"" + File + "\"");
  const std::string Text = ReadFileToString(File);
  json Doc;
  try {
    Doc = json::parse(Text);
  } catch (const json::parse_error& Error) {
    // The message names the byte; the line is what a person can find in an editor.
    throw EProgramError(Format("%s:%d: not a bookmarks file: %s", File.c_str(), LineOf(Text, Error.byte),
                               Error.what()));
  } catch (const json::exception& Error) {
    // A number beyond the range of a double, and the like: refused the same way, without a line.
    throw EProgramError(Format("%s: not a bookmarks file: %s", File.c_str(), Error.what()));
  }
  const auto Roots = Doc.is_object() ? Doc.find("roots") : Doc.end();
  if (!Doc.is_object() || Roots == Doc.end() || !Roots->is_object())
    throw EProgramError(File + ": not a bookmarks file (no \"roots\" object)");
  PrepareIgnoreList(Settings);
  TReader Reader(E, *this, Collection, File, Settings);
  // The roots in the order the browser shows them, then any others.
  std::vector<std::string> Order{"bookmark_bar", "other", "synced"};
  for (const auto& [Key, Value] : Roots->items())
    if (std::find(Order.begin(), Order.end(), Key) == Order.end()) Order.push_back(Key);
  for (const std::string& Key : Order) {
    const auto Root = Roots->find(Key);
    if (Root == Roots->end() || !Root->is_object()) continue;
    const std::string Name = SafeItemName(StringField(*Root, "name"));
    // An unnamed root takes its key's name, made safe like any other name.
    std::string Folder = Name.empty() ? SafeItemName(Key) : Name;
    if (Folder.empty()) Folder = "(no name)";
    if (IsIgnoredFolder(Folder + "\\")) {
      DebugLog("*Ignoring: " + Folder + "\\");
      continue;
    }
    const int32_t Id = Collection.FindSubfolder(Folder, kRootId, true);
    E.SetCurrentFolder("\\" + Folder + "\\");
    if (!Reader.ReadChildren(*Root, Id, Folder + "\\", 1)) return false;
  }
  Collection.SetCurrentFolder(kRootId);
  Settings.SetTimestamp(Start);
  return !E.Cancelled();
}

}  // namespace twk
