/*
 * Lays out the folder tree, the fast info area, the bookmark list and the browser pane in three
 * nested splitters and keeps them in step with one collection. A user's choice in the tree or the
 * list goes to the collection; its events come back through FLink to OnCollectionEvent, and
 * FFollowing marks rows moved by code so they are not sent out again. The view style decides which
 * panes are open, and dragging a pane shut or open changes the style in turn, with FArranging
 * marking sizes set by code. Commands run from FControl to the inner view linked in by
 * OnFocusChanged. Columns are saved by view name, pane sizes in the collection's settings.
 */
#include "views/MainView.h"

#include <QApplication>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "platform/DebugLog.h"
#include "views/ColumnLayouts.h"
#include "views/FastInfo.h"
#include "views/FolderTreeModel.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/Browser.h"
#include "views/ReadingPane.h"

namespace twk {

TMainView::TMainView(QWidget* Parent) : QWidget(Parent) {
  FFolderModel = new TFolderTreeModel(this);
  FListModel = new TItemListModel(this);

  FTree = new QTreeView;
  FTree->setObjectName(QStringLiteral("FolderTree"));
  // setModel gives the view its selection model, and the connections below hang on that object.
  // Setting another model later would replace it and leave those handlers unconnected.
  FTree->setModel(FFolderModel);
  FTree->setHeaderHidden(false);
  FTree->setUniformRowHeights(true);
  // Only the edit key opens the name editor, so a double click stays free for opening and closing
  // a folder. The edit commands call edit() themselves and do not depend on this.
  FTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
  FTree->setDragDropMode(QAbstractItemView::DragDrop);
  FTree->setDefaultDropAction(Qt::MoveAction);
  FTree->setDropIndicatorShown(true);

  FList = new TItemListView(FListModel);
  FList->setObjectName(QStringLiteral("BookmarkList"));
  FList->setDragEnabled(true);
  // Rows can be dragged out, onto a folder of the tree for instance, but the list itself takes no
  // drop.
  FList->setDragDropMode(QAbstractItemView::DragOnly);

  FBrowser = new TBrowser;
  FBrowser->setObjectName(QStringLiteral("Browser"));

  FRight = new QSplitter(Qt::Vertical);
  FRight->addWidget(FList);
  FRight->addWidget(FBrowser);
  // Starting sizes only: ApplyViewSettings replaces them once a collection is set.
  FRight->setSizes({183, 300});
  // Room the view gains or loses goes to the browser pane: the list keeps the height the user gave it.
  FRight->setStretchFactor(1, 1);
  FFastInfo = new TFastInfo;
  FLeft = new QSplitter(Qt::Vertical);
  FLeft->addWidget(FTree);
  FLeft->addWidget(FFastInfo);
  FLeft->setSizes({400, 160});
  FLeft->setStretchFactor(0, 1);
  connect(FFastInfo, &TFastInfo::SnapshotChosen, this, [this](int32_t Snapshot) {
    FBrowser->ShowSnapshot(Snapshot);
  });
  FOuter = new QSplitter(Qt::Horizontal);
  FOuter->addWidget(FLeft);
  FOuter->addWidget(FRight);
  FOuter->setSizes({233, 700});
  FOuter->setStretchFactor(1, 1);
  // The folder pane, the list and the fast info area collapse by a drag; the panes that fill
  // the rest do not.
  FOuter->setObjectName(QStringLiteral("FolderSplitter"));
  FRight->setObjectName(QStringLiteral("ListSplitter"));
  FLeft->setObjectName(QStringLiteral("FastInfoSplitter"));
  FOuter->setCollapsible(1, false);
  FRight->setCollapsible(1, false);
  FLeft->setCollapsible(0, false);
  for (QSplitter* Splitter : {FOuter, FRight, FLeft})
    connect(Splitter, &QSplitter::splitterMoved, this, [this, Splitter] { OnSplitterMoved(Splitter); });
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FOuter);

