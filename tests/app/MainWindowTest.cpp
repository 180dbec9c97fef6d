// The main window over a real collection file: what the tree and the list show, the commands'
// enabling, moving by drag and drop, deleting to the Trash, and a list that follows exploring.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <utime.h>

#include <fstream>
#include <set>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "explore/HttpConnections.h"
#include "offline/OfflineUrls.h"
#include "platform/FileUtils.h"
#include "views/FindDlg.h"
#include "views/BookmarkDialogs.h"
#include "views/DebugFrm.h"
#include "views/Browser.h"
#include "views/FastInfo.h"
#include "views/FolderTreeModel.h"
#include "views/ItemListModel.h"
#include "views/MainView.h"
#include "views/ReadingPane.h"
#include "views/ThreadListView.h"

namespace twk {
namespace {

// Runs the main window against a real collection file in a temporary directory. The constructor
// builds and closes that file with a collection of its own, so each test starts by opening it
// through Res, as a user would. Res owns the actions and the open collection, Form draws them, and
// a test changes one side and reads the other. Much of the work happens in the event loop, so
// tests either pump events for a while or loop until a condition holds or a time limit passes. A
// step that needs the window laid out or visible must show Form first.
class MainWindowTest : public ::testing::Test {
protected:
  // Leaves a file with two folders directly under the root, "Story" in News and "Plain" in the
  // root itself. The current folder is set back to 0 before Work is created so that Work stands
  // beside News and not inside it. Closing at the end matters, because the tests open the same
  // file again through Res.
  MainWindowTest() {
    File = Temp.Path + "/Bookmarks.twk";
    TUdbBookmarkCollection C;
    C.CreateNew(File);
    C.Open(File);
    News = C.CreateFolder("News");
    C.SetCurrentFolder(0);
    Work = C.CreateFolder("Work");
    Story = Add(C, "https://example.org/story", "Story", News);
    Plain = Add(C, "https://example.org/plain", "Plain", kRootId);
    C.Close();
    // Answers yes to every question and records its text, so no modal box blocks a test and the
    // wording can be checked afterwards.
    Res.SetConfirm([this](const QString& Question) {
      Questions << Question;
      return true;
    });
  }
  // The ID is read only after the append, from the object that was appended. Besides the
  // constructor, the keyboard search test uses this on the open collection to fill a folder.
  static int32_t Add(TUdbBookmarkCollection& C, const std::string& Url, const std::string& Name, int32_t Folder) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Name);
    C.AppendBookmark(*B, Folder);
    return B->ID();
  }
  TMainView& View() { return *Form.MainView(); }
  // Names come in row order, so comparing the result with a list checks the order and the absence
  // of extra rows too.
  QStringList ListNames() {
    QStringList Names;
    TItemListModel* M = View().ListModel();
    for (int Row = 0; Row < M->rowCount(); ++Row) Names << M->index(Row, TItemListModel::lc_Name).data().toString();
    return Names;
  }
  // Asks for rows without a parent index, which gives the top level only; nothing below the root
  // folder is included.
  QStringList TopLevel() {
    QStringList Names;
    TFolderTreeModel* M = View().FolderModel();
    for (int Row = 0; Row < M->rowCount(); ++Row) Names << M->index(Row, 0).data().toString();
    return Names;
  }
  // Runs the event loop for at least Ms milliseconds and never stops early. Use it where there is
  // nothing to wait for, or to show that nothing changes; where an end can be detected, the tests
  // loop on that condition instead.
  static void Pump(int Ms) {
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // The order of these members matters. They are destroyed from the bottom up, so the form goes
  // before Res, and the temporary directory goes last, after everything that may hold the file
  // open.
  test::TTempDir Temp;
  std::string File;
  int32_t News = 0, Work = 0, Story = 0, Plain = 0;
  TCommonRes Res;
  // Built from Res, so it has to stay declared below it.
  TMainForm Form{Res};
  QStringList Questions;
};

TEST_F(MainWindowTest, OpeningShowsTheTreeTheListAndEnablesTheCommands) {
  EXPECT_EQ(Form.StatusPanel(0)->text(), "Welcome to Tarnwick !!!");
  EXPECT_EQ(Form.StatusPanel(2)->text(), "Bookmark Collection is not opened. Click \"File / Open\" to start.");
  // The same five actions are read before opening, after it and, for actExplore, after closing, so
  // a wrong default cannot pass for correct enabling.
  for (const char* Name : {"actExplore", "actDelete", "actCreateFolder", "actClose", "actGoFolderTrash"})
    EXPECT_FALSE(Res.Action(Name)->isEnabled()) << Name << " with no collection open";
  EXPECT_TRUE(Res.Action("actOpen")->isEnabled());
  EXPECT_EQ(Res.Action("actExplore")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
  EXPECT_EQ(Res.Action("actExplore")->text(), "&Explore");

  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  // Enabling is brought up to date explicitly before it is read, so the checks do not depend on
  // when the window would next do it by itself.
  Res.UpdateActions();
  for (const char* Name : {"actExplore", "actDelete", "actCreateFolder", "actClose", "actGoFolderTrash"})
    EXPECT_TRUE(Res.Action(Name)->isEnabled()) << Name;
  // Form is not shown in this test, so isVisible would be false in any case. isVisibleTo tells
  // whether the view would appear if the form did.
  EXPECT_TRUE(View().isVisibleTo(&Form));

  // The top level: the root folder, then the special folders, in bold.
  const QStringList Top = TopLevel();
  // Has to be an ASSERT: front() on an empty list is not allowed.
  ASSERT_GE(Top.size(), 2);
  EXPECT_EQ(Top.front(), "Bookmarks");
  EXPECT_TRUE(Top.contains("Trash"));
  const QModelIndex Root = View().FolderModel()->index(0, 0);
  EXPECT_TRUE(Root.data(Qt::FontRole).value<QFont>().bold());
  QStringList Children;
  for (int Row = 0; Row < View().FolderModel()->rowCount(Root); ++Row)
    Children << View().FolderModel()->index(Row, 0, Root).data().toString();
  EXPECT_EQ(Children, (QStringList{"News", "Work"}));

  // The root's list, then a folder's: choosing it in the tree makes it current.
  EXPECT_EQ(ListNames(), QStringList{"Plain"});
  // Selects in the tree view, not in the collection, so the path from the selection to the current
  // folder and on to the list is what gets tested.
  View().FolderTree()->setCurrentIndex(View().FolderModel()->IndexOfFolder(News));
  EXPECT_EQ(Res.Collection().CurrentFolderId(), News);
  EXPECT_EQ(ListNames(), QStringList{"Story"});
  TItemListModel* M = View().ListModel();
  EXPECT_EQ(M->index(0, TItemListModel::lc_State).data().toString(), "Not Loaded");
  EXPECT_EQ(M->index(0, TItemListModel::lc_Url).data().toString(), "https://example.org/story");
  EXPECT_EQ(M->headerData(TItemListModel::lc_Description, Qt::Horizontal, Qt::DisplayRole).toString(), "Descriprion");
  EXPECT_TRUE(View().BookmarkList()->header()->isSectionHidden(TItemListModel::lc_Created));
  // The visual index is the position on screen counted from 0, while lc_AutoExplore is the logical
  // column. Hidden sections keep a visual index as well, so 2 need not mean the third column the
  // user sees.
  EXPECT_EQ(View().BookmarkList()->header()->visualIndex(TItemListModel::lc_AutoExplore), 2);

  // A special folder lists what its filter selects; "Locate Bookmark" shows only there.
  Res.GoToFolder(-90);
  const QStringList All = ListNames();
  // Compared as a set because the order in this list is not part of the test.
  EXPECT_EQ(QSet<QString>(All.begin(), All.end()), (QSet<QString>{"Plain", "Story"}));
  Res.UpdateActions();
  EXPECT_TRUE(Res.Action("actLocateFolder")->isVisible());
  EXPECT_TRUE(Res.Action("actGoFolderAllBookmarks")->isChecked());
  // "Search Results" is the find window with the last results; no folder becomes current.
  Res.Action("actGoFolderSearchResults")->trigger();
  EXPECT_TRUE(Res.FindDlg().isVisible());
  EXPECT_EQ(Res.Collection().CurrentFolderId(), -90);
  EXPECT_FALSE(Res.Action("actGoFolderSearchResults")->isCheckable());
  Res.FindDlg().hide();

  Res.CloseCollection();
  Res.UpdateActions();
  EXPECT_FALSE(Res.Action("actExplore")->isEnabled());
  EXPECT_FALSE(View().isVisibleTo(&Form));
}

// Follows one file through a close and a reopen, then through a chain of style changes. Each part
// starts from the style the part before it left behind, so the order of the blocks cannot be
// changed freely.
TEST_F(MainWindowTest, TheViewStyleAndTheFastInfoComeBackWithTheFile) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  EXPECT_EQ(View().ViewStyle(), mvs_LeftTopBrowser);
  EXPECT_TRUE(View().FastInfoVisible());
  View().SetViewStyle(mvs_BrowserHidden);
  View().ShowFastInfo(false);
  EXPECT_TRUE(View().ReadingPane()->isHidden()) << "the organizer style has no reading pane";
  // Closing is what puts the style to the test: the value read after the reopen has to come from
  // the file.
  Res.CloseCollection();

  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  EXPECT_EQ(View().ViewStyle(), mvs_BrowserHidden);
  // The favorites style hides the list: the tree shows the bookmarks under their folders.
  View().SetViewStyle(mvs_LeftBrowser);
  // The tree is read only after the event loop has run, so that a change of its contents put off
  // until then has taken place.
  Pump(50);
  TFolderTreeModel& Tree = *View().FolderModel();
  const QModelIndex NewsIndex = Tree.IndexOfFolder(News);
  ASSERT_EQ(Tree.rowCount(NewsIndex), 1);
  const QModelIndex StoryIndex = Tree.index(0, 0, NewsIndex);
  EXPECT_EQ(StoryIndex.data().toString(), "Story");
  EXPECT_TRUE(Tree.IsBookmark(StoryIndex));
  View().FolderTree()->setCurrentIndex(StoryIndex);
  EXPECT_EQ(Res.Collection().CurrentBookmarkId(), Story);
  // A bookmark in the tree can be selected but takes no drop; only the folders around it may.
  EXPECT_FALSE(Tree.flags(StoryIndex) & Qt::ItemIsDropEnabled);
  View().SetViewStyle(mvs_BrowserHidden);
  Pump(50);
  // The index of News is looked up again because the tree's contents changed with the style, and
  // an index from before may no longer be valid.
  EXPECT_EQ(View().FolderModel()->rowCount(View().FolderModel()->IndexOfFolder(News)), 0) << "folders only again";
  // Opening a bookmark (a double click) in the organizer style brings the reading pane back.
  Res.GoToFolder(0);
  ASSERT_EQ(ListNames(), QStringList{"Plain"});
  // The signal is emitted directly, so neither a visible window nor mouse events are needed.
  emit View().BookmarkList()->doubleClicked(View().ListModel()->index(0, TItemListModel::lc_Name));
  EXPECT_EQ(View().ViewStyle(), mvs_LeftTopBrowser);
  // The fast info setting is separate from the style: hidden further up, it stayed hidden through
  // the reopen and through every style since.
  EXPECT_FALSE(View().FastInfoVisible());

  // The browser pane's own requests: Full and back, Expand on and off, Hide.
  TBrowser& Browser = *View().Browser();
  // Each step starts from the style the last one left. From LeftTopBrowser, Expand gives
  // LeftBrowser, and Full gives BrowserFull. The second Full returns to LeftBrowser, the style
  // before it and not the default, and the second Expand returns to LeftTopBrowser. Hide ends the
  // chain.
  const std::pair<const char*, int> Steps[] = {{"actBrwExpand", mvs_LeftBrowser}, {"actBrwFull", mvs_BrowserFull},
                                               {"actBrwFull", mvs_LeftBrowser},    {"actBrwExpand", mvs_LeftTopBrowser},
                                               {"actBrwHide", mvs_BrowserHidden}};
  for (const auto& [Name, Style] : Steps) {
    Browser.Action(Name)->trigger();
    EXPECT_EQ(View().ViewStyle(), Style) << Name;
  }
  EXPECT_EQ(Res.Collection().BCSettings().ViewStyle(), mvs_BrowserHidden) << "kept with the file";
}

// The view style is derived from which panes are open. Folders and list both open give
// LeftTopBrowser, folders alone LeftBrowser, the list alone TopBrowser, and neither BrowserFull.
TEST_F(MainWindowTest, DraggingASplitterToTheEdgeOrBackSwitchesTheViewStyle) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  // The splitters need real sizes to divide, so the form is sized, shown and given time for its
  // layout first.
  Form.resize(1000, 700);
  Form.show();
  Pump(50);
  auto* Folders = View().findChild<QSplitter*>(QStringLiteral("FolderSplitter"));
  auto* List = View().findChild<QSplitter*>(QStringLiteral("ListSplitter"));
  auto* FastInfo = View().findChild<QSplitter*>(QStringLiteral("FastInfoSplitter"));
  ASSERT_TRUE(Folders && List && FastInfo);
  // What the user does: the splitter's handle dragged until the pane is gone, or out again.
  auto Drag = [](QSplitter* S, int First) {
    const QList<int> Sizes = S->sizes();
    S->setSizes({First, Sizes[0] + Sizes[1] - First});
    emit S->splitterMoved(First, 1);
  };
  // The steps build on each other. After the third the list is closed, so closing the folders in
  // the fourth gives BrowserFull, where the same drag in the first gave TopBrowser. The last one
  // moves the folders from 180 to 300 with both panes open, so only the size changes.
  struct TStep {
    QSplitter* Splitter;
    int First;
    int Style;
  } Steps[] = {
      {Folders, 0, mvs_TopBrowser},      {Folders, 200, mvs_LeftTopBrowser}, {List, 0, mvs_LeftBrowser},
      {Folders, 0, mvs_BrowserFull},     {List, 150, mvs_TopBrowser},        {List, 0, mvs_BrowserFull},
      {Folders, 180, mvs_LeftBrowser},   {List, 120, mvs_LeftTopBrowser},    {Folders, 300, mvs_LeftTopBrowser},
  };
  for (const TStep& Step : Steps) {
    Drag(Step.Splitter, Step.First);
    EXPECT_EQ(View().ViewStyle(), Step.Style) << Step.Splitter->objectName().toStdString() << " to " << Step.First;
  }
  EXPECT_EQ(Folders->sizes()[0], 300) << "a drag within the style is a new size";
  EXPECT_GT(List->sizes()[0], 0);

