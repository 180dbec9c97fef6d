/*
 * Shows a bookmark's stored snapshot or its live page in a web view, with the snapshot's URLs and
 * a reading pane on further tabs. A selection in the collection, a toolbar action or a typed
 * address sets FAddress and FMode and calls Go, which brings the actions and the offline manager
 * into line and then navigates, or leaves a pending mark until the browser tab can be seen.
 * Navigate creates the web view on first need, records the history and loads the address, in its
 * offline form for a stored page. Links clicked in the page come back through FollowNavigation,
 * which may select another bookmark or leave the snapshot. The offline manager is made in
 * SetCollection, so the collection must already be open there.
 */
#include "views/Browser.h"

#include <QAction>
#include <QActionGroup>
#include <QEventLoop>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QComboBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QFileInfo>
#include <QFileDialog>
#include <QTabWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "explore/HtmlParser.h"
#include "items/Bookmarks.h"
#include "items/Snapshots.h"
#include "items/UrlItems.h"
#include "offline/OfflineManager.h"
#include "platform/DebugLog.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"
#include "views/FileBusy.h"
#include "views/ItemImages.h"
#include "views/OfflineWeb.h"
#include "views/Questions.h"
#include "views/ReadingPane.h"

namespace twk {

namespace {

// The most entries the history holds, with the newest one counted.
constexpr size_t kHistoryMax = 14;

// A page that keeps stored pages from submitting forms and that hands the links the user
// follows in the page to the browser first (Follow answers true when it took the navigation over).
class TBrowserPage : public QWebEnginePage {
public:
  TBrowserPage(QWebEngineProfile* Profile, QObject* Parent, std::function<bool(const QUrl&)> Follow)
      : QWebEnginePage(Profile, Parent), FFollow(std::move(Follow)) {}

protected:
  // Decides before anything loads; false cancels the navigation. The form test looks at the
  // address asked for, not at the page that asks. Follow hears of link clicks in the main frame
  // alone, so loads started with setUrl, history steps and frames pass without it.
  bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool MainFrame) override {
    DebugLogFmt("WBBeforeNavigate2: %s,  TargetFrameName = %s Flags =%d", HideUrlCredentials(Url.toString().toStdString()).c_str(),
                MainFrame ? "" : "(frame)", static_cast<int>(Type));
    const bool Stored = IsOfflineUrl(Url.toString(QUrl::FullyEncoded).toStdString());
    if (Stored && Type == NavigationTypeFormSubmitted) return false;
    if (MainFrame && Type == NavigationTypeLinkClicked && FFollow(Url)) return false;
    return true;
  }
  // A page whose FNewWindow was not set refuses every new window, which is how the windows opened
  // by NewWindowPage are kept from opening more.
  QWebEnginePage* createWindow(WebWindowType) override {
    DebugLog("TBrowser.WBNewWindow2");
    return FNewWindow ? FNewWindow() : nullptr;
  }

public:
  // Asked when the page opens a new window: the page to show it in, or null to refuse it.
  std::function<QWebEnginePage*()> FNewWindow;

private:
  std::function<bool(const QUrl&)> FFollow;
};

// Lower case is applied to the whole address, path included, so two addresses that differ only in
// letter case count as the same page.
bool SameUrl(const std::string& A, const std::string& B) { return LowerCase(NormalizeUrl(A)) == LowerCase(NormalizeUrl(B)); }

// The page of a new window that is to open in the browser instead: it takes the first address
// the new window is sent to, hands it over and goes.
class TCatchPage : public QWebEnginePage {
public:
  TCatchPage(QWebEngineProfile* Profile, QObject* Parent, std::function<void(const QUrl&)> Caught)
      : QWebEnginePage(Profile, Parent), FCaught(std::move(Caught)) {}

protected:
  // Every request is refused, so this page itself loads nothing. The first main-frame address is
  // passed on through the event queue, after the engine's call has returned. Its context object is
  // the parent, so the call is dropped if the browser is destroyed first.
  bool acceptNavigationRequest(const QUrl& Url, NavigationType, bool MainFrame) override {
    if (MainFrame && FCaught) {
      // Moved to a local and then cleared, because a moved-from function has no defined content: a
      // second request before deleteLater takes effect must find FCaught empty. The queued call
      // has its own copy and does not need this page any more.
      const auto Caught = std::move(FCaught);
      FCaught = nullptr;
      QMetaObject::invokeMethod(parent(), [Caught, Url] { Caught(Url); }, Qt::QueuedConnection);
      deleteLater();
    }
    return false;
  }

private:
  std::function<void(const QUrl&)> FCaught;
};

}  // namespace

// Puts Entry at the front. An older entry goes when it has the same address and the same mode, so
// one page can stand in the list once for each mode. Whatever its address, an entry at position 13
// or later goes too, which leaves room for the new one.
void AddToHistory(std::vector<THistoryRec>& History, THistoryRec Entry) {
  Entry.Url = NormalizeUrl(Entry.Url);
  // Runs from the back, so an erase does not shift the positions still to be visited. With 14
  // entries and no match, position 13 goes and the insert makes 14 again; if position 3 matches as
  // well, two go and 13 remain.
  for (size_t Position = History.size(); Position-- > 0;) {
    const THistoryRec& Old = History[Position];
    const bool Same = LowerCase(Old.Url) == LowerCase(Entry.Url);
    if ((Same && (Old.Mode == Entry.Mode || Position >= kHistoryMax - 1)) || (!Same && Position >= kHistoryMax - 1))
      History.erase(History.begin() + static_cast<std::ptrdiff_t>(Position));
  }
  History.insert(History.begin(), std::move(Entry));
}

