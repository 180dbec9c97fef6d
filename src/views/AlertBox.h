// "ALERT BOX: Changed Bookmarks": collects the bookmarks that exploring announced as changed
// (the "Show Notification Message Box" action) while the window is open; choosing one shows it in
// its folder, "Browse Snapshot" reads it in the whole window.
#pragma once

#include <QWidget>

#include "items/EventManagers.h"

class QPushButton;

namespace twk {

class TBookmarkCollection;
class TItemListView;

class TAlertBox : public QWidget {
  Q_OBJECT
public:
  explicit TAlertBox(QWidget* Parent = nullptr);
  ~TAlertBox() override;

  // Called whenever a collection is opened (null: none).
  void Bind(TBookmarkCollection* Collection);
  TItemListView* List() const { return FList; }
  QPushButton* BrowseButton() const { return FBrowse; }

signals:
  // The window came up (the main window keeps its view style to come back to) or went.
  void Shown();
  void Hidden();
  // "&Browse Snapshot": the main window comes back from the tray and reads the snapshot in the
  // whole window.
  void BrowseRequested();

protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void OnCollectionEvent(const TEventData& Data);

  TBookmarkCollection* FCollection = nullptr;
  TEventLink FLink;
  TItemListView* FList = nullptr;
  QPushButton* FBrowse = nullptr;
  bool FPlaced = false;
};

}  // namespace twk
