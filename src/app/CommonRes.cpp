#include "app/CommonRes.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>
#include <QUrl>
#include <filesystem>

#include "collection/ContentManagers.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/ItemStorages.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"
#include "settings/AppSettings.h"
#include "udb/udbErrors.h"
#include "views/AlertBox.h"
#include "views/BookmarkDialogs.h"
#include "views/FileBusy.h"
#include "views/FindDlg.h"
#include "views/LogWindow.h"
#include "views/SettingsDlg.h"
#include "views/FolderTreeModel.h"
#include "views/ItemImages.h"
#include "views/MainView.h"

namespace twk {

void TDesktopServices::PlaySound(const std::string&) { QApplication::beep(); }

void TDesktopServices::OpenInBrowser(const std::string& Url) {
  const std::string Scheme = UrlScheme(Url);
  if (Scheme == "http" || Scheme == "https") QDesktopServices::openUrl(QUrl(QString::fromStdString(Url)));
}

namespace {

struct TFolderCommand {
  const char* Name;
  const char* Caption;
  const char* Hint;
  int32_t FolderId;
};

const TFolderCommand kFolderCommands[] = {
    {"actGoFolderSearchResults", "Search &Results", "", -20},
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

TCommonRes::TCommonRes(QObject* Parent)
    : QObject(Parent), FEngine(FMain, SettingsModuleStarted() ? &ConnectionSettings() : nullptr) {
  FEngine.SetServices(&FServices);
  // Worker threads hand their jobs over through the event loop.
  FMain.SetWakeUp([this] { QMetaObject::invokeMethod(this, [this] { FMain.ProcessPending(); }, Qt::QueuedConnection); });
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  // The window waits at most about a tenth of a second for a file another program holds; what
  // then fails is tried again from the event loop (TFileBusy), without any wait of its own.
  FCollection.DM().DB.SetLockRetryMaximum(kWindowLockTries);
  FCollection.DM().DB.SetLockRetryInterval(kWindowLockInterval);
  TFileBusy::Instance().SetTryHook(
      [this](bool Trying) { FCollection.DM().DB.SetLockRetryMaximum(Trying ? 1 : kWindowLockTries); });
  connect(&TFileBusy::Instance(), &TFileBusy::BusyChanged, this, &TCommonRes::UpdateActions);
  FLink.SetActive(true);
  FLink.SetEventManager(&FCollection);
  CreateActions();
  connect(&FTick, &QTimer::timeout, this, [this] { FEngine.Tick(); });
  FTick.start(15000);
  connect(&FIdle, &QTimer::timeout, this, &TCommonRes::UpdateActions);
  FIdle.start(250);
  UpdateActions();
}

TCommonRes::~TCommonRes() {
  FTick.stop();
  FIdle.stop();
  CloseCollection();
  TFileBusy::Instance().SetTryHook({});
  FLink.SetEventManager(nullptr);
  FMain.SetWakeUp({});
}

QAction* TCommonRes::Make(const char* Name, const QString& Caption, const QKeySequence& Shortcut, const QString& Hint,
                          const char* Category) {
  auto* A = new QAction(Caption, this);
  A->setObjectName(QString::fromLatin1(Name));
  if (!Shortcut.isEmpty()) A->setShortcut(Shortcut);
  A->setStatusTip(Hint);
  A->setToolTip(Hint.isEmpty() ? QString(Caption).remove(QLatin1Char('&')) : Hint);
  FActions[Name] = A;
  FCategories[A] = Category;
  return A;
}

QAction* TCommonRes::Action(const char* Name) const {
  const auto It = FActions.find(Name);
  return It == FActions.end() ? nullptr : It->second;
}

void TCommonRes::CreateActions() {
  connect(Make("actNew", "&New", {}, "Create New Bookmark Collection", "File"), &QAction::triggered, this, [this] {
    const QString Path = QFileDialog::getSaveFileName(FWindow, QStringLiteral("Create New Bookmark Collection"), QString(),
                                                      QStringLiteral("Bookmark Collections (*.twk);;All Files (*)"));
    if (Path.isEmpty()) return;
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
      const int Fixed = FCollection.Repair();
      ShowMessageBox(QStringLiteral("Repair finished: %1 problem(s) fixed.").arg(Fixed), 2);
    } catch (const std::exception& E) {
      ShowMessageBox(QString::fromStdString(E.what()), 1);
    }
  });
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
          &QAction::triggered, this, [this] {
            TFindBookmarksDlg& Dialog = FindDlg();
            Dialog.show();
            Dialog.raise();
            Dialog.activateWindow();
          });
  connect(Make("actCreateFolder", "Create F&older", QKeySequence(Qt::CTRL | Qt::Key_N), "Create New Folder", "Edit"),
          &QAction::triggered, this, &TCommonRes::CreateFolder);
  connect(Make("actDelete", "&Delete", QKeySequence(Qt::Key_Delete), "Delete Selected Items", "Edit"), &QAction::triggered,
          this, &TCommonRes::DeleteSelected);
  connect(Make("actRename", "&Rename", QKeySequence(Qt::Key_F2), "Rename", "Edit"), &QAction::triggered, this, [this] {
    if (!FView) return;
    QAbstractItemView* View = FView->ListHasFocus() ? static_cast<QAbstractItemView*>(FView->BookmarkList())
                                                    : static_cast<QAbstractItemView*>(FView->FolderTree());
    QModelIndex I = View->currentIndex();
    if (View == FView->BookmarkList()) I = I.siblingAtColumn(1);
    if (I.isValid()) View->edit(I);
  });
  connect(Make("actEmptyTrash", "Empty &Trash", {}, "Empty Trash", "Edit"), &QAction::triggered, this, [this] {
    if (!ConfirmBox(QStringLiteral("Are you sure to empty Trash?"), 3)) return;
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
            emit ShowLogRequested(FCollection.CurrentBookmarkId());
          });

