// The program's common resources: the one open collection, the check engine that explores it,
// and every user command (a QAction each, with its caption, shortcut, hint and enabling rule).
// Menus, toolbars and context menus show these actions; a command that acts on a selection asks
// the main view for the selection of the pane that has the focus.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "collection/UdbBookmarkCollections.h"
#include "comm/Dialer.h"
#include "explore/CheckEngine.h"
#include "explore/MainThread.h"
#include "explore/Tarnwick.h"
#include "import/SyncSettings.h"
#include "items/EventManagers.h"
#include "views/ItemViewControl.h"

class QAction;
class QActionGroup;
class QWidget;

namespace twk {

class TAlertBox;
class TBookmarkPropertiesEx;
class TChangeFolderDlg;
class TDialUp;
class TFindBookmarksDlg;
class TFolderProperties;
class TLogWindow;
class TDebugFrm;
class TSendMailDlg;
class TSettingsDlg;
class TSyncEngine;
class TSyncMsie;
class TSyncProgressWindow;
class TMainView;
class TNewBookmarkDlg;

// What exploring asks of the desktop: opening pages in the user's browser, a sound, the change
// mail (over the program's SMTP settings).
class TDesktopServices : public TExploreServices {
public:
  void PlaySound(const std::string& File) override;
  void OpenInBrowser(const std::string& Url) override;
  std::unique_ptr<TChangeMail> PrepareChangeMail(TBookmarkCollection& Collection, const TBookmark& Bookmark,
                                                 const TSnapshot& Snapshot, const std::string& Recipients,
                                                 const std::string& Subject) override;
};

class TCommonRes : public QObject {
  Q_OBJECT
public:
  // How long the window waits for a lock on the file before the work waits in TFileBusy.
  static constexpr int kWindowLockTries = 4;
  static constexpr int kWindowLockInterval = 25;  // milliseconds

  explicit TCommonRes(QObject* Parent = nullptr);
  ~TCommonRes() override;

  TUdbBookmarkCollection& Collection() { return FCollection; }
  TCheckEngine& Engine() { return FEngine; }
  TDialer& Dialer() { return FDialer; }
  // The dialer's window, made with the module (hidden until the dialer shows it).
  TDialUp& DialUpWindow() { return *FDialUpWindow; }
  TMainThread& MainThread() { return FMain; }
  // The action by its name ("actExplore"); null for an unknown name.
  QAction* Action(const char* Name) const;
  QActionGroup* FolderGroup() const { return FFolderGroup; }

  // The window that message boxes belong to, and the view whose selection commands act on.
  void SetWindow(QWidget* Window) { FWindow = Window; }
  // The main view's element of the command chain is linked below the common element.
  void SetMainView(TMainView* View);
  // The common element of the command chain: routed commands start here.
  TItemViewControl& Control() { return FControl; }
  // The IDs of the focused view's selection, asked down the chain.
  std::vector<int32_t> SelectedIds();

  // Opens a collection file; false (after a message box, unless Quiet) when it cannot.
  bool OpenCollection(const QString& Path, bool Quiet = false);
  void CloseCollection();
  // The file of the open collection (empty when none is open).
  QString CollectionPath() const { return FPath; }
  // Creates a new collection file and opens it.
  bool CreateCollection(const QString& Path);
  // Opens the default collection when the settings ask for it, creating it the first time.
  void OpenDefaultCollection();
  // Recomputes which commands are enabled (run on a timer while the program idles).
  void UpdateActions();

  // Message helpers (kinds 0 warning, 1 error, 2 information, 3 confirmation); nothing is asked
  // and false answered while no window exists (tests set SetConfirm to answer for the user).
  void ShowMessageBox(const QString& Text, int Kind);
  bool ConfirmBox(const QString& Text, int Kind);
  void SetConfirm(std::function<bool(const QString&)> Answer) { FConfirm = std::move(Answer); }

