// A bookmark list as the main window shows it: the list's columns (movable, with the state bar
// of a bookmark being explored), rows selected whole, several at once. The main view's list, the
// find window's results and the alert window's list are all one of these.
#pragma once

#include <QTreeView>
#include <vector>

class QHeaderView;

namespace twk {

class TBookmarkCollection;
class TItemListModel;

// The bookmark list's columns as they first show: widths, visibility and order of the list.
void ApplyInitialListColumns(QHeaderView& Header);

class TItemListView : public QTreeView {
  Q_OBJECT
public:
  // The view shows Model (owned by the caller, or by the view when Model is null).
  explicit TItemListView(TItemListModel* Model = nullptr, QWidget* Parent = nullptr);

  TItemListModel* ListModel() const { return FModel; }
  // Locate mode: choosing a row makes the collection go to the item's folder and select it there
  // (the main window follows). Used by lists in manual mode, whose rows come from any folder.
  void SetLocateMode(TBookmarkCollection* Collection) { FLocate = Collection; }
  std::vector<int32_t> SelectedIds() const;
  // Typing selects the next row whose name starts with the typed text, without regard to case.
  void keyboardSearch(const QString& Search) override;

protected:
  void keyPressEvent(QKeyEvent* Event) override;

private:
  void Locate(const QModelIndex& Current);

  TItemListModel* FModel = nullptr;
  TBookmarkCollection* FLocate = nullptr;
};

}  // namespace twk
