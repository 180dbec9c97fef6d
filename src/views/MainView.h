// The main view: the folder tree on the left, the bookmark list on the right and the reading
// pane below it, in splitters; the view style decides which panes show.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "items/EventManagers.h"
#include "items/Snapshots.h"
#include "views/ItemListView.h"
#include "views/ItemViewControl.h"

class QHeaderView;
class QSplitter;
class QTreeView;

namespace twk {

class TBookmarkCollection;
class TBrowser;
class TFastInfo;
class TFolderTreeModel;
class TItemListModel;

class TReadingPane;

class TMainView : public QWidget {
  Q_OBJECT
public:
  explicit TMainView(QWidget* Parent = nullptr);
  ~TMainView() override;

  void SetCollection(TBookmarkCollection* Collection);
  void SetViewStyle(int Style);
  int ViewStyle() const { return FStyle; }

  QTreeView* FolderTree() const { return FTree; }
  TItemListView* BookmarkList() const { return FList; }
  TFolderTreeModel* FolderModel() const { return FFolderModel; }
  TItemListModel* ListModel() const { return FListModel; }
  // The browser pane and its "Text" tab.
  TBrowser* Browser() const { return FBrowser; }
  TReadingPane* ReadingPane() const;
  TFastInfo* FastInfo() const { return FFastInfo; }
  // The main view's element of the command chain; the common resources link it below theirs.
  // The folder tree and the bookmark list link in below it when they take the focus; while
  // neither has, the list answers when it has a selection, else the tree.
  TItemViewControl& Control() { return FControl; }
  // What the inner views do for "delete the selection" and "send it by e-mail": the common
  // resources ask and act (an empty list says nothing is selected).
  using TItemsAction = std::function<void(const std::vector<int32_t>&)>;
  void SetItemActions(TItemsAction Delete, TItemsAction SendMail);
  bool ListHasFocus() const;
  // "Select Columns" for the bookmark list (modal); the layouts are kept in the registry.
  void CustomizeColumns();
  void SaveLayouts();
  // "Show/Hide Fast Info": the snapshots and description below the folder tree.
  void ShowFastInfo(bool Show);
  bool FastInfoVisible() const;
  // The splitter gestures: collapsing the folder pane or the list by dragging its splitter to
  // the edge switches to the style without it, dragging a collapsed one back out to the style
  // with it; the fast info area is hidden and shown the same way. Any other drag is a new size.
  void OnSplitterMoved(QSplitter* Splitter);
  // The view style, the fast info and the pane sizes go into the collection's view settings
  // (stored with the file when it closes) and come back from them when it opens.
  void StoreViewSettings();

signals:
  void StatusText(const QString& Text);

private:
  void OnCollectionEvent(const TEventData& Data);
  // The command handlers of the main view, the folder tree and the bookmark list.
  bool MainCommand(int Command, TItemCmdData& Data);
  bool TreeCommand(int Command, TItemCmdData& Data);
  bool ListCommand(int Command, TItemCmdData& Data);
  // The items' copies, read fresh, in selection order.
  void AnswerSelection(const std::vector<int32_t>& Ids, TItemCmdData& Data) const;
  std::vector<int32_t> TreeSelection() const;
  std::vector<int32_t> ListSelection() const;
  void OnFocusChanged(QWidget* Old, QWidget* Now);
  void FocusCurrentFolder();
  void AnnounceStatus();
  void ApplyViewSettings();
  // Collapses pane Index of Splitter to nothing, or opens it again at Size (its other pane takes
  // the rest). A collapsed pane keeps its splitter handle, which the user can drag back out.
  void SetPaneOpen(QSplitter* Splitter, int Index, bool Open, int Size);
  bool FoldersShown() const;
  bool ListShown() const;

  TBookmarkCollection* FCollection = nullptr;
  int FStyle = mvs_LeftTopBrowser;
  QSplitter* FOuter = nullptr;
  QSplitter* FRight = nullptr;
  QSplitter* FLeft = nullptr;
  TFastInfo* FFastInfo = nullptr;
  QTreeView* FTree = nullptr;
  TItemListView* FList = nullptr;
  TFolderTreeModel* FFolderModel = nullptr;
  TItemListModel* FListModel = nullptr;
  TBrowser* FBrowser = nullptr;
  TEventLink FLink;
  TItemViewControl FControl;
  TItemViewControl FTreeControl{&FControl};
  TItemViewControl FListControl{&FControl};
  TItemsAction FDeleteItems, FSendItems;
  std::vector<int32_t> FExpanded;  // folders open in the tree across a rebuild
  bool FFollowing = false;  // guards against reacting to selections the view makes itself
  bool FFastInfoShown = true;
  bool FArranging = false;  // the view moves its splitters itself: no gesture
  // Pane sizes to open a collapsed pane with.
  int FFolderWidth = 233;
  int FListHeight = 183;
  int FFastInfoHeight = 160;
};

}  // namespace twk