TBrowser::TBrowser(QWidget* Parent) : QWidget(Parent) {
  FToolBar = new QToolBar(QStringLiteral("Browser Toolbar"));
  FToolBar->setIconSize(QSize(16, 16));
  FAddressBox = new QComboBox;
  // Must come before CreateActions, which connects to the box's line edit: a combo box has one
  // only while it is editable.
  FAddressBox->setEditable(true);
  // Typed text must not become an item by itself. The rows have to match FHistory one to one,
  // since the handler of a chosen row uses its index there.
  FAddressBox->setInsertPolicy(QComboBox::NoInsert);
  FAddressBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FAddressBox->lineEdit()->setPlaceholderText(QStringLiteral("Address"));
  CreateActions();

  FTabs = new QTabWidget;
  FTabs->setTabPosition(QTabWidget::South);
  FTabs->setDocumentMode(true);
  FPlaceholder = new QLabel(QStringLiteral("Select a bookmark to read what was stored for it."));
  static_cast<QLabel*>(FPlaceholder)->setAlignment(Qt::AlignCenter);
  FTabs->addTab(FPlaceholder, QStringLiteral("Browser"));
  FUrls = new QTreeWidget;
  // The URL items of the shown snapshot; Size and Status after the list's own columns.
  FUrls->setHeaderLabels({QStringLiteral("->"), QStringLiteral("Name"), QStringLiteral("URI"), QStringLiteral("Kind"),
                          QStringLiteral("Content Type"), QStringLiteral("Charset"), QStringLiteral("Real URI"),
                          QStringLiteral("Size"), QStringLiteral("Status")});
  FUrls->setRootIsDecorated(false);
  FUrls->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FUrls->header()->setStretchLastSection(true);
  FUrls->header()->setMinimumSectionSize(16);
  // Widths for all columns but the last, Status, which stretches over the rest.
  const int Widths[] = {20, 160, 200, 70, 90, 70, 120, 70};
  for (int Column = 0; Column < static_cast<int>(std::size(Widths)); ++Column) FUrls->setColumnWidth(Column, Widths[Column]);
  // "Save Content As": what the collection stored for the chosen URL, into a file of the user's.
  auto* SaveContent = new QAction(QStringLiteral("Save Content As"), FUrls);
  connect(SaveContent, &QAction::triggered, this, [this] { SaveUrlContent(); });
  FUrls->addAction(SaveContent);
  // For a look at what the page parser makes of a stored page: its text lines.
  if (DebugLogEnabled()) {
    auto* SaveDebug = new QAction(QStringLiteral("Save Content Debug"), FUrls);
    connect(SaveDebug, &QAction::triggered, this, [this] { SaveUrlContent(QString(), true); });
    FUrls->addAction(SaveDebug);
  }
  auto* DeleteUrls = new QAction(QStringLiteral("&Delete"), FUrls);
  DeleteUrls->setShortcut(QKeySequence::Delete);
  DeleteUrls->setShortcutContext(Qt::WidgetShortcut);
  connect(DeleteUrls, &QAction::triggered, this, [this] { DeleteSelectedUrls(); });
  FUrls->addAction(DeleteUrls);
  FUrls->setContextMenuPolicy(Qt::ActionsContextMenu);
  FTabs->addTab(FUrls, QStringLiteral("URLs"));
  FText = new TReadingPane;
  FText->setObjectName(QStringLiteral("ReadingPane"));
  FTabs->addTab(FText, QStringLiteral("Text"));
  // The tabs are filled when they are looked at: a navigation put off by Go runs when the browser
  // tab comes to the front, and the URL list is read again each time its tab is chosen. The
  // browser tab must therefore stay at index 0 and the URLs at index 1.
  connect(FTabs, &QTabWidget::currentChanged, this, [this](int Tab) {
    if (Tab == 0 && FNavigatePending) Navigate();
    if (Tab == 1) FillUrls();
  });

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(FToolBar);
  Layout->addWidget(FTabs, 1);

  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
  FMain.SetAccepting(false);  // the scheme handler runs on the main thread: nothing is handed over
  UpdateActions();
}

TBrowser::~TBrowser() {
  // Cut off first, so that no collection event reaches a browser that is half taken down.
  FLink.SetEventManager(nullptr);
  // Windows the user has closed have deleted themselves and left a null pointer here, which delete
  // ignores. The others must go now, since their pages use FProfile.
  for (const QPointer<QWebEngineView>& Window : FWindows) delete Window.data();
  // The page goes before its profile, the manager after both.
  delete FView;
  FView = nullptr;
  delete FProfile;
  FProfile = nullptr;
}

// Finds an action by the object name that Make gave it. An unknown name gives null, and callers
// here use the result unchecked, so renaming an action means changing the name at each call too.
QAction* TBrowser::Action(const char* Name) const {
  for (QAction* A : FActions)
    if (A->objectName() == QLatin1String(Name)) return A;
  return nullptr;
}

