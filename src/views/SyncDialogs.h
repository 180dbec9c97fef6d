// The import dialogs: TSyncMsie asks, per bookmark store, where the store lies and where its
// bookmarks go in the collection; TImportSyncMode and TExportSyncMode edit the import and export
// options of the same settings; TFolderBrowser chooses a folder of the file system.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "import/SyncSettings.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace twk {

class TRegistryStore;

// Chooses a folder (or, for the stores that are one file, a file) of the file system.
class TFolderBrowser {
public:
  QString Title = QStringLiteral("Select folder");
  QString Folder;
  bool ChooseFile = false;  // a file rather than a folder
  // True with Folder set to the choice; false when the user cancelled.
  bool Execute(QWidget* Owner);
  // Answers for the user (tests); unset: the file system's chooser asks.
  std::function<QString(const QString& Start)> Choose;
};

class TImportSyncMode : public QDialog {
  Q_OBJECT
public:
  explicit TImportSyncMode(QWidget* Parent = nullptr);
  ~TImportSyncMode() override;
  // Edits UseTimeStamp, SupressDuplicates and IgnoreFolders; true (and stored) on OK.
  bool Execute(TSyncModesSettings& Settings);
  void Load(const TSyncModesSettings& Settings);
  void Store(TSyncModesSettings& Settings) const;

  QCheckBox* NewOnly() const { return FNewOnly; }
  QCheckBox* IgnoreDuplicates() const { return FIgnoreDuplicates; }
  QLineEdit* FolderField() const { return FFolder; }
  QListWidget* IgnoreList() const { return FList; }
  // "&Add": the field's text unless blank or already listed (letter case aside); "&Remove": the
  // selected item.
  void AddFolder();
  void RemoveFolder();

private:
  QCheckBox* FNewOnly = nullptr;
  QCheckBox* FIgnoreDuplicates = nullptr;
  QLineEdit* FFolder = nullptr;
  QListWidget* FList = nullptr;
  QPushButton* FRemove = nullptr;
};

class TExportSyncMode : public QDialog {
  Q_OBJECT
public:
  explicit TExportSyncMode(QWidget* Parent = nullptr);
  ~TExportSyncMode() override;
  // Edits ReplaceBookmarks and ExportNewOnly; true (and stored) on OK.
  bool Execute(TSyncModesSettings& Settings, bool NewOnlyAllowed, bool ReplaceAllowed);

private:
  void UpdateControls();
  QRadioButton* FReplace = nullptr;
  QRadioButton* FAppend = nullptr;
  QCheckBox* FNewOnly = nullptr;
  bool FNewOnlyAllowed = true;
};

class TSyncMsie : public QDialog {
  Q_OBJECT
public:
  // Store: the registry file the settings live in (tests give their own; null: the user's).
  explicit TSyncMsie(TRegistryStore* Store = nullptr, QWidget* Parent = nullptr);
  ~TSyncMsie() override;

  // Sets the dialog up for a store and a mode (0 import, 1 export, 2 synchronise) over fresh
  // settings of that store; the previous settings are saved.
  void Configure(TSyncSource Source, int Mode);
  // Shows the dialog; true when it was closed with OK (the settings then hold the choices and
  // are saved).
  bool Execute();
  // What OK does: the fields into the settings, which are saved.
  void StoreControls();
  TSyncSettings& Settings() const { return *FSettings; }
  TSyncSource Source() const { return FSource; }

  // The collection's folder chooser: returns the chosen folder's absolute path ("\A\B"), or an
  // empty text when the user cancelled. Unset: the button is disabled.
  std::function<QString()> ChooseCollectionFolder;
  TFolderBrowser& Browser() { return FBrowser; }

  QLineEdit* SourcePathField() const { return FSourcePath; }
  QLineEdit* TargetField() const { return FTarget; }
  QRadioButton* RootButton() const { return FRoot; }
  QRadioButton* SeparateFolderButton() const { return FSeparate; }
  QPushButton* ImportSettingsButton() const { return FImportSettings; }
  QPushButton* ExportSettingsButton() const { return FExportSettings; }
  TImportSyncMode& ImportSettingsDlg() { return *FImportDlg; }

private:
  void UpdateEnabling();
  void BrowseSource();
  void BrowseTarget();

  TRegistryStore* FStore;
  TSyncSource FSource = ss_Msie;
  int FMode = 0;
  std::unique_ptr<TSyncSettings> FSettings;
  TFolderBrowser FBrowser;
  QGroupBox* FSourceBox = nullptr;
  QLabel* FSourceLabel = nullptr;
  QLineEdit* FSourcePath = nullptr;
  QRadioButton* FRoot = nullptr;
  QRadioButton* FSeparate = nullptr;
  QLineEdit* FTarget = nullptr;
  QToolButton* FTargetButton = nullptr;
  QRadioButton* FModes[3] = {};
  QPushButton* FImportSettings = nullptr;
  QPushButton* FExportSettings = nullptr;
  TImportSyncMode* FImportDlg = nullptr;
  TExportSyncMode* FExportDlg = nullptr;
};

}  // namespace twk
