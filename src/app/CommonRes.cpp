/*
 * Ties the window's commands to the objects they work on: the open collection, the explore engine,
 * the dialer and dialogs that are built on first use. The actions are made once by the
 * constructor, and a timer keeps working out which of them are enabled. A command typically asks
 * the focused view for its selection through FControl and then changes the file through
 * ChangeFile, which can hand a change that met a locked file to TFileBusy for a later try. FBusy
 * keeps long commands from overlapping, and FDialPumps does the same while a dial waits in a
 * nested event loop. The engine is given the collection after the file has opened and loses it
 * before the file closes.
 */
#include "app/CommonRes.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "collection/CollectionMaintenance.h"
#include "collection/ContentManagers.h"
#include "comm/MailExploreServices.h"
#include "import/NetscapeExport.h"
#include "import/SyncEngine.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/ItemStorages.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"
#include "settings/AppSettings.h"
#include "udb/Udb.h"
#include "views/AlertBox.h"
#include "views/BookmarkDialogs.h"
#include "views/DebugFrm.h"
#include "views/DialUpWindow.h"
#include "views/FastInfo.h"
#include "views/FileBusy.h"
#include "views/FindDlg.h"
#include "views/LogWindow.h"
#include "views/MemoryView.h"
#include "views/SendMailDlg.h"
#include "views/SettingsDlg.h"
#include "views/Sounds.h"
#include "views/SyncDialogs.h"
#include "views/SyncProgressWindow.h"
#include "views/FolderTreeModel.h"
#include "views/ItemImages.h"
#include "views/MainView.h"