void TBrowser::CreateActions() {
  auto Make = [this](const char* Name, const QString& Caption, const QString& Hint) {
    auto* A = new QAction(Caption, this);
    A->setObjectName(QString::fromLatin1(Name));
    A->setToolTip(Hint);
    A->setStatusTip(Hint);
    FActions.push_back(A);
    return A;
  };
  QAction* Back = Make("actBrwBack", QStringLiteral("&Back"), QStringLiteral("Back"));
  Back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  connect(Back, &QAction::triggered, this, [this] {
    if (FView) FView->back();
  });
  QAction* Forward = Make("actBrwForward", QStringLiteral("&Forward"), QStringLiteral("Forward"));
  Forward->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  connect(Forward, &QAction::triggered, this, [this] {
    if (FView) FView->forward();
  });
  QAction* Stop = Make("actBrwStop", QStringLiteral("&Stop"), QStringLiteral("Stop"));
  Stop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
  connect(Stop, &QAction::triggered, this, [this] {
    if (FView) FView->stop();
  });
  QAction* Refresh = Make("actBrwRefresh", QStringLiteral("brw_Refresh"), QStringLiteral("Refresh"));
  Refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  connect(Refresh, &QAction::triggered, this, [this] {
    if (FView) FView->reload();
  });
  QAction* GoAction = Make("actBrwGo", QStringLiteral("Go"), QStringLiteral("Go"));
  GoAction->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  connect(GoAction, &QAction::triggered, this, [this] { OpenAddress(FAddressBox->currentText().trimmed()); });
  connect(FAddressBox->lineEdit(), &QLineEdit::returnPressed, GoAction, &QAction::trigger);
  // Row and history index agree because Navigate rebuilds the rows from FHistory in order. The
  // entry brings its mode along, so a page last seen offline comes back offline.
  connect(FAddressBox, &QComboBox::activated, this, [this](int Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= FHistory.size()) return;
    const THistoryRec Entry = FHistory[static_cast<size_t>(Index)];
    FMode = Entry.Mode;
    FAddress = QString::fromStdString(Entry.Url);
    Go();
  });

  QAction* Online = Make("actBrwOnline", QStringLiteral("&Online"), QStringLiteral("Show the live page"));
  Online->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Online->setCheckable(true);
  // Connected to triggered, which setChecked does not emit, so UpdateActions can set the check
  // mark without starting a navigation. Clicking the action while it is checked would uncheck it;
  // Go calls UpdateActions, which puts the mark back to what FMode says.
  connect(Online, &QAction::triggered, this, [this] {
    FMode = om_Online;
    Go();
  });
  QAction* Offline = Make("actBrwOffline", QStringLiteral("O&ffline"), QStringLiteral("Show the stored snapshot"));
  Offline->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  Offline->setCheckable(true);
  QAction* Highlight = Make("actBrwHighlight", QStringLiteral("&Highlight"), QStringLiteral("Highlight the new text"));
  Highlight->setCheckable(true);
  Highlight->setChecked(true);
  // Highlighting needs a snapshot: without one the mode is the plain stored page, even with
  // Highlight checked.
  connect(Offline, &QAction::triggered, this, [this, Highlight] {
    FMode = FSnapshotId > 0 && Highlight->isChecked() ? om_Highlight : om_Snapshot;
    Go();
  });
  // Highlight's check mark has already changed when triggered is emitted, so Offline's handler
  // reads the new state and picks the mode from it. UpdateActions enables Highlight only while an
  // address is set, when Offline is enabled as well; a disabled action would ignore the trigger.
  connect(Highlight, &QAction::triggered, Offline, &QAction::trigger);
  FSnapshotMenu = new QMenu(this);
  connect(FSnapshotMenu, &QMenu::aboutToShow, this, &TBrowser::FillSnapshotMenu);
  Offline->setMenu(FSnapshotMenu);
  QAction* Scripts = Make("actBrwJavaScript", QStringLiteral("Enable &JavaScripts"),
                          QStringLiteral("Run the scripts of live pages"));
  Scripts->setCheckable(true);
  // Uses toggled, which setChecked does emit, but only on a change. UpdateActions passes FScripts
  // itself, so the two do not call each other in a circle.
  connect(Scripts, &QAction::toggled, this, [this](bool On) {
    FScripts = On;
    ApplyMode();
  });

  QAction* Home = Make("actBrwHome", QStringLiteral("&Home"), QStringLiteral("Back to the shown bookmark"));
  Home->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
  connect(Home, &QAction::triggered, this, [this] {
    // The pane's home is where the shown bookmark starts: its latest snapshot, or its live page.
    if (FBookmarkId <= 0) return;
    const int32_t Id = FBookmarkId;
    FBookmarkId = -1;
    ShowBookmark(Id);
  });
  QAction* Save = Make("actBrwSaveWebPage", QStringLiteral("Save &WebPage"), QStringLiteral("Bookmark this page"));
  Save->setShortcut(QKeySequence(Qt::Key_Insert));
  // Sends what stands in the address box, which follows the page as it moves on but may also hold
  // text the user has typed and not opened.
  connect(Save, &QAction::triggered, this, [this] {
    const QString Shown = FAddressBox->currentText().trimmed();
    if (!Shown.isEmpty()) emit SaveWebPageRequested(Shown);
  });
  Highlight->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  // Font sizes, smallest to largest, as the page's zoom; "Small" is the engine's own size.
  static constexpr double kZoom[5] = {0.8, 1.0, 1.15, 1.3, 1.5};
  static const char* const kSizes[5] = {"S&mallest", "&Small", "&Medium", "&Large", "Lar&gest"};
  QAction* FontSize = Make("actBrwFontSize", QStringLiteral("Font Si&ze"), QStringLiteral("Font Size"));
  auto* Sizes = new QMenu(this);
  auto* SizeGroup = new QActionGroup(this);
  for (int Size = 0; Size < 5; ++Size) {
    QAction* A = Sizes->addAction(QString::fromLatin1(kSizes[Size]));
    A->setObjectName(QStringLiteral("actBrwFontSize%1").arg(Size));
    A->setCheckable(true);
    A->setChecked(Size == FFontSize);
    SizeGroup->addAction(A);
    connect(A, &QAction::triggered, this, [this, Size] { SetFontSize(Size); });
  }
  FontSize->setMenu(Sizes);
  // A click on the action itself steps to the next size and from the largest back to the smallest:
  // (4 + 1) % 5 is 0.
  connect(FontSize, &QAction::triggered, this, [this] { SetFontSize((FFontSize + 1) % 5); });
  // Keeps caption and menu in step however the size was changed. Size indexes both the captions
  // and the menu's actions, so it must be 0 to 4, which SetFontSize ensures before it emits.
  connect(this, &TBrowser::FontSizeChanged, FontSize, [FontSize, Sizes](int Size) {
    FontSize->setText(QString::fromLatin1(kSizes[Size]));
    Sizes->actions().at(Size)->setChecked(true);
  });
  FZoomOf = [](int Size) { return kZoom[Size]; };
  QAction* Preview = Make("actBrwPrintPreview", QStringLiteral("Print Previe&w"), QStringLiteral("Print Preview"));
  connect(Preview, &QAction::triggered, this, &TBrowser::PrintPreview);
  // Requests to the main view: 0 full-window browsing and back, 1 folders pane on or off, 2 no
  // browser pane.
  const char* const kRequests[3][3] = {{"actBrwFull", "Full ", "Browse in the whole window, or back"},
                                       {"actBrwExpand", "Expand", "Show or hide the folders beside the browser"},
                                       {"actBrwHide", "Hide", "Hide the browser pane"}};
  std::vector<QAction*> Requests;
  // The row number in the table is the number sent with the signal, so the order of the rows is
  // part of the meaning.
  for (int Request = 0; Request < 3; ++Request) {
    QAction* A = Make(kRequests[Request][0], QString::fromLatin1(kRequests[Request][1]),
                      QString::fromLatin1(kRequests[Request][2]));
    connect(A, &QAction::triggered, this, [this, Request] { emit ViewStyleRequested(Request); });
    Requests.push_back(A);
  }
  QAction* ManagerLog = Make("actBrwOfflineLog", QStringLiteral("Offline Manager &Log"),
                             QStringLiteral("What the offline manager answered for the pages shown"));
  connect(ManagerLog, &QAction::triggered, this, &TBrowser::ShowOfflineLog);
  auto* More = new QMenu(this);
  for (QAction* A : Requests) More->addAction(A);
  More->addSeparator();
  More->addAction(Home);
  More->addAction(Save);
  More->addAction(FontSize);
  More->addAction(Preview);
  More->addSeparator();
  More->addAction(ManagerLog);

  FToolBar->addAction(Back);
  FToolBar->addAction(Forward);
  FToolBar->addAction(Stop);
  FToolBar->addAction(Refresh);
  FToolBar->addWidget(FAddressBox);
  FToolBar->addAction(GoAction);
  // Turns while a page loads; a click on it is Go.
  FBusy = new QToolButton;
  FBusy->setObjectName(QStringLiteral("btBrwBusy"));
  FBusy->setAutoRaise(true);
  FBusy->setIcon(ItemIcon(14));
  FBusy->setToolTip(QStringLiteral("Go"));
  connect(FBusy, &QToolButton::clicked, GoAction, &QAction::trigger);
  FToolBar->addWidget(FBusy);
  FToolBar->addSeparator();
  FToolBar->addAction(Online);
  FToolBar->addAction(Offline);
  // The toolbar makes the button when the action is added, so this has to follow addAction. In
  // this popup mode a click on the button goes offline and its arrow opens the list of snapshots.
  if (auto* Button = qobject_cast<QToolButton*>(FToolBar->widgetForAction(Offline)))
    Button->setPopupMode(QToolButton::MenuButtonPopup);
  FToolBar->addAction(Highlight);
  FToolBar->addAction(Scripts);
  auto* MoreButton = new QToolButton;
  MoreButton->setObjectName(QStringLiteral("btBrwMore"));
  MoreButton->setText(QStringLiteral("Page"));
  MoreButton->setToolTip(QStringLiteral("Home, Save WebPage, Font Size, Print Preview"));
  MoreButton->setMenu(More);
  MoreButton->setPopupMode(QToolButton::InstantPopup);
  MoreButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  FToolBar->addWidget(MoreButton);
  // These shortcuts work while the focus is in the pane: elsewhere in the window Ctrl+F finds
  // bookmarks, Ins creates one and Ctrl+H shows the fast info (the main window hands the keys
  // over as the focus moves).
  for (QAction* A : {Online, Offline, Highlight, Save}) {
    A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut context is measured from the widgets an action belongs to. Added to the pane,
    // the keys work from the web view and the tabs too, not just from the toolbar.
    addAction(A);
  }
  // Navigation by its icons (the captions are the tooltips), the modes by their names.
  FToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // After the toolbar's own style, because setting that one is passed on to its buttons and would
  // overwrite these.
  for (QAction* A : {Online, Offline, Highlight, Scripts}) {
    if (auto* Button = qobject_cast<QToolButton*>(FToolBar->widgetForAction(A)))
      Button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
}