  // The fast info area: dragged away it is hidden, dragged back shown.
  const int Height = FastInfo->sizes()[0] + FastInfo->sizes()[1];
  Drag(FastInfo, Height);
  EXPECT_FALSE(View().FastInfoVisible());
  Drag(FastInfo, Height - 150);
  EXPECT_TRUE(View().FastInfoVisible());
  // A style set by code has to move the splitters too, the reverse of the drags above. The 300
  // expected after the switch back is the width from the last step of the table.
  View().SetViewStyle(mvs_BrowserFull);
  EXPECT_EQ(Folders->sizes()[0], 0) << "the style's collapsed panes keep their handles";
  EXPECT_EQ(List->sizes()[0], 0);
  View().SetViewStyle(mvs_LeftTopBrowser);
  EXPECT_EQ(Folders->sizes()[0], 300) << "a pane opens again at its last size";
}

// Checks the order of events at a start: the stored height is applied while the view is still
// small, and the later resize must not scale it.
TEST_F(MainWindowTest, TheListKeepsItsStoredHeightWhenTheWindowIsLaidOut) {
  // A start: the view takes the collection, with a list height stored, before its window has its
  // size. The room the window gains then goes to the browser pane, so the list's height does not
  // creep from one start to the next.
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  Res.Collection().BCSettings().SetBookmarkViewHeight(250);
  // The collection is given to the view a second time so that it takes up the height just stored,
  // still before the form is resized and shown.
  View().SetCollection(&Res.Collection());
  Form.resize(1000, 700);
  Form.show();
  Pump(50);
  auto* List = View().findChild<QSplitter*>(QStringLiteral("ListSplitter"));
  ASSERT_TRUE(List);
  EXPECT_EQ(List->sizes()[0], 250);
  // The closing and reopening is a second start. If the layout had altered the stored height even
  // slightly, the difference would show up here.
  Res.CloseCollection();
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  Pump(50);
  EXPECT_EQ(List->sizes()[0], 250) << "stored and opened again unchanged";
}

