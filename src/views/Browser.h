// The browser pane of the main view: a web view with a navigation toolbar, an address box with
// the history of what was shown, and three tabs: "Browser" (the page), "URLs" (the stored URLs
// of the shown snapshot) and "Text" (the stored text, new lines highlighted). It follows the
// collection's selection: a bookmark shows its latest snapshot offline, highlighted; a snapshot
// shows itself; a bookmark without snapshots shows the live page. Online, Offline and Highlight
// switch between the live page and the stored one (served by TOfflineManager through the own
// schemes of offline/OfflineUrls.h). Showing a changed bookmark marks it visited.
//
// The web engine starts only when a page is first shown on the "Browser" tab: a program that
// only organizes bookmarks never pays for it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "explore/MainThread.h"
#include "items/EventManagers.h"
#include "offline/OfflineUrls.h"

class QAction;
class QComboBox;
class QMenu;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;

namespace twk {

class TBookmarkCollection;
class TOfflineInterceptor;
class TOfflineManager;
class TOfflineSchemeHandler;
class TReadingPane;

// One address shown, newest first in the history.
struct THistoryRec {
  std::string Url;  // normal form
  TOfflineMode Mode = om_Online;
  int32_t BookmarkId = -1;
  int32_t SnapshotId = -1;
};

// Puts Entry at the top: the same address in the same mode moves up, in another mode it stays a
// separate entry while among the newest 13; the history keeps at most 14 entries.
void AddToHistory(std::vector<THistoryRec>& History, THistoryRec Entry);

class TBrowser : public QWidget {
  Q_OBJECT
public:
  explicit TBrowser(QWidget* Parent = nullptr);
  ~TBrowser() override;

  void SetCollection(TBookmarkCollection* Collection);
  // The bookmark's latest snapshot offline, or its live page without one.
  void ShowBookmark(int32_t Id);
  void ShowSnapshot(int32_t Id);
  // Shows AddressText in the current mode (later, when the "Browser" tab is not shown).
  void Go();
  void SetAddressText(const QString& Url);
  // What the address box's Go does: Address in the current mode, or for a command URL
  // ("http://[hl:42]http://host/page.html") the target in the named mode on the named snapshot.
  void OpenAddress(const QString& Address);
  QString AddressText() const { return FAddress; }
  TOfflineMode Mode() const { return FMode; }
  int32_t ShownBookmark() const { return FBookmarkId; }
  int32_t ShownSnapshot() const { return FSnapshotId; }
  const std::vector<THistoryRec>& History() const { return FHistory; }

  // "&Online", "O&ffline", "&Highlight", "&Back", "&Forward", "&Stop", "brw_Refresh",
  // "Enable &JavaScripts" by their object names (actBrwOnline, ...).
  QAction* Action(const char* Name) const;
  // Answers the new-window question (tests): QMessageBox::Yes, No or Cancel; unset: a box asks.
  std::function<int(const QString& Question)> AskNewWindow;
  QTabWidget* Tabs() const { return FTabs; }
  TReadingPane* TextPane() const { return FText; }
  QTreeWidget* UrlList() const { return FUrls; }
  // "Save Content As" for the URL chosen in the URLs tab: the stored bytes into Target, or into
  // a file the user chooses when Target is empty. False when nothing was written. ParsedText
  // ("Save Content Debug", with the debug log on): the page parser's text lines instead.
  bool SaveUrlContent(const QString& Target = QString(), bool ParsedText = false);
  // "&Delete" in the URLs tab (Del): "No any URL selected!", or after "Are you sure to delete N
  // URLs?" each selected URL item erases itself with its stored content. Confirm answers for the
  // user (tests); without it a message box asks.
  void DeleteSelectedUrls(const std::function<bool(const QString&)>& Confirm = {});
  // Null until a page was first shown.
  QWebEngineView* WebView() const { return FView; }
  TOfflineManager* OfflineManager() const { return FManager.get(); }

  // Font sizes 0 (smallest) to 4 (largest), shown as the page's zoom; 1 at start.
  void SetFontSize(int Size);
  int FontSize() const { return FFontSize; }
  void PrintPreview();
  // "Offline Manager": the offline manager's log in a window of its own, with "&Clear".
  void ShowOfflineLog();
  QWidget* OfflineLogWindow() const { return FLogWindow; }

signals:
  void LoadFinished(bool Ok);
  // "Save &WebPage": the shown address is to become a bookmark (the new-bookmark dialog).
  void SaveWebPageRequested(const QString& Url);
  void FontSizeChanged(int Size);
  // The pane's Full (0), Expand (1) and Hide (2) buttons ask the main view for another style.
  void ViewStyleRequested(int Request);

protected:
  void showEvent(QShowEvent* Event) override;
  void timerEvent(QTimerEvent* Event) override;

private:
  void CreateActions();
  void EnsureView();
  void UpdateActions();
  // Gives the manager and the interceptor the mode and snapshot of the next navigation.
  void ApplyMode();
  void Navigate();
  void MarkVisited();
  void FillUrls();
  void FillSnapshotMenu();
  // "The Web page you are viewing is trying to open new window. Allow?": Yes opens a window of
  // its own, No opens the address here, Cancel refuses it.
  QWebEnginePage* NewWindowPage();
  // A link followed in the page: another bookmark's address shows that bookmark; in an offline
  // mode an address the snapshot does not hold leaves for the live page. True when the browser
  // took the navigation over.
  bool FollowNavigation(const QUrl& Url);
  void AnimateBusy(bool On);
  void RefreshOfflineLog();
  // A link the user followed leaves the stored snapshot: the live page is shown.
  void LeaveSnapshot(const QUrl& Url);
  void OnCollectionEvent(const TEventData& Data);

  TBookmarkCollection* FCollection = nullptr;
  TEventLink FLink;
  TMainThread FMain;
  std::unique_ptr<TOfflineManager> FManager;
  TOfflineSchemeHandler* FHandler = nullptr;
  TOfflineInterceptor* FInterceptor = nullptr;
  QWebEngineProfile* FProfile = nullptr;
  QWebEngineView* FView = nullptr;
  QWidget* FPlaceholder = nullptr;
  QToolBar* FToolBar = nullptr;
  QComboBox* FAddressBox = nullptr;
  QMenu* FSnapshotMenu = nullptr;
  QTabWidget* FTabs = nullptr;
  QTreeWidget* FUrls = nullptr;
  TReadingPane* FText = nullptr;
  std::vector<QAction*> FActions;

  QString FAddress;
  TOfflineMode FMode = om_Snapshot;
  int32_t FBookmarkId = -1;
  int32_t FSnapshotId = -1;
  std::vector<THistoryRec> FHistory;
  bool FNavigatePending = false;
  bool FScripts = false;
  int FFontSize = 1;
  QToolButton* FBusy = nullptr;  // the busy animation beside the address box
  int FBusyTimer = 0;
  int FBusyFrame = 0;
  bool FLoading = false;
  QWidget* FLogWindow = nullptr;
  std::function<double(int)> FZoomOf;
  std::vector<QPointer<QWebEngineView>> FWindows;  // new windows the pages opened (they close themselves)
};

}  // namespace twk
