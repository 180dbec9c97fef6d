// "Find Bookmarks and Folders": finds the bookmarks and folders whose name, URL, description and
// keywords (and, when asked, the stored text of the bookmark's latest snapshot) hold every word
// typed; the results fill a bookmark list of their own, and choosing one shows it in its folder.
#pragma once

#include <QWidget>

#include "items/EventManagers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace twk {

class TBookmarkCollection;
class TItemListView;

class TFindBookmarksDlg : public QWidget {
  Q_OBJECT
public:
  explicit TFindBookmarksDlg(QWidget* Parent = nullptr);
  ~TFindBookmarksDlg() override;

  // Called whenever a collection is opened (null: none).
  void Bind(TBookmarkCollection* Collection);
  // Runs the find with the typed words; returns when it has ended (or was stopped).
  void Find();
  void Stop() { FSearching = false; }
  bool Searching() const { return FSearching; }

  QLineEdit* SearchField() const { return FWords; }
  QCheckBox* FindBookmarks() const { return FBookmarks; }
  QCheckBox* FindFolders() const { return FFolders; }
  QCheckBox* InSnapshots() const { return FInSnapshots; }
  QPushButton* FindButton() const { return FFind; }
  QPushButton* StopButton() const { return FStop; }
  TItemListView* Results() const { return FResults; }
  QString StatusText() const;

protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  void UpdateControls();
  void OnCollectionEvent(const TEventData& Data);

  TBookmarkCollection* FCollection = nullptr;
  TEventLink FLink;
  QLineEdit* FWords = nullptr;
  QPushButton* FFind = nullptr;
  QPushButton* FStop = nullptr;
  QCheckBox* FBookmarks = nullptr;
  QCheckBox* FFolders = nullptr;
  QCheckBox* FInSnapshots = nullptr;
  TItemListView* FResults = nullptr;
  QLabel* FStatus = nullptr;
  QProgressBar* FProgress = nullptr;
  bool FSearching = false;
  bool FPlaced = false;
};

}  // namespace twk
