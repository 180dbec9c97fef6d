// The fast info area below the folder tree: the tabs "S&napshots" (the current bookmark's
// snapshots, newest first; choosing one shows it in the reading pane) and "&Description" (the
// focused item's description, edited in place: "&Save" and "&Cancel" wake up when the text
// changes).
#pragma once

#include <QTabWidget>
#include <functional>

#include "items/EventManagers.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace twk {

class TBookmarkCollection;

class TFastInfo : public QTabWidget {
  Q_OBJECT
public:
  explicit TFastInfo(QWidget* Parent = nullptr);
  ~TFastInfo() override;
  void SetCollection(TBookmarkCollection* Collection);
  // Lists the bookmark's snapshots and describes it (-1: nothing).
  void ShowBookmark(int32_t Id);
  QTreeWidget* Snapshots() const { return FSnapshots; }
  QPlainTextEdit* Description() const { return FDescription; }
  QPushButton* SaveButton() const { return FSave; }
  // Stores the edited description into the described item.
  void SaveDescription();
  // "&Delete" on the snapshot list (Del): "No Snapshots Selected!", or after "Are you sure to
  // delete N Web-Snapshots?" each selected snapshot erases itself. Confirm answers for the user
  // (tests); without it a message box asks.
  void DeleteSelectedSnapshots();
  void SetConfirm(std::function<bool(const QString&)> Confirm) { FConfirm = std::move(Confirm); }

signals:
  // A snapshot was chosen in the list.
  void SnapshotChosen(int32_t SnapshotId);

private:
  void OnCollectionEvent(const TEventData& Data);
  void Describe();

  TBookmarkCollection* FCollection = nullptr;
  int32_t FBookmarkId = -1;
  int32_t FDescribedId = -1;  // the item a view announced as focused (ice_ShowItem), if any
  QTreeWidget* FSnapshots;
  QPlainTextEdit* FDescription;
  QPushButton* FSave;
  QPushButton* FCancel;
  TEventLink FLink;
  bool FFilling = false;
  std::function<bool(const QString&)> FConfirm;
};

}  // namespace twk
