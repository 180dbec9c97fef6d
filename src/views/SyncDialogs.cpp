/*
 * Fills the import dialogs from a settings object, shows them modally and writes the controls
 * back. TSyncMsie owns the settings: Configure replaces the object and refills the fields, and
 * StoreControls copies the fields back and saves. Its two option dialogs are given that same
 * object and change it as soon as their own OK is pressed, whatever button later closes the main
 * dialog. The handlers use the settings without a null check, so Configure has to run before the
 * user can click, which is why the constructor ends with it.
 */
#include "views/SyncDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/StrUtils.h"
#include "views/WindowPlacement.h"

namespace twk {

namespace {

// Settings hold UTF-8 std::string and Qt shows QString; toStdString() is the way back in the store
// methods.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// A line edit with a "..." button beside it.
QWidget* WithButton(QLineEdit* Edit, QToolButton* Button) {
  // The row has no parent yet. Its layout takes Edit and Button as children of the row, and the
  // caller has to add the row to a layout, which then gives it its owner.
  auto* Row = new QWidget;
  auto* Layout = new QHBoxLayout(Row);
  // Without the default margins the field lines up with the labels and buttons above and below it.
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Edit, 1);
  Button->setText(QStringLiteral("..."));
  Layout->addWidget(Button);
  return Row;
}

}  // namespace

// The Choose callback comes first and makes ChooseFile irrelevant; otherwise ChooseFile picks
// between the two system choosers. Folder is both the starting point and the result. An empty
// answer means cancelled and leaves Folder as it was.
bool TFolderBrowser::Execute(QWidget* Owner) {
  QString Chosen;
  if (Choose) {
    Chosen = Choose(Folder);
  } else if (ChooseFile) {
    Chosen = QFileDialog::getOpenFileName(Owner, Title, Folder);
  } else {
    Chosen = QFileDialog::getExistingDirectory(Owner, Title, Folder);
  }
  if (Chosen.isEmpty()) return false;
  Folder = Chosen;
  return true;
}

// ---------------------------------------------------------------------------------------------

TImportSyncMode::TImportSyncMode(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ImportSyncMode"));
  setWindowTitle(QStringLiteral("Import Settings"));
  FNewOnly = new QCheckBox(QStringLiteral("Import &new bookmarks only (FAST)"));
  FIgnoreDuplicates = new QCheckBox(QStringLiteral("&Ignore the duplicated bookmarks"));
  FFolder = new QLineEdit;
  FList = new QListWidget;
  // Items are kept in sorted order, so Store writes the folders sorted and not in the order they
  // were added.
  FList->setSortingEnabled(true);
  auto* Add = new QPushButton(QStringLiteral("&Add"));
  FRemove = new QPushButton(QStringLiteral("&Remove"));
  connect(Add, &QPushButton::clicked, this, &TImportSyncMode::AddFolder);
  connect(FRemove, &QPushButton::clicked, this, &TImportSyncMode::RemoveFolder);
  connect(FFolder, &QLineEdit::returnPressed, this, &TImportSyncMode::AddFolder);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* Ignore = new QGridLayout;
  auto* Label = new QLabel(QStringLiteral("Ignore these top-level folders:"));
  Label->setBuddy(FFolder);
  Ignore->addWidget(Label, 0, 0, 1, 2);
  Ignore->addWidget(FFolder, 1, 0);
  Ignore->addWidget(Add, 1, 1);
  Ignore->addWidget(FList, 2, 0, 2, 1);
  Ignore->addWidget(FRemove, 2, 1, Qt::AlignTop);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FNewOnly);
  Layout->addWidget(FIgnoreDuplicates);
  Layout->addSpacing(6);
  Layout->addLayout(Ignore, 1);
  Layout->addWidget(Buttons);
  // Enter in the field adds the folder; it does not close the dialog.
  Buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
  Add->setAutoDefault(false);
  resize(380, 320);
  // Comes after resize(), which only supplies the default size.
  RestoreWindowPlacement(*this, "ImportSyncMode");
}

TImportSyncMode::~TImportSyncMode() { SaveWindowPlacement(*this, "ImportSyncMode"); }