namespace twk {

void TDesktopServices::PlaySound(const std::string& File) { PlaySoundFile(QString::fromStdString(File)); }

void TDesktopServices::OpenInBrowser(const std::string& Url) {
  const std::string Scheme = UrlScheme(Url);
  // Web addresses alone go to the desktop's browser. An address with another scheme, such as file
  // or mailto, is ignored without a message.
  if (Scheme == "http" || Scheme == "https") QDesktopServices::openUrl(QUrl(QString::fromStdString(Url)));
}

std::unique_ptr<TChangeMail> TDesktopServices::PrepareChangeMail(TBookmarkCollection& Collection, const TBookmark&,
                                                                 const TSnapshot& Snapshot,
                                                                 const std::string& Recipients,
                                                                 const std::string& Subject) {
  // The bookmark parameter has no name because the mail is built from the snapshot, the collection
  // and the connection settings.
  return PrepareSnapshotChangeMail(Collection, ConnectionSettings(), Snapshot, Recipients, Subject);
}

namespace {

// The dialer's settings: the program's, or (only where no settings module runs) defaults that
// name no dial-up connection.
TConnectionSettings& DialerSettings() {
  if (SettingsModuleStarted()) return ConnectionSettings();
  // A static, so that the returned reference stays valid after the call.
  static TConnectionSettings Defaults("", false, false);
  return Defaults;
}

// One special folder and the command that goes to it. CreateActions takes the icon from FolderId
// and, except for the search results, also the action's data and the folder to jump to.
struct TFolderCommand {
  const char* Name;
  const char* Caption;
  const char* Hint;
  int32_t FolderId;
};

// The results of the last find are kept by the find window, not by a folder of the collection:
// "Search Results" shows that window.
constexpr int32_t kSearchResultsFolder = -20;

// The names become keys in the action map and must differ from the names used in CreateActions.
// The ids are all negative, which is how the rest of the code tells a special folder from the root
// (0) and the user's own folders.
const TFolderCommand kFolderCommands[] = {
    {"actGoFolderSearchResults", "Search &Results", "", kSearchResultsFolder},
    {"actGoFolderChanged", "&Changed Bookmarks", "Show Changed Bookmarks", -30},
    {"actGoFolderMarked", "&Marked Bookmarks", "Show Marked Bookmarks", -35},
    {"actGoFolderAutoExplore", "&Auto-Explored Bookmarks", "Show Auto-Explored Bookmarks", -37},
    {"actGoFolderNotExplored", "&Not Explored Bookmarks", "Show Not Explored Bookmarks", -38},
    {"actGoFolderDeadLinks", "&Dead Links", "Show Dead Links", -40},
    {"actGoFolderQueued", "&Queued Bookmarks", "Show Queued Bookmarks", -70},
    {"actGoFolderExploring", "&Exploring Now", "Exploring Now", -80},
    {"actGoFolderAllBookmarks", "A&ll Bookmarks", "Show All Bookmarks", -90},
    {"actGoFolderTrash", "&Trash", "Select Trash folder", -100},
};

}  // namespace

// Wires the engine, the dialer, the file retry and the collection's events together, then makes
// the actions and starts the timers. UpdateActions looks actions up by name and uses them without
// a null test, so it must not run before CreateActions has finished.
TCommonRes::TCommonRes(QObject* Parent)
    : QObject(Parent),
      FDialer(DialerSettings()),
      FEngine(FMain, SettingsModuleStarted() ? &ConnectionSettings() : nullptr) {
  FEngine.SetServices(&FServices);
  // Dialling and hanging up wait for nmcli and pause for the user to read the dialer's window;
  // the window stays responsive meanwhile, and commands that would re-enter are disabled.
  FDialer.Wait = [this](std::chrono::milliseconds Time) {
    // A counter and not a flag, because the events handled below can start another wait inside
    // this one. Commands stay blocked until the outermost wait has ended.
    ++FDialPumps;
    UpdateActions();
    QElapsedTimer Timer;
    Timer.start();
    // The body runs at least once, so even a wait of 0 ms handles what is pending.
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (Timer.elapsed() < Time.count());
    --FDialPumps;
  };
  // The hook returns true whatever happens, so it never asks for a stop. It is here to let the
  // window handle events while nmcli runs.
  FDialer.Manager().Nmcli().KeepGoing = [this] {
    ++FDialPumps;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    --FDialPumps;
    return true;
  };
  FDialUpWindow = std::make_unique<TDialUp>(FDialer);
  FEngine.SetOnlineState(&FDialer);
  FEngine.ConfigureConnection = [this] { return SettingsDlg().ExecuteOnConnectionPage(); };
  // Kind 3 is neither 0 nor 1, so ConfirmBox shows its question icon.
  FEngine.Ask = [this](const std::string& Question) { return ConfirmBox(QString::fromStdString(Question), 3); };
  // Worker threads hand their jobs over through the event loop.
  FMain.SetWakeUp([this] { QMetaObject::invokeMethod(this, [this] { FMain.ProcessPending(); }, Qt::QueuedConnection); });
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  // The window waits at most about a tenth of a second for a file another program holds; what
  // then fails is tried again from the event loop (TFileBusy), without any wait of its own.
  FCollection.DM().DB.SetLockRetryMaximum(kWindowLockTries);
  FCollection.DM().DB.SetLockRetryInterval(kWindowLockInterval);
  // A deferred change gets a single lock attempt, since it will be tried again anyway. Without
  // this, each retry from the event loop could hold up the window for the full waiting time. The
  // normal number of tries comes back when the hook is called with false.
  TFileBusy::Instance().SetTryHook(
      [this](bool Trying) { FCollection.DM().DB.SetLockRetryMaximum(Trying ? 1 : kWindowLockTries); });
  connect(&TFileBusy::Instance(), &TFileBusy::BusyChanged, this, &TCommonRes::UpdateActions);
  FLink.SetActive(true);
  FLink.SetEventManager(&FCollection);
  CreateActions();
  connect(&FTick, &QTimer::timeout, this, [this] { FEngine.Tick(); });
  FTick.start(15000);
  connect(&FIdle, &QTimer::timeout, this, &TCommonRes::UpdateActions);
  // Four updates a second catch changes that trigger no UpdateActions of their own, such as a new
  // current bookmark or the engine going online.
  FIdle.start(250);
  UpdateActions();
}

// Takes the constructor's wiring apart in an order that matters. The timers stop first, so that no
// tick reaches the engine meanwhile; the collection closes while the engine and the dialer are
// still connected; then the callbacks that captured this object are emptied, so that nothing can
// call into it while its members are destroyed.
TCommonRes::~TCommonRes() {
  FTick.stop();
  FIdle.stop();
  CloseCollection();
  FEngine.SetOnlineState(nullptr);
  FEngine.ConfigureConnection = nullptr;
  FEngine.Ask = nullptr;
  FDialUpWindow.reset();
  FDialer.Wait = nullptr;
  FDialer.Manager().Nmcli().KeepGoing = nullptr;
  // TFileBusy is shared through Instance() and not owned here, so a hook left in it would still
  // point to this object after its end.
  TFileBusy::Instance().SetTryHook({});
  FLink.SetEventManager(nullptr);
  FMain.SetWakeUp({});
}

// Creates an action and registers it twice: by name for Action() and by category for
// UpdateActions. Connecting it is left to the caller. A name used twice would replace the first
// entry in the map. An action whose category UpdateActions does not test, such as "View" or
// "Help", stays enabled unless it is handled there by name.
QAction* TCommonRes::Make(const char* Name, const QString& Caption, const QKeySequence& Shortcut, const QString& Hint,
                          const char* Category) {
  auto* A = new QAction(Caption, this);
  A->setObjectName(QString::fromLatin1(Name));
  if (!Shortcut.isEmpty()) A->setShortcut(Shortcut);
  A->setStatusTip(Hint);
  // Without a hint the tooltip is the caption without its mnemonic sign: "Search &Results" gives
  // "Search Results".
  A->setToolTip(Hint.isEmpty() ? QString(Caption).remove(QLatin1Char('&')) : Hint);
  FActions[Name] = A;
  FCategories[A] = Category;
  return A;
}

// Gives null for an unknown name. The callers in this class use the result directly, so an action
// renamed in CreateActions has to be renamed at those calls too.
QAction* TCommonRes::Action(const char* Name) const {
  const auto It = FActions.find(Name);
  return It == FActions.end() ? nullptr : It->second;
}

// Makes the commands and connects them. The category passed to Make decides when UpdateActions
// disables a command, so one that changes the file belongs in "Edit", "CheckEngine" or
// "ImportExport", or needs a rule of its own there.
void TCommonRes::CreateActions() {
  connect(Make("actNew", "&New", {}, "Create New Bookmark Collection", "File"), &QAction::triggered, this, [this] {
    const QString Path = QFileDialog::getSaveFileName(FWindow, QStringLiteral("Create New Bookmark Collection"), QString(),
                                                      QStringLiteral("Bookmark Collections (*.twk);;All Files (*)"));
    if (Path.isEmpty()) return;
    // The ending is added when the typed name has no suffix at all: "links" becomes "links.twk",
    // while "links.old" stays as it is.
    CreateCollection(Path.endsWith(QLatin1String(".twk")) || QFileInfo(Path).suffix().size() ? Path : Path + ".twk");
  });
  connect(Make("actOpen", "&Open", {}, "Open Bookmark Collection", "File"), &QAction::triggered, this, [this] {
    const QString Path = QFileDialog::getOpenFileName(FWindow, QStringLiteral("Open Bookmark Collection"), QString(),
                                                      QStringLiteral("Bookmark Collection (*.twk);;All Files (*)"));
    if (!Path.isEmpty()) OpenCollection(Path);
  });
  connect(Make("actClose", "&Close", {}, "Close Bookmark Collection", "File"), &QAction::triggered, this,
          [this] { CloseCollection(); });
  connect(Make("actRepair", "&Repair", {}, "Repair Bookmark Collection", "File"), &QAction::triggered, this, [this] {
    try {
      const TUdbBookmarkCollection::TRepairResult Result = FCollection.Repair();
      QString Text = QStringLiteral("Repair finished: %1 problem(s) fixed.").arg(Result.UrlKindsSet);
      if (Result.RowsWithoutDocument > 0)
        Text += QStringLiteral("\n%1 stored row(s) have no document; they were left as they are.")
                    .arg(Result.RowsWithoutDocument);
      ShowMessageBox(Text, 2);
    } catch (const std::exception& E) {
      ShowMessageBox(QString::fromStdString(E.what()), 1);
    }
  });
  connect(Make("actCompact", "Co&mpact Collection...", {}, "Compact Bookmark Collection", "File"), &QAction::triggered,
          this, &TCommonRes::CompactCurrentCollection);
  connect(Make("actSettings", "&Settings", {}, "Program Settings", ""), &QAction::triggered, this, [this] {
    TSettingsDlg& Dialog = SettingsDlg();
    // The text filter page previews its patterns on the bookmark the user is looking at.
    Dialog.SetPreviewSource(FCollection.IsOpen() ? &FCollection : nullptr, FCollection.IsOpen() ? FCollection.CurrentBookmarkId() : -1);
    Dialog.Execute();
  });
  connect(Make("actExit", "&Exit", {}, "Exit", "File"), &QAction::triggered, this, [this] { emit ExitRequested(); });

  connect(Make("actCreateBookmark", "Create &Bookmark", QKeySequence(Qt::Key_Insert), "Create New Bookmark", "Edit"),
          &QAction::triggered, this, &TCommonRes::CreateBookmark);
  connect(Make("actProperties", "&Properties", QKeySequence(Qt::CTRL | Qt::Key_Return), "Properties", "Edit"),
          &QAction::triggered, this, &TCommonRes::ShowProperties);
  connect(Make("actFind", "&Find", QKeySequence(Qt::CTRL | Qt::Key_F), "Find Bookmarks and Folders", "Folders"),
          &QAction::triggered, this, &TCommonRes::ShowFindWindow);
  connect(Make("actCreateFolder", "Create F&older", QKeySequence(Qt::CTRL | Qt::Key_N), "Create New Folder", "Edit"),
          &QAction::triggered, this, &TCommonRes::CreateFolder);
  connect(Make("actDelete", "&Delete", QKeySequence(Qt::Key_Delete), "Delete Selected Items", "Edit"), &QAction::triggered,
          this, &TCommonRes::DeleteSelected);
  connect(Make("actRename", "&Rename", QKeySequence(Qt::Key_F2), "Rename", "Edit"), &QAction::triggered, this,
          [this] { FControl.Dispatch(ivc_EditFocused); });
  connect(Make("actEmptyTrash", "Empty &Trash", {}, "Empty Trash", "Edit"), &QAction::triggered, this, [this] {
    if (!ConfirmBox(QStringLiteral("Are you sure to empty Trash?"), 3)) return;
    // The question is asked before ChangeFile and not inside the change, so a later retry does not
    // ask it again.
    ChangeFile(QStringLiteral("EmptyTrash"), [this] { FCollection.EmptyTrash(); });
  });
  connect(Make("actMark", "&Mark / Unmark", QKeySequence(Qt::Key_F8), "Mark Current Item", "Edit"), &QAction::triggered,
          this, &TCommonRes::MarkSelected);
  connect(Make("actClearBookmarkState", "&Clear Bookmark State", QKeySequence(Qt::CTRL | Qt::Key_R),
               "Clear Bookmark State", "Edit"),
          &QAction::triggered, this, &TCommonRes::ClearBookmarkState);

  connect(Make("actExplore", "&Explore", QKeySequence(Qt::CTRL | Qt::Key_E), "Explore Selected Bookmarks", "CheckEngine"),
          &QAction::triggered, this, &TCommonRes::ExploreSelected);
  connect(Make("actExploreAll", "Explore All Bookmarks", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E),
               "Explore All Bookmarks", "CheckEngine"),
          &QAction::triggered, this, &TCommonRes::ExploreAll);
  connect(Make("actAbort", "A&bort", QKeySequence(Qt::CTRL | Qt::Key_C), "Abort Internet Connection for selected bookmarks",
               "CheckEngine"),
          &QAction::triggered, this, &TCommonRes::AbortSelected);
  connect(Make("actAbortAll", "Abort All Connections", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
               "Abort All Internet Connections", "CheckEngine"),
          &QAction::triggered, this, [this] {
            if (!ConfirmBox(QStringLiteral("Abort ALL Internet Connections?"), 0)) return;
            FEngine.AbortAll(true);
          });
  connect(Make("actLogfile", "Show &Logfile", QKeySequence(Qt::CTRL | Qt::Key_L), "Show Explore Logfile", "CheckEngine"),
          &QAction::triggered, this, [this] {
            if (FCollection.CurrentBookmarkId() <= 0) {
              ShowMessageBox(QStringLiteral("No bookmark selected"), 2);
              return;
            }
            // The log shown is that of the collection's current bookmark, whatever else is
            // selected in the view.
            emit ShowLogRequested(FCollection.CurrentBookmarkId());
          });
  QAction* Connect = Make("actConnect", "Connect", {}, "Connect / Disconnect", "CheckEngine");
  // The check mark shows the connection's state and is not the user's choice. A click flips it by
  // itself, and UpdateActions then sets it to what the engine reports.
  Connect->setCheckable(true);
  connect(Connect, &QAction::triggered, this, &TCommonRes::ToggleConnect);
  connect(Make("actSendToEmail", "Send to E-Mail", QKeySequence(Qt::CTRL | Qt::Key_S), "Send to E-Mail", "CheckEngine"),
          &QAction::triggered, this, &TCommonRes::SendToEmail);