  // With FFollowing set the row was moved to match the collection, so there is nothing to tell it.
  // ice_ShowItem goes out only while the tree has the focus. The bookmark test has to come before
  // SetCurrentFolder, or a bookmark's id would be passed as a folder's.
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& Current) {
    if (FFollowing || !FCollection || !Current.isValid()) return;
    const int32_t Id = FFolderModel->FolderId(Current);
    if (FTree->hasFocus()) FCollection->SendEvent(this, ice_ShowItem, Id, "", 0, 0);
    if (FFolderModel->IsBookmark(Current)) {
      // With the list hidden the tree shows bookmarks too: choosing one reads it.
      if (Id != FCollection->CurrentBookmarkId()) FCollection->SetCurrentBookmark(Id);
      FCollection->SendEvent(this, ice_ItemSelected, Id, "", 0, 0);
      return;
    }
    if (Id != FCollection->CurrentFolderId()) FCollection->SetCurrentFolder(Id);
  });
  // The same path for the list. ice_ItemSelected is sent even when the bookmark is already the
  // current one; SetCurrentBookmark is called only for a change.
  connect(FList->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& Current) {
    if (FFollowing || !FCollection || !Current.isValid()) return;
    const int32_t Id = FListModel->ItemId(Current.row());
    if (FList->hasFocus()) FCollection->SendEvent(this, ice_ShowItem, Id, "", 0, 0);
    if (Id != FCollection->CurrentBookmarkId()) FCollection->SetCurrentBookmark(Id);
    FCollection->SendEvent(this, ice_ItemSelected, Id, "", 0, 0);
  });
  connect(FList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { AnnounceStatus(); });
  connect(FList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
    if (!FCollection || !Index.isValid()) return;
    // Opening a bookmark brings its reading back in the organizer style.
    const int32_t Id = FListModel->ItemId(Index.row());
    // The style changes before the event is sent, so that the browser pane is switched on when
    // listeners act on the opened bookmark.
    if (FStyle == mvs_BrowserHidden) SetViewStyle(mvs_LeftTopBrowser);
    FCollection->SendEvent(this, ice_ItemActivated, Id, "", 0, 0);
  });
  connect(FListModel, &QAbstractItemModel::modelReset, this, [this] {
    // The list was rebuilt: the current bookmark keeps its row, and the counts are new.
    if (FCollection) {
      const int Row = FListModel->RowOf(FCollection->CurrentBookmarkId());
      if (Row >= 0) {
        // The reset dropped the view's current index. Putting it back is no choice of the user, so
        // the currentChanged handler must stay quiet meanwhile.
        FFollowing = true;
        FList->setCurrentIndex(FListModel->index(Row, TItemListModel::lc_Name));
        FFollowing = false;
      }
    }
    AnnounceStatus();
  });
  // The tree is rebuilt when folders move or vanish: it keeps the folders the user had open.
  connect(FFolderModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // Done before the reset because model indexes do not survive it; the folder ids do. Only
    // folders already fetched are asked, since one never fetched cannot have been opened.
    FExpanded.clear();
    for (const int32_t Id : FFolderModel->FetchedFolders()) {
      const QModelIndex Index = FFolderModel->IndexOfFolder(Id);
      if (Index.isValid() && FTree->isExpanded(Index)) FExpanded.push_back(Id);
    }
  });
  connect(FFolderModel, &QAbstractItemModel::modelReset, this, [this] {
    // The view was connected to the model first, so its own reset, which closes every branch, has
    // run by now. A folder that is gone gives an invalid index, which expand ignores.
    for (const int32_t Id : FExpanded) FTree->expand(FFolderModel->IndexOfFolder(Id));
    FocusCurrentFolder();
  });

  FControl.SetHandler([this](int Command, TItemCmdData& Data) { return MainCommand(Command, Data); });
  FTreeControl.SetHandler([this](int Command, TItemCmdData& Data) { return TreeCommand(Command, Data); });
  FListControl.SetHandler([this](int Command, TItemCmdData& Data) { return ListCommand(Command, Data); });
  // This signal covers every widget of the application, so OnFocusChanged has to sort out which
  // changes concern this view.
  connect(qApp, &QApplication::focusChanged, this, &TMainView::OnFocusChanged);

  // The link has no event manager yet; events arrive once SetCollection has given it one.
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
  // These two names are the keys under which SaveLayouts stores the columns, so they must be the
  // same in both places.
  RestoreColumns(*FTree->header(), "Main_ItemTreeView");
  RestoreColumns(*FList->header(), "Main_ItemListView");
}