  FFolderGroup = new QActionGroup(this);
  FFolderGroup->setExclusive(true);
  for (const TFolderCommand& F : kFolderCommands) {
    QAction* A = Make(F.Name, QString::fromLatin1(F.Caption), {}, QString::fromLatin1(F.Hint), "Folders");
    A->setCheckable(true);
    // The special folder's own image, as the tree shows it.
    auto Folder = MakeItem<TFolder>();
    Folder->SetID(F.FolderId);
    A->setIcon(ItemIcon(Folder->GetImageIndex(false)));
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
              FCollection.SetCurrentFolder(Parent);
              FCollection.SetCurrentBookmark(Id);
            } catch (const std::exception& E) {
              ShowMessageBox(QString::fromStdString(E.what()), 1);
            }
          });
  connect(Make("actCustomizeColumns", "&Customize Columns", {}, "Customize Columns", "View"), &QAction::triggered, this,
          [this] {
            if (FView) FView->CustomizeColumns();
          });
  connect(Make("actRefreshView", "&Refresh View", QKeySequence(Qt::Key_F5), "Refresh View", "View"), &QAction::triggered,
          this, [this] {
            if (FCollection.IsOpen()) FCollection.SendEvent(nullptr, ice_RefreshAll, 0, "", 0, 0);
          });
  connect(Make("actHideToTray", "Hide to &Tray", QKeySequence(Qt::CTRL | Qt::Key_Z), "Hide to Tray", ""),
          &QAction::triggered, this, [this] { emit HideToTrayRequested(); });
  connect(Make("actRestoreFromTray", "&Restore", {}, "Restore form Tray", ""), &QAction::triggered, this,
          [this] { emit RestoreRequested(); });
  Make("actAbout", "&About", {}, "About", "Help");

  Action("actNew")->setIcon(QIcon::fromTheme(QStringLiteral("document-new")));
  Action("actOpen")->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
  Action("actCreateBookmark")->setIcon(ItemIcon(18));
  Action("actCreateFolder")->setIcon(ItemIcon(4));
  Action("actDelete")->setIcon(ItemIcon(16));
  Action("actExplore")->setIcon(ItemIcon(28));
  Action("actAbort")->setIcon(ItemIcon(30));
  Action("actMark")->setIcon(ItemIcon(vi_Marked));
}

