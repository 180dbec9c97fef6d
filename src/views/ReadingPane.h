// The pane below the bookmark list: the text of the current bookmark's latest snapshot, offline,
// the lines the last run found new highlighted, above the news (new links and images) and the
// bookmark's status. Scripts, images and styles of the stored page are never loaded: the pane
// shows text the program extracted itself.
#pragma once

#include <QTextBrowser>

#include "items/EventManagers.h"

namespace twk {

class TBookmarkCollection;

class TReadingPane : public QTextBrowser {
  Q_OBJECT
public:
  explicit TReadingPane(QWidget* Parent = nullptr);
  ~TReadingPane() override;
  void SetCollection(TBookmarkCollection* Collection);
  // Shows the bookmark (-1: nothing) with one of its snapshots (-1: the latest).
  void ShowBookmark(int32_t Id, int32_t SnapshotId = -1);
  int32_t BookmarkId() const { return FBookmarkId; }

private:
  void OnCollectionEvent(const TEventData& Data);
  TBookmarkCollection* FCollection = nullptr;
  int32_t FBookmarkId = -1;
  TEventLink FLink;
};

}  // namespace twk