TReadingPane* TMainView::ReadingPane() const { return FBrowser->TextPane(); }

TMainView::~TMainView() {
  // Only the columns are saved here. Pane sizes and style go to the collection's settings when
  // SetCollection is called with null, or by a direct call of StoreViewSettings.
  SaveLayouts();
  FLink.SetEventManager(nullptr);
}

void TMainView::SaveLayouts() {
  SaveColumns(*FTree->header(), "Main_ItemTreeView");
  SaveColumns(*FList->header(), "Main_ItemListView");
}

void TMainView::CustomizeColumns() {
  TColumnsDlg Dialog(*FList->header(), this);
  Dialog.exec();
  SaveLayouts();
}

// Writes the style and pane sizes into the open collection's settings; without an open one it does
// nothing. A live size counts only when its pane is open and larger than 32, otherwise the
// remembered one is stored: with the list collapsed the right side may read 0 and 483, and a
// remembered height of 183 is what gets saved.
void TMainView::StoreViewSettings() {
  if (!FCollection || !FCollection->IsOpen()) return;
  TBCSettings& S = FCollection->BCSettings();
  S.SetViewStyle(static_cast<TMainViewStyle>(FStyle));
  // isHidden, not isVisible: what the user chose, whether or not the window shows now.
  S.SetFastInfoVisible(FastInfoVisible());
  const QList<int> Left = FLeft->sizes(), Right = FRight->sizes(), Outer = FOuter->sizes();
  if (FFastInfoShown && Left.size() == 2 && Left[1] > 32) FFastInfoHeight = Left[1];
  // With the browser pane off the list fills the whole right side. That height says nothing about
  // the user's choice, so it is not taken over.
  if (ListShown() && FBrowser->isVisible() && Right.size() == 2 && Right[0] > 32) FListHeight = Right[0];
  if (FoldersShown() && Outer.size() == 2 && Outer[0] > 32) FFolderWidth = Outer[0];
  S.SetFastInfoHeight(FFastInfoHeight);
  S.SetBookmarkViewHeight(FListHeight);
  S.SetFolderViewWidth(FFolderWidth);
}

// Needs a collection, and SetViewStyle must have run before: FoldersShown and ListShown read the
// style it sets.
void TMainView::ApplyViewSettings() {
  const TBCSettings& S = FCollection->BCSettings();
  // The stored sizes within sensible bounds: fast info 140 or more (at most half the left
  // side), the folder pane 60 or more (at most half the view).
  const int LeftHeight = std::max(FLeft->height(), 400);
  // With a left side 600 high a stored 400 is cut to 300 and a stored 50 is raised to 140.
  FFastInfoHeight = std::clamp(S.FastInfoHeight(), 140, std::max(140, LeftHeight / 2));
  const int Width = std::max(width(), 800);
  // Zero or less counts as not stored and gives 233. In a view 800 wide a stored 500 is cut to
  // 400.
  FFolderWidth = std::clamp(S.FolderViewWidth() > 0 ? S.FolderViewWidth() : 233, 60, Width / 2);
  if (S.BookmarkViewHeight() > 32) FListHeight = S.BookmarkViewHeight();
  FArranging = true;
  FLeft->setSizes({LeftHeight - FFastInfoHeight, FFastInfoHeight});
  FOuter->setSizes({FoldersShown() ? FFolderWidth : 0, Width - (FoldersShown() ? FFolderWidth : 0)});
  const int RightHeight = std::max(FRight->height(), 400);
  // With 600 to share and a list height of 183 this asks for 183 and 417. A list height of 550
  // leaves less than 100, so 550 and 100 are asked for and the splitter scales both to fit.
  FRight->setSizes({ListShown() ? FListHeight : 0, std::max(100, RightHeight - FListHeight)});
  FArranging = false;
  // Counted as shown first, so that ShowFastInfo skips its reopening bounds and keeps the height
  // worked out above. With true the pane is already open and stays as it is; with false it is
  // closed.
  FFastInfoShown = true;
  ShowFastInfo(S.FastInfoVisible());
}