// Clears the field and the list first, because the dialog object is reused: text typed but never
// added, or folders of an earlier run, would otherwise show up again.
void TImportSyncMode::Load(const TSyncModesSettings& Settings) {
  FNewOnly->setChecked(Settings.UseTimeStamp());
  FIgnoreDuplicates->setChecked(Settings.SupressDuplicates());
  FFolder->clear();
  FList->clear();
  for (const std::string& Item : SplitCommaText(Settings.IgnoreFolders())) FList->addItem(Q(Item));
}

// The inverse of Load. Text still standing in the field is not stored; only folders in the list
// are.
void TImportSyncMode::Store(TSyncModesSettings& Settings) const {
  Settings.SetUseTimeStamp(FNewOnly->isChecked());
  Settings.SetSupressDuplicates(FIgnoreDuplicates->isChecked());
  std::vector<std::string> Items;
  for (int I = 0; I < FList->count(); ++I) Items.push_back(FList->item(I)->text().toStdString());
  Settings.SetIgnoreFolders(JoinCommaText(Items));
}

// Settings are written only after OK, so Cancel leaves them untouched, and the next call reloads
// the controls from them.
bool TImportSyncMode::Execute(TSyncModesSettings& Settings) {
  Load(Settings);
  if (exec() != QDialog::Accepted) return false;
  Store(Settings);
  return true;
}

// Spaces around the name are dropped before comparing. With "Links" in the list, " links " is
// refused and stays in the field for correction; the field is emptied only when the name was
// added.
void TImportSyncMode::AddFolder() {
  const QString Text = FFolder->text().trimmed();
  if (Text.isEmpty()) return;
  for (int I = 0; I < FList->count(); ++I)
    if (FList->item(I)->text().compare(Text, Qt::CaseInsensitive) == 0) return;
  FList->addItem(Text);
  FFolder->clear();
}

// Deleting a QListWidgetItem also takes it out of its list. Without a current item this deletes
// null, which does nothing.
void TImportSyncMode::RemoveFolder() { delete FList->currentItem(); }

// ---------------------------------------------------------------------------------------------

TExportSyncMode::TExportSyncMode(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ExportSyncMode"));
  setWindowTitle(QStringLiteral("Export Settings"));
  FReplace = new QRadioButton(QStringLiteral("Replace bookmarks"));
  FAppend = new QRadioButton(QStringLiteral("Append bookmarks "));
  FNewOnly = new QCheckBox(QStringLiteral("Export new bookmarks only"));
  // One connection is enough: the two radio buttons share a parent and exclude each other, so a
  // switch in either direction toggles FReplace.
  connect(FReplace, &QRadioButton::toggled, this, &TExportSyncMode::UpdateControls);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FReplace);
  Layout->addWidget(FAppend);
  auto* Indented = new QHBoxLayout;
  Indented->addSpacing(20);
  Indented->addWidget(FNewOnly);
  Layout->addLayout(Indented);
  Layout->addWidget(Buttons);
  RestoreWindowPlacement(*this, "ExportSyncMode");
}

TExportSyncMode::~TExportSyncMode() { SaveWindowPlacement(*this, "ExportSyncMode"); }

// "New only" applies to appending alone, and only where the caller of Execute allowed it.
void TExportSyncMode::UpdateControls() { FNewOnly->setEnabled(FAppend->isChecked() && FNewOnlyAllowed); }

bool TExportSyncMode::Execute(TSyncModesSettings& Settings, bool NewOnlyAllowed, bool ReplaceAllowed) {
  // Kept in a member because UpdateControls runs again on later clicks, when the argument is gone.
  FNewOnlyAllowed = NewOnlyAllowed;
  // Written before the dialog opens, so the option stays off even if the user cancels.
  if (!NewOnlyAllowed) Settings.SetExportNewOnly(false);
  FReplace->setEnabled(ReplaceAllowed);
  (Settings.ReplaceBookmarks() ? FReplace : FAppend)->setChecked(true);
  FNewOnly->setChecked(Settings.ExportNewOnly());
  // Needed although toggled is connected: when FReplace already had the wanted state no signal
  // comes, and a changed FNewOnlyAllowed would not show.
  UpdateControls();
  if (exec() != QDialog::Accepted) return false;
  Settings.SetReplaceBookmarks(FReplace->isChecked());
  // The tick is stored even when "Replace" has greyed the box out, so it is still there when the
  // user returns to appending.
  Settings.SetExportNewOnly(FNewOnly->isChecked());
  return true;
}