  FFolderGroup = new QActionGroup(this);
  // In an exclusive group a click on the checked command cannot uncheck it. UpdateActions can
  // still clear them all, as it does when a folder of the user's own is current.
  FFolderGroup->setExclusive(true);
  for (const TFolderCommand& F : kFolderCommands) {
    QAction* A = Make(F.Name, QString::fromLatin1(F.Caption), {}, QString::fromLatin1(F.Hint), "Folders");
    // The special folder's own image, as the tree shows it.
    auto Folder = MakeItem<TFolder>();
    Folder->SetID(F.FolderId);
    A->setIcon(ItemIcon(Folder->GetImageIndex(false)));
    // This command opens a window and leads to no folder. It stays out of the group and is not
    // checkable, so UpdateActions never marks it as the current folder.
    if (F.FolderId == kSearchResultsFolder) {
      connect(A, &QAction::triggered, this, &TCommonRes::ShowFindWindow);
      continue;
    }
    A->setCheckable(true);
    A->setData(F.FolderId);
    FFolderGroup->addAction(A);
    const int32_t Id = F.FolderId;
    connect(A, &QAction::triggered, this, [this, Id] { GoToFolder(Id); });
  }
  connect(Make("actSelectFolder", "&Select Folder", {}, "Select Folder", "Folders"), &QAction::triggered, this,
          [this] { ChangeFolderDlg().Execute(); });
  connect(Make("actLocateFolder", "&Locate Bookmark", {}, "Locate Bookmark Folder", "Folders"), &QAction::triggered, this,
          [this] {
            const int32_t Id = FCollection.CurrentBookmarkId();
            if (Id <= 0) return;
            try {
              const int32_t Parent = FCollection.GetParentId(Id);
              // The folder is set before the bookmark, as OpenCollection does when it restores the
              // last place. Id was read beforehand, so it does not matter whether the change of
              // folder moves the current bookmark.
              FCollection.SetCurrentFolder(Parent);
              FCollection.SetCurrentBookmark(Id);
            } catch (const std::exception& E) {
              ShowMessageBox(QString::fromStdString(E.what()), 1);
            }
          });
  connect(Make("actCustomizeColumns", "&Customize Columns", {}, "Customize Columns", "View"), &QAction::triggered, this,
          [this] { FControl.Dispatch(ivc_CustomizeColumns); });
  connect(Make("actRefreshView", "&Refresh View", QKeySequence(Qt::Key_F5), "Refresh View", "View"), &QAction::triggered,
          this, [this] {
            if (FCollection.IsOpen()) FCollection.SendEvent(nullptr, ice_RefreshAll, 0, "", 0, 0);
          });
  connect(Make("actHideToTray", "Hide to &Tray", QKeySequence(Qt::CTRL | Qt::Key_Z), "Hide to Tray", ""),
          &QAction::triggered, this, [this] { emit HideToTrayRequested(); });
  connect(Make("actRestoreFromTray", "&Restore", {}, "Restore form Tray", ""), &QAction::triggered, this,
          [this] { emit RestoreRequested(); });
  Make("actAbout", "&About", {}, "About", "Help");
  // The Debug menu's commands (the menu shows with "*DEBUG*" only).
  connect(Make("actTestPopUp", "actTestPopUp", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T), "", "Debug"),
          &QAction::triggered, this, [this] {
            if (FCollection.IsOpen() && FCollection.CurrentBookmarkId() > 0)
              FCollection.SendEvent(nullptr, ice_ShowAlert, FCollection.CurrentBookmarkId(), "", 0, 0);
          });
  connect(Make("actDebugWindow", "&Debug Window", {}, "The item table and an item's stored document", "Debug"),
          &QAction::triggered, this, [this] {
            TDebugFrm& Window = DebugFrm();
            Window.show();
            Window.raise();
            if (FCollection.IsOpen()) Window.Inspect(FCollection.CurrentBookmarkId());
          });

  connect(Make("actImportMSIE", "&Internet Explorer", {}, "Import from Internet Explorer", "ImportExport"),
          &QAction::triggered, this, [this] { RunImport(ss_Msie); });
  connect(Make("actImportQZR", "&Dorvish", {}, "Import From Dorvish", "ImportExport"), &QAction::triggered, this,
          [this] { RunImport(ss_Dorvish); });
  connect(Make("actImportNetscape", "&Bookmark File (HTML)...", {}, "Import from a Bookmark File", "ImportExport"),
          &QAction::triggered, this, [this] { RunImport(ss_Netscape); });
  connect(Make("actImportChromium", "&Chromium, Chrome, Edge, Vivaldi, Opera", {}, "Import from Chromium and its kin",
               "ImportExport"),
          &QAction::triggered, this, [this] { RunImport(ss_Chromium); });
  connect(Make("actImportFirefox", "&Firefox", {}, "Import from Firefox", "ImportExport"), &QAction::triggered, this,
          [this] { RunImport(ss_Firefox); });
  connect(Make("actExportNetscape", "E&xport to Bookmark File (HTML)...", {}, "Export to a Bookmark File",
               "ImportExport"),
          &QAction::triggered, this, &TCommonRes::ExportBookmarkFile);
  connect(Make("actOpenMemory", "Open Memory", {}, "Open Memory", "File"), &QAction::triggered, this,
          &TCommonRes::OpenMemory);

  // The icons come last because Action() finds nothing until Make has registered the name.
  Action("actNew")->setIcon(QIcon::fromTheme(QStringLiteral("document-new")));
  Action("actOpen")->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
  Action("actCreateBookmark")->setIcon(ItemIcon(18));
  Action("actCreateFolder")->setIcon(ItemIcon(4));
  Action("actDelete")->setIcon(ItemIcon(16));
  Action("actExplore")->setIcon(ItemIcon(28));
  Action("actAbort")->setIcon(ItemIcon(30));
  Action("actMark")->setIcon(ItemIcon(vi_Marked));
}