  // The bookmarks of the selection, folders expanded to all their bookmarks.
  std::vector<int32_t> SelectedBookmarks();
  void ExploreSelected();
  void ExploreAll();
  void AbortSelected();
  // "Send to E-Mail": the snapshot chosen in the fast info's list when that has the focus,
  // otherwise the latest snapshot of the selected bookmark (the current one when several are).
  void SendToEmail();
  // The mail of one of the bookmarks (the current one when it is among them).
  void SendItems(const std::vector<int32_t>& Ids);
  // "Connect": hangs up or goes offline when online, otherwise connects.
  void ToggleConnect();
  // "Delete": routed to the focused view, which hands its selection to DeleteItems.
  void DeleteSelected();
  // "No items selected", or the confirmation and then the Trash (or erasing what is in it).
  void DeleteItems(const std::vector<int32_t>& Ids);
  void CreateFolder();
  // "Create New Bookmark" for the pending URL (empty: none), then the new bookmark's properties.
  void CreateBookmark();
  // The properties of the focused view's selection: several items, one bookmark or one folder.
  void ShowProperties();
  // The find window, with the results of the last find (also "Search Results").
  void ShowFindWindow();
  // The dialogs and windows, made on first use as children of the main window and reused.
  TNewBookmarkDlg& NewBookmarkDlg();
  TBookmarkPropertiesEx& PropertiesDlg();
  TFolderProperties& FolderPropertiesDlg();
  TChangeFolderDlg& ChangeFolderDlg();
  TFindBookmarksDlg& FindDlg();
  TAlertBox& AlertBox();
  TLogWindow& LogWindow();
  // The diagnostic window over the item table (the Debug menu, shown with "*DEBUG*").
  TDebugFrm& DebugFrm();
  TSettingsDlg& SettingsDlg();
  TSyncMsie& SyncDlg();
  // The import engine and its progress window (made on first use).
  TSyncEngine& SyncEngine();
  TSyncProgressWindow& SyncWindow();
  // Imports from a store: the import dialog, then reading the store and merging it into the
  // open collection; a summary says what was added. Refused while an import runs.
  void RunImport(TSyncSource Source);
  // Writes the open collection (or, when a folder is current, that folder) as a bookmark file
  // the user names.
  void ExportBookmarkFile();
  // "Compact Collection...": after a confirmation closes the collection, rewrites its file without
  // the free space (refused while another program has it open), opens it again and says how the
  // size changed.
  void CompactCurrentCollection();
  // A compaction runs (its progress lets window events in, so an exit can come in meanwhile).
  bool Compacting() const { return FCompacting; }
  // Shows what the last import read.
  void OpenMemory();
  // An import runs (its loop processes window events, so other commands can come in meanwhile).
  bool ImportRunning() const;
  // Asks the running import to stop after the bookmark at hand; what it added stays.
  void CancelImport();
  // A new bookmark for Url in the current folder (the root when a special folder is current).
  int32_t AddBookmark(const QString& Url);
  void MarkSelected();
  void ClearBookmarkState();
  void GoToFolder(int32_t Id);

signals:
  // The collection was opened (or created) or closed: the main window binds its views.
  void CollectionChanged(bool Open);
  void RestoreRequested();
  void HideToTrayRequested();
  void ExitRequested();
  void ShowLogRequested(int32_t BookmarkId);

private:
  // Runs a change of the file. When another program holds the file the change is made once it is
  // free (the status bar says so meanwhile); any other failure is shown. Change must be one change
  // of the file or otherwise safe to run again.
  void ChangeFile(const QString& Key, std::function<void()> Change);
  // Opens the send-mail dialog for Send; a failure is shown in a message box.
  void WithSendMailDlg(const std::function<void(TSendMailDlg&)>& Send);
  QAction* Make(const char* Name, const QString& Caption, const QKeySequence& Shortcut, const QString& Hint,
                const char* Category);
  void CreateActions();
  void OnCollectionEvent(const TEventData& Data);

  TMainThread FMain;
  TUdbBookmarkCollection FCollection;
  // The dial-up connection: the engine's online state, so it must outlive the engine.
  TDialer FDialer;
  TCheckEngine FEngine;
  TDesktopServices FServices;
  TEventLink FLink;
  TItemViewControl FControl;
  QTimer FTick;    // the engine's 15-second timer
  QTimer FIdle;    // enabling of the commands
  QWidget* FWindow = nullptr;
  TMainView* FView = nullptr;
  std::map<std::string, QAction*> FActions;
  std::map<QAction*, std::string> FCategories;
  QActionGroup* FFolderGroup = nullptr;
  std::function<bool(const QString&)> FConfirm;
  QString FPath;
  QPointer<TNewBookmarkDlg> FNewBookmarkDlg;
  QPointer<TBookmarkPropertiesEx> FPropertiesDlg;
  QPointer<TFolderProperties> FFolderPropertiesDlg;
  QPointer<TChangeFolderDlg> FChangeFolderDlg;
  QPointer<TFindBookmarksDlg> FFindDlg;
  QPointer<TAlertBox> FAlertBox;
  QPointer<TLogWindow> FLogWindow;
  QPointer<TDebugFrm> FDebugFrm;
  QPointer<TSettingsDlg> FSettingsDlg;
  std::unique_ptr<TDialUp> FDialUpWindow;
  int FDialPumps = 0;  // nesting of the event pumps a dial or hang-up runs
  // Import: the dialog, the progress window and the engine with its scratch collection live from
  // the first import to the end of the program.
  QPointer<TSyncMsie> FSyncDlg;
  QPointer<TSyncProgressWindow> FSyncWindow;
  std::unique_ptr<TSyncEngine> FSyncEngine;
  bool FBusy = false;  // a long command runs: commands that would re-enter it are disabled
  bool FCompacting = false;
};

}  // namespace twk