void TMainView::ShowFastInfo(bool Show) {
  if (Show && !FFastInfoShown) {
    // Opened again at the height it had, within sensible bounds of the folder side.
    const int RightHeight = std::max(FRight->height(), 400);
    if (FFastInfoHeight < 100) FFastInfoHeight = 200;
    // At a height of 600 the limit is 450: a remembered 500 becomes 200, while 450 stays.
    if (FFastInfoHeight > RightHeight * 3 / 4) FFastInfoHeight = RightHeight / 3;
  }
  FFastInfoShown = Show;
  SetPaneOpen(FLeft, 1, Show, FFastInfoHeight);
}

bool TMainView::FastInfoVisible() const { return FFastInfoShown; }

// Answers from the style alone, not from the splitter, so it holds before anything is laid out and
// while a drag is still being interpreted. SetViewStyle has its own list of the same styles for
// Folders, as it has for ListShown in List; a change to one must be made in the other.
bool TMainView::FoldersShown() const {
  return FStyle == mvs_LeftTopBrowser || FStyle == mvs_LeftBrowser || FStyle == mvs_BrowserHidden;
}

bool TMainView::ListShown() const {
  return FStyle == mvs_LeftTopBrowser || FStyle == mvs_TopBrowser || FStyle == mvs_BrowserHidden;
}

// Opens or closes pane Index (0 or 1) of a splitter with two panes, giving the rest of the total
// to the other pane. Closing means size 0, not hidden. A pane that is already open keeps its size,
// whatever Size says.
void TMainView::SetPaneOpen(QSplitter* Splitter, int Index, bool Open, int Size) {
  QList<int> Sizes = Splitter->sizes();
  if (Sizes.size() != 2) return;
  int Total = Sizes[0] + Sizes[1];
  // A splitter not laid out yet has no sizes: the pane's size and room for the other.
  if (Total <= 0) Total = Size + 500;
  // At least 32 for the pane and 50 for its neighbour: of a total of 483, a Size of 183 leaves
  // 300, and a Size of 900 is cut to 433. The inner max keeps the upper bound from falling below
  // the lower one in a tiny splitter, which std::clamp does not allow.
  const int Pane = Open ? std::clamp(Size, 32, std::max(32, Total - 50)) : 0;
  if (Sizes[Index] == Pane || (Open && Sizes[Index] > 0)) return;
  Sizes[Index] = Pane;
  Sizes[1 - Index] = Total - Pane;
  FArranging = true;
  Splitter->setSizes(Sizes);
  FArranging = false;
}