// States 0 to 8 have texts of their own. 9 is the first value past them and -1 lies before them,
// and both must give the fallback text instead of reading outside the table.
TEST_F(MainWindowTest, StateTextsOfTheList) {
  const char* Expected[] = {"Not Loaded", "Queued",      "Exploring",     "Aborted", "Not Changed",
                            "Changed!",   "Visited",     "Unavailable",   "Not Supported", "?????"};
  for (int State = 0; State < 10; ++State) EXPECT_EQ(TItemListModel::StateText(State), Expected[State]);
  EXPECT_EQ(TItemListModel::StateText(-1), "?????");
}

// One collection goes through a move, a copy, a deletion, a restoration and a folder move. Later
// steps count on where the earlier ones left "Plain": first in Work, then in the Trash, then in
// News.
TEST_F(MainWindowTest, DraggingMovesIntoAFolderAndDeletingGoesToTheTrash) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  TUdbBookmarkCollection& C = Res.Collection();
  // Drag "Plain" from the root's list onto "Work".
  TItemListModel* List = View().ListModel();
  // mimeData hands back a new object that the caller must free, hence the unique_ptr. The same
  // holds for the other drags in this test.
  std::unique_ptr<QMimeData> Data(List->mimeData({List->index(List->RowOf(Plain), TItemListModel::lc_Name)}));
  View().FolderTree()->expand(View().FolderModel()->IndexOfFolder(0));
  const QModelIndex WorkIndex = View().FolderModel()->IndexOfFolder(Work);
  // Row -1 with the folder as parent means a drop onto the folder itself, not between two of its
  // children.
  EXPECT_TRUE(View().FolderModel()->canDropMimeData(Data.get(), Qt::MoveAction, -1, 0, WorkIndex));
  View().FolderModel()->dropMimeData(Data.get(), Qt::MoveAction, -1, 0, WorkIndex);
  EXPECT_EQ(View().FolderModel()->FolderId(WorkIndex), Work) << "the drop's index still reaches its node";
  // The results of the move are checked only after events have run, since views may catch up with
  // the collection from the event loop.
  Pump(50);
  EXPECT_EQ(C.GetBookmark(Plain)->ParentId(), Work);
  EXPECT_EQ(ListNames(), QStringList{}) << "the root's list follows the move";
  EXPECT_TRUE(View().FolderTree()->isExpanded(View().FolderModel()->IndexOfFolder(0))) << "the tree keeps what was open";

  // With Ctrl held the drop copies: the bookmark stays where it is and a new one joins News.
  std::unique_ptr<QMimeData> Again(View().ListModel()->mimeData({}));
  Again->setData(QString::fromLatin1(TItemListModel::kItemIdsMime), QByteArray::number(Plain));
  const QModelIndex NewsIndex = View().FolderModel()->IndexOfFolder(News);
  ASSERT_TRUE(View().FolderModel()->canDropMimeData(Again.get(), Qt::CopyAction, -1, 0, NewsIndex));
  View().FolderModel()->dropMimeData(Again.get(), Qt::CopyAction, -1, 0, NewsIndex);
  EXPECT_EQ(C.GetBookmark(Plain)->ParentId(), Work);
  // News held Story already, so two items are expected, with the copy second. It has the name of
  // the original but an ID of its own.
  TItemList InNews(true);
  C.GetBookmarks(InNews, News, false, nullptr);
  ASSERT_EQ(InNews.Count(), 2);
  EXPECT_EQ(InNews.Items(1)->Name(), "Plain");
  EXPECT_NE(InNews.Items(1)->ID(), Plain);
  // Takes the copy out again, so that News holds just Story for the steps that follow.
  C.EraseItemById(InNews.Items(1)->ID());

  // A folder never goes into itself or below itself.
  std::unique_ptr<QMimeData> Folder(View().FolderModel()->mimeData({View().FolderModel()->IndexOfFolder(0)}));
  EXPECT_FALSE(View().FolderModel()->canDropMimeData(Folder.get(), Qt::MoveAction, -1, 0,
                                                      View().FolderModel()->IndexOfFolder(News)));

  // Delete the bookmark selected in Work's list: it goes to the Trash, and back out by a move.
  C.SetCurrentFolder(Work);
  ASSERT_EQ(ListNames(), QStringList{"Plain"});
  View().BookmarkList()->setFocus();
  // One cell is named, and the Rows flag widens the selection to its whole row, as a click in the
  // list would.
  View().BookmarkList()->selectionModel()->select(List->index(0, 1),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Res.DeleteSelected();
  EXPECT_EQ(Questions.back(), "Are you sure to move 1 selected Items to Trash?");
  EXPECT_TRUE(C.GetBookmark(Plain)->Deleted());
  EXPECT_TRUE(ListNames().isEmpty());
  // Folder -100 is the Trash. The bookmark is still a stored item there, which is why a plain move
  // can bring it back and clear its Deleted mark.
  Res.GoToFolder(-100);
  EXPECT_EQ(ListNames(), QStringList{"Plain"});
  C.MoveItems({Plain}, News);
  EXPECT_FALSE(C.GetBookmark(Plain)->Deleted());
  Pump(50);
  EXPECT_TRUE(ListNames().isEmpty()) << "restored: no longer in the Trash's list";

  // Folders move in the tree in place: no rebuild, and the rest of the tree stays as it was.
  int Resets = 0;
  QObject::connect(View().FolderModel(), &QAbstractItemModel::modelReset, [&Resets] { ++Resets; });
  View().FolderTree()->expand(View().FolderModel()->IndexOfFolder(News));
  C.MoveItems({Work}, News);
  const QModelIndex Moved = View().FolderModel()->IndexOfFolder(Work);
  ASSERT_TRUE(Moved.isValid());
  EXPECT_EQ(View().FolderModel()->FolderId(Moved.parent()), News);
  EXPECT_EQ(View().FolderModel()->rowCount(View().FolderModel()->IndexOfFolder(0)), 1) << "only News is left at the top";
  EXPECT_EQ(Resets, 0);
}