// Starts over with another collection, or with none when Collection is null. A collection that is
// not open, or has no snapshot manager, gets no offline manager, and nothing else here creates one
// later.
void TBrowser::SetCollection(TBookmarkCollection* Collection) {
  if (FView) FView->setUrl(QUrl(QStringLiteral("about:blank")));
  // The handler keeps a plain pointer to the manager, so it has to let go before the manager is
  // destroyed. It may not exist yet; EnsureView then hands it the manager of that time.
  if (FHandler) FHandler->SetManager(nullptr);
  FManager.reset();
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  FText->SetCollection(Collection);
  FBookmarkId = FSnapshotId = -1;
  FAddress.clear();
  FHistory.clear();
  FAddressBox->clear();
  FUrls->clear();
  if (Collection && Collection->IsOpen() && Collection->SnapMgr()) {
    FManager = std::make_unique<TOfflineManager>(*Collection->SnapMgr(), FMain);
    if (FHandler) FHandler->SetManager(FManager.get());
  }
  UpdateActions();
}

// The test against FBookmarkId keeps a repeated event for the shown bookmark from reloading it and
// losing the snapshot or page the user has moved to. ItemSelected can name other kinds of items;
// when GetBookmark yields nothing for the ID, ShowBookmark leaves the pane as it is.
void TBrowser::OnCollectionEvent(const TEventData& D) {
  if ((D.EventType == ice_CurrentBookmarkChanged || D.EventType == ice_ItemSelected) && D.ItemId > 0 &&
      D.ItemId != FBookmarkId)
    ShowBookmark(D.ItemId);
  else if (D.EventType == ice_SnapshotSelected && D.ItemId > 0)
    ShowSnapshot(D.ItemId);
}

// Shows the latest snapshot of the bookmark, or its live page when it has none. Bookmark and
// snapshot are both read before any member changes, so a failed read leaves the pane on what it
// showed before.
void TBrowser::ShowBookmark(int32_t Id) {
  if (!FCollection || !FCollection->IsOpen()) return;
  std::unique_ptr<TBookmark> B;
  std::unique_ptr<TSnapshot> Latest;
  try {
    B = FCollection->GetBookmark(Id);
    if (B && FCollection->SnapMgr()) Latest = FCollection->SnapMgr()->GetLatestSnapshotOf(*B);
  } catch (const std::exception& E) {
    DebugLogFmt("TBrowser.ShowBookmark(%d): %s", Id, E.what());
    return;
  }
  if (!B) return;
  FBookmarkId = Id;
  FSnapshotId = -1;  // whatever was shown belongs to another bookmark
  if (Latest) {
    ShowSnapshot(Latest->ID());
    return;
  }
  FUrls->clear();
  FAddress = QString::fromStdString(B->Url());
  FMode = om_Online;
  Go();
}

// Asking for the snapshot already shown skips the reading pane and the URL list but still
// navigates, which brings the user back from a followed link to the snapshot's main page.
void TBrowser::ShowSnapshot(int32_t Id) {
  if (!FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr()) return;
  std::unique_ptr<TSnapshot> Snapshot;
  try {
    Snapshot = FCollection->SnapMgr()->GetSnapshot(Id);
  } catch (const std::exception& E) {
    DebugLogFmt("TBrowser.ShowSnapshot(%d): %s", Id, E.what());
  }
  if (!Snapshot) return;
  if (Id != FSnapshotId) {
    // Set before the collection is told: should that call come back here with the same ID, this
    // block is not entered a second time.
    FSnapshotId = Id;
    FCollection->SnapMgr()->SetCurrentSnapshot(Id);
    FText->ShowBookmark(FBookmarkId, Id);
    if (FTabs->currentIndex() == 1) FillUrls();
  }
  FAddress = QString::fromStdString(Snapshot->MainURI());
  FMode = Action("actBrwHighlight")->isChecked() ? om_Highlight : om_Snapshot;
  Go();
}

// Changes only the address the next Go will use; nothing loads and the address box keeps its text
// until Navigate.
void TBrowser::SetAddressText(const QString& Url) { FAddress = Url; }

// The window is built once and kept: closing it only hides it, and the browser owns it. The Clear
// button looks up FManager at each click, since SetCollection may have replaced it in between.
void TBrowser::ShowOfflineLog() {
  if (!FLogWindow) {
    // "Offline Manager": the manager's log, hidden until asked for.
    FLogWindow = new QWidget(this, Qt::Window);
    FLogWindow->setWindowTitle(QStringLiteral("Offline Manager"));
    FLogWindow->resize(720, 360);
    auto* Memo = new QPlainTextEdit;
    Memo->setObjectName(QStringLiteral("edLog"));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* Clear = new QPushButton(QStringLiteral("&Clear"));
    connect(Clear, &QPushButton::clicked, this, [this, Memo] {
      if (FManager) FManager->Log().Clear();
      Memo->clear();
    });
    auto* Layout = new QVBoxLayout(FLogWindow);
    Layout->addWidget(Memo, 1);
    Layout->addWidget(Clear, 0, Qt::AlignRight);
  }
  RefreshOfflineLog();
  FLogWindow->show();
  FLogWindow->raise();
}

