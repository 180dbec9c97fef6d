#include "import/NetscapeExport.h"

#include <unordered_set>

#include "collection/BookmarkCollections.h"
#include "import/BookmarkDriver.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "platform/DateTimes.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

std::string DateAttribute(const char* Name, double Value) {
  if (Value <= 0) return "";
  return Format(" %s=\"%lld\"", Name, static_cast<long long>(LocalDateTimeToUnix(Value)));
}

class TWriter {
public:
  TWriter(TBookmarkCollection& C, TExportCounts& Counts) : FC(C), FCounts(Counts) {}

  void WriteFolder(int32_t Id, int Depth) {
    if (!FSeen.insert(Id).second || Depth > kMaxImportDepth) return;  // a cycle in damaged data
    const std::string Indent(static_cast<size_t>(Depth + 1) * 4, ' ');
    TItemList Folders(true);
    FC.GetFolders(Folders, Id, true, false);
    for (int I = 0; I < Folders.Count(); ++I) {
      const TItem* F = Folders.Items(I);
      const auto* Common = ItemAs<TCommonItem>(F);
      FOut += Indent + "<DT><H3" + DateAttribute("ADD_DATE", Common ? Common->CreationTime() : 0) + ">" +
              EscapeHtmlText(F->Name()) + "</H3>\n";
      if (Common && !Common->Description().empty()) FOut += Indent + "<DD>" + Description(Common->Description()) + "\n";
      FOut += Indent + "<DL><p>\n";
      ++FCounts.Folders;
      WriteFolder(F->ID(), Depth + 1);
      FOut += Indent + "</DL><p>\n";
    }
    TItemList Bookmarks(true);
    FC.GetBookmarks(Bookmarks, Id, true, nullptr);
    for (int I = 0; I < Bookmarks.Count(); ++I) {
      const auto* B = ItemAs<TBasicBookmark>(Bookmarks.Items(I));
      if (!B) continue;
      FOut += Indent + "<DT><A HREF=\"" + EscapeHtmlText(B->Url()) + "\"" + DateAttribute("ADD_DATE", B->CreationTime()) +
              ">" + EscapeHtmlText(B->Name()) + "</A>\n";
      if (!B->Description().empty()) FOut += Indent + "<DD>" + Description(B->Description()) + "\n";
      ++FCounts.Bookmarks;
    }
  }

  std::string& Out() { return FOut; }

private:
  static std::string Description(const std::string& Text) {
    return ReplaceAll(EscapeHtmlText(UnixLineEnds(Text)), "\n", "<BR>");
  }

  TBookmarkCollection& FC;
  TExportCounts& FCounts;
  std::unordered_set<int32_t> FSeen;
  std::string FOut;
};

}  // namespace

std::string EscapeHtmlText(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char Ch : Text) {
    switch (Ch) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += Ch;
    }
  }
  return Out;
}

std::string NetscapeBookmarksText(TBookmarkCollection& Collection, int32_t FolderId, TExportCounts* Counts) {
  TExportCounts Local;
  TExportCounts& C = Counts ? *Counts : Local;
  C = {};
  const std::unique_ptr<TFolder> Folder = Collection.GetFolder(FolderId);
  const std::string Title = FolderId == kRootId || !Folder ? "Bookmarks" : Folder->Name();
  TWriter Writer(Collection, C);
  Writer.Out() =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<!-- This is an automatically generated file.\n"
      "     It will be read and overwritten.\n"
      "     DO NOT EDIT! -->\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>" + EscapeHtmlText(Title) + "</TITLE>\n<H1>" + EscapeHtmlText(Title) + "</H1>\n<DL><p>\n";
  Writer.WriteFolder(FolderId, 0);
  Writer.Out() += "</DL><p>\n";
  return std::move(Writer.Out());
}

TExportCounts ExportNetscapeBookmarks(TBookmarkCollection& Collection, int32_t FolderId, const std::string& File) {
  TExportCounts Counts;
  const std::string Text = NetscapeBookmarksText(Collection, FolderId, &Counts);
  WriteStringToFile(File, Text, 0600);
  return Counts;
}

}  // namespace twk