// Three requests are made while the file is held: an addition, a rename and a change of folder.
// None of them may block the window or get lost, and each must be carried out exactly once when
// the file is free.
TEST_F(MainWindowTest, AFileHeldByAnotherProgramMakesChangesWaitNotTheWindow) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  // The busy label's isVisible is read below, and that is true only when the window around it is
  // shown as well.
  Form.show();
  // Another program (here a second connection of this one) holds the file in a change of its own.
  TUdbBookmarkCollection Other;
  Other.Open(File);
  // The transaction stays open until the Rollback further down. It changes nothing itself, so
  // every difference found at the end comes from the window's own requests.
  Other.DM().DB.StartTransaction();

  // Adding a bookmark, renaming one and going to another folder meet the held file: nothing
  // happens yet, the status bar says why, and the commands that change the file wait.
  EXPECT_EQ(Res.AddBookmark(QStringLiteral("https://example.org/later")), -1);
  TItemListModel* List = View().ListModel();
  // The edit is accepted although it cannot be written yet, so true here does not mean the name is
  // stored.
  EXPECT_TRUE(List->setData(List->index(List->RowOf(Plain), TItemListModel::lc_Name), QStringLiteral("Renamed"), Qt::EditRole));
  Res.GoToFolder(News);
  auto* Busy = Form.findChild<QLabel*>(QStringLiteral("FileBusy"));
  ASSERT_NE(Busy, nullptr);
  EXPECT_TRUE(Busy->isVisible());
  Res.UpdateActions();
  EXPECT_FALSE(Res.Action("actCreateBookmark")->isEnabled());
  EXPECT_FALSE(Res.Action("actExplore")->isEnabled());
  EXPECT_TRUE(Res.Action("actGoFolderTrash")->isEnabled()) << "looking around goes on";
  // Long enough to show that the label does not go away by itself while the other connection keeps
  // the file.
  Pump(700);
  EXPECT_TRUE(Busy->isVisible()) << "still held";
  // Read through the holder's own connection, which shows that the new name has not reached the
  // file.
  EXPECT_EQ(Other.GetBookmark(Plain)->Name(), "Plain");

  // The other program lets go: what waited is done, once each, and the window shows it.
  Other.DM().DB.Rollback();
  Other.Close();
  // The label disappearing is the sign that the waiting work is done. The ten seconds only keep a
  // failure from hanging the run.
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 10000 && Busy->isVisible()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(Busy->isVisible());
  Pump(100);
  TUdbBookmarkCollection& C = Res.Collection();
  EXPECT_EQ(C.GetBookmark(Plain)->Name(), "Renamed");
  TItemList Added(true);
  C.GetBookmarks(Added, kRootId, true, nullptr);
  // Counts instead of just looking for a match: 0 would mean the waiting addition was lost, 2 that
  // it was carried out twice.
  int Later = 0;
  for (int I = 0; I < Added.Count(); ++I)
    if (auto* B = dynamic_cast<TBookmark*>(Added.Items(I)); B && B->Url() == "https://example.org/later") ++Later;
  EXPECT_EQ(Later, 1);
  EXPECT_EQ(C.CurrentFolderId(), News);
  EXPECT_EQ(ListNames(), QStringList{"Story"});
  Res.UpdateActions();
  EXPECT_TRUE(Res.Action("actCreateBookmark")->isEnabled());
}

// Follows one bookmark from being added, through exploring, to its snapshot being deleted, and
// checks on the way that list, reading pane and fast info each show the stored result.
TEST_F(MainWindowTest, TheListFollowsExploringLive) {
  test::TTempDir Site;
  std::ofstream(Site.Path + "/page.html") << "<html><head><title>A Page</title></head><body><p>hello</p></body></html>";
  test::TTestHttpServer Server(Site.Path);
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  const int32_t Id = Res.AddBookmark(QString::fromStdString(Server.Url("/files/page.html")));
  // The rest of the test looks things up by this ID, so it stops here if the addition was refused
  // or put off.
  ASSERT_GT(Id, 0);
  TItemListModel* List = View().ListModel();
  const int Row = List->RowOf(Id);
  ASSERT_GE(Row, 0);
  std::set<QString> States;
  // The row is looked up again on each signal because it may move while the run goes on. The end
  // of the changed range is ignored; that does no harm, since what is recorded is the row's text
  // at that moment.
  QObject::connect(List, &QAbstractItemModel::dataChanged, [&](const QModelIndex& From, const QModelIndex&) {
    const int R = List->RowOf(Id);
    if (R >= 0 && From.row() <= R) States.insert(List->index(R, TItemListModel::lc_State).data().toString());
  });
  View().BookmarkList()->setFocus();
  View().BookmarkList()->setCurrentIndex(List->index(Row, TItemListModel::lc_Name));
  Res.ExploreSelected();
  QElapsedTimer T;
  T.start();
  // "Not Changed" is the end state of a successful first load. The state is polled through the
  // model, because the model is what is under test, with a limit of 20 seconds.
  while (T.elapsed() < 20000 && List->index(List->RowOf(Id), TItemListModel::lc_State).data().toString() != "Not Changed")
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(List->index(List->RowOf(Id), TItemListModel::lc_State).data().toString(), "Not Changed");
  EXPECT_EQ(List->index(List->RowOf(Id), TItemListModel::lc_Name).data().toString(), "A Page") << "named from the title";
  // Either state is enough, as a quick run can pass through one of them without a signal of its
  // own being seen.
  EXPECT_TRUE(States.count("Exploring") || States.count("Queued")) << "the row changed while the run went on";
  // The reading pane shows what was stored.
  Pump(100);
  EXPECT_TRUE(View().ReadingPane()->toPlainText().contains("hello")) << View().ReadingPane()->toPlainText().toStdString();

  // The fast info lists the snapshot and edits the description.
  TFastInfo& Info = *View().FastInfo();
  ASSERT_EQ(Info.Snapshots()->topLevelItemCount(), 1);
  EXPECT_TRUE(Info.Snapshots()->topLevelItem(0)->text(1).startsWith("Snapshot: "));
  // The button follows the difference between the text and what is stored: off at first, on after
  // the edit, off again once saved.
  EXPECT_FALSE(Info.SaveButton()->isEnabled());
  Info.Description()->setPlainText("Notes about the page");
  EXPECT_TRUE(Info.SaveButton()->isEnabled());
  Info.SaveDescription();
  EXPECT_EQ(Res.Collection().GetBookmark(Id)->Description(), "Notes about the page");
  EXPECT_FALSE(Info.SaveButton()->isEnabled());

  // The snapshot list points at its focused row, renames a snapshot in place and deletes the
  // selected ones after asking.
  Info.Snapshots()->setCurrentItem(Info.Snapshots()->topLevelItem(0));
  EXPECT_FALSE(Info.Snapshots()->topLevelItem(0)->icon(0).isNull());
  // The snapshot's ID is kept in the row's first column under UserRole. It is taken now because
  // the row will be gone when the deleted snapshot is looked up at the end.
  const int32_t Snapshot = Info.Snapshots()->topLevelItem(0)->data(0, Qt::UserRole).toInt();
  // Changing the item's text has the effect of an edit in place. The blanks around the name are
  // there on purpose: they must be trimmed before it is stored.
  Info.Snapshots()->topLevelItem(0)->setText(1, QStringLiteral("  Before the redesign "));
  Pump(50);
  EXPECT_EQ(Res.Collection().SnapMgr()->GetSnapshot(Snapshot)->Name(), "Before the redesign");
  QStringList Asked;
  // The fast info asks through a function of its own, so the fixture's Questions list does not see
  // these.
  Info.SetConfirm([&Asked](const QString& Question) {
    Asked << Question;
    return true;
  });
  // The row stays current but is no longer selected. Deleting goes by the selection, so nothing
  // may happen.
  Info.Snapshots()->clearSelection();
  Info.DeleteSelectedSnapshots();
  EXPECT_TRUE(Asked.isEmpty()) << "nothing selected: nothing asked";
  ASSERT_EQ(Info.Snapshots()->topLevelItemCount(), 1);
  Info.Snapshots()->topLevelItem(0)->setSelected(true);
  Info.DeleteSelectedSnapshots();
  EXPECT_EQ(Asked, QStringList{"Are you sure to delete 1 Web-Snapshots?"});
  EXPECT_EQ(Info.Snapshots()->topLevelItemCount(), 0);
  // The snapshot has left the list but can still be fetched by its ID, marked as deleted.
  EXPECT_TRUE(Res.Collection().SnapMgr()->GetSnapshot(Snapshot)->Deleted());
}