// Replaces the whole text with the manager's present lines and scrolls to the newest. Without a
// manager the text becomes empty. Before the window was first opened there is nothing to refresh.
void TBrowser::RefreshOfflineLog() {
  if (!FLogWindow) return;
  auto* Memo = FLogWindow->findChild<QPlainTextEdit*>(QStringLiteral("edLog"));
  QStringList Lines;
  if (FManager)
    for (const std::string& Line : FManager->Log().Lines()) Lines << QString::fromStdString(Line);
  Memo->setPlainText(Lines.join(QLatin1Char('\n')));
  Memo->moveCursor(QTextCursor::End);
}

// FBusyTimer doubles as the running mark, 0 meaning stopped. Repeated calls are harmless: a second
// start does not create a timer that nobody would stop, and stopping puts the upright icon back.
void TBrowser::AnimateBusy(bool On) {
  if (On && !FBusyTimer) FBusyTimer = startTimer(100);
  if (!On && FBusyTimer) {
    killTimer(FBusyTimer);
    FBusyTimer = 0;
    FBusy->setIcon(ItemIcon(14));
  }
}

void TBrowser::timerEvent(QTimerEvent* Event) {
  if (Event->timerId() != FBusyTimer) return QWidget::timerEvent(Event);
  // Eight steps of 45 degrees at 100 ms make one turn in 0.8 seconds. Each frame is turned from
  // the original icon, so the picture does not blur from step to step. A 16 pixel square turned by
  // 45 degrees needs about 23 pixels, hence the scaling back to 16.
  FBusyFrame = (FBusyFrame + 1) % 8;
  QTransform Turn;
  Turn.rotate(FBusyFrame * 45.0);
  FBusy->setIcon(QIcon(ItemIcon(14).pixmap(16, 16).transformed(Turn, Qt::SmoothTransformation).scaled(16, 16)));
}

// Sizes outside the range are pulled to its ends, so 7 becomes 4. Before the web view exists the
// size is just remembered, and EnsureView applies it.
void TBrowser::SetFontSize(int Size) {
  FFontSize = std::clamp(Size, 0, 4);
  if (FView) FView->setZoomFactor(FZoomOf(FFontSize));
  emit FontSizeChanged(FFontSize);
}

void TBrowser::PrintPreview() {
  if (!FView) return;
  QPrinter Printer(QPrinter::HighResolution);
  QPrintPreviewDialog Dialog(&Printer, this);
  connect(&Dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* Target) {
    // The engine prints on its own time: the preview waits for the pages (a minute at most).
    QEventLoop Wait;
    // Connected before print is called, so the signal cannot be missed. The handler must not
    // return earlier: the preview shows what has been drawn to Target by then, and the engine is
    // still using that printer.
    const auto Done = connect(FView, &QWebEngineView::printFinished, &Wait, &QEventLoop::quit);
    QTimer::singleShot(60000, &Wait, &QEventLoop::quit);
    FView->print(Target);
    Wait.exec();
    disconnect(Done);
  });
  Dialog.exec();
}

// An address that is not a command URL is opened in the present mode. For a command URL the
// members change only after the checks, so a refused one leaves mode, address and snapshot as they
// were.
void TBrowser::OpenAddress(const QString& Address) {
  TCommandUrl Command;
  if (!ParseCommandUrl(Address.toStdString(), Command)) {
    FAddress = Address;
    Go();
    return;
  }
  // A command URL: the mode its word names (another word keeps the mode) on the snapshot it
  // names, then its target. An offline mode on a snapshot the collection does not hold shows
  // nothing: the status bar says why.
  if (!IsWebUrl(Command.Target)) {
    if (FCollection) FCollection->SendEvent(nullptr, ice_StatusText, -1, "Not an http or https address: " + Command.Target, 0, 0);
    return;
  }
  TOfflineMode Mode = FMode;
  ModeOfWord(Command.Word, Mode);
  std::unique_ptr<TSnapshot> Snapshot;
  if (Command.SnapshotId > 0 && FCollection && FCollection->IsOpen() && FCollection->SnapMgr()) {
    try {
      Snapshot = FCollection->SnapMgr()->GetSnapshot(Command.SnapshotId);
    } catch (const std::exception& E) {
      DebugLogFmt("TBrowser.OpenAddress(%d): %s", Command.SnapshotId, E.what());
    }
  }
  // Makes the named snapshot the shown one, as ShowSnapshot does, but leaves the address to the
  // command's target instead of the snapshot's main page.
  if (Snapshot && Command.SnapshotId != FSnapshotId) {
    FSnapshotId = Command.SnapshotId;
    FCollection->SnapMgr()->SetCurrentSnapshot(FSnapshotId);
    FText->ShowBookmark(FBookmarkId, FSnapshotId);
    if (FTabs->currentIndex() == 1) FillUrls();
  }
  if (!Snapshot && Mode != om_Online) {
    if (FCollection)
      FCollection->SendEvent(nullptr, ice_StatusText, -1, "No snapshot " + std::to_string(Command.SnapshotId) + " in this collection", 0, 0);
    return;
  }
  // The Offline action later chooses its mode from this check mark, so it has to agree with the
  // mode asked for. setChecked does not emit triggered, and no second navigation starts.
  if (Mode != om_Online) Action("actBrwHighlight")->setChecked(Mode == om_Highlight);
  FMode = Mode;
  FAddress = QString::fromStdString(Command.Target);
  Go();
}

// Brings the manager, the interceptor and the page's script setting to FMode. Each is skipped
// while it does not exist, so this has to run again once EnsureView has created the view.
void TBrowser::ApplyMode() {
  const bool Offline = FMode != om_Online;
  if (FManager) {
    FManager->SetMode(FMode);
    FManager->SetSnapshot(Offline ? FSnapshotId : -1);
  }
  if (FInterceptor) FInterceptor->SetOffline(Offline);
  // Scripts of stored pages never run, whatever the switch says.
  if (FView) FView->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, !Offline && FScripts);
}

// The one way to show FAddress in FMode. Hidden, or behind another tab, it only leaves a mark.
// Navigate reads both members when it finally runs, so three bookmarks chosen while the pane is
// hidden cause one load, that of the last. An empty address still updates the actions and the
// mode.
void TBrowser::Go() {
  UpdateActions();
  ApplyMode();
  if (FAddress.trimmed().isEmpty()) return;
  if (!isVisible() || FTabs->currentIndex() != 0) {
    FNavigatePending = true;
    return;
  }
  Navigate();
}

