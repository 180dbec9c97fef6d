/*
 * Reads a snapshot's stored page and text back through the snapshot manager and prepares them for
 * display. RequireMainUrl yields the URL item whose two hashes, together with a GUID, are the keys
 * ReadMainPage and ReadMainText pass to the manager. ReadSnapshotNews chains these steps: it finds
 * the main URL, reads its text, splits it into lines and keeps the marked ones. WithHighlightStyle
 * works separately on a page that has already been read.
 */
#include "collection/SnapshotReading.h"

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

const std::string_view kHighlightStyleBlock =
    "<style>\r\n"
    "<!--\r\n"
    "span.twk     { background-color: #FFFF00; color: #000000; border-style: outset;\r\n"
    "               border-width: 0; padding-left: 2; padding-right: 2;\r\n"
    "               padding-top: 0; padding-bottom: 0 }\r\n"
    "-->\r\n"
    "</style>";

namespace {

// The block names the class in lower case, the stored markup writes "TWK"; class names match
// without regard to case only in quirks mode, so a page with a doctype needs the rule once more
// in the stored spelling.
const std::string_view kHighlightStoredCaseRule =
    "\r\n<style>span.TWK { background-color: #FFFF00; color: #000000 }</style>";

// Older files left the GUID of some URL items blank; their snapshot knows it.
const std::string& ContentGuid(const TSnapshot& Snapshot, const TURL& Url) {
  return Url.GUID().empty() ? Snapshot.ParentGUID() : Url.GUID();
}

}  // namespace

// The result is never null, so callers can dereference it at once. The URL passes through
// HideUrlCredentials before it enters the message.
std::unique_ptr<TURL> RequireMainUrl(TSnapshotManager& Manager, const TSnapshot& Snapshot) {
  std::unique_ptr<TURL> Url = Manager.GetMainUrl(Snapshot);
  if (!Url)
    throw TSnapshotManagerException(Format("Snapshot %d holds no stored page for its URL %s", Snapshot.ID(),
                                           HideUrlCredentials(Snapshot.MainURI()).c_str()));
  return Url;
}

std::string ReadMainPage(TSnapshotManager& Manager, const TSnapshot& Snapshot, const TURL& MainUrl) {
  // A page that never loaded is told apart from one that is recorded but missing, which the read
  // below reports. The URL's status, when not blank, is added in parentheses.
  if (MainUrl.ContentHash() == 0)
    throw TSnapshotManagerException(Format("Snapshot %d holds no page: %s was not loaded", Snapshot.ID(),
                                           HideUrlCredentials(MainUrl.URI()).c_str()) +
                                    (IsBlank(MainUrl.Status()) ? "" : " (" + MainUrl.Status() + ")"));
  std::string Page;
  if (!Manager.ReadContent(ContentGuid(Snapshot, MainUrl), MainUrl.ContentHash(), Page))
    throw TSnapshotManagerException(Format("The stored page of snapshot %d (content %d of bookmark %s) is missing",
                                           Snapshot.ID(), MainUrl.ContentHash(),
                                           ContentGuid(Snapshot, MainUrl).c_str()));
  return Page;
}

std::string ReadMainText(TSnapshotManager& Manager, const TSnapshot& Snapshot, const TURL& MainUrl) {
  // Unlike a missing page, a zero hash is no error here: the caller simply gets no lines.
  if (MainUrl.TextHash() == 0) return "";
  std::string Text;
  if (!Manager.ReadContent(ContentGuid(Snapshot, MainUrl), MainUrl.TextHash(), Text))
    throw TSnapshotManagerException(Format("The stored text of snapshot %d (content %d of bookmark %s) is missing",
                                           Snapshot.ID(), MainUrl.TextHash(), ContentGuid(Snapshot, MainUrl).c_str()));
  return Text;
}

// "a\r\nb\r\n" gives "a" and "b": the second break moves Start to 6, the size of the text, and the
// loop ends. An empty line between two breaks is kept, and a lone CR or LF stays inside its line.
std::vector<std::string> StoredTextLines(std::string_view Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t End = Text.find("\r\n", Start);
    // A last line without CR LF still counts as a line.
    if (End == std::string_view::npos) {
      Lines.emplace_back(Text.substr(Start));
      break;
    }
    Lines.emplace_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

std::vector<std::string> NewTextLines(const std::vector<std::string>& Lines) {
  std::vector<std::string> New;
  // The mark counts only at the start of a line. Its five characters are cut off, so "#--> Hello"
  // becomes "Hello".
  for (const std::string& Line : Lines)
    if (Line.starts_with(kNewTextLinePrefix)) New.push_back(Line.substr(kNewTextLinePrefix.size()));
  return New;
}

std::string WithHighlightStyle(const TURL& Url, std::string Page) {
  // Only HTML pages are parsed, so only they can carry the marker.
  if (!SameText(Url.ContentType(), "text/html")) return Page;
  // Both style rules go in at the marker's place. A page without the marker comes back as it was.
  if (const size_t At = Page.find(kHighlightStyleMarker); At != std::string::npos)
    Page.replace(At, kHighlightStyleMarker.size(), std::string(kHighlightStyleBlock) + std::string(kHighlightStoredCaseRule));
  return Page;
}

// A snapshot whose main URL has no stored text still reports its new links and images, with Text
// empty. Only a missing main URL or a recorded text that cannot be read makes it throw.
TSnapshotNews ReadSnapshotNews(TSnapshotManager& Manager, const TSnapshot& Snapshot) {
  TSnapshotNews News;
  const std::unique_ptr<TURL> MainUrl = RequireMainUrl(Manager, Snapshot);
  News.Text = NewTextLines(StoredTextLines(ReadMainText(Manager, Snapshot, *MainUrl)));
  News.Links = Snapshot.NewLinks();
  News.Images = Snapshot.NewImages();
  return News;
}

}  // namespace twk