// Explores a page twice, shuts its site down and then works through the browser pane on the stored
// copies alone. The second live server is only a witness: its hit counts tell whether anything
// shown offline still went out to the network.
TEST_F(MainWindowTest, TheBrowserShowsTheStoredPageOfflineWithItsNewTextHighlighted) {
  test::TTempDir Site;
  // Sets the access and modification times explicitly. The two versions of the page are written
  // moments apart, and their stamps, 100 seconds apart, make them differ in time as well as in
  // text.
  auto Write = [&Site](const std::string& Name, const std::string& Body, time_t Stamp) {
    std::ofstream(Site.Path + "/" + Name, std::ios::trunc) << Body;
    const utimbuf Times{Stamp, Stamp};
    utime((Site.Path + "/" + Name).c_str(), &Times);
  };
  // A doctype puts the page in standards mode, where class names match with their case.
  const std::string Head = "<!DOCTYPE html><html><head><title>News</title><link rel=stylesheet href=\"style.css\"></head><body>";
  // A live site that stays up and counts what it is asked: the stored page's script would change
  // the title and fetch from it if it ever ran, and an inline style points at an image there that
  // the snapshot does not hold.
  test::TTestHttpServer Live;
  const std::string Script = "<script>document.title='scripted'; fetch('" + Live.Url("/live-script") +
                             "');</script><div style=\"background-image: url(" + Live.Url("/live-image.gif") +
                             ")\">&nbsp;</div>";
  // Asks the live server how often a path was requested. The answer stays text, so it is compared
  // with "0" or with an earlier answer and not as a number.
  auto Hits = [&Live](const std::string& Path) {
    THTTPConnection Connection;
    Connection.Get(Live.Url("/hits" + Path));
    return Connection.Content();
  };
  Write("style.css", "body { color: rgb(1, 2, 3) }", 1600000000);
  Write("news.html", Head + "<p>old line</p>" + Script + "</body></html>", 1600000000);
  // Held by pointer so that the site can be shut down in the middle of the test.
  auto Server = std::make_unique<test::TTestHttpServer>(Site.Path);
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  const int32_t Id = Res.AddBookmark(QString::fromStdString(Server->Url("/files/news.html")));
  // Waits for both the threads to end and the state to arrive, so the second run does not start on
  // top of the first. An ASSERT inside a lambda leaves only the lambda; the test itself goes on
  // after a failure here.
  auto ExploreAndWait = [&](TBookmarkState Expected) {
    Res.Engine().QueueBookmark(Id, bc_Explore, 2);
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 20000 && (Res.Engine().HasThreads() || Res.Collection().GetBookmark(Id)->WebInfo().State() != Expected))
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(Res.Collection().GetBookmark(Id)->WebInfo().State(), Expected);
  };
  ExploreAndWait(bs_NotChanged);
  Write("news.html", Head + "<p>old line</p><p>fresh news</p>" + Script + "</body></html>", 1600000100);
  ExploreAndWait(bs_Changed);
  Server.reset();  // nothing can come from the stored page's own site now
  // Exploring may already have requested the image, so a baseline is taken and later compared. The
  // script's address needs none: nothing may ever have run it.
  const std::string ImageHitsBefore = Hits("/live-image.gif");

  Form.resize(1000, 700);
  Form.show();
  TBrowser& Browser = *View().Browser();
  // Set by the load signal and cleared by hand before each new page. Without clearing it, the next
  // wait would end at once on the old page.
  bool Loaded = false;
  QObject::connect(&Browser, &TBrowser::LoadFinished, [&Loaded](bool) { Loaded = true; });
  Res.Collection().SetCurrentBookmark(Id);
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 30000 && !Loaded) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(Loaded);
  ASSERT_NE(Browser.WebView(), nullptr);
  EXPECT_EQ(Browser.Mode(), om_Highlight);
  // Turns the asynchronous script call into one that waits for its result. The application world
  // sees the page's elements but runs apart from the page's own scripts. When no answer comes
  // within ten seconds the result is an empty string.
  auto Js = [&](const QString& Code) {
    QVariant Result;
    bool Done = false;
    Browser.WebView()->page()->runJavaScript(Code, QWebEngineScript::ApplicationWorld, [&](const QVariant& V) {
      Result = V;
      Done = true;
    });
    QElapsedTimer W;
    W.start();
    while (W.elapsed() < 10000 && !Done) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return Result.toString();
  };
  EXPECT_EQ(Js("getComputedStyle(document.body).color"), "rgb(1, 2, 3)") << "the stored style sheet";
  EXPECT_EQ(Js("document.title"), "News") << "the stored script did not run";
  // Yields one entry per marked span, its text and background colour joined by a bar, such as
  // "fresh news|rgb(255, 255, 0)", which is yellow. The class name is compared in lower case, so
  // its spelling in the markup does not matter.
  const QString Marked = Js("Array.from(document.querySelectorAll('span')).filter(s => s.className.toLowerCase() == 'twk')"
                            ".map(s => s.textContent + '|' + getComputedStyle(s).backgroundColor).join(';')");
  EXPECT_TRUE(Marked.contains("fresh news|rgb(255, 255, 0)")) << Marked.toStdString();
  EXPECT_FALSE(Marked.contains("old line")) << Marked.toStdString();
  // The box shows the bookmark's own address, although the page itself came from the store.
  EXPECT_EQ(Browser.AddressText().toStdString(), Res.Collection().GetBookmark(Id)->Url());
  EXPECT_EQ(Res.Collection().GetBookmark(Id)->WebInfo().State(), bs_Visited) << "seen, so no longer changed";
  EXPECT_EQ(Hits("/live-script"), "0");
  EXPECT_EQ(Hits("/live-image.gif"), ImageHitsBefore) << "an offline page never reaches the network";

  // The stored page without highlighting: the markup stays, the colour goes.
  Loaded = false;
  Browser.Action("actBrwHighlight")->trigger();
  T.restart();
  while (T.elapsed() < 30000 && !Loaded) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The computed colour rgba(0, 0, 0, 0) looked for below is a fully transparent background: the
  // spans are still there but no longer coloured.
  EXPECT_EQ(Browser.Mode(), om_Snapshot);
  EXPECT_TRUE(Js("Array.from(document.querySelectorAll('span')).map(s => getComputedStyle(s).backgroundColor).join(';')")
                  .contains("rgba(0, 0, 0, 0)"));
  // Showing the same page in another mode counts as a step of its own in the history.
  EXPECT_EQ(Browser.History().size(), 2u);
  EXPECT_TRUE(Browser.TextPane()->toPlainText().contains("fresh news"));

  // "Save Content As" in the URLs tab writes what the collection holds for a URL.
  QTreeWidget& Urls = *Browser.UrlList();
  // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the parent of the
  // page's parent.
  auto* Tabs = qobject_cast<QTabWidget*>(Urls.parentWidget()->parentWidget());
  ASSERT_NE(Tabs, nullptr);
  Tabs->setCurrentWidget(&Urls);  // the tab fills when it is shown
  QTreeWidgetItem* Sheet = nullptr;
  for (int Row = 0; Row < Urls.topLevelItemCount(); ++Row)
    if (Urls.topLevelItem(Row)->text(2).endsWith("style.css")) Sheet = Urls.topLevelItem(Row);
  ASSERT_NE(Sheet, nullptr);
  // Saving works on the current row, so it has to be set before each SaveUrlContent.
  Urls.setCurrentItem(Sheet);
  const std::string Saved = Temp.Path + "/saved.css";
  ASSERT_TRUE(Browser.SaveUrlContent(QString::fromStdString(Saved)));
  EXPECT_EQ(ReadFileToString(Saved), "body { color: rgb(1, 2, 3) }");
  EXPECT_EQ(Sheet->text(3), "uk_CSS");
  QTreeWidgetItem* Page = nullptr;
  for (int Row = 0; Row < Urls.topLevelItemCount(); ++Row)
    if (Urls.topLevelItem(Row)->text(2).endsWith("news.html")) Page = Urls.topLevelItem(Row);
  ASSERT_NE(Page, nullptr);
  Urls.setCurrentItem(Page);
  // With true as the second argument the text lines taken from the page are written instead of its
  // bytes. The same file is used again and must be replaced.
  ASSERT_TRUE(Browser.SaveUrlContent(QString::fromStdString(Saved), true));
  EXPECT_NE(ReadFileToString(Saved).find("fresh news\n"), std::string::npos) << "the parser's text lines";
  Urls.setCurrentItem(Sheet);
  // Deleting asks first, and takes the URL out of the snapshot.
  const int UrlRows = Urls.topLevelItemCount();
  QStringList Asked;
  auto Yes = [&Asked](const QString& Question) {
    Asked << Question;
    return true;
  };
  // Sheet is still the current row but not selected, which must not be enough to delete it.
  Urls.clearSelection();
  Browser.DeleteSelectedUrls(Yes);
  EXPECT_TRUE(Asked.isEmpty());
  Sheet->setSelected(true);
  Browser.DeleteSelectedUrls(Yes);
  EXPECT_EQ(Asked, QStringList{"Are you sure to delete 1 URLs?"});
  EXPECT_EQ(Urls.topLevelItemCount(), UrlRows - 1);
  Tabs->setCurrentIndex(0);

  // A command URL in the address box switches to the first snapshot, highlighted.
  std::unique_ptr<TBookmark> B = Res.Collection().GetBookmark(Id);
  TItemList Snapshots(true);
  Res.Collection().SnapMgr()->GetSnapshots(B->GUID(), Snapshots, false, 0);
  ASSERT_EQ(Snapshots.Count(), 2);
  // The lower ID is the snapshot from the first run. That is why the page is then expected to
  // contain "old line" but not "fresh news".
  const int32_t First = std::min(Snapshots.Items(0)->ID(), Snapshots.Items(1)->ID());
  Loaded = false;
  // The command URL carries mode, snapshot and address together. Once it is opened, the address
  // box is back to the plain address.
  Browser.OpenAddress(QString::fromStdString(CommandUrl(om_Highlight, First, B->Url())));
  T.restart();
  while (T.elapsed() < 30000 && !Loaded) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Browser.Mode(), om_Highlight);
  EXPECT_EQ(Browser.ShownSnapshot(), First);
  EXPECT_EQ(Browser.AddressText().toStdString(), B->Url());
  EXPECT_EQ(Js("document.body.textContent.includes('old line') && !document.body.textContent.includes('fresh news')"),
            "true");

  // The offline manager's log says what it served.
  Browser.Action("actBrwOfflineLog")->trigger();
  ASSERT_NE(Browser.OfflineLogWindow(), nullptr);
  const QString Log = Browser.OfflineLogWindow()->findChild<QPlainTextEdit*>("edLog")->toPlainText();
  EXPECT_TRUE(Log.contains("[>>>] URL: ") && Log.contains("OK. ContentSize=")) << Log.toStdString();
  Browser.OfflineLogWindow()->close();

  // A script closing the window hides the pane instead.
  emit Browser.WebView()->page()->windowCloseRequested();
  EXPECT_EQ(View().ViewStyle(), mvs_BrowserHidden);
  View().SetViewStyle(mvs_LeftTopBrowser);
  Pump(200);

  // Print preview shows the page's pages.
  int Pages = -1;
  QTimer Poll;
  QElapsedTimer Since;
  Since.start();
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    auto* Dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
    if (!Dialog) return;
    auto* Preview = Dialog->findChild<QPrintPreviewWidget*>();
    if (Preview && Preview->pageCount() < 1 && Since.elapsed() < 30000) return;
    Pages = Preview ? Preview->pageCount() : -1;
    Dialog->reject();
  });
  Poll.start(100);
  Browser.Action("actBrwPrintPreview")->trigger();
  Poll.stop();
  EXPECT_GE(Pages, 1);

  // The font size is the page's zoom and cycles; Save WebPage offers the shown address.
  Browser.SetFontSize(4);
  EXPECT_DOUBLE_EQ(Browser.WebView()->zoomFactor(), 1.5);
  Browser.Action("actBrwFontSize")->trigger();
  EXPECT_EQ(Browser.FontSize(), 0);
  EXPECT_EQ(Browser.Action("actBrwFontSize")->text(), "S&mallest");
  QString Offered;
  // Queued before the trigger, because the dialog blocks there: the call runs inside the dialog's
  // event loop, reads the address and dismisses it. If another window is active, Offered stays
  // empty and the check below fails.
  QTimer::singleShot(0, [&Offered] {
    if (auto* Dialog = qobject_cast<TNewBookmarkDlg*>(QApplication::activeModalWidget())) {
      Offered = Dialog->UrlField()->text();
      Dialog->reject();
    }
  });
  Browser.Action("actBrwSaveWebPage")->trigger();
  EXPECT_EQ(Offered.toStdString(), B->Url()) << "the new-bookmark dialog opens for the shown address";
}

