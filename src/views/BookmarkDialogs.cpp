/*
 * Holds the dialogs that create bookmarks and edit bookmarks and folders, and the status strip
 * that follows an exploration. The dialogs share the pattern of loading from the collection into
 * widgets, running modally and writing back on OK. Many widgets are reached by object name through
 * Control, so a name given while a page is built must match the one used when loading, enabling
 * and saving. Event links carry collection changes back to the strip, the bookmark properties and
 * the folder chooser. Handlers report or log exceptions at the places where a user action enters.
 */
#include "views/BookmarkDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimerEvent>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "collection/BookmarkCollections.h"
#include "explore/CheckEngine.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"
#include "views/AnalogClock.h"
#include "views/FolderTreeModel.h"
#include "views/ItemImages.h"
#include "views/Questions.h"
#include "views/Sounds.h"

namespace twk {

namespace {

// Q and S convert between the program's UTF-8 strings and QString. Text going into a widget passes
// through Q, text read back through S.
QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

// Runs Work with the wait cursor.
template <class F>
auto WithWaitCursor(F&& Work) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The destructor puts the cursor back after Work's result is ready, and also when Work throws.
  // Override cursors form a stack in Qt, so nested calls each remove their own.
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } Restore;
  return Work();
}

QCheckBox* MakeCheck(QWidget* Owner, const char* Name, const QString& Caption) {
  auto* C = new QCheckBox(Caption, Owner);
  C->setObjectName(QString::fromLatin1(Name));
  return C;
}

QLineEdit* MakeEdit(QWidget* Owner, const char* Name) {
  auto* E = new QLineEdit(Owner);
  E->setObjectName(QString::fromLatin1(Name));
  return E;
}

