// The main window: menus, toolbars and the status bar around the main view, the view styles,
// the skins, the tray icon and hiding to it, and the window's placement kept in the registry.
#pragma once

#include <QMainWindow>

#include "items/EventManagers.h"

class QAction;
class QActionGroup;
class QLabel;
class QProgressBar;
class QSystemTrayIcon;

namespace twk {

class TCommonRes;
class TMainView;

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TMainForm(TCommonRes& Res, QWidget* Parent = nullptr);
  ~TMainForm() override;

  TMainView* MainView() const { return FView; }
  QLabel* StatusPanel(int Index) const;
  // Shows the window from the tray or minimised state and brings it to the front.
  void RestoreWindow();
  void HideToTray();
  // Leaves the program (closing the collection first).
  void ExitProgram();
  // Whether closing the window hides it in the tray (the setting, when a tray exists).
  bool HidesOnClose() const;

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void CreateMenus();
  void CreateStatusBar();
  void CreateTray();
  void BindCollection(bool Open);
  void OnCollectionEvent(const TEventData& Data);
  void SetCaption(const QString& Text);
  // Shows the view style, ticks its command and keeps it in the collection's view settings.
  void ApplyViewStyle(int Style);
  void SavePlacement();
  void RestorePlacement();
  void ShowLog(int32_t BookmarkId);

  TCommonRes& FRes;
  TMainView* FView = nullptr;
  QLabel* FPanels[3] = {};
  QProgressBar* FProgress = nullptr;
  QLabel* FFileBusy = nullptr;
  QLabel* FSizeWarning = nullptr;
  QSystemTrayIcon* FTray = nullptr;
  QActionGroup* FStyles = nullptr;
  QAction* FFastInfo = nullptr;
  TEventLink FLink;
  bool FExiting = false;
  bool FAlertBound = false;
  QMetaObject::Connection FFocusWatch;
  int FStyleBeforeAlert = -1;
  int FStyleBeforeFull = -1;
};

}  // namespace twk