// Links followed in a stored page: to another bookmark (that one is shown), out of the snapshot
// (the live page), and into a new window (the user's answer decides).
TEST_F(MainWindowTest, LinksInAStoredPageLeadToBookmarksOrTheLivePage) {
  test::TTempDir Site;
  // Page a has three ways out: a link to a page that is also a bookmark, one to a page the site
  // does not have, and one that asks for a new window.
  std::ofstream(Site.Path + "/a.html") << "<html><head><title>A</title></head><body><p>page a</p>"
                                          "<a id=b href=\"b.html\">to b</a> <a id=out href=\"elsewhere.html\">out</a> "
                                          "<a id=new target=_blank href=\"b.html\">new</a></body></html>";
  std::ofstream(Site.Path + "/b.html") << "<html><head><title>B</title></head><body><p>page b</p></body></html>";
  auto Server = std::make_unique<test::TTestHttpServer>(Site.Path);
  const std::string UrlA = Server->Url("/files/a.html"), UrlB = Server->Url("/files/b.html");
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  const int32_t A = Res.AddBookmark(QString::fromStdString(UrlA));
  const int32_t B = Res.AddBookmark(QString::fromStdString(UrlB));
  Res.Engine().QueueBookmarks({A, B}, bc_Explore, 2);
  QElapsedTimer T;
  T.start();
  // Fetches the bookmark anew each time, so the state read is the collection's present one.
  auto Explored = [&](int32_t Id) { return Res.Collection().GetBookmark(Id)->WebInfo().State() == bs_NotChanged; };
  while (T.elapsed() < 20000 && (Res.Engine().HasThreads() || !Explored(A) || !Explored(B)))
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(Explored(A) && Explored(B));
  // From here on only stored pages can be shown from this site, and a request to it finds no
  // server.
  Server.reset();

  Form.resize(1000, 700);
  Form.show();
  TBrowser& Browser = *View().Browser();
  int Loads = 0;
  QObject::connect(&Browser, &TBrowser::LoadFinished, [&Loads](bool) { ++Loads; });
  // Takes the load count from before the action, so a load that finishes before the wait begins is
  // still noticed. Before must therefore be read ahead of the click or trigger. The 200
  // milliseconds after it let further events settle.
  auto WaitLoad = [&](int Before) {
    QElapsedTimer W;
    W.start();
    while (W.elapsed() < 30000 && Loads == Before) QApplication::processEvents(QEventLoop::AllEvents, 20);
    Pump(200);
    return Loads > Before;
  };
  auto Click = [&](const char* Id) {
    Browser.WebView()->page()->runJavaScript(QStringLiteral("document.getElementById('%1').click()").arg(Id),
                                             QWebEngineScript::ApplicationWorld);
  };
  // Returns to page a between the link tests, so each one starts from the same stored page.
  auto ShowA = [&] {
    const int Before = Loads;
    Res.Collection().SelectBookmark(A);
    ASSERT_TRUE(WaitLoad(Before));
    ASSERT_EQ(Browser.ShownBookmark(), A);
    ASSERT_NE(Browser.Mode(), om_Online);
  };
  ShowA();

  int Before = Loads;
  Click("b");
  ASSERT_TRUE(WaitLoad(Before));
  EXPECT_EQ(Res.Collection().CurrentBookmarkId(), B) << "the link's bookmark becomes current";
  EXPECT_EQ(Browser.ShownBookmark(), B);
  EXPECT_NE(Browser.Mode(), om_Online) << "and is shown from its snapshot";

  ShowA();
  Before = Loads;
  Click("out");
  // The result is ignored on purpose. The site is down, so only the mode and the address matter
  // here, not a successful load.
  WaitLoad(Before);
  EXPECT_EQ(Browser.Mode(), om_Online) << "an address the snapshot does not hold is the live page";
  // Cuts the six characters of "a.html" off the address and puts the link's target in their place.
  EXPECT_EQ(Browser.AddressText().toStdString(), UrlA.substr(0, UrlA.size() - 6) + "elsewhere.html");

  // Home goes back to the shown bookmark's snapshot.
  Before = Loads;
  Browser.Action("actBrwHome")->trigger();
  ASSERT_TRUE(WaitLoad(Before));
  EXPECT_EQ(Browser.ShownBookmark(), A);
  EXPECT_NE(Browser.Mode(), om_Online);
  QStringList Asked;
  // Stands in for the message box and returns the button as a number, so the test can choose the
  // answer and keep the question.
  Browser.AskNewWindow = [&Asked](const QString& Question) {
    Asked << Question;
    return int(QMessageBox::No);
  };
  // A real click (a script's click may not open windows): the mouse on the link's middle.
  QVariant Where;
  bool Measured = false;
  Browser.WebView()->page()->runJavaScript(
      "(function(){var r=document.getElementById('new').getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()",
      QWebEngineScript::ApplicationWorld, [&](const QVariant& V) {
        Where = V;
        Measured = true;
      });
  T.restart();
  while (T.elapsed() < 10000 && !Measured) QApplication::processEvents(QEventLoop::AllEvents, 20);
  const QVariantList Point = Where.toList();
  ASSERT_EQ(Point.size(), 2);
  // The script measures in page units and the mouse event needs widget units, so both coordinates
  // are multiplied by the zoom: 100 at a zoom of 1.5 becomes 150.
  const QPointF At(Point[0].toDouble() * Browser.WebView()->zoomFactor(), Point[1].toDouble() * Browser.WebView()->zoomFactor());
  // Mouse input goes to the inner widget that the web view names as its focus proxy; the view
  // itself is used only if there is none.
  QWidget* Target = Browser.WebView()->focusProxy() ? Browser.WebView()->focusProxy() : Browser.WebView();
  Before = Loads;
  // A click needs both events. At the release the left button is still the cause, but it no longer
  // counts as held, hence NoButton for the second value.
  for (const QEvent::Type Type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent Event(Type, At, Target->mapToGlobal(At), Qt::LeftButton,
                      Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Event);
  }
  WaitLoad(Before);
  EXPECT_EQ(Asked, QStringList{"The Web page you are viewing is trying to open new window. Allow?"});
  EXPECT_EQ(Browser.AddressText().toStdString(), UrlB) << "No: the address opens here";

  // Yes: a window of its own, under the same offline rules (the stored page, not the network).
  Browser.Action("actBrwHome")->trigger();
  Pump(1500);
  Browser.AskNewWindow = [](const QString&) { return int(QMessageBox::Yes); };
  for (const QEvent::Type Type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Looked up again for each event instead of reusing Target, because the view may have changed
    // its inner widget since.
    QWidget* Now = Browser.WebView()->focusProxy() ? Browser.WebView()->focusProxy() : Browser.WebView();
    QMouseEvent Event(Type, At, Now->mapToGlobal(At), Qt::LeftButton,
                      Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Now, &Event);
  }
  // The new window is recognised as a visible top-level web view other than the pane's own.
  QWebEngineView* Opened = nullptr;
  T.restart();
  while (T.elapsed() < 10000 && !Opened) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (QWidget* W : QApplication::topLevelWidgets())
      if (auto* V = qobject_cast<QWebEngineView*>(W); V && V != Browser.WebView() && V->isVisible()) Opened = V;
  }
  ASSERT_NE(Opened, nullptr);
  // A new view has an empty address until its first navigation begins, so the check has to wait
  // for that.
  T.restart();
  while (T.elapsed() < 10000 && Opened->url().isEmpty()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(IsOfflineUrl(Opened->url().toString().toStdString())) << Opened->url().toString().toStdString();
  Opened->close();
}