// Builds the button row and connects it to the dialog's accept and reject. Callers find single
// buttons again by the names btOK and btCancel, to enable OK or change a caption, so these names
// must stay.
QDialogButtonBox* OkCancelHelp(QDialog* Dialog, const QString& Ok = QStringLiteral("&OK")) {
  auto* Buttons = new QDialogButtonBox(Dialog);
  QPushButton* OkButton = Buttons->addButton(Ok, QDialogButtonBox::AcceptRole);
  OkButton->setObjectName(QStringLiteral("btOK"));
  OkButton->setDefault(true);
  Buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btCancel"));
  // Help has no pages to show yet.
  QPushButton* Help = Buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
  Help->setEnabled(false);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
  QObject::connect(Buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
  return Buttons;
}

// The description and keywords of an item, each on a tab of its own (edDescription, edKeywords).
QTabWidget* TextTabs(const QString& DescriptionCaption) {
  auto* Texts = new QTabWidget;
  auto* Description = new QPlainTextEdit;
  Description->setObjectName(QStringLiteral("edDescription"));
  // Tab moves on to the next control instead of putting a tab character into the text.
  Description->setTabChangesFocus(true);
  auto* Keywords = new QPlainTextEdit;
  Keywords->setObjectName(QStringLiteral("edKeywords"));
  Keywords->setTabChangesFocus(true);
  Texts->addTab(Description, DescriptionCaption);
  Texts->addTab(Keywords, QStringLiteral("Search Keywords"));
  return Texts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBmStatusForm

TBmStatusForm::TBmStatusForm(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("BmStatusForm"));
  setFixedHeight(81);
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(6, 4, 6, 4);
  FAnimation = new QLabel;
  FAnimation->setFixedSize(32, 32);
  FAnimation->setPixmap(ItemIcon(28).pixmap(32, 32));
  Layout->addWidget(FAnimation, 0, Qt::AlignTop);
  // The position in these arrays is the number that Clicked carries: 0 explores, 1 stops, 2 shows
  // the log. OnStatusButton and the Button(2) call in UpdateControls rely on this order.
  const char* Hints[3] = {"Explore", "Stop", "Show Logfile"};
  const QIcon Images[3] = {style()->standardIcon(QStyle::SP_BrowserReload), style()->standardIcon(QStyle::SP_BrowserStop),
                           style()->standardIcon(QStyle::SP_FileDialogContentsView)};
  auto* Buttons = new QHBoxLayout;
  for (int I = 0; I < 3; ++I) {
    FButtons[I] = new QToolButton;
    FButtons[I]->setAutoRaise(true);
    FButtons[I]->setIcon(Images[I]);
    FButtons[I]->setIconSize(QSize(20, 20));
    FButtons[I]->setToolTip(QString::fromLatin1(Hints[I]));
    FButtons[I]->setObjectName(QStringLiteral("btStatus%1").arg(I));
    // The index is captured by value, since the loop variable is gone when the click comes.
    connect(FButtons[I], &QToolButton::clicked, this, [this, I] { emit Clicked(I); });
    Buttons->addWidget(FButtons[I]);
  }
  Layout->addLayout(Buttons);
  auto* Right = new QVBoxLayout;
  FState = new QLabel;
  FState->setObjectName(QStringLiteral("lbState"));
  QFont Bold = FState->font();
  Bold.setBold(true);
  Bold.setPointSize(10);
  FState->setFont(Bold);
  FStatus = new QLabel;
  FStatus->setObjectName(QStringLiteral("lbStatus"));
  FStatus->setTextFormat(Qt::PlainText);
  FStatus->setMinimumWidth(120);
  FProgress = new QProgressBar;
  FProgress->setTextVisible(false);
  FProgress->setMaximumHeight(12);
  Right->addWidget(FState);
  Right->addWidget(FStatus);
  Right->addWidget(FProgress);
  Layout->addLayout(Right, 1);
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
  // An id of -1 means that no bookmark is followed: OnCollectionEvent drops explore events while
  // FItemId is 0 or less.
  TrackItem(-1);
}

// The link's callback uses this widget, so it is detached before the members are destroyed.
TBmStatusForm::~TBmStatusForm() { FLink.SetEventManager(nullptr); }

void TBmStatusForm::SetCollection(TBookmarkCollection* Collection) { FLink.SetEventManager(Collection); }

// Switches the strip to another bookmark and resets everything it shows, texts included. A caller
// that has real texts must therefore set them after this call, as LoadSeveral does.
void TBmStatusForm::TrackItem(int32_t Id) {
  FItemId = Id;
  Animate(false);
  SetProgress(0, 0);
  ShowStateText(QStringLiteral("=State="));
  ShowStatusText(QStringLiteral("=Status="));
}

void TBmStatusForm::ShowStateText(const QString& Text) { FState->setText(Text); }

void TBmStatusForm::ShowStatusText(const QString& Text) {
  // Long status lines (a URL, an error) are cut to the strip's width; the whole line is the hint.
  FStatus->setToolTip(Text);
  // At least 120 pixels are assumed, so that a strip not yet laid out does not cut the text down
  // to nothing.
  FStatus->setText(FStatus->fontMetrics().elidedText(Text, Qt::ElideRight, std::max(120, FStatus->width())));
}

QString TBmStatusForm::StateText() const { return FState->text(); }
// Reads the hint, not the label, because the label may hold the shortened line.
QString TBmStatusForm::StatusText() const { return FStatus->toolTip(); }

void TBmStatusForm::SetProgress(int Position, int Maximum) {
  // No maximum is no progress (an empty bar), not the bar's "busy" animation.
  FProgress->setMaximum(std::max(Maximum, 1));
  // The maximum is set first because QProgressBar ignores a value outside its present range.
  // SetProgress(0, 0) gives 0 of 1, an empty bar; SetProgress(12, 10) gives 10 of 10.
  FProgress->setValue(std::clamp(Position, 0, std::max(Maximum, 1)));
}

// May be called repeatedly with the same value: FTimer is 0 while the picture stands still, so a
// second start adds no second timer, and a stop without a timer does nothing. Stopping puts the
// upright picture back.
void TBmStatusForm::Animate(bool On) {
  if (On && !FTimer) FTimer = startTimer(120);
  if (!On && FTimer) {
    killTimer(FTimer);
    FTimer = 0;
    FAnimation->setPixmap(ItemIcon(28).pixmap(32, 32));
  }
}

void TBmStatusForm::timerEvent(QTimerEvent* Event) {
  if (Event->timerId() != FTimer) return QWidget::timerEvent(Event);
  // The exploring picture turning while the bookmark is explored.
  FFrame = (FFrame + 1) % 8;
  QTransform Turn;
  Turn.rotate(FFrame * 45.0);
  // Turning by 45 degrees enlarges the bounding box of a 32 pixel picture to about 45 pixels;
  // scaling brings it back to the size of the label. Eight frames of 120 ms make a full turn in
  // about a second.
  FAnimation->setPixmap(ItemIcon(28).pixmap(32, 32).transformed(Turn, Qt::SmoothTransformation).scaled(32, 32));
}

// A change of the current item makes the strip follow that item. The explore events count only for
// the followed bookmark, so others explored at the same time do not overwrite its texts.
void TBmStatusForm::OnCollectionEvent(const TEventData& D) {
  if (D.EventType == ice_CurrentItemChanged) {
    TrackItem(D.ItemId);
    return;
  }
  if (D.ItemId != FItemId || FItemId <= 0) return;
  switch (D.EventType) {
    case ice_ExploreState: ShowStateText(Q(D.Text)); break;
    case ice_ExploreStatus: ShowStatusText(Q(D.Text)); break;
    // A progress event carries the position in ParentId and the maximum in ItemKind; neither is a
    // folder or a kind here.
    case ice_ExploreProgress: SetProgress(D.ParentId, D.ItemKind); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// TNewBookmarkDlg

TNewBookmarkDlg::TNewBookmarkDlg(TBookmarkCollection& Collection, TCheckEngine& Engine, QWidget* Parent)
    : QDialog(Parent), FCollection(Collection), FEngine(Engine) {
  setWindowTitle(QStringLiteral("Create New Bookmark"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* Group = new QGroupBox(QStringLiteral(" URL "));
  FUrl = MakeEdit(this, "edURL");
  FUrl->setMinimumWidth(380);
  auto* FolderButton = new QPushButton(QStringLiteral("&Folder:"));
  FolderButton->setObjectName(QStringLiteral("btFolder"));
  FolderButton->setToolTip(QStringLiteral("Change Current Folder"));
  FFolder = new QLabel;
  FFolder->setObjectName(QStringLiteral("lbFolder"));
  // Rich text makes the path a link, whose activation opens the folder chooser just like the
  // button does.
  FFolder->setTextFormat(Qt::RichText);
  FFolder->setCursor(Qt::PointingHandCursor);
  connect(FolderButton, &QPushButton::clicked, this, &TNewBookmarkDlg::ChooseFolder);
  connect(FFolder, &QLabel::linkActivated, this, &TNewBookmarkDlg::ChooseFolder);
  auto* Grid = new QGridLayout(Group);
  Grid->addWidget(FUrl, 0, 0, 1, 2);
  Grid->addWidget(FolderButton, 1, 0);
  Grid->addWidget(FFolder, 1, 1);
  Grid->setColumnStretch(1, 1);
  FExploreNow = MakeCheck(this, "cbExploreNow", QStringLiteral("&Explore Now"));
  FExploreNow->setChecked(true);
  auto* Buttons = OkCancelHelp(this);
  // OkCancelHelp returns the whole row, so the OK button is fetched by name. UpdateControls needs
  // it as soon as the URL text changes.
  FOk = Buttons->findChild<QPushButton*>(QStringLiteral("btOK"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Group);
  Layout->addWidget(FExploreNow);
  Layout->addWidget(Buttons);
  connect(FUrl, &QLineEdit::textChanged, this, &TNewBookmarkDlg::UpdateControls);
}

TNewBookmarkDlg::~TNewBookmarkDlg() = default;

// Fills in the URL and shows the folder the bookmark will go to. ChooseFolder calls it again with
// the text already typed, to refresh the folder line after a change.
void TNewBookmarkDlg::Load(const QString& Url) {
  FUrl->setText(Url);
  // Special folders have negative ids. Save applies the same rule, so the path shown here is the
  // place where the bookmark ends up.
  const int32_t Folder = FCollection.CurrentFolderId() >= 0 ? FCollection.CurrentFolderId() : kRootId;
  QString Path;
  try {
    Path = Q(FCollection.GetAbsFolderName(Folder, true));
  } catch (const std::exception& E) {
    // A failure to build the path appears in place of the path; the dialog stays usable.
    Path = Q(E.what());
  }
  // The label reads its text as HTML, so a folder name such as "A<B" has to be escaped.
  FFolder->setText(QStringLiteral("<a href=\"folder\">%1</a>").arg(Path.toHtmlEscaped()));
  FFolder->setToolTip(QStringLiteral("Current Folder: ") + Path);
  UpdateControls();
}

void TNewBookmarkDlg::UpdateControls() { FOk->setEnabled(!FUrl->text().trimmed().isEmpty()); }

// The chooser changes the collection's current folder itself and sets the old one back on Cancel.
// Its result needs no check here: Load reads whatever folder is current afterwards.
void TNewBookmarkDlg::ChooseFolder() {
  TChangeFolderDlg Dialog(FCollection, this);
  Dialog.Execute();
  Load(FUrl->text());
}

// Returns the id of the new bookmark, or -1 when the URL is empty or the user declines a
// duplicate. Errors from the collection pass through to Execute, which shows them.
int32_t TNewBookmarkDlg::Save() {
  // The URL is normalized before the search, so the duplicate check and the stored bookmark use
  // the same form.
  const std::string Url = NormalizeUrl(S(FUrl->text().trimmed()));
  if (Url.empty()) return -1;
  if (FCollection.FindBookmarkByUrl(Url, -1) >= 0) {
    const QString Question = QStringLiteral("The URL you are trying to add:\r\nURL: %1\r\nALREADY EXISTS in your Bookmark "
                                            "Collection!!!\r\nAre you sure to create the duplicate bookmark?")
                                 .arg(Q(Url));
    if (!AskOkCancel(this, windowTitle(), Question, Confirm)) {
      // Declining the duplicate leads the user to the bookmark that already has this URL.
      FCollection.LocateBookmarkByUrl(Url);
      return -1;
    }
  }
  return WithWaitCursor([&] {
    // A special folder holds no bookmarks of its own: the bookmark goes to the root then.
    const int32_t Folder = FCollection.CurrentFolderId() >= 0 ? FCollection.CurrentFolderId() : kRootId;
    std::unique_ptr<TBookmark> B = FCollection.NewBookmark(Folder);
    B->SetName("");
    B->SetUrl(Url);
    // The bookmark is appended before its id is used to make it current and to queue it, as both
    // calls find it through that id.
    FCollection.AppendBookmark(*B, Folder);
    FCollection.SetCurrentBookmark(B->ID());
    if (FExploreNow->isChecked()) FEngine.QueueBookmark(B->ID(), bc_Explore, 3);
    return B->ID();
  });
}

// Asks for a URL and creates the bookmark on OK. A second call while the dialog is open just
// brings it forward and leaves the typed text alone; the new Url is then dropped.
void TNewBookmarkDlg::Execute(const QString& Url) {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  Load(Url);
  FUrl->setFocus();
  if (exec() != QDialog::Accepted) return;
  // Stays -1 when Save throws, so the properties are not opened for a bookmark that was not
  // created.
  int32_t Id = -1;
  try {
    Id = Save();
  } catch (const std::exception& E) {
    QMessageBox::critical(this, windowTitle(), Q(E.what()));
  }
  // Properties is an optional callback, run after the dialog has closed.
  if (Id > 0 && Properties) Properties(Id);
}

// ---------------------------------------------------------------------------------------------
// TBookmarkPropertiesEx

TBookmarkPropertiesEx::TBookmarkPropertiesEx(TBookmarkCollection& Collection, TCheckEngine& Engine, QWidget* Parent)
    : QDialog(Parent), FCollection(Collection), FEngine(Engine) {
  setWindowTitle(QStringLiteral("Bookmark Properties"));
  FStatus = new TBmStatusForm;
  FStatus->SetCollection(&Collection);
  connect(FStatus, &TBmStatusForm::Clicked, this, &TBookmarkPropertiesEx::OnStatusButton);
  auto* Pages = new QTabWidget;
  Pages->setObjectName(QStringLiteral("Pages"));
  BuildGeneralPage(Pages);
  BuildExplorePage(Pages);
  BuildSchedulePage(Pages);
  BuildActionsPage(Pages);
  auto* Buttons = OkCancelHelp(this);
  auto* Default = Buttons->addButton(QStringLiteral("&Set as Default"), QDialogButtonBox::ResetRole);
  Default->setEnabled(false);
  auto* Layout = new QVBoxLayout(this);
  auto* Frame = new QFrame;
  Frame->setFrameShape(QFrame::StyledPanel);
  auto* FrameLayout = new QVBoxLayout(Frame);
  FrameLayout->setContentsMargins(0, 0, 0, 0);
  FrameLayout->addWidget(FStatus);
  Layout->addWidget(Frame);
  Layout->addWidget(Pages, 1);
  Layout->addWidget(Buttons);
  // Runs after the four pages are built, since it connects the check boxes that exist at this
  // point; one added later would not refresh the dependent controls. FFilling holds the refresh
  // back while LoadSeveral sets many boxes, and LoadSeveral calls UpdateControls once at the end.
  for (QCheckBox* C : findChildren<QCheckBox*>())
    connect(C, &QCheckBox::stateChanged, this, [this] {
      if (!FFilling) UpdateControls();
    });
  // Sets the callback alone. The link is attached and switched on in LoadSeveral, once there are
  // bookmarks to follow.
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
}

TBookmarkPropertiesEx::~TBookmarkPropertiesEx() { FLink.SetEventManager(nullptr); }

// The controls are not kept in fields: Merge, UpdateControls and WriteInto look them up by the
// object names given here and on the other pages. The check boxes must also match their entries in
// kFlags.
void TBookmarkPropertiesEx::BuildGeneralPage(QTabWidget* Pages) {
  auto* Page = new QWidget;
  auto* Form = new QFormLayout;
  auto* Name = MakeEdit(this, "edName");
  auto* Url = MakeEdit(this, "edURL");
  auto* NameLabel = new QLabel(QStringLiteral("&Name:"));
  NameLabel->setBuddy(Name);
  auto* UrlLabel = new QLabel(QStringLiteral("&URL:"));
  UrlLabel->setBuddy(Url);
  Form->addRow(NameLabel, Name);
  Form->addRow(UrlLabel, Url);
  auto* Marked = MakeCheck(this, "cbMarked", QStringLiteral("Marked"));
  auto* Tick = new QLabel;
  Tick->setObjectName(QStringLiteral("imMarked"));
  Tick->setPixmap(ItemIcon(vi_Marked).pixmap(16, 16));
  auto* MarkedRow = new QHBoxLayout;
  MarkedRow->addWidget(Marked);
  MarkedRow->addWidget(Tick);
  MarkedRow->addStretch();
  Form->addRow(QString(), MarkedRow);
  QTabWidget* Texts = TextTabs(QStringLiteral("Bookmark Description"));
  auto* Layout = new QVBoxLayout(Page);
  Layout->addLayout(Form);
  Layout->addWidget(Texts, 1);
  Pages->addTab(Page, QStringLiteral("General"));
}

void TBookmarkPropertiesEx::BuildExplorePage(QTabWidget* Pages) {
  auto* Page = new QWidget;
  auto* Exploration = new QGroupBox(QStringLiteral(" Bookmark Exploration Settings "));
  auto* ExplorationLayout = new QGridLayout(Exploration);
  ExplorationLayout->addWidget(MakeCheck(this, "cbFastCheckEnabled", QStringLiteral("&Fast-Check Enabled")), 0, 0);
  ExplorationLayout->addWidget(MakeCheck(this, "cbDownloadImages", QStringLiteral("&Download Images")), 1, 0);
  ExplorationLayout->addWidget(MakeCheck(this, "cbDisableFrameExploring", QStringLiteral("Disable F&rames Exploring")), 0, 1);
  ExplorationLayout->addWidget(MakeCheck(this, "cbDisableProxy", QStringLiteral("Skip Pro&xy for this Bookmark ")), 1, 1);
  ExplorationLayout->addWidget(MakeCheck(this, "cbIgnoreServerError", QStringLiteral("I&gnore server errors and time-outs")), 2, 0);
  auto* Alternative = MakeCheck(this, "cbUseAlternativeURL", QStringLiteral("Explore the &alternative URL:"));
  ExplorationLayout->addWidget(Alternative, 3, 0);
  auto* AlternativeUrl = MakeEdit(this, "edAlternativeURL");
  AlternativeUrl->setPlaceholderText(QStringLiteral("a print or feed version of the page"));
  ExplorationLayout->addWidget(AlternativeUrl, 3, 1);

  auto* Mark = new QGroupBox(QStringLiteral("Mark as Changed and make Snapshot IF:"));
  auto* MarkLayout = new QGridLayout(Mark);
  MarkLayout->addWidget(MakeCheck(this, "cbWebContentChanged", QStringLiteral("&Web-Content is Changed")), 0, 0, 1, 3);
  // Adds one row that reads as a sentence, such as "More than 3 Images Changed": a check box, a
  // spin box and a label whose shortcut leads to the spin box. The check box decides whether the
  // number is enabled and saved.
  auto Counted = [&](int Row, const char* Check, const char* Count, const QString& After) {
    MarkLayout->addWidget(MakeCheck(this, Check, QStringLiteral("More than")), Row, 0);
    auto* Spin = new QSpinBox(this);
    Spin->setObjectName(QString::fromLatin1(Count));
    Spin->setRange(0, 99);
    MarkLayout->addWidget(Spin, Row, 1);
    auto* Label = new QLabel(After);
    Label->setBuddy(Spin);
    MarkLayout->addWidget(Label, Row, 2);
  };
  Counted(1, "cbCheckNewImages", "edNewImageCount", QStringLiteral("&Images Changed"));
  Counted(2, "cbNewLinksFound", "edNewLinksFoundCount", QStringLiteral("New &Links Found"));
  MarkLayout->setColumnStretch(2, 1);
  auto* Filters = new QGroupBox(QStringLiteral(" Text Filters "));
  auto* FiltersLayout = new QVBoxLayout(Filters);
  FiltersLayout->addWidget(
      MakeCheck(this, "cbPreDefinedTextFilters", QStringLiteral("Ignore &clocks, dates, counters and session IDs")));
  FiltersLayout->addWidget(MakeCheck(this, "cbUserDefinedTextFilters", QStringLiteral("Apply my own te&xt filters")));

  auto* Snapshots = new QGroupBox(QStringLiteral(" Snapshot Settings "));
  auto* SnapshotsLayout = new QHBoxLayout(Snapshots);
  auto* Count = MakeEdit(this, "edSnapshotCount");
  // Blank in multi mode when the bookmarks differ: then nothing is written.
  Count->setValidator(new QIntValidator(2, 10, Count));
  Count->setMaximumWidth(48);
  auto* Before = new QLabel(QStringLiteral("&Auto-Save"));
  Before->setBuddy(Count);
  SnapshotsLayout->addWidget(Before);
  SnapshotsLayout->addWidget(Count);
  SnapshotsLayout->addWidget(new QLabel(QStringLiteral("Snapshots")));
  SnapshotsLayout->addStretch();

  auto* Login = new QGroupBox(QStringLiteral("Requires Username and Password"));
  Login->setObjectName(QStringLiteral("gbRequireLogin"));
  // The check mark in the group's title is itself the login setting: Merge and WriteInto read and
  // write it as NeedUID. Qt disables the name and password fields while it is off.
  Login->setCheckable(true);
  auto* LoginLayout = new QFormLayout(Login);
  auto* User = MakeEdit(this, "edUserName");
  auto* Password = MakeEdit(this, "edPassword");
  Password->setEchoMode(QLineEdit::Password);
  auto* UserLabel = new QLabel(QStringLiteral("User &Name:"));
  UserLabel->setBuddy(User);
  auto* PasswordLabel = new QLabel(QStringLiteral("Pass&word:"));
  PasswordLabel->setBuddy(Password);
  LoginLayout->addRow(UserLabel, User);
  LoginLayout->addRow(PasswordLabel, Password);

  auto* Layout = new QGridLayout(Page);
  Layout->addWidget(Exploration, 0, 0, 1, 2);
  Layout->addWidget(Mark, 1, 0);
  Layout->addWidget(Filters, 1, 1);
  Layout->addWidget(Snapshots, 2, 0);
  Layout->addWidget(Login, 2, 1);
  Layout->setRowStretch(3, 1);
  Pages->addTab(Page, QStringLiteral(" Explore "));
}

void TBookmarkPropertiesEx::BuildSchedulePage(QTabWidget* Pages) {
  auto* Page = new QWidget;
  auto* Enable = MakeCheck(this, "cbEnableAutoCheck", QStringLiteral("&Enable Bookmark Auto-Explore by Schedule"));
  auto* Group = new QGroupBox;
  Group->setObjectName(QStringLiteral("gbSchedule"));
  auto* Form = new QFormLayout(Group);
  auto* Interval = new QSpinBox(this);
  Interval->setObjectName(QStringLiteral("edInterval"));
  Interval->setRange(1, 1000);
  auto* Unit = new QComboBox(this);
  Unit->setObjectName(QStringLiteral("edUnit"));
  // The items must stand in the order of TTimeUnit: Merge turns the enumeration value into an
  // index, and WriteInto casts the index back.
  Unit->addItems({QStringLiteral("Second"), QStringLiteral("Minute"), QStringLiteral("Hour"), QStringLiteral("Day"),
                  QStringLiteral("Week"), QStringLiteral("Month")});
  auto* Every = new QHBoxLayout;
  Every->addWidget(Interval);
  Every->addWidget(Unit);
  Every->addStretch();
  Form->addRow(QStringLiteral("Auto-Explore Every:"), Every);
  auto* Last = MakeEdit(this, "edLastExplore");
  Last->setReadOnly(true);
  auto* Next = MakeEdit(this, "edNextAutoExplore");
  Next->setReadOnly(true);
  auto* Times = new QFormLayout;
  Times->addRow(QStringLiteral("Last Explore was:"), Last);
  Times->addRow(QStringLiteral("Next Auto-Explore:"), Next);
  auto* Left = new QVBoxLayout;
  Left->addWidget(Enable);
  Left->addWidget(Group);
  Left->addLayout(Times);
  Left->addStretch();
  auto* Clock = new TAnalogClock;
  Clock->setObjectName(QStringLiteral("Clock"));
  Clock->setFixedSize(110, 110);
  auto* Layout = new QHBoxLayout(Page);
  Layout->addLayout(Left, 1);
  Layout->addWidget(Clock, 0, Qt::AlignTop);
  Pages->addTab(Page, QStringLiteral("Schedule"));
}

void TBookmarkPropertiesEx::BuildActionsPage(QTabWidget* Pages) {
  auto* Page = new QWidget;
  auto* If = new QGroupBox(QStringLiteral(" Do Actions if... "));
  auto* IfLayout = new QVBoxLayout(If);
  IfLayout->addWidget(MakeCheck(this, "cbActionIfUpdated", QStringLiteral("Web-page is &updated (new web-content found)")));
  IfLayout->addWidget(MakeCheck(this, "cbActionIfDead", QStringLiteral("Web-page is u&navailable")));
  auto* Actions = new QGroupBox(QStringLiteral(" Actions "));
  Actions->setObjectName(QStringLiteral("gbActions"));
  auto* Grid = new QGridLayout(Actions);
  // Counts the grid rows. FileRow advances it too, so what belongs beside a finished row goes to
  // Row - 1.
  int Row = 0;
  Grid->addWidget(MakeCheck(this, "cbShowNotif", QStringLiteral("Show &Notification Message Box")), Row++, 0, 1, 3);
  Grid->addWidget(MakeCheck(this, "cbStartBrowser", QStringLiteral("Open the page in the &browser")), Row++, 0, 1, 3);
  // A file field with a Browse button; Pick chooses what the button asks for.
  auto FileRow = [&](const char* Check, const QString& Caption, const char* Field, const char* Button,
                     std::function<QString(const QString&)> Pick) {
    Grid->addWidget(MakeCheck(this, Check, Caption), Row, 0);
    auto* Edit = MakeEdit(this, Field);
    Grid->addWidget(Edit, Row, 1);
    // The e-mail row has no button; its empty Pick is therefore not called.
    if (Button) {
      auto* Browse = new QPushButton(QStringLiteral("&Browse"), this);
      Browse->setObjectName(QString::fromLatin1(Button));
      // Edit and Pick are captured by value because the click comes long after FileRow has
      // returned.
      connect(Browse, &QPushButton::clicked, this, [Edit, Pick] {
        const QString Chosen = Pick(Edit->text());
        // A cancelled file dialog returns an empty string and leaves the field as it was.
        if (!Chosen.isEmpty()) Edit->setText(Chosen);
      });
      Grid->addWidget(Browse, Row, 2);
    }
    ++Row;
  };
  FileRow("cbPlaySound", QStringLiteral("&Play Sound"), "edSoundFile", "btSoundFile", [this](const QString& Start) {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Sound File"), Start,
                                        QStringLiteral("Sounds (*.wav *.ogg *.oga *.mp3);;All Files (*)"));
  });
  // Plays the chosen sound (the program's own chime when none is chosen), to hear it before OK.
  auto* Play = new QToolButton(this);
  Play->setObjectName(QStringLiteral("btPlaySound"));
  Play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  Play->setToolTip(QStringLiteral("Play the sound"));
  connect(Play, &QToolButton::clicked, this,
          [this] { PlaySoundFile(Control<QLineEdit>("edSoundFile")->text().trimmed()); });
  // FileRow has already moved on to the next row; Row - 1 puts the button beside the sound field,
  // after Browse.
  Grid->addWidget(Play, Row - 1, 3);
  FileRow("cbSendEmail", QStringLiteral("Send &E-mail to:"), "edEmail", nullptr, {});
  // Mails the bookmark's latest snapshot now, through the mail window.
  auto* SendNow = new QToolButton(this);
  SendNow->setObjectName(QStringLiteral("btSendNow"));
  SendNow->setIcon(QIcon::fromTheme(QStringLiteral("mail-send"), style()->standardIcon(QStyle::SP_ArrowRight)));
  SendNow->setToolTip(QStringLiteral("Send the bookmark by e-mail now"));
  connect(SendNow, &QToolButton::clicked, this, [this] {
    // Works for exactly one loaded bookmark and needs the callback; UpdateControls hides the
    // button when SendByMail is not set and disables it for a selection.
    if (SendByMail && FIds.size() == 1) SendByMail(FIds.front());
  });
  Grid->addWidget(SendNow, Row - 1, 3);
  Grid->addWidget(MakeCheck(this, "cbHighlight", QStringLiteral("Highlight changes on e-mail content")), Row++, 1, 1, 2);
  FileRow("cbDownload", QStringLiteral("&Save the page to:"), "edFilename", "btFilename", [this](const QString& Start) {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Save Changed Pages To"), Start);
  });
  FileRow("cbRunProgram", QStringLiteral("&Run program:"), "edProgramFile", "btProgramFile", [this](const QString& Start) {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Program"), Start);
  });
  Grid->setColumnStretch(1, 1);
  auto* Layout = new QVBoxLayout(Page);
  Layout->addWidget(If);
  Layout->addWidget(Actions);
  Layout->addStretch();
  Pages->addTab(Page, QStringLiteral("Actions"));
}

// Merge, UpdateControls and WriteInto all compare with or fill in this text, so they agree on what
// counts as the default. It is empty while the settings module is not started.
QString TBookmarkPropertiesEx::DefaultRecipients() const {
  return SettingsModuleStarted() ? Q(ConnectionSettings().SmtpDefaultRecipients()) : QString();
}

// Empties the dialog before a load, so that nothing from the previous bookmarks is left. FIds must
// be empty as well, since LoadSeveral recognizes the first bookmark by that.
void TBookmarkPropertiesEx::Clear() {
  FIds.clear();
  FMulti = false;
  FWatching = false;
  for (QLineEdit* E : findChildren<QLineEdit*>()) E->clear();
  for (QPlainTextEdit* E : findChildren<QPlainTextEdit*>()) E->clear();
  for (QCheckBox* C : findChildren<QCheckBox*>()) {
    C->setTristate(false);
    C->setCheckState(Qt::Unchecked);
  }
}

// The table of flags: object name, how to read the bookmark, how to write it.
namespace {
// Connects one check box with one Boolean of a bookmark. Plain function pointers suffice because
// the lambdas in the table capture nothing.
struct TFlag {
  const char* Control;
  bool (*Get)(const TBookmark&);
  void (*Set)(TBookmark&, bool);
};
// Merge and WriteInto walk this table, so a new flag needs an entry here and a check box of the
// same name on a page. An entry without its check box would leave both with no control to work on.
const TFlag kFlags[] = {
    {"cbMarked", [](const TBookmark& B) { return B.Marked(); }, [](TBookmark& B, bool V) { B.SetMarked(V); }},
    {"cbFastCheckEnabled", [](const TBookmark& B) { return B.FastCheckEnabled(); },
     [](TBookmark& B, bool V) { B.SetFastCheckEnabled(V); }},
    {"cbDownloadImages", [](const TBookmark& B) { return B.DownloadImages(); }, [](TBookmark& B, bool V) { B.SetDownloadImages(V); }},
    {"cbDisableFrameExploring", [](const TBookmark& B) { return B.DisableFrameCheck(); },
     [](TBookmark& B, bool V) { B.SetDisableFrameCheck(V); }},
    {"cbDisableProxy", [](const TBookmark& B) { return B.DisableProxy(); }, [](TBookmark& B, bool V) { B.SetDisableProxy(V); }},
    {"cbIgnoreServerError", [](const TBookmark& B) { return B.IgnoreServerError(); },
     [](TBookmark& B, bool V) { B.SetIgnoreServerError(V); }},
    {"cbUseAlternativeURL", [](const TBookmark& B) { return B.UseAlternativeURL(); },
     [](TBookmark& B, bool V) { B.SetUseAlternativeURL(V); }},
    {"cbWebContentChanged", [](const TBookmark& B) { return B.MarkIfWebContentChanged(); },
     [](TBookmark& B, bool V) { B.SetMarkIfWebContentChanged(V); }},
    {"cbCheckNewImages", [](const TBookmark& B) { return B.MarkIfNewImagesFound(); },
     [](TBookmark& B, bool V) { B.SetMarkIfNewImagesFound(V); }},
    {"cbNewLinksFound", [](const TBookmark& B) { return B.MarkIfNewLinksFound(); },
     [](TBookmark& B, bool V) { B.SetMarkIfNewLinksFound(V); }},
    {"cbPreDefinedTextFilters", [](const TBookmark& B) { return B.ApplyPreDefinedTextFilters(); },
     [](TBookmark& B, bool V) { B.SetApplyPreDefinedTextFilters(V); }},
    {"cbUserDefinedTextFilters", [](const TBookmark& B) { return B.ApplyUserDefinedTextFilters(); },
     [](TBookmark& B, bool V) { B.SetApplyUserDefinedTextFilters(V); }},
    {"cbEnableAutoCheck", [](const TBookmark& B) { return B.AutoCheck(); }, [](TBookmark& B, bool V) { B.SetAutoCheck(V); }},
    {"cbActionIfUpdated", [](const TBookmark& B) { return B.Actions().DoIfUpdated(); },
     [](TBookmark& B, bool V) { B.Actions().SetDoIfUpdated(V); }},
    {"cbActionIfDead", [](const TBookmark& B) { return B.Actions().DoIfDead(); },
     [](TBookmark& B, bool V) { B.Actions().SetDoIfDead(V); }},
    {"cbShowNotif", [](const TBookmark& B) { return B.Actions().ShowNotif(); },
     [](TBookmark& B, bool V) { B.Actions().SetShowNotif(V); }},
    {"cbStartBrowser", [](const TBookmark& B) { return B.Actions().StartBrowser(); },
     [](TBookmark& B, bool V) { B.Actions().SetStartBrowser(V); }},
    {"cbPlaySound", [](const TBookmark& B) { return B.Actions().PlaySound(); },
     [](TBookmark& B, bool V) { B.Actions().SetPlaySound(V); }},
    {"cbSendEmail", [](const TBookmark& B) { return B.Actions().SendEmail(); },
     [](TBookmark& B, bool V) { B.Actions().SetSendEmail(V); }},
    {"cbHighlight", [](const TBookmark& B) { return B.Actions().EmailHighlightContent(); },
     [](TBookmark& B, bool V) { B.Actions().SetEmailHighlightContent(V); }},
    {"cbDownload", [](const TBookmark& B) { return B.Actions().Download(); },
     [](TBookmark& B, bool V) { B.Actions().SetDownload(V); }},
    {"cbRunProgram", [](const TBookmark& B) { return B.Actions().RunProgram(); },
     [](TBookmark& B, bool V) { B.Actions().SetRunProgram(V); }},
};
}  // namespace

// Adds one bookmark to what the dialog shows. The first is shown in full; each further one turns
// the fields into a view of the selection, where values belonging to a single page give way to
// "n/a" or a blank.
void TBookmarkPropertiesEx::Merge(const TBookmark& B, bool First) {
  auto* Name = Control<QLineEdit>("edName");
  auto* Url = Control<QLineEdit>("edURL");
  auto* Description = Control<QPlainTextEdit>("edDescription");
  auto* Keywords = Control<QPlainTextEdit>("edKeywords");
  auto* Last = Control<QLineEdit>("edLastExplore");
  auto* Next = Control<QLineEdit>("edNextAutoExplore");
  auto* Login = Control<QGroupBox>("gbRequireLogin");
  if (First) {
    Name->setText(Q(B.Name()));
    Url->setText(Q(B.Url()));
    Description->setPlainText(Q(B.Description()));
    Keywords->setPlainText(Q(B.Keywords()));
    Login->setChecked(B.NeedUID());
    Control<QLineEdit>("edUserName")->setText(Q(B.UserName()));
    Control<QLineEdit>("edPassword")->setText(Q(B.Password()));
    Control<QLineEdit>("edAlternativeURL")->setText(Q(B.AlternativeURL()));
    // A time of 0 means that the bookmark has not been explored; the field stays blank instead of
    // showing the zero date.
    Last->setText(B.WebInfo().LastCheck() > 0 ? Q(FormatShortDateTime(B.WebInfo().LastCheck(), true)) : QString());
    Next->setText(Q(B.GetFieldText("NEXTCHECKTIME")));
    Control<QSpinBox>("edNewImageCount")->setValue(B.MarkNewImagesCount());
    Control<QSpinBox>("edNewLinksFoundCount")->setValue(B.MarkNewLinksCount());
    Control<QLineEdit>("edSnapshotCount")->setText(QString::number(B.AutoSaveSnapshotCount()));
    Control<QSpinBox>("edInterval")->setValue(B.Schedule().Interval());
    Control<QComboBox>("edUnit")->setCurrentIndex(static_cast<int>(B.Schedule().TimeUnit()));
  } else {
    // A placeholder for display. WriteInto skips these fields when several bookmarks are loaded,
    // so the text does not end up in a bookmark.
    const QString NotAvailable = QStringLiteral("n/a");
    for (QLineEdit* E : {Name, Url, Last, Next}) E->setText(NotAvailable);
    Description->setPlainText(NotAvailable);
    Keywords->setPlainText(NotAvailable);
    Control<QLineEdit>("edUserName")->clear();
    Control<QLineEdit>("edPassword")->clear();
    Login->setChecked(false);
    // Equal counts stay visible, different ones leave a blank. Counts 5, 5 show 5; with a third of
    // 3 the field is cleared, and it stays blank after that because an empty text equals no
    // number.
    if (Control<QLineEdit>("edSnapshotCount")->text() != QString::number(B.AutoSaveSnapshotCount()))
      Control<QLineEdit>("edSnapshotCount")->clear();
    Control<QSpinBox>("edInterval")->setValue(1);
    Control<QComboBox>("edUnit")->setCurrentIndex(tuWeeks);
    // The alternative address belongs to one page: it is edited one bookmark at a time.
    Control<QLineEdit>("edAlternativeURL")->clear();
  }
  // Combines the flags of the selection. With on, on, off a box goes from checked to partially
  // checked, and from then on it stays so, whatever the remaining bookmarks hold. A single
  // bookmark gets plain two-state boxes.
  for (const TFlag& F : kFlags) {
    QCheckBox* C = Control<QCheckBox>(F.Control);
    C->setEnabled(true);
    const bool Value = F.Get(B);
    if (First) {
      C->setTristate(false);
      C->setChecked(Value);
    } else {
      C->setTristate(true);
      if (C->checkState() != Qt::PartiallyChecked && C->isChecked() != Value) C->setCheckState(Qt::PartiallyChecked);
    }
  }
  // Keeps the first value that is not empty: if the first bookmark has no sound file and the
  // second has one, the second's is shown.
  auto FillBlank = [&](const char* Field, const std::string& Value) {
    auto* E = Control<QLineEdit>(Field);
    if (First || E->text().isEmpty()) E->setText(Q(Value));
  };
  FillBlank("edSoundFile", B.Actions().SoundFile());
  FillBlank("edFilename", B.Actions().Filename());
  FillBlank("edProgramFile", B.Actions().ProgramFile());
  FillBlank("edEmail", B.Actions().EmailAddresses());
  // An empty address field shows the default recipients. WriteInto turns this text back into an
  // empty address.
  if (Control<QLineEdit>("edEmail")->text().isEmpty()) Control<QLineEdit>("edEmail")->setText(DefaultRecipients());
}

bool TBookmarkPropertiesEx::LoadOne(int32_t Id) { return LoadSeveral({Id}); }

// Loads the bookmarks and fills the dialog, returning false when none could be read. FIds receives
// the ids actually loaded, so an unreadable one is left out of the count, the saving and the
// exploring. FMulti follows from that number: three ids of which one loads give the
// single-bookmark form.
bool TBookmarkPropertiesEx::LoadSeveral(const std::vector<int32_t>& Ids) {
  // Keeps the check boxes' change handlers from running UpdateControls on half-filled pages.
  FFilling = true;
  Clear();
  WithWaitCursor([&] {
    for (const int32_t Id : Ids) {
      std::unique_ptr<TBookmark> B;
      try {
        B = FCollection.GetBookmark(Id);
      } catch (const std::exception& E) {
        DebugLogFmt("TBookmarkPropertiesEx.Load(%d): %s", Id, E.what());
      }
      if (!B) continue;
      FEngine.GetLiveWebInfo(*B, false);
      // FIds is still empty for the first bookmark that loads, even if earlier ids failed, so the
      // id must be added after Merge.
      Merge(*B, FIds.empty());
      FIds.push_back(Id);
    }
    return 0;
  });
  FMulti = FIds.size() > 1;
  FFilling = false;
  if (FIds.empty()) return false;
  // hideEvent switches the link off again, so each load has to switch it on.
  FLink.SetEventManager(&FCollection);
  FLink.SetActive(true);
  if (FMulti) {
    // TrackItem puts placeholder texts into the strip, so the real ones follow it, here and in the
    // branch below.
    FStatus->TrackItem(-1);
    ShowWatchedSelection();
  } else {
    FStatus->TrackItem(FIds[0]);
    std::unique_ptr<TBookmark> B = FCollection.GetBookmark(FIds[0]);
    FEngine.GetLiveWebInfo(*B, false);
    FStatus->ShowStateText(Q(TBookmark::StateText(B->WebInfo().State())));
    FStatus->ShowStatusText(Q(B->WebInfo().Status()));
    FStatus->Animate(B->WebInfo().State() == bs_Exploring);
  }
  UpdateControls();
  return true;
}

// The strip's resting text for a selection, shown after loading, after saving and after stopping.
void TBookmarkPropertiesEx::ShowWatchedSelection() {
  FStatus->ShowStateText(QStringLiteral("Bookmarks Selected: %1").arg(FIds.size()));
  FStatus->ShowStatusText(QStringLiteral("Set properties for all selected bookmarks"));
}

// Derives the state of the dependent controls from the check boxes and FMulti alone, so it can be
// called at any time and in any order after a change. Fields that belong to one page are disabled
// for a selection.
void TBookmarkPropertiesEx::UpdateControls() {
  const bool Single = !FMulti;
  for (const char* Name : {"edName", "edURL"}) Control<QWidget>(Name)->setEnabled(Single);
  Control<QWidget>("edDescription")->setEnabled(Single);
  Control<QWidget>("edKeywords")->setEnabled(Single);
  Control<QGroupBox>("gbRequireLogin")->setEnabled(Single);
  Control<QWidget>("cbUseAlternativeURL")->setEnabled(Single);
  // A partially checked box does not count as checked. Its dependent field is disabled, which
  // agrees with WriteInto: it does not store that value either.
  auto Checked = [this](const char* Name) { return Control<QCheckBox>(Name)->checkState() == Qt::Checked; };
  Control<QWidget>("edAlternativeURL")->setEnabled(Single && Checked("cbUseAlternativeURL"));
  Control<QWidget>("imMarked")->setVisible(Checked("cbMarked"));
  Control<QWidget>("edNewImageCount")->setEnabled(Checked("cbCheckNewImages"));
  Control<QWidget>("edNewLinksFoundCount")->setEnabled(Checked("cbNewLinksFound"));
  Control<QWidget>("gbSchedule")->setEnabled(Checked("cbEnableAutoCheck"));
  FStatus->Button(2)->setEnabled(Single);
  // The actions need at least one condition: with neither "updated" nor "unavailable" checked, the
  // whole group is disabled.
  const bool Actions = Checked("cbActionIfUpdated") || Checked("cbActionIfDead");
  Control<QWidget>("gbActions")->setEnabled(Actions);
  Control<QWidget>("edSoundFile")->setEnabled(Actions && Checked("cbPlaySound"));
  Control<QWidget>("btSoundFile")->setEnabled(Actions && Checked("cbPlaySound"));
  Control<QWidget>("btPlaySound")->setEnabled(Actions && Checked("cbPlaySound"));
  // Tested at each refresh and not when the page is built, so the callback may be set after
  // construction.
  Control<QWidget>("btSendNow")->setVisible(SendByMail != nullptr);
  Control<QWidget>("btSendNow")->setEnabled(Single);
  Control<QWidget>("edEmail")->setEnabled(Actions && Checked("cbSendEmail"));
  Control<QWidget>("cbHighlight")->setEnabled(Actions && Checked("cbSendEmail"));
  for (const char* Name : {"edFilename", "btFilename"}) Control<QWidget>(Name)->setEnabled(Actions && Checked("cbDownload"));
  for (const char* Name : {"edProgramFile", "btProgramFile"})
    Control<QWidget>(Name)->setEnabled(Actions && Checked("cbRunProgram"));
  // The default recipients show grey: they follow the setting as long as they are not edited.
  auto* Email = Control<QLineEdit>("edEmail");
  QPalette P = Email->palette();
  P.setColor(QPalette::Text, Email->text() == DefaultRecipients() && !Email->text().isEmpty()
                                 ? palette().color(QPalette::Disabled, QPalette::Text)
                                 : palette().color(QPalette::Active, QPalette::Text));
  Email->setPalette(P);
}

// Copies the controls into one bookmark without saving it. For a selection it writes just what the
// user settled for all: undecided boxes, a blank snapshot count and the fields of a single page
// leave the bookmark's own values in place.
void TBookmarkPropertiesEx::WriteInto(TBookmark& B) const {
  auto State = [this](const char* Name) { return Control<QCheckBox>(Name)->checkState(); };
  if (!FMulti) {
    B.SetName(S(Control<QLineEdit>("edName")->text().trimmed()));
    B.SetUrl(S(Control<QLineEdit>("edURL")->text().trimmed()));
    B.SetDescription(S(Control<QPlainTextEdit>("edDescription")->toPlainText()));
    B.SetKeywords(S(Control<QPlainTextEdit>("edKeywords")->toPlainText()));
    B.SetNeedUID(Control<QGroupBox>("gbRequireLogin")->isChecked());
    B.SetUserName(S(Control<QLineEdit>("edUserName")->text()));
    B.SetPassword(S(Control<QLineEdit>("edPassword")->text()));
    B.SetAlternativeURL(S(Control<QLineEdit>("edAlternativeURL")->text().trimmed()));
  }
  for (const TFlag& F : kFlags) {
    if (!FMulti && F.Control == std::string_view("cbUseAlternativeURL")) {
      F.Set(B, State(F.Control) == Qt::Checked);
      continue;
    }
    // A partially checked box means that the bookmarks differ and the user did not choose, so each
    // one keeps its flag.
    if (State(F.Control) != Qt::PartiallyChecked) F.Set(B, State(F.Control) == Qt::Checked);
  }
  // From here on a value is stored if its box is checked. Otherwise the bookmark keeps its former
  // number, path or schedule, which is there again when the box is checked later.
  if (State("cbCheckNewImages") == Qt::Checked) B.SetMarkNewImagesCount(Control<QSpinBox>("edNewImageCount")->value());
  if (State("cbNewLinksFound") == Qt::Checked) B.SetMarkNewLinksCount(Control<QSpinBox>("edNewLinksFoundCount")->value());
  const QString Count = Control<QLineEdit>("edSnapshotCount")->text().trimmed();
  // The validator restrains typing but lets unfinished input stand, so the number is limited once
  // more: 1 becomes 2 and 25 becomes 10.
  if (!Count.isEmpty()) B.SetAutoSaveSnapshotCount(std::clamp(Count.toInt(), 2, 10));
  if (State("cbEnableAutoCheck") == Qt::Checked) {
    B.Schedule().SetInterval(Control<QSpinBox>("edInterval")->value());
    B.Schedule().SetTimeUnit(static_cast<TTimeUnit>(Control<QComboBox>("edUnit")->currentIndex()));
  }
  if (State("cbPlaySound") == Qt::Checked) B.Actions().SetSoundFile(S(Control<QLineEdit>("edSoundFile")->text()));
  if (State("cbDownload") == Qt::Checked) B.Actions().SetFilename(S(Control<QLineEdit>("edFilename")->text()));
  if (State("cbRunProgram") == Qt::Checked) B.Actions().SetProgramFile(S(Control<QLineEdit>("edProgramFile")->text()));
  if (State("cbSendEmail") == Qt::Checked) {
    const QString Email = Control<QLineEdit>("edEmail")->text().trimmed();
    // The unchanged default is stored as an empty address, so the bookmark goes on following the
    // setting when it is changed. Differences in case alone still count as the default.
    B.Actions().SetEmailAddresses(Email.compare(DefaultRecipients(), Qt::CaseInsensitive) == 0 ? std::string() : S(Email));
  }
}

// Reads each bookmark anew from the collection, writes the controls into it and saves it. One that
// is no longer found is passed over. An exception ends the loop: the bookmarks before it stay
// saved, and the caller shows the error.
void TBookmarkPropertiesEx::Save() {
  for (size_t I = 0; I < FIds.size(); ++I) {
    if (FMulti) {
      FStatus->ShowStateText(QStringLiteral("Saving Properties"));
      // Counts from 1, so the bar is full at the last bookmark: with four selected it goes 1 of 4
      // up to 4 of 4.
      FStatus->SetProgress(static_cast<int>(I + 1), static_cast<int>(FIds.size()));
    }
    std::unique_ptr<TBookmark> B = FCollection.GetBookmark(FIds[I]);
    if (!B) continue;
    WriteInto(*B);
    B->Save(false, true);
  }
  if (FMulti) ShowWatchedSelection();
}

void TBookmarkPropertiesEx::ExecuteOne(int32_t Id) { ExecuteSeveral({Id}); }

// Loads the bookmarks, runs the dialog and saves on OK. While the dialog is open, a further call
// brings it forward and ignores the new ids, so edits in progress are not replaced.
void TBookmarkPropertiesEx::ExecuteSeveral(const std::vector<int32_t>& Ids) {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  if (!LoadSeveral(Ids)) {
    // Inform, when set, takes the place of the message box.
    if (Inform) Inform(QStringLiteral("No Bookmarks Selected"));
    else QMessageBox::information(parentWidget(), QStringLiteral("Bookmark Properties"), QStringLiteral("No Bookmarks Selected"));
    return;
  }
  // Stands after loading because the title depends on how many bookmarks were really read.
  setWindowTitle(FMulti ? QStringLiteral("Properties of %1 Bookmarks").arg(FIds.size()) : QStringLiteral("Bookmark Properties"));
  // Cancel drops the edits in the controls. What the Explore button has saved meanwhile stays
  // saved.
  if (exec() != QDialog::Accepted) return;
  try {
    Save();
  } catch (const std::exception& E) {
    QMessageBox::critical(parentWidget(), windowTitle(), Q(E.what()));
  }
}

// Handles the three buttons of the strip for one bookmark or for the selection. Explore and Stop
// are disabled during the work and enabled again after the catch, so an error does not leave them
// grey.
void TBookmarkPropertiesEx::OnStatusButton(int Button) {
  if (FIds.empty()) return;
  FStatus->Button(0)->setEnabled(false);
  FStatus->Button(1)->setEnabled(false);
  try {
    if (Button == 0) {
      // Saves first, so that the exploration uses the settings now shown in the dialog.
      Save();
      if (FMulti) {
        FStatus->ShowStateText(QStringLiteral("Setting bookmarks to Queue"));
        FEngine.SetActive(true);
        FEngine.QueueBookmarks(FIds, bc_Check, 2);
        FStatus->ShowStateText(QStringLiteral("Exploring Bookmarks"));
        // Must be set before UpdateWatch, which returns at once while FWatching is false.
        FWatching = true;
        UpdateWatch();
      } else {
        FEngine.QueueBookmark(FIds[0], bc_Check, 3);
      }
    } else if (Button == 1) {
      if (FMulti) {
        FStatus->ShowStateText(QStringLiteral("Aborting Bookmark Connections..."));
        // The engine is inactive while the selection is aborted one by one and becomes active
        // again after the loop.
        FEngine.SetActive(false);
        for (size_t I = 0; I < FIds.size(); ++I) {
          FStatus->SetProgress(static_cast<int>(I + 1), static_cast<int>(FIds.size()));
          FEngine.AbortBookmark(FIds[I], true);
        }
        FEngine.SetActive(true);
        // Ends the watch, so that the events of the aborted bookmarks do not replace the selection
        // text with a progress report.
        FWatching = false;
        ShowWatchedSelection();
      } else {
        FEngine.AbortBookmark(FIds[0], true);
      }
    } else if (Button == 2 && !FMulti && ShowLog) {
      ShowLog(FIds[0]);
    }
  } catch (const std::exception& E) {
    QMessageBox::critical(this, windowTitle(), Q(E.what()));
  }
  FStatus->Button(0)->setEnabled(true);
  FStatus->Button(1)->setEnabled(true);
  FEngine.ProcessQueue();
}

// Shows how far a watched selection has come. It counts afresh from the bookmarks' states at every
// call instead of keeping a tally, so repeated events do no harm.
void TBookmarkPropertiesEx::UpdateWatch() {
  if (!FWatching) return;
  int Busy = 0, Changed = 0;
  for (const int32_t Id : FIds) {
    std::unique_ptr<TBookmark> B;
    try {
      B = FCollection.GetBookmark(Id);
    } catch (const std::exception&) {
      continue;  // read again at the next event
    }
    if (!B) continue;
    const TBookmarkState State = B->WebInfo().State();
    // Waiting and running bookmarks both count as busy. The engine is asked as well, for a
    // bookmark it is working on whose stored state does not say so.
    if (State == bs_Queued || State == bs_Exploring || FEngine.IsExploring(Id)) ++Busy;
    if (State == bs_Changed) ++Changed;
  }
  const int Count = static_cast<int>(FIds.size());
  if (Busy > 0) {
    // With 10 bookmarks, 3 of them busy, this shows "Explored 7 of 10 bookmarks" and a bar at 7 of
    // 10.
    FStatus->ShowStatusText(QStringLiteral("Explored %1 of %2 bookmarks").arg(Count - Busy).arg(Count));
    FStatus->SetProgress(Count - Busy, Count);
    FStatus->Animate(true);
    return;
  }
  // Nothing is busy any more: the watch ends here, so later events of these bookmarks leave the
  // final result standing.
  FWatching = false;
  FStatus->Animate(false);
  FStatus->ShowStateText(QStringLiteral("All Boormarks Explored: %1").arg(Count));
  FStatus->ShowStatusText(QStringLiteral("Bookmarks Changed:%1").arg(Changed));
}

// Events of bookmarks outside the dialog are ignored, and so is everything while it is hidden. For
// one bookmark the strip and the fields follow the event; for a selection the fields stay and the
// joint progress is updated.
void TBookmarkPropertiesEx::OnCollectionEvent(const TEventData& D) {
  if (!isVisible() || std::find(FIds.begin(), FIds.end(), D.ItemId) == FIds.end()) return;
  switch (D.EventType) {
    case ice_ItemUpdated:
      if (!FMulti) {
        // Another view changed the bookmark: what the dialog shows follows it.
        LoadOne(D.ItemId);
      }
      UpdateWatch();
      break;
    case ice_ExploreState:
      if (!FMulti) {
        FStatus->ShowStateText(Q(D.Text));
        std::unique_ptr<TBookmark> B = FCollection.GetBookmark(D.ItemId);
        FStatus->Animate(B && FEngine.IsExploring(D.ItemId));
      }
      UpdateWatch();
      break;
    default: break;
  }
}

// Runs for OK, Cancel and closing alike. The dialog object can be shown again later, so here it
// stops listening and turning its picture; LoadSeveral starts the link anew.
void TBookmarkPropertiesEx::hideEvent(QHideEvent* Event) {
  FLink.SetActive(false);
  FWatching = false;
  FStatus->Animate(false);
  QDialog::hideEvent(Event);
}

// ---------------------------------------------------------------------------------------------
// TFolderProperties

TFolderProperties::TFolderProperties(TBookmarkCollection& Collection, QWidget* Parent)
    : QDialog(Parent), FCollection(Collection) {
  setWindowTitle(QStringLiteral("Folder Properties"));
  auto* Pages = new QTabWidget;
  auto* Page = new QWidget;
  auto* FolderGroup = new QGroupBox(QStringLiteral("Folder"));
  auto* FolderForm = new QFormLayout(FolderGroup);
  FolderForm->addRow(QStringLiteral("Name:"), MakeEdit(this, "edName"));
  FolderForm->addRow(QString(), MakeCheck(this, "cbMarked", QStringLiteral("Marked")));
  auto* Info = new QGroupBox(QStringLiteral("Quick Info"));
  auto* InfoForm = new QFormLayout(Info);
  auto* Location = MakeEdit(this, "edLocation");
  Location->setReadOnly(true);
  auto* Contains = new QLabel;
  Contains->setObjectName(QStringLiteral("lbContains"));
  auto* Created = new QLabel;
  Created->setObjectName(QStringLiteral("lbCreated"));
  InfoForm->addRow(QStringLiteral("Location:"), Location);
  InfoForm->addRow(QStringLiteral("Contains:"), Contains);
  InfoForm->addRow(QStringLiteral("Created:"), Created);
  auto* SetProperties = new QPushButton(QStringLiteral("&Set Bookmark Properties"));
  SetProperties->setObjectName(QStringLiteral("btSetBookmarkProperties"));
  // Hands over the ids that Load gathered, those from subfolders included. The callback is looked
  // up at the click, so it may be set after construction.
  connect(SetProperties, &QPushButton::clicked, this, [this] {
    if (SetBookmarkProperties && !FBookmarks.empty()) SetBookmarkProperties(FBookmarks);
  });
  InfoForm->addRow(QString(), SetProperties);
  QTabWidget* Texts = TextTabs(QStringLiteral("Folder Description"));
  auto* Layout = new QVBoxLayout(Page);
  Layout->addWidget(FolderGroup);
  Layout->addWidget(Info);
  Layout->addWidget(Texts, 1);
  Pages->addTab(Page, QStringLiteral("General"));
  auto* Buttons = OkCancelHelp(this, QStringLiteral("OK"));
  // Finds the button by the name OkCancelHelp gave it and replaces its caption with one that has
  // no shortcut letter.
  Buttons->findChild<QPushButton*>(QStringLiteral("btCancel"))->setText(QStringLiteral("Cancel"));
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(Pages, 1);
  Main->addWidget(Buttons);
  resize(420, 460);
}

TFolderProperties::~TFolderProperties() = default;

// Reads the folder into the controls and keeps it in FFolder for Save. Returns false when there is
// no such folder; FFolder is then null and the list of bookmarks empty.
bool TFolderProperties::Load(int32_t Id) {
  FBookmarks.clear();
  FFolder = FCollection.GetFolder(Id);
  if (!FFolder) return false;
  Control<QLineEdit>("edName")->setText(Q(FFolder->Name()));
  Control<QCheckBox>("cbMarked")->setChecked(FFolder->Marked());
  Control<QPlainTextEdit>("edDescription")->setPlainText(Q(FFolder->Description()));
  Control<QPlainTextEdit>("edKeywords")->setPlainText(Q(FFolder->Keywords()));
  Control<QLineEdit>("edLocation")->setText(Q(FCollection.GetAbsFolderName(Id, true)));
  // Ids of 0 or less are not ordinary folders and show no creation date.
  Control<QLabel>("lbCreated")->setText(Id > 0 ? Q(FormatShortDateTime(FFolder->CreationTime(), true)) : QStringLiteral("n/a"));
  int Folders = 0;
  WithWaitCursor([&] {
    TItemList Sub(true);
    FCollection.GetFolders(Sub, Id, false, true);
    Folders = Sub.Count();
    TItemList Bookmarks(true);
    FCollection.GetBookmarksDeep(Bookmarks, Id, false, nullptr);
    // Keeps the ids alone, so the loaded bookmarks can go when the list does. The count shown
    // below and the button for setting properties both use FBookmarks.
    for (int I = 0; I < Bookmarks.Count(); ++I) FBookmarks.push_back(Bookmarks.Items(I)->ID());
    return 0;
  });
  Control<QLabel>("lbContains")->setText(QStringLiteral("%1 Subfolders and %2 Bookmarks").arg(Folders).arg(FBookmarks.size()));
  // A read-only folder can be looked at: its texts remain selectable, while the check box and OK
  // are disabled. Save tests the flag again.
  const bool ReadOnly = FFolder->ReadOnly();
  Control<QLineEdit>("edName")->setReadOnly(ReadOnly);
  Control<QPlainTextEdit>("edDescription")->setReadOnly(ReadOnly);
  Control<QPlainTextEdit>("edKeywords")->setReadOnly(ReadOnly);
  Control<QCheckBox>("cbMarked")->setEnabled(!ReadOnly);
  Control<QPushButton>("btOK")->setEnabled(!ReadOnly);
  Control<QPushButton>("btSetBookmarkProperties")->setEnabled(!FBookmarks.empty());
  return true;
}

// Changes the very object that Load fetched, so it has to run before Execute releases FFolder.
void TFolderProperties::Save() {
  if (!FFolder || FFolder->ReadOnly()) return;
  FFolder->SetName(S(Control<QLineEdit>("edName")->text().trimmed()));
  FFolder->SetDescription(S(Control<QPlainTextEdit>("edDescription")->toPlainText()));
  FFolder->SetKeywords(S(Control<QPlainTextEdit>("edKeywords")->toPlainText()));
  FFolder->SetMarked(Control<QCheckBox>("cbMarked")->isChecked());
  FFolder->Save(false, true);
}

// Loads, runs and saves within one try block, so an error at any of these steps ends in the same
// message.
void TFolderProperties::Execute(int32_t Id) {
  try {
    if (!Load(Id)) return;
    if (exec() == QDialog::Accepted) Save();
  } catch (const std::exception& E) {
    QMessageBox::critical(parentWidget(), windowTitle(), Q(E.what()));
  }
  // Reached after OK, Cancel and errors: the folder and the ids are not kept between two runs.
  FFolder.reset();
  FBookmarks.clear();
}

// ---------------------------------------------------------------------------------------------
// TChangeFolderDlg

namespace {
// Hides the special folders of the tree's top level (everything but the root folder).
class TSpecialFilter : public QSortFilterProxyModel {
public:
  TSpecialFilter(TFolderTreeModel* Model, QObject* Parent) : QSortFilterProxyModel(Parent), FModel(Model) {
    setSourceModel(Model);
  }
  void SetShowSpecial(bool Value) {
    FShowSpecial = Value;
    // The proxy model remembers which rows it accepted, so a changed rule takes effect after the
    // filter is invalidated.
    invalidateFilter();
  }

protected:
  bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override {
    // Just the top level is filtered. Rows with a valid parent pass, because everything below a
    // hidden folder is hidden along with it.
    if (FShowSpecial || Parent.isValid()) return true;
    return FModel->FolderId(FModel->index(Row, 0, Parent)) == kRootId;
  }

private:
  // Kept with its own type, as sourceModel() returns the general model class, which has no
  // FolderId.
  TFolderTreeModel* FModel;
  bool FShowSpecial = false;
};
}  // namespace

TChangeFolderDlg::TChangeFolderDlg(TBookmarkCollection& Collection, QWidget* Parent)
    : QDialog(Parent), FCollection(Collection) {
  setWindowTitle(QStringLiteral("Select Folder"));
  setMinimumSize(300, 280);
  resize(340, 400);
  FModel = new TFolderTreeModel(this);
  FFilter = new TSpecialFilter(FModel, this);
  auto* Group = new QGroupBox(QStringLiteral("Select Folder"));
  FTree = new QTreeView;
  FTree->setObjectName(QStringLiteral("FolderTree"));
  FTree->setModel(FFilter);
  FTree->setHeaderHidden(true);
  FTree->setUniformRowHeights(true);
  // Of the user's own actions in the tree only the edit key starts renaming, so a double click
  // does not. CreateFolder and RenameFolder open the editor themselves.
  FTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
  for (int Column = 1; Column < FFilter->columnCount(); ++Column) FTree->setColumnHidden(Column, true);
  FCreate = new QPushButton(QStringLiteral("&Create"));
  FCreate->setToolTip(QStringLiteral("Create Folder (Ctrl+N)"));
  FCreate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  FRename = new QPushButton(QStringLiteral("&Rename"));
  FRename->setToolTip(QStringLiteral("Rename Folder (F2)"));
  FDelete = new QPushButton(QStringLiteral("&Delete"));
  // In a dialog a push button with the focus would otherwise take over the Enter key from OK.
  for (QPushButton* B : {FCreate, FRename, FDelete}) B->setAutoDefault(false);
  connect(FCreate, &QPushButton::clicked, this, &TChangeFolderDlg::CreateFolder);
  connect(FRename, &QPushButton::clicked, this, &TChangeFolderDlg::RenameFolder);
  connect(FDelete, &QPushButton::clicked, this, &TChangeFolderDlg::DeleteFolder);
  auto* Side = new QVBoxLayout;
  Side->addWidget(FCreate);
  Side->addWidget(FRename);
  Side->addWidget(FDelete);
  Side->addStretch();
  auto* GroupLayout = new QHBoxLayout(Group);
  GroupLayout->addWidget(FTree, 1);
  GroupLayout->addLayout(Side);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Group, 1);
  Layout->addWidget(OkCancelHelp(this));
  // Selecting a folder makes it the collection's current folder at once, not on OK. The comparison
  // of ids ends the circle in which SetCurrentFolder raises an event, the event calls
  // SelectCurrent and that selects the row again.
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& Current) {
    // The view works with indexes of the filter; the folder model needs its own, hence the
    // mapping. SelectCurrent maps the other way.
    const int32_t Id = FModel->FolderId(FFilter->mapToSource(Current));
    if (Current.isValid() && Id != FCollection.CurrentFolderId()) {
      try {
        FCollection.SetCurrentFolder(Id);
      } catch (const std::exception& E) {
        DebugLogFmt("TChangeFolderDlg: %s", E.what());
      }
    }
    UpdateControls();
  });
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
}

// Both the link and the model may still be attached to the collection, which outlives the dialog,
// so both let go of it.
TChangeFolderDlg::~TChangeFolderDlg() {
  FLink.SetEventManager(nullptr);
  FModel->SetCollection(nullptr);
}

// Remembers the folder to return to on Cancel and attaches the tree and the link to the
// collection. Every call needs a matching Finish, which undoes the attaching.
void TChangeFolderDlg::Prepare() {
  FStartFolder = FCollection.CurrentFolderId();
  // 0 stands for "nothing created yet" and keeps Delete disabled.
  FFirstCreated = 0;
  static_cast<TSpecialFilter*>(FFilter)->SetShowSpecial(FShowSpecial);
  FModel->SetCollection(&FCollection);
  FLink.SetEventManager(&FCollection);
  FLink.SetActive(true);
  SelectCurrent();
  UpdateControls();
}

void TChangeFolderDlg::SelectCurrent() {
  const QModelIndex Index = FFilter->mapFromSource(FModel->IndexOfFolder(FCollection.CurrentFolderId()));
  // There is no row for a special folder that the filter hides; the selection then stays as it is.
  if (!Index.isValid()) return;
  FTree->scrollTo(Index);
  FTree->setCurrentIndex(Index);
}

void TChangeFolderDlg::Finish(bool Accepted) {
  // The link and the model are detached before the old folder is set back, so that this change
  // does not move the selection in the closing dialog.
  FLink.SetActive(false);
  FLink.SetEventManager(nullptr);
  FModel->SetCollection(nullptr);
  // Counts for one run: a caller who wants the special folders has to ask for them before each
  // Execute.
  FShowSpecial = false;
  // Cancel returns to the folder that was current at the start. Folders created or deleted
  // meanwhile are not undone. The collection may have been closed while the dialog was up, hence
  // the test.
  if (!Accepted && FCollection.IsOpen() && FCollection.CurrentFolderId() != FStartFolder) {
    try {
      FCollection.SetCurrentFolder(FStartFolder);
    } catch (const std::exception& E) {
      DebugLogFmt("TChangeFolderDlg.Finish: %s", E.what());
    }
  }
}

// Returns true on OK. The chosen folder is not returned: it is the collection's current folder.
bool TChangeFolderDlg::Execute() {
  Prepare();
  FTree->setFocus();
  const bool Accepted = exec() == QDialog::Accepted;
  Finish(Accepted);
  return Accepted;
}

void TChangeFolderDlg::CreateFolder() {
  FTree->setFocus();
  try {
    // A special folder other than the trash takes no new folder, so creation moves to the root.
    // For the trash, UpdateControls disables the button.
    if (FCollection.CurrentFolderId() < 0 && FCollection.CurrentFolderId() != kTrashId) FCollection.SetCurrentFolder(kRootId);
    const int32_t Id = FCollection.CreateFolder("");
    // Remembers the first id created in this run; DeleteFolder measures against it.
    if (FFirstCreated == 0) FFirstCreated = Id;
    // The new folder has to be current and selected before its name can be edited in place, since
    // the editor opens on the tree's current row.
    FCollection.SetCurrentFolder(Id);
    SelectCurrent();
    if (FTree->currentIndex().isValid()) FTree->edit(FTree->currentIndex());
  } catch (const std::exception& E) {
    QMessageBox::critical(this, windowTitle(), Q(E.what()));
  }
  UpdateControls();
}

void TChangeFolderDlg::RenameFolder() {
  FTree->setFocus();
  if (FTree->currentIndex().isValid()) FTree->edit(FTree->currentIndex());
}

// Deletes only folders with an id not below the first one created in this run. If that was 57,
// folder 56 is refused while 57 and 60 may go. This works as long as new folders get rising ids.
void TChangeFolderDlg::DeleteFolder() {
  FTree->setFocus();
  const int32_t Id = FCollection.CurrentFolderId();
  if (FFirstCreated == 0 || Id < FFirstCreated) return;
  try {
    std::unique_ptr<TFolder> Folder = FCollection.GetFolder(Id);
    if (!Folder) return;
    const QString Question = QStringLiteral("Delete the folder \"%1\"?").arg(Q(Folder->Name()));
    const bool Yes = Confirm ? Confirm(Question)
                             : QMessageBox::question(this, windowTitle(), Question) == QMessageBox::Yes;
    if (!Yes) return;
    // Read before the deletion, because the parent becomes the current folder afterwards.
    const int32_t Parent = Folder->ParentId();
    TItemList List(false);
    // The list just refers to the folder; Folder keeps ownership and must live until DeleteItems
    // has returned.
    List.AddRef(Folder.get());
    FCollection.DeleteItems(List);
    FCollection.SetCurrentFolder(Parent);
    SelectCurrent();
  } catch (const std::exception& E) {
    QMessageBox::critical(this, windowTitle(), Q(E.what()));
  }
  UpdateControls();
}

void TChangeFolderDlg::UpdateControls() {
  // A closed collection gives -1, which disables all three buttons.
  const int32_t Id = FCollection.IsOpen() ? FCollection.CurrentFolderId() : -1;
  // The same test as in DeleteFolder, so the button is enabled exactly for the folders it would
  // accept.
  FDelete->setEnabled(FFirstCreated > 0 && Id >= FFirstCreated);
  FRename->setEnabled(Id > 0);
  FCreate->setEnabled(FCollection.IsOpen() && Id != kTrashId);
}

void TChangeFolderDlg::OnCollectionEvent(const TEventData& D) {
  // Follows a change of folder made elsewhere, too. The buttons are refreshed for any event, as a
  // deletion or the closing of the collection can also change what is allowed.
  if (D.EventType == ice_CurrentFolderChanged && FModel) SelectCurrent();
  UpdateControls();
}

}  // namespace twk