// Works out the state of the commands afresh, general rules first: by category, then by name, then
// "Connect", and last the block during a dial, which overrides what came before. A new rule has to
// be placed with that order in mind, since a later setEnabled replaces an earlier one.
void TCommonRes::UpdateActions() {
  const bool Open = FCollection.IsOpen();
  // While another program holds the file, the changes already asked for wait their turn and no
  // new one is started.
  const bool Held = TFileBusy::Instance().Busy();
  for (const auto& [A, Category] : FCategories) {
    // "Folders" commands ask just for an open collection, while the other three categories also
    // stay off during a long command or while the file is held. Categories not named here are left
    // alone.
    if (Category == "CheckEngine") A->setEnabled(Open && !FBusy && !Held);
    else if (Category == "Edit") A->setEnabled(Open && !FBusy && !Held);
    else if (Category == "Folders") A->setEnabled(Open);
    else if (Category == "ImportExport") A->setEnabled(Open && !FBusy && !Held);
  }
  // Opening, creating and closing never run inside another long command.
  Action("actNew")->setEnabled(!FBusy);
  Action("actOpen")->setEnabled(!FBusy);
  // Held is not asked here: a collection can still be closed while another program keeps its file
  // locked.
  Action("actClose")->setEnabled(Open && !FBusy);
  Action("actRepair")->setEnabled(Open && !FBusy && !Held);
  Action("actCompact")->setEnabled(Open && !FBusy && !Held);
  // FSyncEngine is null until the first import, and its scratch collection is offered only while
  // no import is working on it.
  Action("actOpenMemory")->setEnabled(FSyncEngine && FSyncEngine->ScratchCollection().IsOpen() && !FSyncEngine->Busy());
  const int32_t Current = Open ? FCollection.CurrentFolderId() : 0;
  // Each command's data is the id of its folder. With the trash current, Current is -100 and
  // "actGoFolderTrash" alone is checked; in an ordinary folder no id matches and none is.
  for (QAction* A : FFolderGroup->actions()) A->setChecked(Open && A->data().toInt() == Current);
  QAction* Locate = Action("actLocateFolder");
  Locate->setEnabled(Open && FCollection.CurrentBookmarkId() > 0);
  // Shown in special folders alone, whose ids are negative. In an ordinary folder the bookmark is
  // already seen at its own place.
  Locate->setVisible(Open && Current < 0);

  // "Connect" shows the state; nothing is pressed while a connection is being made.
  const bool Online = FEngine.IsOnline();
  QAction* Connect = Action("actConnect");
  Connect->setChecked(Online);
  // isEnabled() holds what the category loop above has just set, so this line can only narrow that
  // result. It must stay after the loop.
  Connect->setEnabled(Connect->isEnabled() && FDialPumps == 0 && !FEngine.IsConnecting());
  const QString Caption = Online ? QStringLiteral("&Connected") : QStringLiteral("&Disconnected");
  // The caption serves as the memory of the last state: icon and texts are replaced when it
  // differs, not on each of the timer's calls. The caption given at creation, "Connect", matches
  // neither state, so the first call sets them all.
  if (Connect->text() != Caption) {
    Connect->setIcon(ItemIcon(Online ? vi_Connected : vi_Disconnected));
    Connect->setText(Caption);
    const QString Hint = Online ? QStringLiteral("Connected to Internet. Click here to disconnect.")
                                : QStringLiteral("Disconnected from Internet. Click here to connect.");
    Connect->setStatusTip(Hint);
    Connect->setToolTip(Hint);
  }
  // While a dial or hang-up waits, no collection is opened, closed or imported under it.
  if (FDialPumps > 0) {
    for (const auto& [A, Category] : FCategories)
      if (Category == "ImportExport") A->setEnabled(false);
    for (const char* Name : {"actNew", "actOpen", "actClose", "actRepair", "actCompact"}) Action(Name)->setEnabled(false);
  }
}