// The address must keep its request open long enough for the thread to be seen in the list. The
// run is ended by aborting it, not by waiting for an answer.
TEST_F(MainWindowTest, TheEngineWindowListsTheRunningThreads) {
  test::TTestHttpServer Server;
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  const int32_t Id = Res.AddBookmark(QString::fromStdString(Server.Url("/stall")));
  TThreadListView Threads(Res.Engine());
  Res.Engine().QueueBookmark(Id, bc_Explore, 2);
  // The thread starts some time after queueing, and Refresh lists what is running at that moment,
  // so the test waits for the thread first.
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 10000 && Res.Engine().ThreadCount() == 0) QApplication::processEvents(QEventLoop::AllEvents, 20);
  Threads.Refresh();
  ASSERT_EQ(Threads.List()->topLevelItemCount(), 1);
  QTreeWidgetItem* Row = Threads.List()->topLevelItem(0);
  EXPECT_EQ(Row->text(0), "1");
  EXPECT_TRUE(Row->text(1).endsWith(QStringLiteral("(%1)").arg(Id))) << Row->text(1).toStdString();
  Threads.List()->setCurrentItem(Row);
  EXPECT_EQ(Threads.FocusedBookmarkId(), Id);
  EXPECT_EQ(Res.Collection().CurrentBookmarkId(), Id) << "focusing a row makes its bookmark current";

  Res.Engine().AbortBookmark(Id, true);
  // An abort takes effect over time. The list may be empty only when the last thread has ended.
  T.restart();
  while (T.elapsed() < 10000 && Res.Engine().HasThreads()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  Threads.Refresh();
  EXPECT_EQ(Threads.List()->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, TheListPointsAtTheFocusedRowAndTypingFindsANameByItsStart) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  TUdbBookmarkCollection& C = Res.Collection();
  // The rows end up in the order of adding: 0 "alpha one", 1 "Beta", 2 "alpine", 3 "Gamma". Two
  // names start with "al", one on each side of Beta, so the search has to show where it starts.
  for (const char* Name : {"alpha one", "Beta", "alpine", "Gamma"}) Add(C, "https://example.org/" + std::string(Name), Name, Work);
  Res.GoToFolder(Work);
  Pump(50);
  ASSERT_EQ(ListNames(), (QStringList{"alpha one", "Beta", "alpine", "Gamma"}));
  TItemListView& List = *View().BookmarkList();
  TItemListModel& Model = *View().ListModel();
  // Made current in a column other than the name, to show that the search looks at names whichever
  // column has the focus.
  List.setCurrentIndex(Model.index(1, TItemListModel::lc_Status));
  auto Pointer = [&](int Row) { return !Model.index(Row, TItemListModel::lc_Pointer).data(Qt::DecorationRole).isNull(); };
  // Any foreground value counts as grey here; a row without one is drawn in the view's normal
  // colour.
  auto Grey = [&](int Row) { return !Model.index(Row, TItemListModel::lc_AutoExplore).data(Qt::ForegroundRole).isNull(); };
  EXPECT_TRUE(Pointer(1)) << "the focused row shows the pointer";
  EXPECT_FALSE(Pointer(0));
  EXPECT_FALSE(Grey(1)) << "the focused row's Auto-Explore text is not grey";
  EXPECT_TRUE(Grey(0));

  // Typing in any column searches the names, without regard to case, and goes on from the row
  // found as more is typed.
  List.setFocus();
  List.keyboardSearch(QStringLiteral("AL"));
  EXPECT_EQ(List.currentIndex().row(), 2) << "from Beta the next name starting with al is alpine";
  Pump(QApplication::keyboardInputInterval() + 100);  // a new search, not "alg"
  // Without the pause above, the letter would join the earlier ones as "alg", which no name begins
  // with. As a new search it finds Gamma in row 3.
  List.keyboardSearch(QStringLiteral("g"));
  EXPECT_EQ(List.currentIndex().row(), 3);
  EXPECT_EQ(C.CurrentBookmarkId(), Model.ItemId(3)) << "the row found becomes the current bookmark";

  // Left and Right select single cells, Up and Down whole rows again; the selection names the
  // rows of the cells either way.
  auto Press = [&List](Qt::Key Key) {
    QKeyEvent Event(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(&List, &Event);
  };
  Press(Qt::Key_Left);
  EXPECT_EQ(List.selectionBehavior(), QAbstractItemView::SelectItems);
  // Only the URL cell of Beta is selected, and still the bookmark of that row must be reported.
  List.selectionModel()->select(Model.index(1, TItemListModel::lc_Url), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(List.SelectedIds(), std::vector<int32_t>{Model.ItemId(1)});
  Press(Qt::Key_Down);
  EXPECT_EQ(List.selectionBehavior(), QAbstractItemView::SelectRows);

  // The item a view focuses is described in the fast info, folders too.
  auto Folder = C.Storage()->GetItemById(Work, true);
  ItemAs<TCommonItem>(Folder.get())->SetDescription("Things for work");
  Folder->Save(false, true);
  C.SendEvent(nullptr, ice_ShowItem, Work, "", 0, 0);
  EXPECT_EQ(View().FastInfo()->Description()->toPlainText(), "Things for work");
}

TEST_F(MainWindowTest, TheDebugWindowShowsTheItemTableAndInspectsItems) {
  EXPECT_FALSE(Form.findChild<QMenu*>(QStringLiteral("DebugMenu"))->menuAction()->isVisible())
      << "the Debug menu is for *DEBUG* runs only";
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  TUdbBookmarkCollection& C = Res.Collection();
  TDebugFrm& Debug = Res.DebugFrm();
  Res.Action("actDebugWindow")->trigger();
  ASSERT_TRUE(Debug.isVisible());
  TItemTableModel& Grid = *Debug.GridModel();
  // The grid lists the item table itself, whatever folder is current. Column 1 holds the parent's
  // ID, 2 the name and 3 the class.
  const int Row = Grid.RowOfId(Story);
  ASSERT_GE(Row, 0);
  EXPECT_EQ(Grid.index(Row, 2).data().toString(), "Story");
  EXPECT_EQ(Grid.index(Row, 1).data().toString(), QString::number(News));
  EXPECT_EQ(Grid.index(Row, 3).data().toString(), "TBookmark");

  // The current item is inspected as it changes: its fields, the XML it writes and its row's
  // stored document.
  C.SetCurrentBookmark(Plain);
  EXPECT_EQ(Debug.CurrentId()->text(), QString::number(Plain));
  EXPECT_EQ(Debug.CurrentItem()->text(), "Plain");
  EXPECT_EQ(Debug.ItemClass()->text(), "TBookmark");
  // Two separate sources are checked: RichView shows what the item writes now, DbMemo what the
  // database row holds.
  EXPECT_TRUE(Debug.RichView()->toPlainText().contains(QStringLiteral("https://example.org/plain")));
  EXPECT_TRUE(Debug.DbMemo()->toPlainText().contains(QStringLiteral("https://example.org/plain")));

  // Typing an ID alone does nothing visible here; Locate carries it out, moving the grid to the
  // row and filling the fields.
  Debug.CurrentId()->setText(QString::number(Story));
  Debug.Locate();
  EXPECT_EQ(Debug.Grid()->currentIndex().row(), Row);
  EXPECT_EQ(Debug.ParentId()->text(), QString::number(News));
  Debug.CurrentId()->setText(QStringLiteral("999"));
  Debug.Locate();
  EXPECT_TRUE(Debug.DbMemo()->toPlainText().isEmpty()) << "an ID with no row shows nothing stored";

  // The load test: Button1 reads the item 500 times into the test list, Button2 empties it.
  Debug.CurrentId()->setText(QString::number(Story));
  Debug.FillTestList();
  EXPECT_EQ(Debug.TestListSize(), 500u);
  Debug.ClearTestList();
  EXPECT_EQ(Debug.TestListSize(), 0u);
  // Reads the item three times over. The field still holds Story's ID from the load test, so Story
  // must be the item shown.
  Debug.Count()->setValue(3);
  Debug.Reload();
  EXPECT_EQ(Debug.CurrentItem()->text(), "Story");

  Res.CloseCollection();
  EXPECT_FALSE(Debug.isVisible()) << "closing the collection closes the window";
  // The grid has to let go of its rows together with the collection, as they come from a table
  // that is no longer open.
  EXPECT_EQ(Grid.rowCount(), 0);
}

}  // namespace
}  // namespace twk