void TBrowser::Navigate() {
  // Cleared before EnsureView, which exchanges the first tab: the tab change that follows would
  // otherwise find the mark set and start Navigate again from inside.
  FNavigatePending = false;
  EnsureView();
  ApplyMode();
  // The history is updated before the box is filled from it, so the page being opened is its first
  // row.
  AddToHistory(FHistory, {FAddress.toStdString(), FMode, FBookmarkId, FSnapshotId});
  FAddressBox->blockSignals(true);
  FAddressBox->clear();
  for (const THistoryRec& Entry : FHistory) {
    const char* Mode = Entry.Mode == om_Online ? "online" : Entry.Mode == om_Snapshot ? "snapshot" : "highlight";
    FAddressBox->addItem(QStringLiteral("%1  (%2)").arg(QString::fromStdString(Entry.Url), QLatin1String(Mode)));
  }
  // Filling the box leaves an item's text in it, with the mode in brackets. The bare address goes
  // back, because Go and Save WebPage read this text as an address.
  FAddressBox->setEditText(FAddress);
  FAddressBox->blockSignals(false);
  MarkVisited();
  const std::string Address = FAddress.trimmed().toStdString();
  std::string Target = Address;
  if (FMode != om_Online) {
    Target = OfflineUrlOf(Address);
    if (Target.empty()) Target = Address;  // not a web address: the interceptor keeps it out
  }
  // fromUserInput also accepts what people type, such as a host name without a scheme.
  FView->setUrl(QUrl::fromUserInput(QString::fromStdString(Target)));
}

// Creates the web engine objects at the first navigation, so a pane that is never looked at does
// not start them. Later calls return at once.
void TBrowser::EnsureView() {
  if (FView) return;
  FHandler = new TOfflineSchemeHandler(this);
  FHandler->SetManager(FManager.get());
  FInterceptor = new TOfflineInterceptor(this);
  FProfile = CreateOfflineProfile(FHandler, FInterceptor, nullptr);
  auto* Page = new TBrowserPage(FProfile, nullptr, [this](const QUrl& Url) { return FollowNavigation(Url); });
  // Set on the main page only; it is what lets a link there open a window after the question in
  // NewWindowPage.
  Page->FNewWindow = [this] { return NewWindowPage(); };
  FView = new QWebEngineView;
  FView->setPage(Page);
  FView->setZoomFactor(FZoomOf(FFontSize));
  // Makes the view the page's owner, so deleting FView in the destructor also deletes the page
  // while the profile still exists.
  Page->setParent(FView);
  QWebEngineSettings* Settings = Page->settings();
  Settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  Settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  Settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  Settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  Settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  connect(FView, &QWebEngineView::loadStarted, this, [this] {
    FLoading = true;
    AnimateBusy(true);
  });
  // Runs for failed loads as well. The actions are updated because Back and Forward depend on the
  // history, which the load may have changed. Progress 0 of 0 ends the display, since the handler
  // below passes on 1 to 99 and leaves out the 100.
  connect(FView, &QWebEngineView::loadFinished, this, [this](bool Ok) {
    FLoading = false;
    AnimateBusy(false);
    if (FLogWindow && FLogWindow->isVisible()) RefreshOfflineLog();
    DebugLog("WBDocumentComplete: " + HideUrlCredentials(FView->url().toString().toStdString()) + " Busy=False");
    UpdateActions();
    if (FCollection) FCollection->SendEvent(nullptr, ice_Progress, -1, "", 0, 0);
    emit LoadFinished(Ok);
  });
  connect(FView, &QWebEngineView::loadProgress, this, [this](int Progress) {
    DebugLogFmt("WBProgressChange(%d, %d)", Progress, 100);
    if (FCollection && Progress > 0 && Progress < 100) FCollection->SendEvent(nullptr, ice_Progress, -1, "", Progress, 100);
  });
  connect(FView, &QWebEngineView::titleChanged, this, [this](const QString& Title) {
    if (FCollection) FCollection->SendEvent(nullptr, ice_TitleText, -1, Title.toStdString(), 0, 0);
  });
  // A page's script that closes its window hides the pane instead.
  connect(Page, &QWebEnginePage::windowCloseRequested, this, [this] { emit ViewStyleRequested(2); });
  // Links in stored pages carry the offline form of an address, so the status text shows the real
  // one where there is one. Leaving a link reports an empty address, which clears the text.
  connect(Page, &QWebEnginePage::linkHovered, this, [this](const QString& Url) {
    const std::string Real = RealUrlOf(Url.toStdString());
    if (FCollection) FCollection->SendEvent(nullptr, ice_StatusText, -1, Real.empty() ? Url.toStdString() : Real, 0, 0);
  });
  connect(FView, &QWebEngineView::urlChanged, this, [this](const QUrl& Url) {
    DebugLog("WBNavigateComplete2: " + HideUrlCredentials(Url.toString().toStdString()) +
             (FLoading ? " Busy=True" : " Busy=False"));
    const std::string Real = RealUrlOf(Url.toString(QUrl::FullyEncoded).toStdString());
    const QString Shown = Real.empty() ? Url.toString() : QString::fromStdString(Real);
    // SetCollection loads the blank page to drop the old content; its address must not appear in
    // the box that was just emptied.
    if (Shown != QLatin1String("about:blank")) FAddressBox->setEditText(Shown);
  });
  // The view takes the placeholder's place at index 0, where Go, showEvent and the tab handler
  // expect it. Removing the tab moved the selection to a neighbour, so the first tab is selected
  // again.
  const int Index = FTabs->indexOf(FPlaceholder);
  FTabs->removeTab(Index);
  FTabs->insertTab(0, FView, QStringLiteral("Browser"));
  FTabs->setCurrentIndex(0);
  delete FPlaceholder;
  FPlaceholder = nullptr;
}

