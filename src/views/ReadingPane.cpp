/*
 * Renders one bookmark as HTML: its name, URL and state, then the news and text of one snapshot.
 * Collection events arrive through FLink in OnCollectionEvent and end in ShowBookmark, which reads
 * everything again on each call. FBookmarkId holds the id asked for last, so a second selection
 * event for the same bookmark is skipped.
 */
#include "views/ReadingPane.h"

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "collection/SnapshotReading.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "views/ItemListModel.h"

namespace twk {

namespace {

QString Escaped(const std::string& Text) { return QString::fromStdString(Text).toHtmlEscaped(); }

}  // namespace

TReadingPane::TReadingPane(QWidget* Parent) : QTextBrowser(Parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setPlaceholderText(QStringLiteral("Select a bookmark to read what was stored for it."));
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
}

TReadingPane::~TReadingPane() { FLink.SetEventManager(nullptr); }

void TReadingPane::SetCollection(TBookmarkCollection* Collection) {
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  ShowBookmark(-1);
}

// An explored event for the shown bookmark reads it again without a snapshot id, so the pane moves
// on to the latest snapshot even when an older one was showing.
void TReadingPane::OnCollectionEvent(const TEventData& D) {
  // Choosing a row both makes the bookmark current and selects it: it is read once.
  if ((D.EventType == ice_CurrentBookmarkChanged || D.EventType == ice_ItemSelected) && D.ItemId != FBookmarkId)
    ShowBookmark(D.ItemId);
  else if (D.ItemId == FBookmarkId && D.EventType == ice_ExploreState && D.Text == "Bookmark Explored")
    ShowBookmark(FBookmarkId);
}

void TReadingPane::ShowBookmark(int32_t Id, int32_t SnapshotId) {
  FBookmarkId = Id;
  std::unique_ptr<TBookmark> B;
  if (FCollection && FCollection->IsOpen() && Id > 0) {
    try {
      B = FCollection->GetBookmark(Id);
    } catch (const std::exception&) {
    }
  }
  if (!B) {
    clear();
    return;
  }
  // The arg call with four strings fills all places in one pass, so a "%1" inside a bookmark's
  // name stays as it is.
  QString Html = QStringLiteral("<h3>%1</h3><p><a href=\"%2\">%2</a><br><b>%3</b> %4</p>")
                     .arg(Escaped(B->Name().empty() ? B->Url() : B->Name()), Escaped(B->Url()),
                          TItemListModel::StateText(B->WebInfo().State()), Escaped(B->WebInfo().Status()));
  TSnapshotManager* Snapshots = FCollection->SnapMgr();
  std::unique_ptr<TSnapshot> Latest;
  if (Snapshots && SnapshotId > 0) {
    try {
      Latest = Snapshots->GetSnapshot(SnapshotId);
    } catch (const std::exception&) {
    }
    // A snapshot of another bookmark is dropped; the latest one of this bookmark then takes its
    // place, as it does when SnapshotId is -1 or cannot be read.
    if (Latest && Latest->ParentGUID() != B->GUID()) Latest.reset();
  }
  if (!Latest && Snapshots) Latest = Snapshots->GetLatestSnapshotOf(*B);
  if (!Latest) {
    setHtml(Html + QStringLiteral("<p><i>No snapshot yet: explore the bookmark to keep one.</i></p>"));
    return;
  }
  Html += QStringLiteral("<p><i>%1</i></p><hr>").arg(Escaped(Latest->Name()));
  // A failure part way keeps the HTML gathered so far and adds the message below it.
  try {
    const std::unique_ptr<TURL> Main = RequireMainUrl(*Snapshots, *Latest);
    const TSnapshotNews News = ReadSnapshotNews(*Snapshots, *Latest);
    if (!News.Links.empty() || !News.Images.empty()) {
      Html += QStringLiteral("<p><b>New links:</b> %1 &nbsp; <b>New images:</b> %2</p>")
                  .arg(News.Links.size())
                  .arg(News.Images.size());
    }
    for (const std::string& Line : StoredTextLines(ReadMainText(*Snapshots, *Latest, *Main))) {
      // Searching backwards from position 0 can match only at the start of the line; the prefix is
      // then cut off and shown as a background colour instead.
      const bool New = Line.rfind(kNewTextLinePrefix, 0) == 0;
      const QString Text = Escaped(New ? Line.substr(kNewTextLinePrefix.size()) : Line);
      Html += New ? QStringLiteral("<p style=\"background-color:#fff3b0\">%1</p>").arg(Text)
                  : QStringLiteral("<p>%1</p>").arg(Text);
    }
  } catch (const std::exception& E) {
    Html += QStringLiteral("<p><i>The snapshot cannot be read: %1</i></p>").arg(Escaped(E.what()));
  }
  setHtml(Html);
}

}  // namespace twk
