/*
 * Flattens a folder tree into sorted text, one line per bookmark or subfolder, so two collections
 * can be compared as strings whatever order they list items in.
 */
#include "ImportTestSupport.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "items/Bookmarks.h"

namespace twk::test {

namespace {

void Walk(TBookmarkCollection& C, int32_t Folder, const std::string& Path, std::vector<std::string>& Lines,
          std::unordered_set<int32_t>& Seen) {
  // A folder reached twice still gets its line from the caller, but its contents are listed once,
  // so a cycle cannot recurse forever.
  if (!Seen.insert(Folder).second) return;
  TItemList Bookmarks(true);
  C.GetBookmarks(Bookmarks, Folder, true, nullptr);
  for (int I = 0; I < Bookmarks.Count(); ++I) {
    const auto* B = ItemAs<TBasicBookmark>(Bookmarks.Items(I));
    Lines.push_back(Path + " " + B->Name() + " <" + B->Url() + ">");
  }
  TItemList Folders(true);
  C.GetFolders(Folders, Folder, true, false);
  for (int I = 0; I < Folders.Count(); ++I) {
    const std::string Sub = Path + Folders.Items(I)->Name() + "\\";
    Lines.push_back(Sub);
    Walk(C, Folders.Items(I)->ID(), Sub, Lines, Seen);
  }
}

}  // namespace

std::string TreeText(TBookmarkCollection& C, int32_t Folder) {
  std::vector<std::string> Lines;
  std::unordered_set<int32_t> Seen;
  Walk(C, Folder, "\\", Lines, Seen);
  // A folder's line is a prefix of its contents' lines and so sorts before them.
  std::sort(Lines.begin(), Lines.end());
  std::string Text;
  for (const std::string& L : Lines) Text += L + "\n";
  return Text;
}

}  // namespace twk::test