// Gives the engine the page for a new window. Yes opens a separate window, No sends the address to
// this pane, and Cancel or closing the question returns null, so no window appears.
QWebEnginePage* TBrowser::NewWindowPage() {
  const QString Question = QStringLiteral("The Web page you are viewing is trying to open new window. Allow?");
  const auto Answer = AskNewWindow ? AskNewWindow(Question)
                                   : QMessageBox::question(this, QStringLiteral("Tarnwick"), Question,
                                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (Answer == QMessageBox::Yes) {
    // A window of its own over the same profile, so the same offline rules hold in it.
    auto* Window = new QWebEngineView;
    Window->setAttribute(Qt::WA_DeleteOnClose);
    // This page takes over no links: clicks in it load in its own window and select no bookmark.
    // As a child of the window it is deleted together with it. Its scripts are allowed or not as
    // on the main page at this moment.
    auto* Page = new TBrowserPage(FProfile, Window, [](const QUrl&) { return false; });
    Page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled,
                                   FView->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    Page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    Window->setPage(Page);
    Window->resize(900, 640);
    Window->show();
    FWindows.push_back(Window);
    return Page;
  }
  if (Answer != QMessageBox::No) return nullptr;
  // No: the address opens here instead.
  return new TCatchPage(FProfile, this, [this](const QUrl& Url) {
    // The new window may be asked for an offline address. OpenAddress expects the real one and
    // makes the offline form again itself when the mode calls for it.
    const std::string Asked = Url.toString(QUrl::FullyEncoded).toStdString();
    const std::string Real = RealUrlOf(Asked);
    OpenAddress(QString::fromStdString(Real.empty() ? Asked : Real));
  });
}

// Called while the page decides on a click; true means the browser takes over and the page must
// not load the link. Addresses that are neither http nor https stay with the page. A bookmark with
// the link's address comes first, then the question whether the snapshot holds the page.
bool TBrowser::FollowNavigation(const QUrl& Url) {
  const std::string Asked = Url.toString(QUrl::FullyEncoded).toStdString();
  const bool Stored = IsOfflineUrl(Asked);
  const std::string Real = Stored ? RealUrlOf(Asked) : Asked;
  if (!FCollection || !FCollection->IsOpen() || !IsWebUrl(Real)) return false;
  // A link to another bookmark shows that bookmark (its snapshot when it has one): the collection
  // finds it (in the current folder first) and makes it current, which the pane follows.
  try {
    std::unique_ptr<TBookmark> Shown = FBookmarkId > 0 ? FCollection->GetBookmark(FBookmarkId) : nullptr;
    // A link back to the shown bookmark's own address is left out, since selecting the bookmark
    // again would change nothing and the click would seem dead.
    if (!(Shown && SameUrl(Shown->Url(), Real)) && FCollection->FindBookmarkByUrl(NormalizeUrl(Real), -1) >= 0) {
      // After the click has been handled: the page is in the middle of its own call.
      QMetaObject::invokeMethod(
          this,
          [this, Real] {
            // Checked again, as the collection may have been closed between the click and this
            // call.
            if (!FCollection || !FCollection->IsOpen()) return;
            try {
              const std::string Normal = NormalizeUrl(Real);
              // From a special folder the collection does not look elsewhere: then it is anywhere.
              if (!FCollection->LocateBookmarkByUrl(Normal))
                if (const int32_t Id = FCollection->FindBookmarkByUrl(Normal, -1); Id >= 0) FCollection->SelectBookmark(Id);
            } catch (const std::exception& E) {
              DebugLogFmt("TBrowser.FollowNavigation: %s", E.what());
            }
          },
          Qt::QueuedConnection);
      return true;
    }
  } catch (const std::exception& E) {
    DebugLogFmt("TBrowser.FollowNavigation: %s", E.what());
  }
  // A link out of the stored snapshot leaves it for the live page.
  if (!Stored || !FManager || FManager->Answer(Asked, false).Kind != oa_NotFound) return false;
  QMetaObject::invokeMethod(this, [this, Url] { LeaveSnapshot(Url); }, Qt::QueuedConnection);
  return true;
}

// Opens the real address of an offline link in online mode. FSnapshotId is kept, so the URL list
// still belongs to the snapshot that was left.
void TBrowser::LeaveSnapshot(const QUrl& Url) {
  const std::string Real = RealUrlOf(Url.toString(QUrl::FullyEncoded).toStdString());
  if (Real.empty()) return;
  FMode = om_Online;
  FAddress = QString::fromStdString(Real);
  Go();
}

// Turns the shown bookmark from changed to visited, whether its live or its stored page is opened.
// It counts only when the address is the bookmark's own, so a link followed to another page leaves
// the state alone.
void TBrowser::MarkVisited() {
  if (!FCollection || !FCollection->IsOpen() || FBookmarkId <= 0) return;
  const int32_t Id = FBookmarkId;
  const std::string Address = FAddress.toStdString();
  // Holds the ID and address by value and reads the bookmark afresh, because it may run later,
  // when the pane shows something else. The state is tested again then, so one set in the meantime
  // is not overwritten.
  auto Mark = [this, Id, Address] {
    if (!FCollection || !FCollection->IsOpen()) return;
    std::unique_ptr<TBookmark> B = FCollection->GetBookmark(Id);
    if (!B || !SameUrl(B->Url(), Address) || B->WebInfo().State() != bs_Changed) return;
    B->WebInfo().SetState(bs_Visited);
    B->Save(false, true);
  };
  try {
    Mark();
  } catch (const std::exception& E) {
    // When Defer accepts the error it takes Mark over for another try; other errors are logged,
    // and the page is shown all the same.
    if (!TFileBusy::Instance().Defer(E, this, QStringLiteral("MarkVisited"), Mark))
      DebugLogFmt("TBrowser.MarkVisited(%d): %s", Id, E.what());
  }
}

// Rebuilds the list from the shown snapshot and leaves it empty when there is none. If reading
// fails partway, the rows made so far stay.
void TBrowser::FillUrls() {
  FUrls->clear();
  if (!FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr() || FSnapshotId <= 0) return;
  try {
    TItemList List(true);
    FCollection->SnapMgr()->GetSnapshotUrls(FSnapshotId, List);
    for (int I = 0; I < List.Count(); ++I) {
      const auto* Url = dynamic_cast<const TURL*>(List.Items(I));
      if (!Url) continue;
      static const char* const kKinds[] = {"uk_MainUrl", "uk_Frame", "uk_CSS", "uk_Image"};
      auto* Row = new QTreeWidgetItem(FUrls);
      Row->setText(1, QString::fromStdString(Url->Name()));
      Row->setText(2, QString::fromStdString(Url->URI()));
      const int Kind = static_cast<int>(Url->UrlKind());
      // A kind beyond the four known names is shown as its number instead of reading past the
      // table.
      Row->setText(3, Kind >= 0 && Kind < static_cast<int>(std::size(kKinds)) ? QString::fromLatin1(kKinds[Kind])
                                                                             : QString::number(Kind));
      Row->setText(4, QString::fromStdString(Url->ContentType()));
      Row->setText(5, QString::fromStdString(Url->Charset()));
      Row->setText(6, QString::fromStdString(Url->RealLocation()));
      Row->setText(7, QString::number(Url->ContentSize()));
      Row->setTextAlignment(7, Qt::AlignRight | Qt::AlignVCenter);
      Row->setText(8, QString::fromStdString(Url->Status()));
      Row->setIcon(1, ItemIcon(Url->UrlKind() == uk_Image ? vi_Image : vi_Url));
      // The first column carries what the commands need and the user does not see: GUID and
      // content hash for SaveUrlContent, the item ID for DeleteSelectedUrls. The three roles must
      // match those read there.
      Row->setData(0, Qt::UserRole, QString::fromStdString(Url->GUID()));
      Row->setData(0, Qt::UserRole + 1, Url->ContentHash());
      Row->setData(0, Qt::UserRole + 2, Url->ID());
    }
  } catch (const std::exception& E) {
    DebugLogFmt("TBrowser.FillUrls(%d): %s", FSnapshotId, E.what());
  }
}

// Writes the current row's content to Target, or to a file the user picks when Target is empty.
// True means the file was written; a cancelled dialog, missing content or an error gives false.
bool TBrowser::SaveUrlContent(const QString& Target, bool ParsedText) {
  const QTreeWidgetItem* Row = FUrls->currentItem();
  if (!Row || !FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr()) return false;
  const std::string GUID = Row->data(0, Qt::UserRole).toString().toStdString();
  const int32_t Hash = Row->data(0, Qt::UserRole + 1).toInt();
  std::string Bytes;
  try {
    // A hash of 0 counts as nothing stored and is not looked up. The content is read before a file
    // name is asked for, so the user does not choose one in vain.
    if (Hash == 0 || !FCollection->SnapMgr()->ReadContent(GUID, Hash, Bytes)) {
      QMessageBox::information(this, QStringLiteral("Tarnwick"), QStringLiteral("Nothing was stored for this URL."));
      return false;
    }
  } catch (const std::exception& E) {
    QMessageBox::warning(this, QStringLiteral("Tarnwick"), QString::fromStdString(E.what()));
    return false;
  }
  // Where the content came from: the real URI after redirects, else the URI asked for.
  const QString Source = Row->text(6).isEmpty() ? Row->text(2) : Row->text(6);
  QString Path = Target;
  if (Path.isEmpty()) {
    // The proposed name is the last part of the URL's path, the filter its extension.
    const QString Name = QUrl(Source).fileName();
    const QString Extension = QFileInfo(Name).suffix();
    // For a path ending in logo.png the name is logo.png and the filter offers *.png before all
    // files. A path ending in a slash has no file name, so the proposal is empty and the filter is
    // *.* alone.
    const QString Filter = Extension.isEmpty() ? QStringLiteral("*.*")
                                               : QStringLiteral("*.%1 (*.%1);;*.* (*.*)").arg(Extension);
    Path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Content As"), Name, Filter);
    if (Path.isEmpty()) return false;
  }
  // Replaces the bytes by the parser's text lines, each ended with a line feed. The source address
  // serves as the base for links in the page.
  if (ParsedText) {
    TMyParser Parser;
    Parser.ResolveBase = Source.toStdString();
    Parser.ParseHtml(Bytes);
    Parser.ExtractInfo();
    std::string Text;
    for (size_t Line = 0; Line < Parser.TextLines.Count(); ++Line) Text += Parser.TextLines[Line] + "\n";
    Bytes = std::move(Text);
  }
  try {
    WriteStringToFile(Path.toStdString(), Bytes);
  } catch (const std::exception& E) {
    QMessageBox::warning(this, QStringLiteral("Tarnwick"), QString::fromStdString(E.what()));
    return false;
  }
  return true;
}

// Confirm answers the question in place of a message box, and with it set an empty selection
// returns silently.
void TBrowser::DeleteSelectedUrls(const std::function<bool(const QString&)>& Confirm) {
  if (!FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr()) return;
  std::vector<int32_t> Ids;
  // The IDs are copied out first, as the rows do not outlive the FillUrls at the end.
  for (const QTreeWidgetItem* Row : FUrls->selectedItems()) Ids.push_back(Row->data(0, Qt::UserRole + 2).toInt());
  if (Ids.empty()) {
    if (!Confirm) QMessageBox::information(this, QStringLiteral("Tarnwick"), QStringLiteral("No any URL selected!"));
    return;
  }
  const QString Question = QStringLiteral("Are you sure to delete %1 URLs?").arg(Ids.size());
  if (!AskOkCancel(this, QStringLiteral("Tarnwick"), Question, Confirm)) return;
  // Each URL has its own try, so one that cannot be deleted does not stop the rest. The list is
  // then read again and still shows those that remain.
  for (const int32_t Id : Ids) {
    try {
      if (std::unique_ptr<TItem> Item = FCollection->SnapMgr()->Storage()->GetItemById(Id, true)) Item->Erase();
    } catch (const std::exception& E) {
      DebugLogFmt("TBrowser.DeleteSelectedUrls(%d): %s", Id, E.what());
    }
  }
  FillUrls();
}

// Built anew each time the menu opens, so snapshots added or removed since the last time are
// right. Without a bookmark the menu is empty.
void TBrowser::FillSnapshotMenu() {
  FSnapshotMenu->clear();
  if (!FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr() || FBookmarkId <= 0) return;
  try {
    std::unique_ptr<TBookmark> B = FCollection->GetBookmark(FBookmarkId);
    if (!B) return;
    TItemList List(true);
    FCollection->SnapMgr()->GetSnapshots(B->GUID(), List, false, 0);
    for (int I = 0; I < List.Count(); ++I) {
      const int32_t Id = List.Items(I)->ID();
      QAction* A = FSnapshotMenu->addAction(QString::fromStdString(List.Items(I)->Name()));
      A->setCheckable(true);
      A->setChecked(Id == FSnapshotId);
      // The ID is captured by value because the list is gone by the time the user picks an entry.
      connect(A, &QAction::triggered, this, [this, Id] { ShowSnapshot(Id); });
    }
  } catch (const std::exception& E) {
    DebugLogFmt("TBrowser.FillSnapshotMenu: %s", E.what());
  }
}

// Derives the state of the actions from the members. Blank refers to FAddress, the address last
// set, while Go may also be enabled by text in the box. Stop and Refresh need only the view to
// exist; Back and Forward also need a history to move in.
void TBrowser::UpdateActions() {
  const bool Blank = FAddress.trimmed().isEmpty();
  Action("actBrwOnline")->setChecked(FMode == om_Online);
  Action("actBrwOffline")->setChecked(FMode != om_Online);
  Action("actBrwOnline")->setEnabled(!Blank);
  Action("actBrwOffline")->setEnabled(!Blank);
  Action("actBrwGo")->setEnabled(!Blank || !FAddressBox->currentText().isEmpty());
  Action("actBrwHighlight")->setEnabled(!Blank && FSnapshotId > 0 && FMode != om_Online);
  Action("actBrwBack")->setEnabled(FView && FView->history()->canGoBack());
  Action("actBrwForward")->setEnabled(FView && FView->history()->canGoForward());
  Action("actBrwStop")->setEnabled(FView != nullptr);
  Action("actBrwRefresh")->setEnabled(FView != nullptr);
  Action("actBrwJavaScript")->setChecked(FScripts);
}

void TBrowser::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (!FNavigatePending || FTabs->currentIndex() != 0) return;
  // After the show has finished: the view is created and sized inside a shown pane.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Tested again because the pane may have been hidden, or the navigation done by a tab
        // change, before this queued call runs.
        if (FNavigatePending && isVisible()) Navigate();
      },
      Qt::QueuedConnection);
}

}  // namespace twk
