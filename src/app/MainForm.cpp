/*
 * Builds the main window around the commands that TCommonRes owns: it puts them into menus,
 * toolbars, context menus and the tray, and adds the view styles, skins and thread dock itself.
 * CollectionChanged leads to BindCollection, which attaches the panes to the open collection or
 * detaches them. The collection's events then arrive through FLink and become title, status bar,
 * progress and tray texts. Style changes go through ApplyViewStyle, which keeps view, menu ticks
 * and collection settings in step. Closing either hides the window or goes through ExitProgram,
 * which puts itself off while an import or compaction runs, and FExiting tells closeEvent which
 * case it is in.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/CommonRes.h"
#include "app/Skins.h"
#include "collection/CollectionMaintenance.h"
#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "platform/Registry.h"
#include "platform/Version.h"
#include "settings/AppSettings.h"
#include "settings/AutoSettings.h"
#include "views/AlertBox.h"
#include "views/BookmarkDialogs.h"
#include "views/Browser.h"
#include "views/FastInfo.h"
#include "views/FileBusy.h"
#include "views/LogWindow.h"
#include "views/FolderTreeModel.h"
#include "views/ItemImages.h"
#include "views/MainView.h"
#include "views/ThreadListView.h"

namespace twk {

namespace {

struct TStyleCommand {
  const char* Caption;
  QKeySequence Shortcut;
  // May be null: the menu then builds the hint from the caption, for example "View Style:
  // Organizer (No Browser pane)".
  const char* Hint;
};

// The position in this table is the style number: CreateMenus passes the index to ApplyViewStyle,
// which casts it to TMainViewStyle. The order must therefore follow that enumeration, and the menu
// loop's count of 5 must match the number of rows.
const TStyleCommand kStyles[] = {
    {"Explorer (Folders + Bookmarks + Browser)", QKeySequence(Qt::Key_F12), nullptr},
    {"Favorites (Favorites pane + Browser)", QKeySequence(Qt::CTRL | Qt::Key_F12), nullptr},
    {"Bookmark Browser (Bookmarks + Browser)", QKeySequence(Qt::ALT | Qt::Key_F11), nullptr},
    {"Organizer (No Browser pane)", QKeySequence(Qt::CTRL | Qt::Key_F11), nullptr},
    {"Browser Full Window", QKeySequence(Qt::Key_F11), "View Style: Browser Full Screen"},
};

// Shared by SavePlacement and RestorePlacement, which must use the same key to find each other's
// values.
std::string PlacementKey() { return SettingsBaseKey() + "\\Forms\\MainForm"; }

}  // namespace

// Res is kept by reference and used again in the destructor, so it must outlive the window. The
// order of the steps matters: the view exists before the menus, which attach context menus to its
// lists, and the menus exist before the placement is restored.
TMainForm::TMainForm(TCommonRes& Res, QWidget* Parent) : QMainWindow(Parent), FRes(Res) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Tarnwick"));
  setWindowIcon(ProgramIcon());
  FView = new TMainView(this);
  FView->setVisible(false);
  setCentralWidget(FView);
  FRes.SetWindow(this);
  FRes.SetMainView(FView);
  CreateMenus();
  CreateStatusBar();
  CreateTray();

  // 40 pixels inside the screen's work area, unless a saved placement says otherwise.
  if (const QScreen* Screen = QApplication::primaryScreen())
    setGeometry(Screen->availableGeometry().adjusted(40, 40, -40, -40));
  // Runs after CreateMenus because restoreState finds toolbars and docks by object name, and after
  // the default geometry so that a saved one replaces it.
  RestorePlacement();

  connect(&FRes, &TCommonRes::CollectionChanged, this, &TMainForm::BindCollection);
  connect(&FRes, &TCommonRes::RestoreRequested, this, &TMainForm::RestoreWindow);
  connect(&FRes, &TCommonRes::HideToTrayRequested, this, &TMainForm::HideToTray);
  connect(&FRes, &TCommonRes::ExitRequested, this, &TMainForm::ExitProgram);
  connect(&FRes, &TCommonRes::ShowLogRequested, this, &TMainForm::ShowLog);
  // Ctrl+F, Ins and Ctrl+H are the browser pane's Offline, Save WebPage and Highlight while the
  // focus is in it, and Find, Create Bookmark and Show/Hide Fast Info everywhere else.
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
    // With no focus widget Now is null and the window's own shortcuts apply. The keys have to be
    // taken away from the actions, not just ignored, because Qt fires neither of two active
    // shortcuts that share a key sequence.
    const bool InBrowser = Now && FView->Browser()->isAncestorOf(Now);
    auto Key = [InBrowser](QKeySequence Sequence) { return InBrowser ? QKeySequence() : Sequence; };
    FRes.Action("actFind")->setShortcut(Key(QKeySequence(Qt::CTRL | Qt::Key_F)));
    FRes.Action("actCreateBookmark")->setShortcut(Key(QKeySequence(Qt::Key_Insert)));
    FFastInfo->setShortcut(Key(QKeySequence(Qt::CTRL | Qt::Key_H)));
  });
  // Request 0 switches full-window browsing on or off, 1 switches between mvs_LeftBrowser and
  // mvs_LeftTopBrowser, and 2 hides the browser pane. Other numbers do nothing.
  connect(FView->Browser(), &TBrowser::ViewStyleRequested, this, [this](int Request) {
    const int Style = FView->ViewStyle();
    if (Request == 0) {
      // Full-window browsing and back to the style it came from.
      if (Style == mvs_BrowserFull) {
        // The remembered style is used only if it is set and is not the full style itself;
        // otherwise mvs_LeftTopBrowser is taken, so this request always leads out of full-window
        // browsing.
        ApplyViewStyle(FStyleBeforeFull >= 0 && FStyleBeforeFull != mvs_BrowserFull ? FStyleBeforeFull : mvs_LeftTopBrowser);
      } else {
        FStyleBeforeFull = Style;
        ApplyViewStyle(mvs_BrowserFull);
      }
    } else if (Request == 1) {
      // From a style other than mvs_LeftBrowser, full window included, the result is
      // mvs_LeftBrowser; only a second request gives mvs_LeftTopBrowser.
      ApplyViewStyle(Style == mvs_LeftBrowser ? mvs_LeftTopBrowser : mvs_LeftBrowser);
    } else if (Request == 2) {
      ApplyViewStyle(mvs_BrowserHidden);
    }
  });
  connect(FView->Browser(), &TBrowser::SaveWebPageRequested, this, [this](const QString& Url) {
    if (FRes.Collection().IsOpen()) FRes.NewBookmarkDlg().Execute(Url);
  });
  connect(FView, &TMainView::StatusText, this, [this](const QString& Text) { FPanels[2]->setText(Text); });
  // Linked last, because OnCollectionEvent writes to the panels, progress bar and tray icon made
  // above. The handler is in place before the link is attached to the collection.
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
  FLink.SetEventManager(&FRes.Collection());
}

TMainForm::~TMainForm() {
  disconnect(FFocusWatch);  // the focus moves while the window's children go
  // The collection and FRes live on after the window, so the event link, the view and the message
  // box parent are taken back here. Otherwise they would keep pointing at destroyed objects.
  FLink.SetEventManager(nullptr);
  FRes.SetMainView(nullptr);
  FRes.SetWindow(nullptr);
}

// Valid indexes are 0 to 2; others give null, so callers must check.
QLabel* TMainForm::StatusPanel(int Index) const { return Index >= 0 && Index < 3 ? FPanels[Index] : nullptr; }

// Most actions here belong to FRes and are only shown, so one enabled state and caption serves
// each place they appear. FRes.Action returns null for an unknown name, so a renamed action must
// be renamed here too.
void TMainForm::CreateMenus() {
  auto A = [this](const char* Name) { return FRes.Action(Name); };
  QMenu* File = menuBar()->addMenu(QStringLiteral("&File"));
  File->addActions({A("actNew"), A("actOpen"), A("actClose")});
  File->addSeparator();
  File->addAction(A("actRepair"));
  File->addAction(A("actCompact"));
  File->addSeparator();
  QMenu* Import = File->addMenu(QStringLiteral("&Import"));
  Import->addActions({A("actImportNetscape"), A("actImportChromium"), A("actImportFirefox")});
  Import->addSeparator();
  Import->addActions({A("actImportMSIE"), A("actImportQZR")});
  File->addActions({A("actExportNetscape"), A("actOpenMemory")});
  File->addSeparator();
  File->addAction(A("actSettings"));
  File->addSeparator();
  File->addAction(A("actExit"));

  QMenu* Edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  Edit->addActions({A("actCreateBookmark"), A("actCreateFolder"), A("actRename"), A("actDelete")});
  Edit->addSeparator();
  Edit->addActions({A("actMark"), A("actClearBookmarkState"), A("actEmptyTrash")});
  Edit->addSeparator();
  Edit->addActions({A("actProperties"), A("actFind")});

  QMenu* Explore = menuBar()->addMenu(QStringLiteral("E&xplore"));
  Explore->addActions({A("actExplore"), A("actExploreAll"), A("actAbort"), A("actAbortAll")});
  Explore->addSeparator();
  Explore->addAction(A("actLogfile"));
  Explore->addAction(A("actSendToEmail"));
  Explore->addSeparator();
  Explore->addAction(A("actConnect"));

  QMenu* Folders = menuBar()->addMenu(QStringLiteral("Folde&rs"));
  Folders->addActions(FRes.FolderGroup()->actions());
  Folders->addSeparator();
  Folders->addActions({A("actSelectFolder"), A("actLocateFolder")});

  QMenu* Views = menuBar()->addMenu(QStringLiteral("&Views"));
  FStyles = new QActionGroup(this);
  FStyles->setExclusive(true);
  for (int Style = 0; Style < 5; ++Style) {
    const TStyleCommand& S = kStyles[Style];
    auto* Action = new QAction(QString::fromLatin1(S.Caption), this);
    Action->setShortcut(S.Shortcut);
    Action->setStatusTip(S.Hint ? QString::fromLatin1(S.Hint) : QStringLiteral("View Style: ") + S.Caption);
    Action->setCheckable(true);
    Action->setData(Style);
    // Only a starting tick; BindCollection sets it from the view's real style once a collection is
    // open.
    Action->setChecked(Style == 0);
    FStyles->addAction(Action);
    Views->addAction(Action);
    // Bound to triggered, which comes from the user's choice and not from setChecked.
    // ApplyViewStyle can therefore tick these actions without calling itself again.
    connect(Action, &QAction::triggered, this, [this, Style] { ApplyViewStyle(Style); });
  }
  Views->addSeparator();
  FFastInfo = new QAction(QStringLiteral("Show/Hide Fast Info"), this);
  FFastInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  FFastInfo->setCheckable(true);
  FFastInfo->setChecked(true);
  connect(FFastInfo, &QAction::triggered, this, [this](bool Show) { FView->ShowFastInfo(Show); });
  Views->addAction(FFastInfo);
  Views->addSeparator();
  Views->addAction(A("actRefreshView"));
  Views->addAction(A("actCustomizeColumns"));
  Views->addSeparator();

  // The object name is what saveState and restoreState know a bar by: changing it loses the bar's
  // saved position. Visible is only the default, since a restored layout may override it. The bar
  // is returned so that a caller can adjust it, as the icon-only file bar does.
  auto AddBar = [this, Views](const char* Name, const QString& Caption, QList<QAction*> Actions, bool Visible) {
    QToolBar* Bar = addToolBar(Caption);
    Bar->setObjectName(QString::fromLatin1(Name));
    Bar->setIconSize(QSize(16, 16));
    Bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Bar->addActions(Actions);
    Bar->setVisible(Visible);
    Views->addAction(Bar->toggleViewAction());
    return Bar;
  };
  AddBar("tbFile", QStringLiteral("File Toolbar"), {A("actNew"), A("actOpen")}, true)
      ->setToolButtonStyle(Qt::ToolButtonIconOnly);
  AddBar("tbEdit", QStringLiteral("Edit Toolbar"), {A("actCreateBookmark"), A("actCreateFolder"), A("actDelete")}, true);
  AddBar("tbTools", QStringLiteral("Tarnwick Toolbar"), {A("actExplore"), A("actAbort"), A("actConnect")}, true);
  AddBar("tbSelectFolder", QStringLiteral("Select Folder Toolbar"),
         {A("actGoFolderChanged"), A("actGoFolderDeadLinks"), A("actGoFolderAllBookmarks")}, true);

  QMenu* Skin = Views->addMenu(QStringLiteral("&Skin"));
  auto* Skins = new QActionGroup(this);
  // -1 stands for no skin and is also used when the settings module has not been started, since
  // StartUpSettings is asked only after that check.
  const int Current = SettingsModuleStarted() ? StartUpSettings().ThemeIndex() : -1;
  auto AddSkin = [&](const QString& Name, int Index) {
    QAction* Action = Skin->addAction(Name);
    Action->setCheckable(true);
    // A stored index outside the list counts as no skin, so one entry is ticked in each case. With
    // 3 skins, index 1 ticks the second skin, while -1 or 5 ticks "No Skin".
    Action->setChecked(Index == Current || (Index == -1 && (Current < 0 || Current >= SkinNames().size())));
    Skins->addAction(Action);
    // The skin takes effect at once; the index is saved only when the settings module runs,
    // otherwise the choice lasts for this run.
    connect(Action, &QAction::triggered, this, [Index] {
      ApplySkin(Index);
      if (SettingsModuleStarted()) {
        StartUpSettings().SetThemeIndex(Index);
        StartUpSettings().Save();
      }
    });
  };
  for (int I = 0; I < SkinNames().size(); ++I) AddSkin(SkinNames()[I], I);
  Skin->addSeparator();
  AddSkin(QStringLiteral("No Skin"), -1);
  // The check engine's window: the running threads, docked below the panes.
  auto* Dock = new QDockWidget(QStringLiteral("Exploring Threads"), this);
  Dock->setObjectName(QStringLiteral("CheckEngine"));
  auto* Threads = new TThreadListView(FRes.Engine(), Dock);
  Dock->setWidget(Threads);
  addDockWidget(Qt::BottomDockWidgetArea, Dock);
  // Hidden by default. The dock has an object name, so the layout restored later by
  // RestorePlacement can show it again.
  Dock->hide();
  connect(Threads, &TThreadListView::ShowLogRequested, this, &TMainForm::ShowLog);
  Views->addAction(Dock->toggleViewAction());
  Views->addSeparator();
  Views->addAction(A("actHideToTray"));

  // The diagnostic commands, for "*DEBUG*" runs only.
  QMenu* Debug = menuBar()->addMenu(QStringLiteral("&Debug"));
  Debug->setObjectName(QStringLiteral("DebugMenu"));
  Debug->addActions({A("actTestPopUp"), A("actDebugWindow")});
  Debug->menuAction()->setVisible(SettingsModuleStarted() && StartSwitches().Debug);

  QMenu* Help = menuBar()->addMenu(QStringLiteral("&Help"));
  Help->addAction(A("actAbout"));
  connect(A("actAbout"), &QAction::triggered, this, [this] {
    QMessageBox::about(this, QStringLiteral("About Tarnwick"),
                       QStringLiteral("<h3>Tarnwick</h3><p>Version %1</p><p>Keeps your bookmarks and tells you which "
                                      "pages changed, what is new on them, and which died.</p>")
                           .arg(QString::fromStdString(VersionText())));
  });

  // The lists' context menus show the same commands.
  auto ContextMenu = [](QWidget* View, QList<QAction*> Actions) {
    // With this policy Qt builds the context menu from the widget's own action list, so the order
    // of Actions is the order of the menu.
    View->setContextMenuPolicy(Qt::ActionsContextMenu);
    View->addActions(Actions);
  };
  // Makes a new action for each call: a widget holds an action only once, and adding the same
  // separator again would move it instead of showing two.
  auto Separator = [this] {
    auto* S = new QAction(this);
    S->setSeparator(true);
    return S;
  };
  ContextMenu(FView->FolderTree(), {A("actCreateFolder"), A("actCreateBookmark"), A("actRename"), A("actDelete"), Separator(),
                                    A("actMark"), A("actClearBookmarkState"), Separator(), A("actExplore"),
                                    A("actAbort"), A("actLogfile")});
  // The header gets its own menu, so a right click there offers the columns and not the bookmark
  // commands of the list.
  ContextMenu(FView->BookmarkList()->header(), {A("actCustomizeColumns")});
  ContextMenu(FView->BookmarkList(), {A("actCreateBookmark"), A("actRename"), A("actDelete"), Separator(),
                                      A("actLocateFolder"), A("actMark"), A("actClearBookmarkState"), Separator(),
                                      A("actExplore"), A("actAbort"), A("actLogfile"), A("actSendToEmail")});
  // A snapshot of the fast info's list is mailed as it is.
  ContextMenu(FView->FastInfo()->Snapshots(), {A("actSendToEmail")});
}

// Panel 0 shows the current bookmark's status or the current folder's path, and panel 2 shows
// messages about the collection as a whole. OnCollectionEvent fills both, so this must run before
// the event link is made.
void TMainForm::CreateStatusBar() {
  FPanels[0] = new QLabel(QStringLiteral("Welcome to Tarnwick !!!"));
  FPanels[1] = new QLabel(QStringLiteral("CHANGED!"));
  FPanels[2] = new QLabel(QStringLiteral("Bookmark Collection is not opened. Click \"File / Open\" to start."));
  FProgress = new QProgressBar;
  FProgress->setMaximumWidth(160);
  FProgress->setMaximumHeight(14);
  FProgress->setTextVisible(false);
  FProgress->setVisible(false);
  // Statuses, names and messages are data. Without this QLabel would guess the format, and text
  // that looks like HTML would be rendered as markup.
  for (QLabel* L : FPanels) L->setTextFormat(Qt::PlainText);
  FPanels[0]->setMinimumWidth(260);
  statusBar()->addWidget(FPanels[0], 2);
  statusBar()->addWidget(FPanels[1]);
  statusBar()->addWidget(FProgress);
  statusBar()->addWidget(FPanels[2], 3);
  FPanels[1]->setVisible(false);
  // Shown while another program holds the collection file and changes or reads wait for it.
  FFileBusy = new QLabel(QStringLiteral("Waiting for the collection file: another program is using it"));
  FFileBusy->setObjectName(QStringLiteral("FileBusy"));
  FFileBusy->setTextFormat(Qt::PlainText);
  FFileBusy->setStyleSheet(QStringLiteral("QLabel { color: #8a5a00; font-weight: bold; }"));
  FFileBusy->setVisible(false);
  // Permanent widgets stay visible while the status bar shows a temporary message, such as the
  // hint of a menu command; the ordinary panels are covered by it.
  statusBar()->addPermanentWidget(FFileBusy);
  // Shown while the open collection's file is near the largest size a collection file can have.
  FSizeWarning = new QLabel;
  FSizeWarning->setObjectName(QStringLiteral("SizeWarning"));
  FSizeWarning->setTextFormat(Qt::PlainText);
  FSizeWarning->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
  FSizeWarning->setVisible(false);
  statusBar()->addPermanentWidget(FSizeWarning);
  connect(&TFileBusy::Instance(), &TFileBusy::BusyChanged, FFileBusy, &QLabel::setVisible);
}

// Without a system tray no icon is made, and the code that tests FTray takes another path:
// HideToTray minimizes, HidesOnClose answers false and alerts show no balloon.
void TMainForm::CreateTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  FTray = new QSystemTrayIcon(ProgramIcon(), this);
  FTray->setToolTip(QStringLiteral("Tarnwick"));
  auto* Menu = new QMenu(this);
  Menu->addAction(FRes.Action("actRestoreFromTray"));
  Menu->addAction(FRes.Action("actCreateBookmark"));
  Menu->addAction(FRes.Action("actAbout"));
  Menu->addSeparator();
  Menu->addAction(FRes.Action("actExit"));
  FTray->setContextMenu(Menu);
  // A double click may be reported as Trigger and then DoubleClick; the second RestoreWindow
  // merely repeats the first. Other reasons, such as the context menu, must not bring the window
  // up.
  connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
    if (Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick) RestoreWindow();
  });
  FTray->show();
}

// Runs each time a collection is opened or closed. The size warning is worked out first for both
// cases: a closed collection counts as size 0 and not large, which clears the label and its
// tooltip before the early return.
void TMainForm::BindCollection(bool Open) {
  TBookmarkCollection* C = Open ? &FRes.Collection() : nullptr;
  // A file near the largest size a collection file can have is pointed out while it is open.
  const uint64_t FileSize = Open ? static_cast<uint64_t>(QFileInfo(FRes.CollectionPath()).size()) : 0;
  const bool Large = Open && CollectionSizeNeedsWarning(FileSize);
  FSizeWarning->setText(Large ? QStringLiteral("Collection file %1, near its 2 GiB limit: File / Compact Collection")
                                    .arg(QString::fromStdString(CollectionSizeText(FileSize)))
                              : QString());
  FSizeWarning->setToolTip(
      Large ? QString::fromStdString(CollectionSizeWarning(FRes.CollectionPath().toStdString(), FileSize)) : QString());
  FSizeWarning->setVisible(Large);
  if (!Open) {
    FView->SetCollection(nullptr);
    FView->setVisible(false);
    SetCaption(QString());
    FPanels[2]->setText(QStringLiteral("Bookmark Collection is not opened. Click \"File / Open\" to start."));
    return;
  }
  FView->SetCollection(C);
  FView->setVisible(true);
  // The alert box is reused for all collections, so its signals are connected only at the first
  // opening. Connecting again at each opening would run the handlers several times for one signal.
  if (!FAlertBound) {
    // While the alert window is up the main window may switch to reading a snapshot whole; it
    // returns to the style it had when the window goes.
    FAlertBound = true;
    TAlertBox& Alerts = FRes.AlertBox();
    connect(&Alerts, &TAlertBox::Shown, this, [this] { FStyleBeforeAlert = FView->ViewStyle(); });
    // Example: the window is in style 1 when the alert box appears, so 1 is remembered. Browsing
    // switches to mvs_BrowserFull, and hiding the box applies 1 again, which also puts 1 back into
    // the collection's settings. The reset to -1 means that nothing is remembered.
    connect(&Alerts, &TAlertBox::Hidden, this, [this] {
      if (FStyleBeforeAlert >= 0 && FView->ViewStyle() != FStyleBeforeAlert) ApplyViewStyle(FStyleBeforeAlert);
      FStyleBeforeAlert = -1;
    });
    connect(&Alerts, &TAlertBox::BrowseRequested, this, [this] {
      RestoreWindow();
      ApplyViewStyle(mvs_BrowserFull);
    });
  }
  // Read back from the view after SetCollection, so the ticks match what is on screen. setChecked
  // does not emit triggered, so nothing is applied or saved here.
  const int Style = FView->ViewStyle();
  for (QAction* A : FStyles->actions()) A->setChecked(A->data().toInt() == Style);
  FFastInfo->setChecked(FView->FastInfoVisible());
}

// The window's style changes all come through here, so view, ticks and settings agree. With no
// collection open only the first two change. Style is cast unchecked and must be a valid
// TMainViewStyle value.
void TMainForm::ApplyViewStyle(int Style) {
  FView->SetViewStyle(Style);
  for (QAction* A : FStyles->actions()) A->setChecked(A->data().toInt() == Style);
  if (FRes.Collection().IsOpen()) FRes.Collection().BCSettings().SetViewStyle(static_cast<TMainViewStyle>(Style));
}

// An empty text gives the bare program name, as when the collection is closed.
void TMainForm::SetCaption(const QString& Text) {
  setWindowTitle(Text.isEmpty() ? QStringLiteral("Tarnwick") : QStringLiteral("Tarnwick: ") + Text);
}

void TMainForm::OnCollectionEvent(const TEventData& D) {
  TUdbBookmarkCollection& C = FRes.Collection();
  switch (D.EventType) {
    case ice_CurrentBookmarkChanged:
    case ice_CurrentFolderChanged:
    case ice_ItemUpdated: {
      if (!C.IsOpen()) break;
      const int32_t Bookmark = C.CurrentBookmarkId();
      // An update matters only for an item on display. With bookmark 12 and folder 3 current, an
      // update of item 40 stops here, while one of 12 or 3 refreshes the texts.
      if (D.EventType == ice_ItemUpdated && D.ItemId != Bookmark && D.ItemId != C.CurrentFolderId()) break;
      try {
        // A folder change skips the bookmark and shows the folder's path. The other events prefer
        // the bookmark and fall through to the path when none is current or it is not found. An
        // exception from reading is swallowed, so a failed read costs only a stale text.
        if (D.EventType != ice_CurrentFolderChanged && Bookmark > 0) {
          if (std::unique_ptr<TBookmark> B = C.GetBookmark(Bookmark)) {
            SetCaption(QString::fromStdString(B->Name().empty() ? B->Url() : B->Name()));
            FPanels[0]->setText(QString::fromStdString(B->WebInfo().Status()));
            // Leaves the whole switch, so the folder path below does not overwrite the bookmark's
            // status.
            break;
          }
        }
        FPanels[0]->setText(QString::fromStdString(C.GetAbsFolderName(C.CurrentFolderId(), true)));
      } catch (const std::exception&) {
      }
      break;
    }
    case ice_ExploreStatus:
      if (D.ItemId == C.CurrentBookmarkId()) FPanels[0]->setText(QString::fromStdString(D.Text));
      break;
    case ice_Progress:
    case ice_ExploreProgress:
      // An ItemId of -1 marks progress that belongs to no single item; ParentId then carries the
      // amount done and ItemKind the total. 3 of 10 shows the bar at 3, and 10 of 10 hides it. The
      // total is raised to at least 1 because Qt draws a range of 0 to 0 as a busy indicator.
      if (D.ItemId == -1) {
        if (!D.Text.empty()) FPanels[2]->setText(QString::fromStdString(D.Text));
        FProgress->setVisible(D.ItemKind > 0 && D.ParentId < D.ItemKind);
        FProgress->setRange(0, std::max(1, D.ItemKind));
        FProgress->setValue(std::clamp(D.ParentId, 0, std::max(1, D.ItemKind)));
      }
      break;
    case ice_StatusText:
      if (D.ItemId == -1) FPanels[2]->setText(QString::fromStdString(D.Text));
      break;
    case ice_TitleText: SetCaption(QString::fromStdString(D.Text)); break;
    case ice_ShowAlert:
      if (FTray && C.IsOpen()) {
        try {
          // The bookmark may no longer be found when the alert arrives; then there is no balloon.
          // A bookmark without a name is announced by its URL.
          if (std::unique_ptr<TBookmark> B = C.GetBookmark(D.ItemId))
            FTray->showMessage(QStringLiteral("Tarnwick: bookmark changed"),
                               QString::fromStdString(B->Name().empty() ? B->Url() : B->Name()), ProgramIcon());
        } catch (const std::exception&) {
        }
      }
      break;
    default: break;
  }
}

void TMainForm::RestoreWindow() {
  show();
  // Clears only the minimized bit, so a window that was maximized comes back maximized. show comes
  // first because the window may be hidden in the tray.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

// Without a tray icon the window is minimized instead of hidden, as nothing would be left to bring
// it back with.
void TMainForm::HideToTray() {
  SavePlacement();
  if (FTray) hide();
  else showMinimized();
}

bool TMainForm::HidesOnClose() const {
  return FTray && SettingsModuleStarted() && StartUpSettings().HideInTrayOnClose();
}

// Returns and tries again after 50 milliseconds instead of waiting in place: the import or
// compaction is further down the same call stack and cannot finish until this call returns.
void TMainForm::ExitProgram() {
  // An import in progress runs below this call (its loop let the command in): it is cancelled,
  // and the exit comes back once the import has wound down and closed its batch.
  if (FRes.ImportRunning()) {
    FRes.CancelImport();
    QTimer::singleShot(50, this, &TMainForm::ExitProgram);
    return;
  }
  // A compaction is not stopped half-way: the exit comes back once it has ended.
  if (FRes.Compacting()) {
    QTimer::singleShot(50, this, &TMainForm::ExitProgram);
    return;
  }
  // Set only once nothing holds up the exit. closeEvent relies on this: still false after
  // ExitProgram means the exit was put off, and true lets the window close without hiding it or
  // starting the exit again.
  FExiting = true;
  SavePlacement();
  FRes.CloseCollection();
  QApplication::quit();
}

// Ends in one of three ways: hidden in the tray with the event ignored, ignored because an import
// or compaction delays the exit, or accepted once ExitProgram has run through.
void TMainForm::closeEvent(QCloseEvent* Event) {
  if (!FExiting && HidesOnClose()) {
    HideToTray();
    Event->ignore();
    return;
  }
  if (!FExiting) {
    ExitProgram();
    if (!FExiting) {  // an import winds down first; the exit follows
      Event->ignore();
      return;
    }
  }
  Event->accept();
}

// Called before hiding and before exiting. Qt returns geometry and layout as binary data, so both
// are stored as base64 text, which RestorePlacement decodes.
void TMainForm::SavePlacement() {
  try {
    TRegistry Reg;
    if (!Reg.OpenKey(PlacementKey(), true)) return;
    Reg.WriteString("Placement", saveGeometry().toBase64().toStdString());
    Reg.WriteString("Toolbars", saveState().toBase64().toStdString());
    Reg.CloseKey();
  } catch (const std::exception&) {
    // The placement is a convenience: a registry that cannot be written costs nothing else.
  }
}

// The two values are checked separately, so one can be restored without the other. A missing key,
// a missing value or a registry error leaves the defaults from the constructor in place.
void TMainForm::RestorePlacement() {
  try {
    TRegistry Reg;
    if (!Reg.OpenKey(PlacementKey(), false)) return;
    if (Reg.ValueExists("Placement")) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(Reg.ReadString("Placement"))));
    if (Reg.ValueExists("Toolbars")) restoreState(QByteArray::fromBase64(QByteArray::fromStdString(Reg.ReadString("Toolbars"))));
  } catch (const std::exception&) {
  }
}

// Serves both the log command and the thread list, which share the one log window that FRes makes
// on first use.
void TMainForm::ShowLog(int32_t BookmarkId) { FRes.LogWindow().ShowForBookmark(BookmarkId); }

}  // namespace twk