void TCommonRes::UpdateActions() {
  const bool Open = FCollection.IsOpen();
  // While another program holds the file, the changes already asked for wait their turn and no
  // new one is started.
  const bool Held = TFileBusy::Instance().Busy();
  for (const auto& [A, Category] : FCategories) {
    if (Category == "CheckEngine") A->setEnabled(Open && !FBusy && !Held);
    else if (Category == "Edit") A->setEnabled(Open && !FBusy && !Held);
    else if (Category == "Folders") A->setEnabled(Open);
  }
  // Opening, creating and closing never run inside another long command.
  Action("actNew")->setEnabled(!FBusy);
  Action("actOpen")->setEnabled(!FBusy);
  Action("actClose")->setEnabled(Open && !FBusy);
  Action("actRepair")->setEnabled(Open && !FBusy && !Held);
  const int32_t Current = Open ? FCollection.CurrentFolderId() : 0;
  for (QAction* A : FFolderGroup->actions()) A->setChecked(Open && A->data().toInt() == Current);
  QAction* Locate = Action("actLocateFolder");
  Locate->setEnabled(Open && FCollection.CurrentBookmarkId() > 0);
  Locate->setVisible(Open && Current < 0);
}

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

void TCommonRes::ShowMessageBox(const QString& Text, int Kind) {
  if (!FWindow) return;
  const QString Title = QStringLiteral("Tarnwick");
  if (Kind == 0) QMessageBox::warning(FWindow, Title, Text);
  else if (Kind == 1) QMessageBox::critical(FWindow, Title, Text);
  else QMessageBox::information(FWindow, Title, Text);
}

bool TCommonRes::ConfirmBox(const QString& Text, int Kind) {
  if (FConfirm) return FConfirm(Text);
  if (!FWindow) return false;
  const auto Icon = Kind == 0 ? QMessageBox::Warning : Kind == 1 ? QMessageBox::Critical : QMessageBox::Question;
  QMessageBox Box(Icon, QStringLiteral("Tarnwick"), Text, QMessageBox::Ok | QMessageBox::Cancel, FWindow);
  return Box.exec() == QMessageBox::Ok;
}

bool TCommonRes::OpenCollection(const QString& Path, bool Quiet) {
  CloseCollection();
  DebugLog("OPEN BC");
  FBusy = true;
  UpdateActions();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool Opened = false;
  try {
    FCollection.Open(Path.toStdString());
    FEngine.SetCollection(&FCollection);
    FPath = Path;
    Opened = true;
  } catch (const std::exception& E) {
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
    if (Settings.CurrentFolderId() != 0 && FCollection.Storage()->GetItemById(Settings.CurrentFolderId(), false))
      FCollection.SetCurrentFolder(Settings.CurrentFolderId());
    if (Settings.CurrentBookmarkId() > 0 && FCollection.GetBookmark(Settings.CurrentBookmarkId()))
      FCollection.SetCurrentBookmark(Settings.CurrentBookmarkId());
  } catch (const std::exception& E) {
    DebugLogFmt("OpenCollection: the last place is gone: %s", E.what());
  }
  emit CollectionChanged(Opened);
  // The alert window collects the changes announced from now on; the find window searches here.
  if (FWindow) AlertBox().Bind(&FCollection);
  if (FFindDlg) FFindDlg->Bind(&FCollection);
  if (FLogWindow) FLogWindow->SetCollection(&FCollection, &FEngine);
  UpdateActions();
  // What is queued (also what a killed program left exploring) starts now, not at the next tick.
  FEngine.ProcessQueue();
  return true;
}