// ---------------------------------------------------------------------------------------------

TSyncMsie::TSyncMsie(TRegistryStore* Store, QWidget* Parent) : QDialog(Parent), FStore(Store) {
  setObjectName(QStringLiteral("SyncMsie"));
  setWindowTitle(QStringLiteral("Import from MS Internet Explorer"));

  FSourceBox = new QGroupBox;
  FSourceLabel = new QLabel;
  FSourcePath = new QLineEdit;
  FSourceLabel->setBuddy(FSourcePath);
  auto* SourceButton = new QToolButton;
  connect(SourceButton, &QToolButton::clicked, this, &TSyncMsie::BrowseSource);
  auto* SourceLayout = new QVBoxLayout(FSourceBox);
  SourceLayout->addWidget(FSourceLabel);
  SourceLayout->addWidget(WithButton(FSourcePath, SourceButton));

  auto* TargetBox = new QGroupBox(QStringLiteral("Tarnwick"));
  FRoot = new QRadioButton(QStringLiteral("Start from the &Root {\\} folder"));
  FSeparate = new QRadioButton(QStringLiteral("Specify Target &Folder:"));
  FTarget = new QLineEdit;
  FTargetButton = new QToolButton;
  connect(FTargetButton, &QToolButton::clicked, this, &TSyncMsie::BrowseTarget);
  // Uses clicked and not toggled, since setChecked() does not emit clicked: Configure can set the
  // buttons without these handlers overwriting the target text.
  connect(FRoot, &QRadioButton::clicked, this, [this] {
    FTarget->setText(QStringLiteral("\\"));
    UpdateEnabling();
  });
  // Brings back the folder held in the settings; a path typed earlier but not yet stored is
  // replaced.
  connect(FSeparate, &QRadioButton::clicked, this, [this] {
    FTarget->setText(Q(FSettings->BookmarkFolder()));
    UpdateEnabling();
  });
  auto* TargetLayout = new QVBoxLayout(TargetBox);
  TargetLayout->addWidget(FRoot);
  TargetLayout->addWidget(FSeparate);
  TargetLayout->addWidget(WithButton(FTarget, FTargetButton));

  auto* ModeBox = new QGroupBox(QStringLiteral("Synchronization Settings"));
  FModes[0] = new QRadioButton(QStringLiteral("I&mport Bookmarks"));
  FModes[1] = new QRadioButton(QStringLiteral("E&xport Bookmarks"));
  FModes[2] = new QRadioButton(QStringLiteral("S&ynchronize Bookmarks"));
  FImportSettings = new QPushButton(QStringLiteral("&Import Settings"));
  FExportSettings = new QPushButton(QStringLiteral("&Export Settings"));
  auto* ModeLayout = new QGridLayout(ModeBox);
  for (int I = 0; I < 3; ++I) {
    ModeLayout->addWidget(FModes[I], I, 0);
    connect(FModes[I], &QRadioButton::clicked, this, &TSyncMsie::UpdateEnabling);
  }
  // Nothing is ever written to another store: only import can be chosen.
  FModes[1]->setEnabled(false);
  FModes[2]->setEnabled(false);
  ModeLayout->addWidget(FImportSettings, 0, 1);
  ModeLayout->addWidget(FExportSettings, 1, 1);
  ModeLayout->setColumnStretch(0, 1);

  // Both are children of this window and are deleted with it.
  FImportDlg = new TImportSyncMode(this);
  FExportDlg = new TExportSyncMode(this);
  // FSettings is read at the time of the click, so the button edits the object of the latest
  // Configure call.
  connect(FImportSettings, &QPushButton::clicked, this, [this] { FImportDlg->Execute(*FSettings); });
  connect(FExportSettings, &QPushButton::clicked, this, [this] { FExportDlg->Execute(*FSettings, true, true); });

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  // Stores before accepting, so that the settings are already saved when Execute returns true.
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] {
    StoreControls();
    accept();
  });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FSourceBox);
  Layout->addWidget(TargetBox);
  Layout->addWidget(ModeBox);
  Layout->addStretch(1);
  Layout->addWidget(Buttons);
  resize(440, sizeHint().height());
  RestoreWindowPlacement(*this, "SyncMsie");
  // Last, because it writes to controls created above.
  Configure(ss_Msie, 0);
}

