// The dialogs that edit bookmarks and folders: creating a bookmark from a URL, the properties of
// one bookmark or of several at once, a folder's properties, and choosing (creating, renaming,
// deleting) the current folder; and the status strip the properties dialog shows on top.
//
// Every dialog copies the item's values into its controls when it opens (Load...) and back into
// the items when it closes with OK (Save...), then saves the items, which tells every view. The
// Execute... methods run the dialog modally around those two steps.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "items/EventManagers.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace twk {

class TBookmark;
class TBookmarkCollection;
class TCheckEngine;
class TFolder;
class TFolderTreeModel;

// The status strip: the tracked item's state text (bold), its status text and its exploring
// progress, and three buttons: Explore (0), Stop (1) and Log (2), reported through Clicked.
class TBmStatusForm : public QWidget {
  Q_OBJECT
public:
  explicit TBmStatusForm(QWidget* Parent = nullptr);
  ~TBmStatusForm() override;

  void SetCollection(TBookmarkCollection* Collection);
  // Follows the item's exploring events; resets the strip to "=State=" / "=Status=".
  void TrackItem(int32_t Id);
  int32_t TrackedItem() const { return FItemId; }
  void ShowStateText(const QString& Text);
  void ShowStatusText(const QString& Text);
  void SetProgress(int Position, int Maximum);
  void Animate(bool On);
  QString StateText() const;
  QString StatusText() const;
  QToolButton* Button(int Number) const { return FButtons[Number]; }

signals:
  void Clicked(int Button);

private:
  void OnCollectionEvent(const TEventData& Data);

  TEventLink FLink;
  int32_t FItemId = -1;
  QLabel* FState = nullptr;
  QLabel* FStatus = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FAnimation = nullptr;
  QToolButton* FButtons[3] = {};
  int FFrame = 0;
  int FTimer = 0;

protected:
  void timerEvent(QTimerEvent* Event) override;
};

class TChangeFolderDlg;

// "Create New Bookmark": a URL for the current folder, "&Explore Now" queues it at once.
class TNewBookmarkDlg : public QDialog {
  Q_OBJECT
public:
  TNewBookmarkDlg(TBookmarkCollection& Collection, TCheckEngine& Engine, QWidget* Parent = nullptr);
  ~TNewBookmarkDlg() override;

  // Fills the URL field with Url and shows the current folder.
  void Load(const QString& Url);
  // The work of OK: asks about a duplicate (Confirm answers for the user; false selects the
  // existing bookmark and creates nothing), appends the bookmark to the current folder, makes it
  // current and queues it when "&Explore Now" is checked. The new ID, or -1.
  int32_t Save();
  // Modal; after OK, Properties is called with the new bookmark's ID.
  void Execute(const QString& Url);

  QLineEdit* UrlField() const { return FUrl; }
  QCheckBox* ExploreNow() const { return FExploreNow; }
  QPushButton* OkButton() const { return FOk; }
  // Answers the duplicate question (tests); unset: a message box asks.
  std::function<bool(const QString& Question)> Confirm;
  // Opens the properties of the new bookmark (set by the program).
  std::function<void(int32_t Id)> Properties;

private:
  void UpdateControls();
  void ChooseFolder();

  TBookmarkCollection& FCollection;
  TCheckEngine& FEngine;
  QLineEdit* FUrl = nullptr;
  QLabel* FFolder = nullptr;
  QCheckBox* FExploreNow = nullptr;
  QPushButton* FOk = nullptr;
};

// The properties of one bookmark, or of several at once (multi mode): a check box whose value
// differs between them shows the mixed state, and a mixed or untouched value is never written.
class TBookmarkPropertiesEx : public QDialog {
  Q_OBJECT
public:
  TBookmarkPropertiesEx(TBookmarkCollection& Collection, TCheckEngine& Engine, QWidget* Parent = nullptr);
  ~TBookmarkPropertiesEx() override;

  // Fills the controls from one bookmark; false when it cannot be read.
  bool LoadOne(int32_t Id);
  // Fills the controls from the bookmarks among Ids (other items are skipped); false when there
  // is none.
  bool LoadSeveral(const std::vector<int32_t>& Ids);
  // Writes the controls into the loaded bookmarks and saves them.
  void Save();
  void ExecuteOne(int32_t Id);
  // "No Bookmarks Selected" when Ids hold no bookmark.
  void ExecuteSeveral(const std::vector<int32_t>& Ids);