void TCommonRes::CloseCollection() {
  if (!FCollection.IsOpen()) return;
  DebugLog("CLOSE BC");
  // Runs still going are aborted and queued again before the file closes.
  FEngine.CloseConnections();
  FEngine.SetCollection(nullptr);
  TFileBusy::Instance().Clear();
  emit CollectionChanged(false);
  try {
    FCollection.Close();
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
  FPath.clear();
  UpdateActions();
}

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
    std::filesystem::create_directories(std::filesystem::path(Path.toStdString()).parent_path(), Error);
    CreateCollection(Path);
    return;
  }
  OpenCollection(Path);
}

std::vector<int32_t> TCommonRes::SelectedBookmarks() {
  std::vector<int32_t> Ids;
  if (!FView || !FCollection.IsOpen()) return Ids;
  for (const int32_t Id : FView->SelectedIds()) {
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
  if (Ids.size() == 1) {
    ChangeFile(QStringLiteral("Explore"), [this, Id = Ids.front()] { FEngine.QueueBookmark(Id, bc_Explore, 2); });
    return;
  }
  if (!ConfirmBox(QStringLiteral("Explore %1 selected bookmarks?").arg(Ids.size()), 3)) return;
  ChangeFile(QStringLiteral("Explore"), [this, Ids] { FEngine.QueueBookmarks(Ids, bc_Explore, 1); });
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
  for (int I = 0; I < List.Count(); ++I)
    if (!List.Items(I)->Deleted()) Ids.push_back(List.Items(I)->ID());
  if (Ids.empty() || !ConfirmBox(QStringLiteral("Are you sure to Explore %1 bookmarks?").arg(Ids.size()), 3)) return;
  ChangeFile(QStringLiteral("Explore"), [this, Ids] { FEngine.QueueBookmarks(Ids, bc_Explore, 1); });
  FCollection.SendEvent(nullptr, ice_Progress, -1, "Done", 0, 0);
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

void TCommonRes::DeleteSelected() {
  if (!FView || !FCollection.IsOpen()) return;
  const std::vector<int32_t> Ids = FView->SelectedIds();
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
    const QString Question = List.Items(0)->Deleted()
                                 ? QStringLiteral("Are you sure to PERMANENTLY detete %1 selected Items?")
                                 : QStringLiteral("Are you sure to move %1 selected Items to Trash?");
    if (!ConfirmBox(Question.arg(List.Count()), 0)) return;
    std::vector<int32_t> Deleting;
    for (int I = 0; I < List.Count(); ++I) {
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
  const std::vector<int32_t> Ids = FView->SelectedIds();
  if (Ids.empty()) return;
  if (Ids.size() > 1) {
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

TFindBookmarksDlg& TCommonRes::FindDlg() {
  if (!FFindDlg) {
    FFindDlg = new TFindBookmarksDlg(FWindow);
    FFindDlg->Bind(FCollection.IsOpen() ? &FCollection : nullptr);
  }
  return *FFindDlg;
}

TLogWindow& TCommonRes::LogWindow() {
  if (!FLogWindow) {
    FLogWindow = new TLogWindow(FWindow);
    FLogWindow->SetCollection(FCollection.IsOpen() ? &FCollection : nullptr, &FEngine);
  }
  return *FLogWindow;
}

TSettingsDlg& TCommonRes::SettingsDlg() {
  if (!FSettingsDlg) FSettingsDlg = new TSettingsDlg(StartUpSettings(), ConnectionSettings(), FWindow);
  return *FSettingsDlg;
}

TAlertBox& TCommonRes::AlertBox() {
  if (!FAlertBox) {
    FAlertBox = new TAlertBox(FWindow);
    FAlertBox->Bind(FCollection.IsOpen() ? &FCollection : nullptr);
  }
  return *FAlertBox;
}

int32_t TCommonRes::AddBookmark(const QString& Url) {
  // A special folder holds no bookmarks of its own: they go to the root folder then.
  const int32_t Folder = FCollection.CurrentFolderId() >= 0 ? FCollection.CurrentFolderId() : 0;
  auto Id = std::make_shared<int32_t>(-1);  // outlives this call when the append has to wait
  ChangeFile(QStringLiteral("AddBookmark %1").arg(Url), [this, Url, Folder, Id] {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url.toStdString());
    B->SetName("");  // the first exploring names it from the page's title
    FCollection.AppendBookmark(*B, Folder);
    FCollection.SetCurrentBookmark(B->ID());
    *Id = B->ID();
  });
  return *Id;
}

void TCommonRes::CreateFolder() {
  if (!FCollection.IsOpen() || !FView) return;
  try {
    if (FCollection.CurrentFolderId() < 0) FCollection.SetCurrentFolder(0);
    int32_t Id = 0;
    try {
      Id = FCollection.CreateFolder("");
    } catch (const std::exception& E) {
      // Made once the file is free; the user names it then with Rename.
      if (TFileBusy::Instance().Defer(E, this, QStringLiteral("CreateFolder"), [this] { FCollection.CreateFolder(""); }))
        return;
      throw;
    }
    FCollection.SetCurrentFolder(Id);
    const QModelIndex Index = FView->FolderModel()->IndexOfFolder(Id);
    if (Index.isValid()) {
      FView->FolderTree()->setFocus();
      FView->FolderTree()->setCurrentIndex(Index);
      FView->FolderTree()->edit(Index);
    }
  } catch (const std::exception& E) {
    ShowMessageBox(QString::fromStdString(E.what()), 1);
  }
}

void TCommonRes::MarkSelected() {
  if (!FView || !FCollection.IsOpen()) return;
  const std::vector<int32_t> Ids = FView->SelectedIds();
  ChangeFile(QStringLiteral("Mark"), [this, Ids] {
    // The first bookmark decides whether all are marked or unmarked. One change of the file, so
    // that a try that meets the file held by another program leaves nothing half done.
    TStorageTransaction Transaction(FCollection.Storage()->DataDriver());
    bool First = true, Value = true;
    for (const int32_t Id : Ids) {
      try {
        std::unique_ptr<TItem> Item = FCollection.Storage()->GetItemById(Id, true);
        auto* B = ItemAs<TBasicBookmark>(Item.get());
        if (!B) continue;
        if (First) Value = !B->Marked();
        First = false;
        B->SetMarked(Value);
        B->Save(false, true);
      } catch (const std::exception& E) {
        if (IsLockTimeout(E)) throw;
        // One item that cannot be marked does not stop the others.
      }
    }
    Transaction.Commit();
  });
}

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
        if (State == bs_Queued || State == bs_Exploring || State == bs_NotLoaded || State == bs_NotSupported) continue;
        const bool HasSnapshot = FCollection.SnapMgr() && FCollection.SnapMgr()->HasSnapshots(B->GUID());
        B->WebInfo().SetState(HasSnapshot ? bs_NotChanged : bs_NotLoaded);
        B->Save(false, true);
      } catch (const std::exception& E) {
        if (IsLockTimeout(E)) throw;
      }
    }
    Transaction.Commit();
  });
}

void TCommonRes::GoToFolder(int32_t Id) {
  if (!FCollection.IsOpen()) return;
  if (FView) FView->BookmarkList()->clearSelection();
  FCollection.SetCurrentFolder(Id);
}

void TCommonRes::OnCollectionEvent(const TEventData& D) {
  if (D.EventType == ice_ItemActivated) emit RestoreRequested();
  if (D.EventType == ice_CurrentFolderChanged) UpdateActions();
}

}  // namespace twk