// Turns a drag into state. A pane dragged to 0 or pulled out of 0 changes the view style or the
// fast info flag; any other drag only updates the remembered size. On a collapse the remembered
// size is left alone, so the pane can come back as large as it was.
void TMainView::OnSplitterMoved(QSplitter* Splitter) {
  if (FArranging) return;
  const QList<int> Sizes = Splitter->sizes();
  if (Sizes.size() != 2) return;
  if (Splitter == FOuter) {
    const bool Collapsed = Sizes[0] == 0;
    if (FoldersShown() && Collapsed)
      return SetViewStyle(FStyle == mvs_LeftTopBrowser ? mvs_TopBrowser : mvs_BrowserFull);
    if (!FoldersShown() && !Collapsed) {
      // Remembered before the style changes, because SetViewStyle uses it. The pane itself stays
      // where the drag put it, since SetPaneOpen leaves an open pane alone; only the remembered
      // width is raised to 60.
      FFolderWidth = std::max(Sizes[0], 60);
      return SetViewStyle(FStyle == mvs_TopBrowser ? mvs_LeftTopBrowser : mvs_LeftBrowser);
    }
    if (Sizes[0] > 32) FFolderWidth = Sizes[0];
  } else if (Splitter == FRight) {
    const bool Collapsed = Sizes[0] == 0;
    // With the browser hidden the list is the only pane on this side, so a size of 0 there is no
    // collapse by the user.
    if (ListShown() && Collapsed && FStyle != mvs_BrowserHidden)
      return SetViewStyle(FStyle == mvs_LeftTopBrowser ? mvs_LeftBrowser : mvs_BrowserFull);
    if (!ListShown() && !Collapsed) {
      FListHeight = std::max(Sizes[0], 50);
      return SetViewStyle(FStyle == mvs_BrowserFull ? mvs_TopBrowser : mvs_LeftTopBrowser);
    }
    // In the style without the browser the list's size is the whole right side, and remembering it
    // would leave little room when the browser returns.
    if (Sizes[0] > 32 && (FStyle == mvs_LeftTopBrowser || FStyle == mvs_TopBrowser)) FListHeight = Sizes[0];
  } else if (Splitter == FLeft) {
    const bool Collapsed = Sizes[1] == 0;
    if (FFastInfoShown && Collapsed) return ShowFastInfo(false);
    if (!FFastInfoShown && !Collapsed) {
      FFastInfoHeight = std::max(Sizes[1], 100);
      return ShowFastInfo(true);
    }
    if (Sizes[1] > 32) FFastInfoHeight = Sizes[1];
  }
}

// Passing null stores the layout first, while FCollection still points to the old collection. That
// one must still be open, or StoreViewSettings writes nothing.
void TMainView::SetCollection(TBookmarkCollection* Collection) {
  if (FCollection && !Collection) {
    SaveLayouts();
    StoreViewSettings();
  }
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  FFolderModel->SetCollection(Collection);
  FListModel->SetCollection(Collection);
  FBrowser->SetCollection(Collection);
  FFastInfo->SetCollection(Collection);
  if (Collection) {
    FTree->expand(FFolderModel->IndexOfFolder(0));
    FocusCurrentFolder();
    // The style goes first: ApplyViewSettings sizes the panes by what the style shows.
    SetViewStyle(static_cast<int>(Collection->BCSettings().ViewStyle()));
    ApplyViewSettings();
  }
}

// Makes Style the current one and opens or closes the panes to match. The range check relies on
// mvs_LeftTopBrowser being the first and mvs_BrowserFull the last value; anything outside, such as
// an unknown stored number, falls back to mvs_LeftTopBrowser.
void TMainView::SetViewStyle(int Style) {
  if (Style < mvs_LeftTopBrowser || Style > mvs_BrowserFull) Style = mvs_LeftTopBrowser;
  FStyle = Style;
  const bool Folders = Style == mvs_LeftTopBrowser || Style == mvs_LeftBrowser || Style == mvs_BrowserHidden;
  const bool List = Style == mvs_LeftTopBrowser || Style == mvs_TopBrowser || Style == mvs_BrowserHidden;
  const bool Reading = Style != mvs_BrowserHidden;
  // The folder pane and the list collapse rather than hide, so that their splitters stay there
  // to be dragged back out; the browser pane is switched off.
  FBrowser->setVisible(Reading);
  SetPaneOpen(FOuter, 0, Folders, FFolderWidth);
  // Without the browser the list fills the right side.
  SetPaneOpen(FRight, 0, List, Reading ? FListHeight : FRight->height() + FListHeight);
  // While the list shows, the tree holds folders only. Without the list the bookmarks have to
  // appear in the tree, where the currentChanged handler reads them.
  FFolderModel->SetFoldersOnly(List);
  // The new style travels in the event's item id.
  if (FCollection) FCollection->SendEvent(this, ice_MainViewCommand, Style, "", 0, 0);
}