  bool MultiMode() const { return FMulti; }
  const std::vector<int32_t>& Bookmarks() const { return FIds; }
  // A control by its object name (edName, cbMarked, edSnapshotCount, ...).
  template <class T>
  T* Control(const char* Name) const {
    return findChild<T*>(QString::fromLatin1(Name));
  }
  TBmStatusForm* StatusForm() const { return FStatus; }
  // Opens the log window for a bookmark (set by the program).
  std::function<void(int32_t Id)> ShowLog;
  // Mails a bookmark's latest snapshot now (set by the program); unset: the button is hidden.
  std::function<void(int32_t Id)> SendByMail;
  // Shows messages (tests answer them); unset: a message box.
  std::function<void(const QString& Text)> Inform;

protected:
  void hideEvent(QHideEvent* Event) override;

private:
  void BuildGeneralPage(QTabWidget* Pages);
  void BuildExplorePage(QTabWidget* Pages);
  void BuildSchedulePage(QTabWidget* Pages);
  void BuildActionsPage(QTabWidget* Pages);
  void Clear();
  void Merge(const TBookmark& B, bool First);
  void WriteInto(TBookmark& B) const;
  void UpdateControls();
  void OnStatusButton(int Button);
  void OnCollectionEvent(const TEventData& Data);
  void UpdateWatch();
  void ShowWatchedSelection();
  QString DefaultRecipients() const;

  TBookmarkCollection& FCollection;
  TCheckEngine& FEngine;
  TEventLink FLink;
  TBmStatusForm* FStatus = nullptr;
  std::vector<int32_t> FIds;
  bool FMulti = false;
  bool FWatching = false;
  bool FFilling = false;
  std::vector<QCheckBox*> FChecks;  // every check box that edits a flag
};

// "Folder Properties": name, marked, description and keywords of one folder, and what it holds.
class TFolderProperties : public QDialog {
  Q_OBJECT
public:
  TFolderProperties(TBookmarkCollection& Collection, QWidget* Parent = nullptr);
  ~TFolderProperties() override;

  bool Load(int32_t Id);
  void Save();
  void Execute(int32_t Id);

  template <class T>
  T* Control(const char* Name) const {
    return findChild<T*>(QString::fromLatin1(Name));
  }
  const std::vector<int32_t>& FoundBookmarks() const { return FBookmarks; }
  // "&Set Bookmark Properties": opens the properties of every bookmark below the folder.
  std::function<void(const std::vector<int32_t>& Ids)> SetBookmarkProperties;

private:
  TBookmarkCollection& FCollection;
  std::unique_ptr<TFolder> FFolder;
  std::vector<int32_t> FBookmarks;
};

// "Select Folder": a folder tree to choose the collection's current folder, and "&Create",
// "&Rename" and "&Delete" for folders; only folders made while it is open can be deleted here.
// OK keeps the chosen folder current, any other close puts back the folder that was current.
class TChangeFolderDlg : public QDialog {
  Q_OBJECT
public:
  TChangeFolderDlg(TBookmarkCollection& Collection, QWidget* Parent = nullptr);
  ~TChangeFolderDlg() override;

  // Cleared at every hide: set it before each show.
  void SetShowSpecialFolders(bool Value) { FShowSpecial = Value; }
  void Prepare();
  void Finish(bool Accepted);
  bool Execute();

  QTreeView* Tree() const { return FTree; }
  QPushButton* CreateButton() const { return FCreate; }
  QPushButton* RenameButton() const { return FRename; }
  QPushButton* DeleteButton() const { return FDelete; }
  void CreateFolder();
  void RenameFolder();
  void DeleteFolder();
  // Answers the delete question (tests); unset: a message box asks.
  std::function<bool(const QString& Question)> Confirm;

private:
  void UpdateControls();
  void OnCollectionEvent(const TEventData& Data);
  void SelectCurrent();

  TBookmarkCollection& FCollection;
  TEventLink FLink;
  TFolderTreeModel* FModel = nullptr;
  QSortFilterProxyModel* FFilter = nullptr;
  QTreeView* FTree = nullptr;
  QPushButton* FCreate = nullptr;
  QPushButton* FRename = nullptr;
  QPushButton* FDelete = nullptr;
  int32_t FStartFolder = 0;
  int32_t FFirstCreated = 0;
  bool FShowSpecial = false;
};

}  // namespace twk