// Runs Change at once. If it throws, TFileBusy is offered the exception and may keep Try for later
// under Key; if it declines, the message is shown. Change can therefore run again after this call
// has returned, so it must capture its data by value and must not leave half its work behind when
// it throws. That ChangeFile has returned does not mean that the change was made.
void TCommonRes::ChangeFile(const QString& Key, std::function<void()> Change) {
  // The retry shows its own failures; only the busy file goes back to the waiting list.
  auto Try = [this, Change] {
    try {
      Change();
    } catch (const std::exception& E) {
      if (IsLockTimeout(E)) throw;
      ShowMessageBox(QString::fromStdString(E.what()), 1);
    }
  };
  try {
    Change();
  } catch (const std::exception& E) {
    if (!TFileBusy::Instance().Defer(E, this, Key, Try)) ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

// Kind 0 is a warning, 1 an error and any other value plain information. Before a window is set
// nothing is shown, so no caller may count on the text having been seen.
void TCommonRes::ShowMessageBox(const QString& Text, int Kind) {
  if (!FWindow) return;
  const QString Title = QStringLiteral("Tarnwick");
  if (Kind == 0) QMessageBox::warning(FWindow, Title, Text);
  else if (Kind == 1) QMessageBox::critical(FWindow, Title, Text);
  else QMessageBox::information(FWindow, Title, Text);
}

// A hook in FConfirm answers in place of the box. With neither hook nor window the answer is no,
// so that nothing is deleted or aborted without having been asked about. Kind picks the icon: 0
// warning, 1 critical, otherwise a question mark.
bool TCommonRes::ConfirmBox(const QString& Text, int Kind) {
  if (FConfirm) return FConfirm(Text);
  if (!FWindow) return false;
  const auto Icon = Kind == 0 ? QMessageBox::Warning : Kind == 1 ? QMessageBox::Critical : QMessageBox::Question;
  QMessageBox Box(Icon, QStringLiteral("Tarnwick"), Text, QMessageBox::Ok | QMessageBox::Cancel, FWindow);
  return Box.exec() == QMessageBox::Ok;
}

// Closes what is open, opens Path, returns to the last place and binds the windows that exist
// already. On false the former collection stays closed; it is not opened again. Quiet suppresses
// just the message about a file that cannot be opened, not other errors.
bool TCommonRes::OpenCollection(const QString& Path, bool Quiet) {
  CloseCollection();
  DebugLog("OPEN BC");
  FBusy = true;
  UpdateActions();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool Opened = false;
  try {
    FCollection.Open(Path.toStdString());
    // Reached after Open has returned without an exception, so the engine is handed an open
    // collection. FPath is kept for compacting, which has to open the same file again.
    FEngine.SetCollection(&FCollection);
    FPath = Path;
    Opened = true;
  } catch (const std::exception& E) {
    // Cursor and FBusy are reset before the message, because the box runs its own event loop and
    // would otherwise appear under the wait cursor with the commands blocked.
    QApplication::restoreOverrideCursor();
    FBusy = false;
    if (!Quiet) ShowMessageBox(QStringLiteral("Cannot open %1:\n%2").arg(Path, QString::fromStdString(E.what())), 1);
    UpdateActions();
    return false;
  }
  QApplication::restoreOverrideCursor();
  FBusy = false;
  // The file reopens where the user left it.
  try {
    const TBCSettings& Settings = FCollection.BCSettings();
    // Folder and bookmark are looked up before they are made current, so one that was deleted
    // since is passed over. An exception here is logged and the collection stays open.
    if (Settings.CurrentFolderId() != 0 && FCollection.Storage()->GetItemById(Settings.CurrentFolderId(), false))
      FCollection.SetCurrentFolder(Settings.CurrentFolderId());
    if (Settings.CurrentBookmarkId() > 0 && FCollection.GetBookmark(Settings.CurrentBookmarkId()))
      FCollection.SetCurrentBookmark(Settings.CurrentBookmarkId());
  } catch (const std::exception& E) {
    DebugLogFmt("OpenCollection: the last place is gone: %s", E.what());
  }
  // Sent after the last place has been restored, so that a listener finds the current folder and
  // bookmark already set.
  emit CollectionChanged(Opened);
  // The alert window collects the changes announced from now on; the find window searches here.
  if (FWindow) AlertBox().Bind(&FCollection);
  // These three windows are made on first use. One that does not exist yet is skipped here and
  // gets the collection in its accessor below.
  if (FFindDlg) FFindDlg->Bind(&FCollection);
  if (FLogWindow) FLogWindow->SetCollection(&FCollection, &FEngine);
  if (FDebugFrm) FDebugFrm->SetCollection(&FCollection);
  UpdateActions();
  // What is queued (also what a killed program left exploring) starts now, not at the next tick.
  FEngine.ProcessQueue();
  return true;
}

// Does nothing when no collection is open, so it can be called before any opening or creating. The
// engine lets go first, then the listeners are told, and the file closes after that, while they
// could still read from it. A failure to close is shown, but the path is forgotten all the same.
void TCommonRes::CloseCollection() {
  if (!FCollection.IsOpen()) return;
  DebugLog("CLOSE BC");
  // Runs still going are aborted and queued again before the file closes.
  FEngine.CloseConnections();
  FEngine.SetCollection(nullptr);
  // FCollection is the same object for one file after another, so a change still waiting here
  // would otherwise be tried on the collection opened next.
  TFileBusy::Instance().Clear();
  if (FDebugFrm) FDebugFrm->SetCollection(nullptr);
  emit CollectionChanged(false);
  try {
    FCollection.Close();
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
  FPath.clear();
  UpdateActions();
}

void TCommonRes::CompactCurrentCollection() {
  if (!FCollection.IsOpen() || FBusy) return;
  // A copy, because CloseCollection clears FPath and the path is needed again for compacting and
  // reopening.
  const QString Path = FPath;
  if (!ConfirmBox(QStringLiteral("Compact the collection %1?\n\nIt is closed, rewritten without its free space and "
                                 "opened again. No other program may have it open meanwhile.")
                      .arg(Path),
                  3))
    return;
  CloseCollection();
  // Set after closing and cleared before reopening. The progress callback lets events through
  // while the file is rewritten, and FBusy keeps other commands from opening a collection at that
  // time.
  FBusy = FCompacting = true;
  UpdateActions();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QString Message;
  int Kind = 2;
  try {
    TCollectionCompactOptions Options;
    // The window keeps painting while the file is copied and checked.
    Options.Progress = [](TUdbCompactStage, uint64_t, uint64_t) {
      // Clicks and keys are held back until the work is over, so no command can start from here.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const TUdbCompactResult R = twk::CompactCollection(Path.toStdString(), Options);
    auto Size = [](uint64_t Bytes) {
      return QStringLiteral("%1 (%2 bytes)").arg(QString::fromStdString(CollectionSizeText(Bytes))).arg(Bytes);
    };
    Message = QStringLiteral("The collection was compacted.\n\nOld size: %1\nNew size: %2")
                  .arg(Size(R.OldSize), Size(R.NewSize));
  } catch (const std::exception& E) {
    Message = QStringLiteral("The collection was not compacted and is as it was.\n\n%1").arg(QString::fromStdString(E.what()));
    Kind = 1;
  }
  QApplication::restoreOverrideCursor();
  FBusy = FCompacting = false;
  // Done after success and failure alike, so the user gets the collection back in both cases. The
  // message waits until then and appears over the reopened collection.
  OpenCollection(Path);
  ShowMessageBox(Message, Kind);
}

// Makes the file and then takes the usual way through OpenCollection, so engine, listeners and
// windows are attached as for any other file. The collection that was open is closed even when
// creating fails.
bool TCommonRes::CreateCollection(const QString& Path) {
  CloseCollection();
  try {
    FCollection.CreateNew(Path.toStdString());
  } catch (const std::exception& E) {
    ShowMessageBox(QStringLiteral("Cannot create %1:\n%2").arg(Path, QString::fromStdString(E.what())), 1);
    return false;
  }
  return OpenCollection(Path);
}

void TCommonRes::OpenDefaultCollection() {
  if (!SettingsModuleStarted() || !StartUpSettings().OpenBcOnStartup()) return;
  const QString Path = QString::fromStdString(StartUpSettings().DefaultBC());
  if (Path.isEmpty()) return;
  if (!std::filesystem::exists(Path.toStdString())) {
    // The first start: the default collection is made where the settings say.
    std::error_code Error;
    // This overload reports through Error and does not throw. If the folder cannot be made,
    // creating the collection fails next, and that shows the message.
    std::filesystem::create_directories(std::filesystem::path(Path.toStdString()).parent_path(), Error);
    CreateCollection(Path);
    return;
  }
  OpenCollection(Path);
}

// Puts the view's control below FControl, so that commands dispatched here reach the view with the
// focus. The view before is unlinked first and no longer passes its commands up. Null just
// unlinks, and the commands that test FView then do nothing. The two callbacks are the way back:
// the view hands its selected ids to DeleteItems and SendItems.
void TCommonRes::SetMainView(TMainView* View) {
  if (FView) FView->Control().SetUpward(nullptr);
  FView = View;
  if (!View) return;
  View->Control().SetUpward(&FControl);
  View->Control().LinkIn();
  View->SetItemActions([this](const std::vector<int32_t>& Ids) { DeleteItems(Ids); },
                       [this](const std::vector<int32_t>& Ids) { SendItems(Ids); });
}

// Asks the focused view, which answers by filling Data.Items. If no view takes the command, or it
// gives no list, the result is empty. The ids can belong to folders as well as bookmarks.
std::vector<int32_t> TCommonRes::SelectedIds() {
  TItemCmdData Data;
  std::vector<int32_t> Ids;
  if (!FControl.Dispatch(ivc_GetSelection, Data) || !Data.Items) return Ids;
  for (int I = 0; I < Data.Items->Count(); ++I) Ids.push_back(Data.Items->Items(I)->ID());
  return Ids;
}

// Replaces each selected folder by the bookmarks below it, at any depth. A bookmark can be
// selected itself and also lie in a selected folder, so the ids are sorted and repeated ones
// removed: bookmark 7 and a folder holding 5 and 7 give 5, 7. The result is in id order and not in
// the view's. An item that cannot be read is logged and left out.
std::vector<int32_t> TCommonRes::SelectedBookmarks() {
  std::vector<int32_t> Ids;
  if (!FView || !FCollection.IsOpen()) return Ids;
  for (const int32_t Id : SelectedIds()) {
    try {
      std::unique_ptr<TItem> Item = FCollection.Storage()->GetItemById(Id, false);
      if (!Item) continue;
      if (ItemAs<TBookmark>(Item.get())) {
        Ids.push_back(Id);
      } else {
        TItemList List(true);
        FCollection.GetBookmarksDeep(List, Id, false, nullptr);
        for (int I = 0; I < List.Count(); ++I) Ids.push_back(List.Items(I)->ID());
      }
    } catch (const std::exception& E) {
      DebugLogFmt("SelectedBookmarks(%d): %s", Id, E.what());
    }
  }
  std::sort(Ids.begin(), Ids.end());
  Ids.erase(std::unique(Ids.begin(), Ids.end()), Ids.end());
  return Ids;
}

void TCommonRes::ExploreSelected() {
  const std::vector<int32_t> Ids = SelectedBookmarks();
  if (Ids.empty()) {
    ShowMessageBox(QStringLiteral("No bookmarks selected"), 2);
    return;
  }
  // A single bookmark is queued without a question; several are confirmed first.
  if (Ids.size() == 1) {
    ChangeFile(QStringLiteral("Explore"), [this, Id = Ids.front()] { FEngine.QueueBookmark(Id, bc_Explore, 2); });
    return;
  }
  if (!ConfirmBox(QStringLiteral("Explore %1 selected bookmarks?").arg(Ids.size()), 3)) return;
  ChangeFile(QStringLiteral("Explore"), [this, Ids] { FEngine.QueueBookmarks(Ids, bc_Explore, 1); });
  // The list is queued by one call, so a single report stands for all of it. Last is the highest
  // index: five bookmarks give "(4 of 4)".
  const int Last = static_cast<int>(Ids.size()) - 1;
  FCollection.SendEvent(nullptr, ice_Progress, -1, Format("Setting bookmarks to explore queue (%d of %d)", Last, Last),
                        Last, Last);
  FCollection.SendEvent(nullptr, ice_Progress, -1, "Done", 0, 0);
}

void TCommonRes::ExploreAll() {
  if (!FCollection.IsOpen()) return;
  TItemList List(true);
  try {
    FCollection.GetBookmarksDeep(List, 0, false, nullptr);
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
    return;
  }
  std::vector<int32_t> Ids;
  // Bookmarks marked as deleted are left out before the question, so the number it names is the
  // number that will be queued.
  for (int I = 0; I < List.Count(); ++I)
    if (!List.Items(I)->Deleted()) Ids.push_back(List.Items(I)->ID());
  if (Ids.empty() || !ConfirmBox(QStringLiteral("Are you sure to Explore %1 bookmarks?").arg(Ids.size()), 3)) return;
  ChangeFile(QStringLiteral("Explore"), [this, Ids] { FEngine.QueueBookmarks(Ids, bc_Explore, 1); });
  FCollection.SendEvent(nullptr, ice_Progress, -1, "Done", 0, 0);
}

void TCommonRes::ToggleConnect() {
  // Tested again although UpdateActions disables the command, since the enabled state can be a
  // moment old. A second dial would otherwise start inside the event loop of the first.
  if (FDialPumps > 0 || FEngine.IsConnecting()) return;
  if (FEngine.IsOnline()) FEngine.Disconnect();
  else FEngine.Connect(false);
  UpdateActions();
}

// Takes one of two ways. A snapshot goes straight to the mail dialog; anything else goes to the
// focused view as ivc_SendMail and comes back through the callback set in SetMainView.
void TCommonRes::SendToEmail() {
  if (!FCollection.IsOpen()) return;
  int32_t SnapshotId = -1;
  // A snapshot chosen in the fast info's list is sent as it is; a bookmark sends its latest.
  if (FView && FView->FastInfo() && FView->FastInfo()->Snapshots()->hasFocus()) {
    // With no current row SnapshotId stays -1, and the bookmark's way below is taken.
    if (const QTreeWidgetItem* Row = FView->FastInfo()->Snapshots()->currentItem())
      SnapshotId = Row->data(0, Qt::UserRole).toInt();
  }
  if (SnapshotId <= 0) {
    // The focused view hands its selection to SendItems.
    if (!FControl.Dispatch(ivc_SendMail)) ShowMessageBox(QStringLiteral("No bookmark selected"), 2);
    return;
  }
  WithSendMailDlg([SnapshotId](TSendMailDlg& Dialog) { Dialog.SendSnapshot(SnapshotId); });
}

// The dialog lives on the stack while Send runs, so Send must not keep the reference. An exception
// from building the dialog and one from using it end in the same message.
void TCommonRes::WithSendMailDlg(const std::function<void(TSendMailDlg&)>& Send) {
  try {
    TSendMailDlg Dialog(FCollection, ConnectionSettings(), &FEngine, FWindow);
    Send(Dialog);
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

// Picks one bookmark out of the selection: the current one if it is there, otherwise the first
// that can be read. With the ids 3, 8, 5 and 8 current, BookmarkId becomes 3, then 8, and 5 does
// not replace it.
void TCommonRes::SendItems(const std::vector<int32_t>& Ids) {
  if (!FCollection.IsOpen()) return;
  int32_t BookmarkId = -1;
  const int32_t Current = FCollection.CurrentBookmarkId();
  for (const int32_t Id : Ids) {
    try {
      if (!FCollection.GetBookmark(Id)) continue;
    } catch (const std::exception&) {
      continue;  // a folder, or an item that cannot be read
    }
    if (BookmarkId <= 0 || Id == Current) BookmarkId = Id;
  }
  if (BookmarkId <= 0) {
    ShowMessageBox(QStringLiteral("No bookmark selected"), 2);
    return;
  }
  WithSendMailDlg([BookmarkId](TSendMailDlg& Dialog) { Dialog.SendBookmark(BookmarkId); });
}

void TCommonRes::AbortSelected() {
  const std::vector<int32_t> Ids = SelectedBookmarks();
  if (Ids.empty()) {
    ShowMessageBox(QStringLiteral("No bookmarks selected"), 2);
    return;
  }
  if (Ids.size() > 1 &&
      !ConfirmBox(QStringLiteral("Abort Internet Connections for %1 selected bookmarks?").arg(Ids.size()), 0))
    return;
  for (const int32_t Id : Ids) FEngine.AbortBookmark(Id, true);
}

// The view that takes ivc_Delete passes its ids to DeleteItems through the callback set in
// SetMainView. The message here is for the case that no view took the command.
void TCommonRes::DeleteSelected() {
  if (FCollection.IsOpen() && !FControl.Dispatch(ivc_Delete)) ShowMessageBox(QStringLiteral("No items selected"), 2);
}

// Reads the items twice. The first pass leaves out read-only and vanished items, words the
// question and stops explorations; the second runs inside ChangeFile and does the deleting. If the
// first pass leaves nothing, the command ends without a question.
void TCommonRes::DeleteItems(const std::vector<int32_t>& Ids) {
  if (!FCollection.IsOpen()) return;
  if (Ids.empty()) {
    ShowMessageBox(QStringLiteral("No items selected"), 2);
    return;
  }
  try {
    TItemList List(true);
    for (const int32_t Id : Ids)
      if (std::unique_ptr<TItem> Item = FCollection.Storage()->GetItemById(Id, false); Item && !Item->ReadOnly())
        List.Add(std::move(Item));
    if (List.Count() == 0) return;
    // The first item decides the wording for the whole list: already deleted means for good,
    // otherwise a move to the trash. The test for an empty list above makes index 0 valid.
    const QString Question = List.Items(0)->Deleted()
                                 ? QStringLiteral("Are you sure to PERMANENTLY detete %1 selected Items?")
                                 : QStringLiteral("Are you sure to move %1 selected Items to Trash?");
    if (!ConfirmBox(Question.arg(List.Count()), 0)) return;
    // Ids alone go into the change, since List ends with this method while a retry can come later.
    std::vector<int32_t> Deleting;
    for (int I = 0; I < List.Count(); ++I) {
      // Stopped before the items go, so that the engine does not work on for a bookmark that is
      // being deleted.
      FEngine.AbortBookmark(List.Items(I)->ID(), false);
      Deleting.push_back(List.Items(I)->ID());
    }
    ChangeFile(QStringLiteral("Delete"), [this, Deleting] {
      // Read afresh: a retry comes after the other program let go of the file.
      TItemList Items(true);
      for (const int32_t Id : Deleting)
        if (std::unique_ptr<TItem> Item = FCollection.Storage()->GetItemById(Id, false)) Items.Add(std::move(Item));
      FBusy = true;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      try {
        FCollection.DeleteItems(Items);
      } catch (...) {
        // Undone before the exception goes on to ChangeFile, which may put the change back to
        // wait. The window has to stay usable until the next try.
        QApplication::restoreOverrideCursor();
        FBusy = false;
        throw;
      }
      QApplication::restoreOverrideCursor();
      FBusy = false;
    });
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

void TCommonRes::CreateBookmark() {
  if (!FCollection.IsOpen()) return;
  NewBookmarkDlg().Execute(QString());
}

void TCommonRes::ShowProperties() {
  if (!FCollection.IsOpen() || !FView) return;
  const std::vector<int32_t> Ids = SelectedIds();
  if (Ids.empty()) return;
  if (Ids.size() > 1) {
    // Folders in the selection stand for the bookmarks below them here, so this list can be longer
    // or shorter than Ids.
    PropertiesDlg().ExecuteSeveral(SelectedBookmarks());
    return;
  }
  try {
    std::unique_ptr<TItem> Item = FCollection.Storage()->GetItemById(Ids[0], false);
    if (!Item) return;
    if (Item->ItemKind() == ik_Folder) FolderPropertiesDlg().Execute(Ids[0]);
    else if (dynamic_cast<TBookmark*>(Item.get())) PropertiesDlg().ExecuteOne(Ids[0]);
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

// Like the accessors below, makes its dialog on the first call, keeps it and returns the same one
// afterwards. Callbacks are set at creation only. They capture this object, so it has to be there
// as long as the dialog can call them.
TNewBookmarkDlg& TCommonRes::NewBookmarkDlg() {
  if (!FNewBookmarkDlg) {
    FNewBookmarkDlg = new TNewBookmarkDlg(FCollection, FEngine, FWindow);
    FNewBookmarkDlg->Properties = [this](int32_t Id) { PropertiesDlg().ExecuteOne(Id); };
  }
  return *FNewBookmarkDlg;
}

TBookmarkPropertiesEx& TCommonRes::PropertiesDlg() {
  if (!FPropertiesDlg) {
    FPropertiesDlg = new TBookmarkPropertiesEx(FCollection, FEngine, FWindow);
    FPropertiesDlg->ShowLog = [this](int32_t Id) { emit ShowLogRequested(Id); };
    FPropertiesDlg->SendByMail = [this](int32_t Id) {
      try {
        // The parent is the properties dialog and not FWindow as in WithSendMailDlg, so the mail
        // dialog opens above the dialog it was called from.
        TSendMailDlg Dialog(FCollection, ConnectionSettings(), &FEngine, FPropertiesDlg);
        Dialog.SendBookmark(Id);
      } catch (const std::exception& E) {
        ShowMessageBox(QString::fromStdString(E.what()), 1);
      }
    };
  }
  return *FPropertiesDlg;
}

TFolderProperties& TCommonRes::FolderPropertiesDlg() {
  if (!FFolderPropertiesDlg) {
    FFolderPropertiesDlg = new TFolderProperties(FCollection, FWindow);
    FFolderPropertiesDlg->SetBookmarkProperties = [this](const std::vector<int32_t>& Ids) {
      PropertiesDlg().ExecuteSeveral(Ids);
    };
  }
  return *FFolderPropertiesDlg;
}

TChangeFolderDlg& TCommonRes::ChangeFolderDlg() {
  if (!FChangeFolderDlg) FChangeFolderDlg = new TChangeFolderDlg(FCollection, FWindow);
  return *FChangeFolderDlg;
}

void TCommonRes::ShowFindWindow() {
  TFindBookmarksDlg& Dialog = FindDlg();
  // show() does nothing for a window that is already visible, so raising and activating bring one
  // to the front that lies behind others.
  Dialog.show();
  Dialog.raise();
  Dialog.activateWindow();
}

TFindBookmarksDlg& TCommonRes::FindDlg() {
  if (!FFindDlg) {
    FFindDlg = new TFindBookmarksDlg(FWindow);
    // Covers the collection that is open now, or null for none. Later ones are bound by
    // OpenCollection.
    FFindDlg->Bind(FCollection.IsOpen() ? &FCollection : nullptr);
  }
  return *FFindDlg;
}

TLogWindow& TCommonRes::LogWindow() {
  if (!FLogWindow) {
    FLogWindow = new TLogWindow(FWindow);
    // The engine is passed even with no collection open, as it is the same one for the whole life
    // of this object.
    FLogWindow->SetCollection(FCollection.IsOpen() ? &FCollection : nullptr, &FEngine);
  }
  return *FLogWindow;
}

TDebugFrm& TCommonRes::DebugFrm() {
  if (!FDebugFrm) {
    FDebugFrm = new TDebugFrm(FWindow);
    FDebugFrm->SetCollection(FCollection.IsOpen() ? &FCollection : nullptr);
  }
  return *FDebugFrm;
}

// Both groups of settings come from the settings module; there are no stand-by defaults here as
// there are for the dialer. The dialog also gets the dialer that the engine uses, so both work on
// the same connection.
TSettingsDlg& TCommonRes::SettingsDlg() {
  if (!FSettingsDlg) {
    FSettingsDlg = new TSettingsDlg(StartUpSettings(), ConnectionSettings(), FWindow);
    FSettingsDlg->SetDialer(&FDialer);
  }
  return *FSettingsDlg;
}

TSyncMsie& TCommonRes::SyncDlg() {
  if (!FSyncDlg) {
    FSyncDlg = new TSyncMsie(nullptr, FWindow);
    // The target folder is chosen in the collection's folder chooser; its choice becomes the
    // current folder, as choosing a folder there always does.
    FSyncDlg->ChooseCollectionFolder = [this]() -> QString {
      if (!FCollection.IsOpen() || !ChangeFolderDlg().Execute()) return {};
      const int32_t Id = FCollection.CurrentFolderId();
      // Special folders have ids below kRootId and cannot take imported bookmarks, so choosing one
      // counts as no choice, just like cancelling the chooser.
      return Id < kRootId ? QString() : QString::fromStdString(FCollection.GetAbsFolderName(Id, false));
    };
  }
  return *FSyncDlg;
}

TSyncProgressWindow& TCommonRes::SyncWindow() {
  // Called for its side effect: it makes the window if there is none yet.
  SyncEngine();
  return *FSyncWindow;
}

// Window and engine belong together, as the engine is built with a pointer to its window. When the
// window is no longer there, the old engine is dropped before a new pair is made, and its scratch
// collection goes with it.
TSyncEngine& TCommonRes::SyncEngine() {
  if (!FSyncWindow) {
    FSyncWindow = new TSyncProgressWindow(FWindow);
    FSyncEngine.reset();
  }
  if (!FSyncEngine) {
    FSyncEngine = std::make_unique<TSyncEngine>(FSyncWindow.data());
    FSyncWindow->SetEngine(FSyncEngine.get());
  }
  return *FSyncEngine;
}

// Works in two steps: the source is loaded into the engine's scratch collection, and that is then
// merged into the open collection. An exception from either is kept as text in Failure, so that
// FBusy is reset and the summary still appears.
void TCommonRes::RunImport(TSyncSource Source) {
  if (!FCollection.IsOpen() || FBusy || (FSyncEngine && FSyncEngine->Busy())) return;
  TSyncMsie& Dialog = SyncDlg();
  Dialog.Configure(Source, 0);
  if (!Dialog.Execute()) return;
  TSyncSettings& Settings = Dialog.Settings();
  TSyncEngine& Engine = SyncEngine();
  // Opening, closing and importing again wait until this import is over.
  FBusy = true;
  UpdateActions();
  QString Failure;
  bool Loaded = false;
  try {
    Loaded = Engine.LoadBookmarks(Source, Settings);
    // Merging starts only after a load that succeeded. If loading returns false or throws, the
    // open collection has not been touched.
    if (Loaded) Engine.MergeIntoCollection(FCollection, Engine.ScratchCollection(), Settings);
  } catch (const std::exception& E) {
    Failure = QString::fromStdString(E.what());
  }
  FBusy = false;
  try {
    Settings.Save();  // the time of this import, for "new bookmarks only" next time
  } catch (const std::exception& E) {
    DebugLogFmt("Import: the settings could not be saved: %s", E.what());
  }
  UpdateActions();
  const TImportSummary& S = Engine.Summary();
  QStringList Lines;
  if (!Failure.isEmpty()) Lines << Failure;
  // The counts are shown after a load that worked and also after a cancelled import, which may
  // have added some bookmarks already. Any other failed load leaves them out.
  if (Loaded || Engine.Cancelled()) {
    if (Engine.Cancelled()) Lines << QStringLiteral("The import was cancelled.");
    // Two counts are added up for the last number: 12 added, 3 already in the folder and 2
    // duplicates read as "12 bookmarks added" and "5 were there already".
    Lines << QStringLiteral("%1 bookmarks added to %2; %3 were there already.")
                 .arg(S.Added)
                 .arg(QString::fromStdString("\\" + TrimBackslashes(Settings.BookmarkFolder())))
                 .arg(S.AlreadyInFolder + S.Duplicates);
  }
  const QStringList Errors = SyncWindow().TakeErrors();
  if (!Errors.isEmpty()) {
    Lines << QStringLiteral("These entries could not be read:");
    // Keeps the box to a readable height: of 20 errors 15 are listed, followed by "... and 5
    // more."
    constexpr int kShown = 15;
    for (int I = 0; I < Errors.size() && I < kShown; ++I) Lines << Errors[I];
    if (Errors.size() > kShown) Lines << QStringLiteral("... and %1 more.").arg(Errors.size() - kShown);
  }
  ShowMessageBox(Lines.join(QLatin1Char('\n')), Failure.isEmpty() ? 2 : 1);
}

void TCommonRes::ExportBookmarkFile() {
  if (!FCollection.IsOpen()) return;
  // With a folder of the user's current, the user may take that folder alone.
  int32_t Folder = kRootId;
  const int32_t Current = FCollection.CurrentFolderId();
  if (Current > kRootId && FWindow) {
    // If the name cannot be read it stays empty in the question, and the export is offered all the
    // same.
    QString Name;
    try {
      Name = QString::fromStdString(FCollection.GetAbsFolderName(Current, false));
    } catch (const std::exception&) {
    }
    const auto Answer = QMessageBox::question(
        FWindow, QStringLiteral("Export to Bookmark File"),
        QStringLiteral("Export only the folder %1 and what it holds?\n\nNo exports the whole collection.").arg(Name),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    // Closing the box counts as Cancel and ends the command, while No goes on with Folder still at
    // the root, which means the whole collection.
    if (Answer == QMessageBox::Cancel) return;
    if (Answer == QMessageBox::Yes) Folder = Current;
  }
  const QString Path = QFileDialog::getSaveFileName(FWindow, QStringLiteral("Export to Bookmark File"),
                                                    QStringLiteral("bookmarks.html"),
                                                    QStringLiteral("Bookmark Files (*.html *.htm);;All Files (*)"));
  if (Path.isEmpty()) return;
  try {
    const TExportCounts Counts = ExportNetscapeBookmarks(FCollection, Folder, Path.toStdString());
    ShowMessageBox(QStringLiteral("%1 bookmarks in %2 folders written to %3.").arg(Counts.Bookmarks).arg(Counts.Folders).arg(Path), 2);
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

bool TCommonRes::ImportRunning() const { return FSyncEngine && FSyncEngine->Busy(); }

// RunImport looks at Cancelled() afterwards and still shows its summary, so nothing more is
// reported here.
void TCommonRes::CancelImport() {
  if (ImportRunning()) FSyncEngine->Cancel();
}

// Shows the scratch collection that the last import was loaded into. The conditions repeat those
// of UpdateActions, whose result can be a moment old. They also cover the time before the first
// import, when FSyncEngine is null.
void TCommonRes::OpenMemory() {
  if (!FSyncEngine || !FSyncEngine->ScratchCollection().IsOpen() || FSyncEngine->Busy()) return;
  TForm1 Window(FWindow);
  Window.Execute(FSyncEngine->ScratchCollection());
}

// OpenCollection calls this whenever there is a window, so from the first opened collection on the
// box exists and collects changes, even before it is shown.
TAlertBox& TCommonRes::AlertBox() {
  if (!FAlertBox) {
    FAlertBox = new TAlertBox(FWindow);
    FAlertBox->Bind(FCollection.IsOpen() ? &FCollection : nullptr);
  }
  return *FAlertBox;
}

// Returns the new bookmark's id, or -1 both when the append failed and when it waits for the file.
// A caller cannot tell these two apart, and in the second case the bookmark can still appear
// later.
int32_t TCommonRes::AddBookmark(const QString& Url) {
  // A special folder holds no bookmarks of its own: they go to the root folder then.
  const int32_t Folder = FCollection.CurrentFolderId() >= 0 ? FCollection.CurrentFolderId() : 0;
  auto Id = std::make_shared<int32_t>(-1);  // outlives this call when the append has to wait
  // The address is part of the key, so that two bookmarks added while the file is held have keys
  // of their own. The other commands use one fixed key each.
  ChangeFile(QStringLiteral("AddBookmark %1").arg(Url), [this, Url, Folder, Id] {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url.toStdString());
    B->SetName("");  // the first exploring names it from the page's title
    FCollection.AppendBookmark(*B, Folder);
    // Must follow AppendBookmark, which gives B its id.
    FCollection.SetCurrentBookmark(B->ID());
    *Id = B->ID();
  });
  return *Id;
}

// Talks to TFileBusy itself and does not use ChangeFile, because the new id is needed here at once
// to start editing the name. When the creation is put off, the command ends early with nothing to
// edit.
void TCommonRes::CreateFolder() {
  if (!FCollection.IsOpen() || !FView) return;
  FControl.Dispatch(ivc_FocusTree);
  try {
    // A special folder, with its negative id, cannot hold a new folder, so the root becomes
    // current in its place.
    if (FCollection.CurrentFolderId() < 0) FCollection.SetCurrentFolder(0);
    int32_t Id = 0;
    try {
      Id = FCollection.CreateFolder("");
    } catch (const std::exception& E) {
      // Made once the file is free; the user names it then with Rename.
      if (TFileBusy::Instance().Defer(E, this, QStringLiteral("CreateFolder"), [this] { FCollection.CreateFolder(""); }))
        return;
      // Some other error than a held file: the outer handler shows it.
      throw;
    }
    FCollection.SetCurrentFolder(Id);
    // The tree has the focus (routed first), and starts editing the new folder's name.
    TItemCmdData Data;
    Data.ItemId = Id;
    FControl.Dispatch(ivc_EditItem, Data);
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

void TCommonRes::MarkSelected() {
  if (!FView || !FCollection.IsOpen()) return;
  const std::vector<int32_t> Ids = SelectedIds();
  ChangeFile(QStringLiteral("Mark"), [this, Ids] {
    // The first bookmark decides whether all are marked or unmarked. One change of the file, so
    // that a try that meets the file held by another program leaves nothing half done.
    TStorageTransaction Transaction(FCollection.Storage()->DataDriver());
    // Set inside the change, so that a retry decides afresh from the marks it finds then.
    bool First = true, Value = true;
    for (const int32_t Id : Ids) {
      try {
        std::unique_ptr<TItem> Item = FCollection.Storage()->GetItemById(Id, true);
        auto* B = ItemAs<TBasicBookmark>(Item.get());
        if (!B) continue;
        // If the first bookmark is unmarked and the second marked, Value becomes true here and
        // both end up marked. Items that are no bookmarks are skipped above and do not count as
        // the first.
        if (First) Value = !B->Marked();
        First = false;
        B->SetMarked(Value);
        B->Save(false, true);
      } catch (const std::exception& E) {
        // A lock timeout has to leave the lambda. The transaction then ends without Commit, and
        // ChangeFile can put off the whole change; swallowed here, it would leave this item
        // unmarked and commit the rest.
        if (IsLockTimeout(E)) throw;
        // One item that cannot be marked does not stop the others.
      }
    }
    Transaction.Commit();
  });
}

// Takes the selected bookmarks, including those below selected folders, back to a neutral state in
// one transaction, so that a retry starts again from the beginning.
void TCommonRes::ClearBookmarkState() {
  if (!FCollection.IsOpen()) return;
  const std::vector<int32_t> Ids = SelectedBookmarks();
  ChangeFile(QStringLiteral("ClearState"), [this, Ids] {
    TStorageTransaction Transaction(FCollection.Storage()->DataDriver());
    for (const int32_t Id : Ids) {
      try {
        std::unique_ptr<TBookmark> B = FCollection.GetBookmark(Id);
        if (!B) continue;
        const TBookmarkState State = B->WebInfo().State();
        // Queued and exploring bookmarks are in the engine's hands and are not touched. The other
        // two states are kept as they are.
        if (State == bs_Queued || State == bs_Exploring || State == bs_NotLoaded || State == bs_NotSupported) continue;
        // A stored snapshot shows that the page was loaded before, so the bookmark goes back to
        // "not changed"; without one it goes back to "not loaded". With no snapshot manager it
        // counts as having none.
        const bool HasSnapshot = FCollection.SnapMgr() && FCollection.SnapMgr()->HasSnapshots(B->GUID());
        B->WebInfo().SetState(HasSnapshot ? bs_NotChanged : bs_NotLoaded);
        B->Save(false, true);
      } catch (const std::exception& E) {
        // As in MarkSelected, a held file ends the whole change for a later try, while any other
        // error just skips this bookmark.
        if (IsLockTimeout(E)) throw;
      }
    }
    Transaction.Commit();
  });
}

void TCommonRes::GoToFolder(int32_t Id) {
  if (!FCollection.IsOpen()) return;
  // Sent before the folder changes, while the view still shows the items that are selected.
  FControl.Dispatch(ivc_Unselect);
  FCollection.SetCurrentFolder(Id);
}

// Receives the collection's events through FLink. An activated item brings the window back from
// the tray. A change of folder updates the commands at once, so the check mark among the folder
// commands does not lag behind by up to 250 ms until the timer's next turn.
void TCommonRes::OnCollectionEvent(const TEventData& D) {
  if (D.EventType == ice_ItemActivated) emit RestoreRequested();
  if (D.EventType == ice_CurrentFolderChanged) UpdateActions();
}

}  // namespace twk