// Moves the tree to the collection's current folder without reporting it back as a choice. A
// folder the model cannot find leaves the tree where it is.
void TMainView::FocusCurrentFolder() {
  if (!FCollection) return;
  const QModelIndex Index = FFolderModel->IndexOfFolder(FCollection->CurrentFolderId());
  FFollowing = true;
  if (Index.isValid()) {
    FTree->setCurrentIndex(Index);
    FTree->scrollTo(Index);
  }
  FFollowing = false;
}

// selectedRows gives one index for each row, so an item is not repeated for every column. With the
// list hidden the ids may be those of bookmarks too.
std::vector<int32_t> TMainView::TreeSelection() const {
  std::vector<int32_t> Ids;
  for (const QModelIndex& I : FTree->selectionModel()->selectedRows()) Ids.push_back(FFolderModel->FolderId(I));
  return Ids;
}

std::vector<int32_t> TMainView::ListSelection() const {
  return FList->SelectedIds();
}

// Either action may be empty: the delete or mail command then does nothing but still counts as
// handled.
void TMainView::SetItemActions(TItemsAction Delete, TItemsAction SendMail) {
  FDeleteItems = std::move(Delete);
  FSendItems = std::move(SendMail);
}

// Links in the view that took the focus. The ancestor test counts child widgets as part of the
// view, so an open name editor does not break the chain. Now is null when the application loses
// the focus, and then nothing changes.
void TMainView::OnFocusChanged(QWidget* Old, QWidget* Now) {
  auto Within = [](QWidget* W, QWidget* View) { return W && (W == View || View->isAncestorOf(W)); };
  if (Within(Now, FTree)) {
    FTreeControl.LinkIn();
    // Entering the tree describes its focused folder.
    if (FCollection && FCollection->IsOpen() && FTree->currentIndex().isValid())
      FCollection->SendEvent(this, ice_ShowItem, FFolderModel->FolderId(FTree->currentIndex()), "", 0, 0);
  } else if (Within(Now, FList)) {
    FListControl.LinkIn();
  } else if (Now && Now->window() == window() && (Within(Old, FTree) || Within(Old, FList))) {
    // Another part of the window took the focus. A menu or another window taking it leaves
    // the chain as it was, so their commands still reach the view.
    FTreeControl.Unlink();
    // Both can be unlinked without asking which was in: Unlink clears the upward element's next
    // only when it points to the caller.
    FListControl.Unlink();
  }
}

void TMainView::AnswerSelection(const std::vector<int32_t>& Ids, TItemCmdData& Data) const {
  // Created before the collection is checked, so the asker gets an empty list, not a null one,
  // when nothing is open.
  Data.Items = std::make_unique<TItemList>(true);
  if (!FCollection || !FCollection->IsOpen()) return;
  for (const int32_t Id : Ids) {
    try {
      // An item that is missing or fails to load is left out and the rest still follow, so the
      // answer can be shorter than Ids.
      if (std::unique_ptr<TItem> Item = FCollection->Storage()->GetItemById(Id, true)) Data.Items->Add(std::move(Item));
    } catch (const std::exception& E) {
      DebugLogFmt("TMainView.AnswerSelection(%d): %s", Id, E.what());
    }
  }
}

bool TMainView::MainCommand(int Command, TItemCmdData& Data) {
  if (Command == ivc_FocusTree) {
    FTree->setFocus();
    // Linked in directly as well, because the focus change is not signalled while the window is
    // inactive and the next command should still reach the tree.
    FTreeControl.LinkIn();
    Data.Result = true;
    return true;
  }
  // No inner view has linked itself in (none had the focus yet): the list answers when it has
  // a selection or the focus, else the tree.
  if (FControl.Next()) return false;
  // Dispatch starts at the chosen element itself, so the command arrives although the chain ends
  // here. With no focus in either view and two rows selected in the list, the list gets it.
  TItemViewControl& Inner = !FTree->hasFocus() && (ListHasFocus() || !ListSelection().empty()) ? FListControl : FTreeControl;
  return Inner.Dispatch(Command, Data);
}