TSyncMsie::~TSyncMsie() {
  SaveWindowPlacement(*this, "SyncMsie");
  FSettings.reset();  // saves them
}

void TSyncMsie::Configure(TSyncSource Source, int Mode) {
  FSource = Source;
  // Keeps the index inside kCaptions and FModes: 2 stays 2, while -1 or 3 becomes 0, import.
  FMode = Mode < 0 || Mode > 2 ? 0 : Mode;
  const TSyncSourceInfo& Info = SyncSourceInfo(Source);
  FSourceLabel->setText(QString::fromUtf8(Info.PathLabel));
  FSettings = TSyncSettings::ForSource(Source, true, FStore);
  const QString Title = QString::fromUtf8(Info.Title);
  FSourceBox->setTitle(Title);
  static const char* const kCaptions[3] = {"Import from ", "Export to ", "Synchronize with "};
  setWindowTitle(QString::fromLatin1(kCaptions[FMode]) + Title);
  FSourcePath->setText(Q(FSettings->SourcePath()));
  if (FSettings->UseSeparateFolder()) {
    FSeparate->setChecked(true);
    FTarget->setText(Q(FSettings->BookmarkFolder()));
  } else {
    FRoot->setChecked(true);
    // The root case shows "\" whatever folder the settings hold.
    FTarget->setText(QStringLiteral("\\"));
  }
  // This also works on a disabled button, so a mode the user cannot click can still be preset
  // here.
  FModes[FMode]->setChecked(true);
  FBrowser.ChooseFile = Info.PathIsFile;
  FBrowser.Title = Source == ss_Msie      ? QStringLiteral("Select MS IE Favorites Folder:")
                   : Info.PathIsFile      ? QStringLiteral("Select the Bookmark File")
                                          : QStringLiteral("Select the Bookmark Folder");
  UpdateEnabling();
}

// Reads the buttons and not FMode, which keeps the value given to Configure when the user clicks
// another mode.
void TSyncMsie::UpdateEnabling() {
  FTarget->setEnabled(FSeparate->isChecked());
  FTargetButton->setEnabled(FSeparate->isChecked() && ChooseCollectionFolder != nullptr);
  FImportSettings->setEnabled(FModes[0]->isChecked() || FModes[2]->isChecked());
  FExportSettings->setEnabled(FModes[1]->isChecked() || FModes[2]->isChecked());
}

// Starts from the path now in the field, even if it was typed and not stored; cancelling leaves
// the field alone.
void TSyncMsie::BrowseSource() {
  FBrowser.Folder = FSourcePath->text();
  if (FBrowser.Execute(this)) FSourcePath->setText(FBrowser.Folder);
}

void TSyncMsie::BrowseTarget() {
  if (!ChooseCollectionFolder) return;
  const QString Path = ChooseCollectionFolder();
  if (!Path.isEmpty()) FTarget->setText(Path);
}

// A separate target typed as " \A\B " is stored as "\A\B", and one left blank as "\". With the
// root button chosen the folder is always "\", which replaces a folder stored before.
void TSyncMsie::StoreControls() {
  FSettings->SetSourcePath(FSourcePath->text().trimmed().toStdString());
  FSettings->SetUseSeparateFolder(FSeparate->isChecked());
  const std::string Target = FTarget->text().trimmed().toStdString();
  FSettings->SetBookmarkFolder(FSeparate->isChecked() ? (IsBlank(Target) ? "\\" : Target) : "\\");
  FSettings->Save();
}

bool TSyncMsie::Execute() {
  // Repeated here because callers can set ChooseCollectionFolder only after the constructor has
  // run Configure; without this the target button would stay disabled.
  UpdateEnabling();
  return exec() == QDialog::Accepted;
}

}  // namespace twk