// Commands for the tree. A known command counts as handled even when it could do nothing, such as
// editing an id the tree does not hold; only unknown ones answer false.
bool TMainView::TreeCommand(int Command, TItemCmdData& Data) {
  switch (Command) {
    case ivc_EditItem: {
      const QModelIndex Index = FFolderModel->IndexOfFolder(Data.ItemId);
      if (!Index.isValid()) return true;
      FTree->clearSelection();
      FTree->setCurrentIndex(Index);
      FTree->scrollTo(Index);
      QApplication::processEvents();
      FTree->edit(Index);
      return true;
    }
    case ivc_EditFocused:
      if (FTree->currentIndex().isValid()) FTree->edit(FTree->currentIndex());
      return true;
    case ivc_GetSelection: AnswerSelection(TreeSelection(), Data); return true;
    case ivc_Unselect:
      FTree->clearSelection();
      return true;
    case ivc_CustomizeColumns: {
      TColumnsDlg Dialog(*FTree->header(), this);
      Dialog.exec();
      SaveLayouts();
      return true;
    }
    case ivc_Delete:
      if (FDeleteItems) FDeleteItems(TreeSelection());
      return true;
    case ivc_SendMail:
      if (FSendItems) FSendItems(TreeSelection());
      return true;
    default: return false;
  }
}

bool TMainView::ListCommand(int Command, TItemCmdData& Data) {
  switch (Command) {
    case ivc_EditItem: {
      const int Row = FListModel->RowOf(Data.ItemId);
      if (Row < 0) return true;
      // Cleared first, so that the item to edit ends up as the only one selected.
      FList->clearSelection();
      const QModelIndex Index = FListModel->index(Row, TItemListModel::lc_Name);
      FList->setCurrentIndex(Index);
      FList->scrollTo(Index);
      FList->edit(Index);
      return true;
    }
    case ivc_EditFocused: {
      const QModelIndex Current = FList->currentIndex();
      // The current index may lie in any column of the row, while the editor belongs on the name.
      if (Current.isValid()) FList->edit(Current.siblingAtColumn(TItemListModel::lc_Name));
      return true;
    }
    case ivc_GetSelection: AnswerSelection(ListSelection(), Data); return true;
    case ivc_Unselect:
      FList->clearSelection();
      // clearSelection leaves the current index in place, so it is removed separately. NoUpdate
      // keeps this from touching the selection, and the currentChanged handler ignores an invalid
      // index.
      FList->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
      return true;
    case ivc_CustomizeColumns: CustomizeColumns(); return true;
    case ivc_Delete:
      if (FDeleteItems) FDeleteItems(ListSelection());
      return true;
    case ivc_SendMail:
      if (FSendItems) FSendItems(ListSelection());
      return true;
    default: return false;
  }
}

bool TMainView::ListHasFocus() const { return FList->hasFocus(); }

// Twelve rows with three changed and two selected give "Total Items: 12, changed: 3, selected: 2".
// Emitted again after a rebuild, a change of selection and an exploring state event.
void TMainView::AnnounceStatus() {
  const QString Text = QStringLiteral("Total Items: %1, changed: %2, selected: %3")
                           .arg(FListModel->rowCount())
                           .arg(FListModel->ChangedCount())
                           .arg(FList->SelectedIds().size());
  emit StatusText(Text);
}

void TMainView::OnCollectionEvent(const TEventData& D) {
  switch (D.EventType) {
    case ice_CurrentFolderChanged: FocusCurrentFolder(); break;
    case ice_CurrentBookmarkChanged: {
      const int Row = FListModel->RowOf(D.ItemId);
      // When the change came from this list the row is already current. Setting it again would cut
      // a selection of several rows down to one. A bookmark not in the list has no row and leaves
      // the list alone.
      if (Row >= 0 && FList->currentIndex().row() != Row) {
        FFollowing = true;
        FList->setCurrentIndex(FListModel->index(Row, TItemListModel::lc_Name));
        FFollowing = false;
      }
      break;
    }
    case ice_ExploreState: AnnounceStatus(); break;
    default: break;
  }
}

}  // namespace twk
