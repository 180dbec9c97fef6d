/*
 * Builds a settings dialog of five tabs over the start-up and connection settings handed to its
 * constructor. Showing the dialog fills the controls from those settings. OK first checks the
 * filter patterns and the two ports, then copies the controls back and saves, so a refused entry
 * leaves the settings as they were. The filter page also holds the lines of one stored snapshot
 * and runs them through the typed patterns, shortly after typing stops, to show what a comparison
 * would see. Whether dial-up is available is read at filling and then decides what is enabled and
 * whether a connection name is stored.
 */
#include "views/SettingsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "collection/SnapshotReading.h"
#include "comm/Dialer.h"
#include "explore/TextFilters.h"
#include "items/Bookmarks.h"
#include "platform/DebugLog.h"
#include "settings/AppSettings.h"
#include "views/ItemImages.h"
#include "views/TitleBand.h"

namespace twk {

namespace {

// The page shown last in this run of the program; the first dialog opens on "&Start-Up".
TSettingsDlg::TPage LastPage = TSettingsDlg::pgStartUp;

// The E-Mail page's picture: mail tells of changed pages.
constexpr int kChangedPageImage = 25;
// The text filter page's: the magnifier over a folder.
constexpr int kFiltersImage = 7;

// The preview lists at most this many lines of a page.
constexpr size_t kMaxPreviewLines = 2000;

// Settings and stored page text are UTF-8 in std::string, while the widgets hold QString; text
// crosses between the two through this pair.
QString FromUtf8(const std::string& Text) { return QString::fromStdString(Text); }
std::string ToUtf8(const QString& Text) { return Text.toStdString(); }

// The white band at the top of every page: the icon, the bold title and its caption line.
QWidget* TitleBand(const QIcon& Icon, const QString& Title, const QString& Caption) {
  // MakeTitleBand sets both pointers, so the texts can go in only after it has returned.
  QLabel *Heading = nullptr, *Line = nullptr;
  QFrame* Band = MakeTitleBand(Icon, Heading, Line);
  Heading->setText(Title);
  Line->setText(Caption);
  return Band;
}

// A missing image gives a null icon, which would leave the band without a picture; the style's
// standard icon stands in for it.
QIcon IconOr(const QIcon& Icon, QStyle::StandardPixmap Fallback) {
  return Icon.isNull() ? QApplication::style()->standardIcon(Fallback) : Icon;
}

// The layout is installed on the page, which then owns it. Callers add their groups below the band
// and, unless something should fill the height, end with a stretch.
QVBoxLayout* PageLayout(QWidget* Page, QWidget* Band) {
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(8, 8, 8, 8);
  Layout->setSpacing(10);
  Layout->addWidget(Band);
  return Layout;
}

// The validator limits the field to five digits but not to the port range: 70000 can be typed and
// is caught later by ReadPort. It is a child of the field and is deleted with it.
QLineEdit* PortEdit(const char* Name) {
  auto* Edit = new QLineEdit;
  Edit->setObjectName(QString::fromLatin1(Name));
  // Digits only; a number above 65535 is refused at OK.
  Edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), Edit));
  // Eight digit widths plus 16 pixels hold the five digits allowed and leave room for the frame.
  Edit->setMaximumWidth(Edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 16);
  return Edit;
}

// Both failures read as port 0, yet they are kept apart because accept refuses OutOfRange and lets
// NotANumber pass, so that an empty field is allowed.
enum class TPortText { Number, NotANumber, OutOfRange };

// A port field as a decimal number: text that is not a number reads as 0.
TPortText ReadPort(const QLineEdit* Edit, int32_t& Port) {
  // Base 10 is given so that leading zeros are harmless: "08080" reads as 8080. An empty field
  // fails the conversion and returns NotANumber with 0, and "70000" returns OutOfRange, also with
  // 0.
  bool Ok = false;
  const int Value = Edit->text().trimmed().toInt(&Ok, 10);
  // Set before the checks, so that a caller who ignores the result still gets 0 and not what the
  // variable held before.
  Port = 0;
  if (!Ok || Value < 0) return TPortText::NotANumber;
  if (Value > 65535) return TPortText::OutOfRange;
  Port = Value;
  return TPortText::Number;
}

// For hosts, addresses, logins and the collection path, where a pasted blank would do harm.
// Passwords are read with ToUtf8 instead, since a blank may belong to them.
std::string TrimmedUtf8(const QLineEdit* Edit) { return ToUtf8(Edit->text().trimmed()); }

}  // namespace

// Builds the controls without any settings in them; the values come in showEvent. The pages and
// buttons are created without a parent and get one when they are added to the tabs and layouts.
TSettingsDlg::TSettingsDlg(TStartUpSettings& StartUp, TConnectionSettings& Connection, QWidget* Parent)
    : QDialog(Parent), FStartUp(StartUp), FConnection(Connection) {
  setObjectName(QStringLiteral("SettingsDlg"));
  setWindowTitle(QStringLiteral("Settings"));
  setSizeGripEnabled(true);

  FPages = new QTabWidget;
  FPages->setObjectName(QStringLiteral("pcSettings"));
  // The order of the tabs must follow the values of TPage, because CurrentPage and SetCurrentPage
  // convert directly between the tab index and the enum.
  FPages->addTab(CreateStartUpPage(), QStringLiteral("&Start-Up"));
  FPages->addTab(CreateConnectionPage(), QStringLiteral("Co&nnection"));
  FPages->addTab(CreateProxyPage(), QStringLiteral("&Proxy"));
  FPages->addTab(CreateEmailPage(), QStringLiteral("E-Mail"));
  FPages->addTab(CreateTextFiltersPage(), QStringLiteral("Text &Filters"));

  auto* Ok = new QPushButton(QStringLiteral("&OK"));
  Ok->setObjectName(QStringLiteral("btOK"));
  // Enter presses this button, and so runs the same checks as a click.
  Ok->setDefault(true);
  QFont Bold = Ok->font();
  Bold.setBold(true);
  Ok->setFont(Bold);
  auto* Cancel = new QPushButton(QStringLiteral("&Cancel"));
  Cancel->setObjectName(QStringLiteral("btCancel"));
  // Help has no action: there is no help text to show.
  auto* Help = new QPushButton(QStringLiteral("&Help"));
  Help->setObjectName(QStringLiteral("btHelp"));
  Help->setEnabled(false);
  connect(Ok, &QPushButton::clicked, this, &TSettingsDlg::accept);
  connect(Cancel, &QPushButton::clicked, this, &TSettingsDlg::reject);

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(Ok);
  Buttons->addWidget(Cancel);
  Buttons->addWidget(Help);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FPages, 1);
  Layout->addLayout(Buttons);

  // Typing restarts the 150 ms wait, so the preview is computed once after a pause and not for
  // each key.
  FPreviewTimer.setSingleShot(true);
  FPreviewTimer.setInterval(150);
  connect(&FPreviewTimer, &QTimer::timeout, this, &TSettingsDlg::UpdatePreview);
  resize(620, 560);
}

TSettingsDlg::~TSettingsDlg() = default;

// ---------------------------------------------------------------------------------------------
// Pages

QWidget* TSettingsDlg::CreateStartUpPage() {
  auto* Page = new QWidget;
  QVBoxLayout* Layout =
      PageLayout(Page, TitleBand(IconOr(ProgramIcon(), QStyle::SP_ComputerIcon), QStringLiteral("Start-Up / Shootdown"),
                                 QStringLiteral("Tarnwick Start-Up/Shoot-Down settings")));
  FAutoRun = new QCheckBox(QStringLiteral("Auto-&Run Tarnwick in system tray on Windows Start-Up"));
  FAutoRun->setObjectName(QStringLiteral("cbAutoRun"));
  FHideInTray = new QCheckBox(QStringLiteral("Hi&de to system tray on closing the main window"));
  FHideInTray->setObjectName(QStringLiteral("cbHideInTrayOnClose"));
  FDefaultBCGroup = new QGroupBox(QStringLiteral("Auto-&Open this Bookmark Collection on start-up"));
  FDefaultBCGroup->setObjectName(QStringLiteral("gbDefaultBC"));
  // The group's own check box stands for OpenBcOnStartup. Qt disables the path and the Browse
  // button while it is unchecked, but the path is kept and still stored at OK.
  FDefaultBCGroup->setCheckable(true);
  FDefaultBC = new QLineEdit;
  FDefaultBC->setObjectName(QStringLiteral("edDefaultBC"));
  auto* Browse = new QPushButton(QStringLiteral("&Browse"));
  Browse->setObjectName(QStringLiteral("btBrowseBC"));
  connect(Browse, &QPushButton::clicked, this, &TSettingsDlg::BrowseCollection);
  auto* Row = new QHBoxLayout(FDefaultBCGroup);
  Row->addWidget(FDefaultBC, 1);
  Row->addWidget(Browse);

  Layout->addWidget(FAutoRun);
  Layout->addWidget(FHideInTray);
  Layout->addWidget(FDefaultBCGroup);
  Layout->addStretch();
  return Page;
}

QWidget* TSettingsDlg::CreateConnectionPage() {
  auto* Page = new QWidget;
  QVBoxLayout* Layout = PageLayout(
      Page, TitleBand(IconOr(ItemIcon(vi_Connected), QStyle::SP_DriveNetIcon), QStringLiteral("Connection Settings"),
                      QStringLiteral("What kind of Internet Connection do you have ?")));
  auto* Kind = new QGroupBox(QStringLiteral("Kind of Internet connection"));
  Kind->setObjectName(QStringLiteral("gbConnectionKind"));
  FPermanent = new QRadioButton(QStringLiteral("&Permanent (LAN/DSL) connection"));
  FPermanent->setObjectName(QStringLiteral("rbPermanentConnection"));
  FDialup = new QRadioButton(QStringLiteral("&Dial-Up / VPN connection:"));
  FDialup->setObjectName(QStringLiteral("rbDialupConnection"));
  FDialupName = new QComboBox;
  FDialupName->setObjectName(QStringLiteral("edDialupConnectionName"));
  FDialupName->setEditable(false);
  // Sizes the box for 20 characters, whatever the names are, so that a long connection name does
  // not widen the dialog.
  FDialupName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  FDialupName->setMinimumContentsLength(20);
  FAutoConnect = new QCheckBox(QStringLiteral("Enable Auto-Connect"));
  FAutoConnect->setObjectName(QStringLiteral("cbAutoConnect"));
  FAutoDisconnect = new QCheckBox(QStringLiteral("Enable Auto-Disconnect"));
  FAutoDisconnect->setObjectName(QStringLiteral("cbAutoDisconnect"));

  auto* Grid = new QGridLayout(Kind);
  // The empty 20-pixel column indents the two check boxes below the dial-up button they depend on;
  // the radio buttons start in column 0 and span it.
  Grid->setColumnMinimumWidth(0, 20);
  Grid->addWidget(FPermanent, 0, 0, 1, 3);
  Grid->addWidget(FDialup, 1, 0, 1, 2);
  Grid->addWidget(FDialupName, 1, 2);
  Grid->addWidget(FAutoConnect, 2, 1, 1, 2);
  Grid->addWidget(FAutoDisconnect, 3, 1, 1, 2);
  Grid->setColumnStretch(2, 1);

  // Has no title here: OnTrackChanged writes it, together with the current count.
  FSimultGroup = new QGroupBox;
  FSimultGroup->setObjectName(QStringLiteral("gbSimultConnections"));
  FSimult = new QSlider(Qt::Horizontal);
  FSimult->setObjectName(QStringLiteral("trackSimultConnections"));
  // The track begins at 0, but OnTrackChanged moves the slider back to 1, so the counts that can
  // be chosen are 1 to 8.
  FSimult->setRange(0, 8);
  FSimult->setPageStep(1);
  FSimult->setTickPosition(QSlider::TicksBelow);
  FSimult->setTickInterval(1);
  auto* Track = new QVBoxLayout(FSimultGroup);
  Track->addWidget(FSimult);
  connect(FSimult, &QSlider::valueChanged, this, &TSettingsDlg::OnTrackChanged);

  // UpdateEnabling also touches the proxy controls, which are created after this page. That works
  // because nothing toggles these buttons before the dialog is filled; setting one of them here,
  // after the connect, would reach widgets that do not exist yet.
  for (QAbstractButton* Button :
       {static_cast<QAbstractButton*>(FPermanent), static_cast<QAbstractButton*>(FDialup),
        static_cast<QAbstractButton*>(FAutoConnect), static_cast<QAbstractButton*>(FAutoDisconnect)})
    connect(Button, &QAbstractButton::toggled, this, &TSettingsDlg::UpdateEnabling);

  Layout->addWidget(Kind);
  Layout->addWidget(FSimultGroup);
  Layout->addStretch();
  return Page;
}

QWidget* TSettingsDlg::CreateProxyPage() {
  auto* Page = new QWidget;
  QVBoxLayout* Layout =
      PageLayout(Page, TitleBand(IconOr(ItemIcon(vi_Url), QStyle::SP_DriveNetIcon), QStringLiteral("Proxy Settings"),
                                 QStringLiteral("Define Proxy-Server for your Internet Connection")));
  FProxyGroup = new QGroupBox(QStringLiteral("&Use Proxy"));
  FProxyGroup->setObjectName(QStringLiteral("gbProxy"));
  // A checkable group enables and disables its children itself; UpdateEnabling adds the second
  // condition, that the name and password also need the inner check box.
  FProxyGroup->setCheckable(true);
  FProxyHost = new QLineEdit;
  FProxyHost->setObjectName(QStringLiteral("edProxyHost"));
  FProxyPort = PortEdit("edProxyPort");
  auto* HostLabel = new QLabel(QStringLiteral("Proxy &Host:"));
  HostLabel->setBuddy(FProxyHost);
  auto* PortLabel = new QLabel(QStringLiteral("P&ort:"));
  PortLabel->setBuddy(FProxyPort);
  FProxyNeedUID = new QCheckBox(QStringLiteral("Proxy &requires User Name and Password"));
  FProxyNeedUID->setObjectName(QStringLiteral("cbProxyNeedUID"));
  FProxyUser = new QLineEdit;
  FProxyUser->setObjectName(QStringLiteral("edProxyUserName"));
  FProxyUserLabel = new QLabel(QStringLiteral("User Na&me:"));
  FProxyUserLabel->setBuddy(FProxyUser);
  FProxyPassword = new QLineEdit;
  FProxyPassword->setObjectName(QStringLiteral("edProxyPassword"));
  FProxyPassword->setEchoMode(QLineEdit::Password);
  FProxyPasswordLabel = new QLabel(QStringLiteral("Pass&word:"));
  FProxyPasswordLabel->setBuddy(FProxyPassword);

  auto* Grid = new QGridLayout(FProxyGroup);
  Grid->setColumnMinimumWidth(0, 20);
  Grid->addWidget(HostLabel, 0, 0, 1, 2);
  Grid->addWidget(FProxyHost, 0, 2);
  Grid->addWidget(PortLabel, 0, 3);
  Grid->addWidget(FProxyPort, 0, 4);
  Grid->addWidget(FProxyNeedUID, 1, 0, 1, 5);
  Grid->addWidget(FProxyUserLabel, 2, 1);
  Grid->addWidget(FProxyUser, 2, 2);
  Grid->addWidget(FProxyPasswordLabel, 3, 1);
  Grid->addWidget(FProxyPassword, 3, 2);
  Grid->setColumnStretch(2, 1);

  auto* Reset = new QPushButton(QStringLiteral("Reset to default"));
  Reset->setObjectName(QStringLiteral("btProxyReset"));
  connect(Reset, &QPushButton::clicked, this, &TSettingsDlg::ResetProxy);
  connect(FProxyGroup, &QGroupBox::toggled, this, &TSettingsDlg::UpdateEnabling);
  connect(FProxyNeedUID, &QCheckBox::toggled, this, &TSettingsDlg::UpdateEnabling);

  Layout->addWidget(FProxyGroup);
  Layout->addWidget(Reset, 0, Qt::AlignRight);
  Layout->addStretch();
  return Page;
}

QWidget* TSettingsDlg::CreateEmailPage() {
  auto* Page = new QWidget;
  QVBoxLayout* Layout =
      PageLayout(Page, TitleBand(IconOr(ItemIcon(kChangedPageImage), QStyle::SP_FileDialogContentsView),
                                 QStringLiteral("E-Mail Settings"),
                                 QStringLiteral("Tarnwick will use these settings to send e-mail messages")));
  auto* Account = new QGroupBox(QStringLiteral(" Account Settings"));
  Account->setObjectName(QStringLiteral("gbSmtpAccount"));
  auto Edit = [](const char* Name) {
    auto* E = new QLineEdit;
    E->setObjectName(QString::fromLatin1(Name));
    return E;
  };
  FSmtpUserName = Edit("edSmtpUserName");
  FSmtpAddress = Edit("edSmtpEmailAddress");
  FSmtpRecipients = Edit("edSmtpDefaultRecipients");
  FSmtpServer = Edit("edSmptServer");
  FSmtpPort = PortEdit("edSmptPort");
  auto* Form = new QFormLayout(Account);
  Form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  Form->addRow(QStringLiteral("Sender Name:"), FSmtpUserName);
  Form->addRow(QStringLiteral("Sender E-Mail:"), FSmtpAddress);
  Form->addRow(QStringLiteral("Default Recipients:"), FSmtpRecipients);
  Form->addRow(QStringLiteral("SMTP Server:"), FSmtpServer);
  Form->addRow(QStringLiteral("SMTP Port:"), FSmtpPort);
  FSmtpLogin = Edit("edSmtpLoginName");
  FSmtpLogin->setPlaceholderText(QStringLiteral("none: send without logging in"));
  FSmtpPassword = Edit("edSmtpPassword");
  // Masked, and neither copied nor dragged out of the field.
  FSmtpPassword->setEchoMode(QLineEdit::Password);
  Form->addRow(QStringLiteral("Login Name:"), FSmtpLogin);
  Form->addRow(QStringLiteral("Password:"), FSmtpPassword);
  auto* LoginNote = new QLabel(
      QStringLiteral("With a login name, mail goes only to a server that offers an encrypted connection (STARTTLS)."));
  LoginNote->setObjectName(QStringLiteral("lbSmtpLoginNote"));
  LoginNote->setWordWrap(true);
  // The empty label puts the note in the field column, under the login and password it explains.
  Form->addRow(QString(), LoginNote);

  auto* Reset = new QPushButton(QStringLiteral("Reset to default"));
  Reset->setObjectName(QStringLiteral("edResetSMTP"));
  connect(Reset, &QPushButton::clicked, this, &TSettingsDlg::ResetEmail);

  Layout->addWidget(Account);
  Layout->addWidget(Reset, 0, Qt::AlignRight);
  Layout->addStretch();
  return Page;
}

QWidget* TSettingsDlg::CreateTextFiltersPage() {
  auto* Page = new QWidget;
  QVBoxLayout* Layout =
      PageLayout(Page, TitleBand(IconOr(ItemIcon(kFiltersImage), QStyle::SP_FileDialogDetailedView),
                                 QStringLiteral("Text Filters"),
                                 QStringLiteral("Lines that change on every visit and should not count as changes")));

  auto* Editor = new QWidget;
  auto* EditorLayout = new QVBoxLayout(Editor);
  EditorLayout->setContentsMargins(0, 0, 0, 0);
  FFilters = new QPlainTextEdit;
  FFilters->setObjectName(QStringLiteral("edUserTextFilters"));
  // Without wrapping, one row on screen is one pattern, which lets the line numbers in the error
  // list be counted by eye.
  FFilters->setLineWrapMode(QPlainTextEdit::NoWrap);
  FFilters->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Tab moves on to the next control instead of putting a tab character into a pattern.
  FFilters->setTabChangesFocus(true);
  FFilters->setPlaceholderText(QStringLiteral("visitors online: \\d+\n# a comment"));
  auto* FiltersLabel = new QLabel(
      QStringLiteral("Pa&tterns: one regular expression (ECMAScript) per line, letter case ignored; every match "
                     "is compared as {*}. Blank lines and lines starting with # are ignored. A bookmark uses "
                     "them when its option for user-defined text filters is on."));
  FiltersLabel->setWordWrap(true);
  FiltersLabel->setBuddy(FFilters);
  FFilterErrors = new QLabel;
  FFilterErrors->setObjectName(QStringLiteral("lbFilterErrors"));
  FFilterErrors->setWordWrap(true);
  // Error texts can quote parts of a pattern such as "<b>", which a label would otherwise take for
  // rich text.
  FFilterErrors->setTextFormat(Qt::PlainText);
  EditorLayout->addWidget(FiltersLabel);
  EditorLayout->addWidget(FFilters, 1);
  EditorLayout->addWidget(FFilterErrors);

  auto* Preview = new QGroupBox(QStringLiteral("Pre&view"));
  Preview->setObjectName(QStringLiteral("gbFilterPreview"));
  auto* PreviewLayout = new QVBoxLayout(Preview);
  FPreviewSource = new QLabel;
  FPreviewSource->setObjectName(QStringLiteral("lbPreviewSource"));
  FPreviewSource->setWordWrap(true);
  // The caption contains the bookmark's name, which must be shown literally even when it looks
  // like markup.
  FPreviewSource->setTextFormat(Qt::PlainText);
  FPreviewPredefined = new QCheckBox(QStringLiteral("With the pre&defined filters"));
  FPreviewPredefined->setObjectName(QStringLiteral("cbPreviewPredefined"));
  FPreviewPredefined->setChecked(true);
  FPreviewChangedOnly = new QCheckBox(QStringLiteral("Only &lines the filters change"));
  FPreviewChangedOnly->setObjectName(QStringLiteral("cbPreviewChangedOnly"));
  FPreview = new QTreeWidget;
  FPreview->setObjectName(QStringLiteral("lvFilterPreview"));
  FPreview->setRootIsDecorated(false);
  // Lets the tree measure one row instead of up to 2000 of them.
  FPreview->setUniformRowHeights(true);
  FPreview->setColumnCount(3);
  FPreview->setHeaderLabels(
      {QStringLiteral("Line on the page"), QStringLiteral("Compared as"), QStringLiteral("Changed by")});
  // Switched off so that the two text columns share the free width and the last one stays as
  // narrow as its contents.
  FPreview->header()->setStretchLastSection(false);
  FPreview->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FPreview->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  FPreview->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  auto* Options = new QHBoxLayout;
  Options->addWidget(FPreviewPredefined);
  Options->addWidget(FPreviewChangedOnly);
  Options->addStretch();
  PreviewLayout->addWidget(FPreviewSource);
  PreviewLayout->addLayout(Options);
  PreviewLayout->addWidget(FPreview, 1);

  auto* Split = new QSplitter(Qt::Vertical);
  // Keeps either half from being dragged shut, which would hide the editor or the preview.
  Split->setChildrenCollapsible(false);
  Split->addWidget(Editor);
  Split->addWidget(Preview);
  // Extra height is shared 2 to 3: of 100 more pixels, 40 go to the editor and 60 to the preview.
  Split->setStretchFactor(0, 2);
  Split->setStretchFactor(1, 3);
  Layout->addWidget(Split, 1);

  // Errors are marked at once, while the costlier preview waits for the timer; starting a running
  // timer begins its wait again.
  connect(FFilters, &QPlainTextEdit::textChanged, this, [this] {
    CheckFilterPatterns();
    FPreviewTimer.start();
  });
  connect(FPreviewPredefined, &QCheckBox::toggled, this, &TSettingsDlg::UpdatePreview);
  connect(FPreviewChangedOnly, &QCheckBox::toggled, this, &TSettingsDlg::UpdatePreview);
  // Sets the prompt and disables the empty list. It has to come after the preview controls are
  // created, because it writes to them.
  SetPreviewSource(nullptr, -1);
  return Page;
}

// ---------------------------------------------------------------------------------------------
// Showing and filling

int TSettingsDlg::Execute() {
  // Opens on the page that done recorded last, whichever way that dialog was closed.
  SetCurrentPage(LastPage);
  return exec();
}

// True when the user pressed OK and the settings were saved, false on Cancel or closing. The page
// shown at the end is remembered here too, so a later Execute may open on it.
bool TSettingsDlg::ExecuteOnConnectionPage() {
  SetCurrentPage(pgConnection);
  return exec() == QDialog::Accepted;
}

// Relies on the tabs having been added in the order of TPage.
TSettingsDlg::TPage TSettingsDlg::CurrentPage() const { return static_cast<TPage>(FPages->currentIndex()); }

void TSettingsDlg::SetCurrentPage(TPage Page) { FPages->setCurrentIndex(Page); }

void TSettingsDlg::showEvent(QShowEvent* Event) {
  // A spontaneous show comes from the window system, for example when a minimized window is
  // restored; filling then would throw away what the user has typed. A show made by the program
  // does fill, so a dialog used again starts from the stored settings and not from cancelled
  // edits.
  if (!Event->spontaneous()) FillControls();
  QDialog::showEvent(Event);
}

void TSettingsDlg::FillControls() {
  FAutoRun->setChecked(FStartUp.AutoStartUp());
  FHideInTray->setChecked(FStartUp.HideInTrayOnClose());
  FDefaultBCGroup->setChecked(FStartUp.OpenBcOnStartup());
  FDefaultBC->setText(FromUtf8(FStartUp.DefaultBC()));

  // Read again at each filling, and used later by UpdateEnabling and ApplyToSettings. Without a
  // dialer the page behaves as if dial-up were not available, and no names are asked for.
  FDialupAvailable = FDialer && FDialer->DialupAvailable();
  FDialupNames = FDialupAvailable ? FDialer->EntryNames() : std::vector<std::string>();
  // Emptied first, or showing the dialog a second time would list the names twice.
  FDialupName->clear();
  FDialupName->setPlaceholderText(!FDialupAvailable     ? QStringLiteral("Not available: nmcli is not installed")
                                  : FDialupNames.empty() ? QStringLiteral("No dial-up or VPN connections")
                                                         : QString());
  for (const std::string& Name : FDialupNames) FDialupName->addItem(FromUtf8(Name));
  (FConnection.DialupConnection() ? FDialup : FPermanent)->setChecked(true);
  // findText gives -1 for a stored name that is no longer in the list, which leaves nothing
  // selected for the moment.
  FDialupName->setCurrentIndex(FDialupName->findText(FromUtf8(FConnection.DialupName())));
  // In that case the first connection is selected, and pressing OK stores its name. With an empty
  // list the index stays -1 and the placeholder shows.
  if (FDialupName->currentIndex() < 0 && FDialupName->count() > 0) FDialupName->setCurrentIndex(0);
  FAutoConnect->setChecked(FConnection.DialOnDemand());
  FAutoDisconnect->setChecked(FConnection.AutoDisconnect());
  // A stored count outside the track's range shows at its nearest end.
  FSimult->setValue(std::clamp<int32_t>(FConnection.SimultaneousConnections(), 1, FSimult->maximum()));
  // Called directly because setValue emits no signal when the value stays the same, as on a second
  // showing with an unchanged count; the title must be written in that case too.
  OnTrackChanged(FSimult->value());

  FillProxyPage(FConnection);
  FillEmailPage(FConnection);

  // The editor gives its text back with "\n" line ends, so "a\r\nb" is remembered as "a\nb".
  // Without this, ApplyToSettings would take an untouched text for an edited one.
  FFiltersAsFilled = FromUtf8(FConnection.UserTextFilters()).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Filling the editor fires its textChanged handler, which starts the preview timer;
  // UpdatePreview below stops that timer again, so no second, delayed drawing follows.
  FFilters->setPlainText(FFiltersAsFilled);
  CheckFilterPatterns();
  UpdatePreview();
  UpdateEnabling();
}

// Takes the settings as a parameter so that both the stored values and the defaults of ResetProxy
// can be shown.
void TSettingsDlg::FillProxyPage(const TConnectionSettings& From) {
  FProxyGroup->setChecked(From.UseProxy());
  FProxyHost->setText(FromUtf8(From.ProxyHost()));
  FProxyPort->setText(QString::number(From.ProxyPort()));
  FProxyNeedUID->setChecked(From.ProxyNeedUID());
  FProxyUser->setText(FromUtf8(From.ProxyUserName()));
  FProxyPassword->setText(FromUtf8(From.ProxyPassword()));
  // Needed besides the toggled signals, which are not sent when a check box already has the wanted
  // state.
  UpdateEnabling();
}

void TSettingsDlg::FillEmailPage(const TConnectionSettings& From) {
  FSmtpUserName->setText(FromUtf8(From.SmtpUserName()));
  FSmtpAddress->setText(FromUtf8(From.SmtpUserAddress()));
  FSmtpRecipients->setText(FromUtf8(From.SmtpDefaultRecipients()));
  FSmtpServer->setText(FromUtf8(From.SmtpServer()));
  FSmtpPort->setText(QString::number(From.SmtpPort()));
  FSmtpLogin->setText(FromUtf8(From.SmtpLoginName()));
  FSmtpPassword->setText(FromUtf8(From.SmtpPassword()));
}

// Works out the states afresh from the check boxes and FDialupAvailable, so it can be called after
// any change and in any order.
void TSettingsDlg::UpdateEnabling() {
  // The button may stay checked while it is disabled: it still shows the stored choice, and
  // ApplyToSettings writes that choice back unchanged.
  FDialup->setEnabled(FDialupAvailable);
  FDialup->setToolTip(FDialupAvailable ? QString()
                                       : QStringLiteral("Not available: NetworkManager's nmcli is not installed. "
                                                        "The dial-up settings are kept as they are."));
  // Both parts are needed, since a stored dial-up choice can be checked on a system where the
  // service is missing.
  const bool Dialup = FDialupAvailable && FDialup->isChecked();
  FDialupName->setEnabled(Dialup);
  FAutoConnect->setEnabled(Dialup);
  FAutoDisconnect->setEnabled(Dialup);

  const bool NeedUser = FProxyGroup->isChecked() && FProxyNeedUID->isChecked();
  for (QWidget* W : {static_cast<QWidget*>(FProxyUserLabel), static_cast<QWidget*>(FProxyUser),
                     static_cast<QWidget*>(FProxyPasswordLabel), static_cast<QWidget*>(FProxyPassword)})
    W->setEnabled(NeedUser);
}

void TSettingsDlg::OnTrackChanged(int Value) {
  if (Value <= 0) {
    // The nested call has written the title by the time this returns; going on would replace it
    // with a count of 0.
    FSimult->setValue(1);  // comes back here with 1
    return;
  }
  FSimultGroup->setTitle(QStringLiteral("Simultaneous connections (%1)").arg(Value));
}

void TSettingsDlg::BrowseCollection() {
  const QString File = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), FDefaultBC->text(),
                                                    QStringLiteral("Bookmark Collections (*.twk);;All Files (*)"));
  // An empty name means that the file dialog was cancelled, and the path already entered stays. A
  // chosen file is merely put in the field here; it is stored at OK.
  if (!File.isEmpty()) FDefaultBC->setText(File);
}

void TSettingsDlg::ResetProxy() {
  // A blank section with neither load nor save holds the defaults the system gives.
  const TConnectionSettings Defaults("", false, false, &FConnection.Store());
  // Changes the controls and not FConnection, so Cancel still undoes the reset.
  FillProxyPage(Defaults);
}

// Works like ResetProxy for the mail page, and puts the login name and password back to their
// defaults too. Nothing is stored until OK.
void TSettingsDlg::ResetEmail() {
  const TConnectionSettings Defaults("", false, false, &FConnection.Store());
  FillEmailPage(Defaults);
}

// ---------------------------------------------------------------------------------------------
// Text filters

QString TSettingsDlg::CheckFilterPatterns() {
  // The result is the first error, which accept puts in its message, or an empty string when there
  // is none. The label and the marks in the editor show the errors of all lines.
  QList<QTextEdit::ExtraSelection> Marks;
  QStringList Errors;
  // The index in this list serves as the number of the text block to mark, both counted from 0;
  // the message adds 1 for the reader.
  const QStringList Lines = FFilters->toPlainText().split(QLatin1Char('\n'));
  for (int I = 0; I < Lines.size(); ++I) {
    const std::string Line = ToUtf8(Lines[I]);
    // Each pattern alone, so that its error belongs to its line.
    const TTextFilters One(false, Line);
    if (One.Errors().empty()) continue;
    // The error is the pattern in quotes, ": " and the reason.
    const std::string& Error = One.Errors().front();
    // The two quotes, the colon and the blank make 4 characters: for the pattern "a(" of 2
    // characters the reason starts at index 6. An error shorter than that is shown whole, since
    // substr throws when its start lies past the end.
    const std::string Reason = Error.size() >= Line.size() + 4 ? Error.substr(Line.size() + 4) : Error;
    Errors << QStringLiteral("Line %1: %2").arg(I + 1).arg(FromUtf8(Reason));
    QTextEdit::ExtraSelection Mark;
    Mark.cursor = QTextCursor(FFilters->document()->findBlockByNumber(I));
    Mark.format.setBackground(QColor(0xFF, 0xD6, 0xD6));
    // Colours the whole row; the cursor selects no text, so without this property nothing would be
    // visible.
    Mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    Marks << Mark;
  }
  // Replaces the earlier marks, so a corrected line loses its colour; an empty list clears them
  // all.
  FFilters->setExtraSelections(Marks);
  if (Errors.isEmpty()) {
    FFilterErrors->setStyleSheet(QString());
    FFilterErrors->setText(QStringLiteral("Every pattern is valid."));
    return QString();
  }
  FFilterErrors->setStyleSheet(QStringLiteral("color: #B00020"));
  FFilterErrors->setText(QStringLiteral("Not valid, left out until corrected:\n") + Errors.join(QLatin1Char('\n')));
  return Errors.front();
}

// Chooses the text shown in the preview: the latest snapshot of the bookmark. Problems with the
// bookmark or its snapshot end up in the caption and are not thrown at the caller, because the
// rest of the dialog works without a preview.
void TSettingsDlg::SetPreviewSource(TBookmarkCollection* Collection, int32_t BookmarkId) {
  FPreviewLines.clear();
  FHasPreview = false;
  // This prompt stays when there is no open collection, the id is not positive, or the bookmark
  // cannot be read.
  QString Caption = QStringLiteral("Select a bookmark with a snapshot to see a preview.");
  std::unique_ptr<TBookmark> Bookmark;
  if (Collection && Collection->IsOpen() && BookmarkId > 0) {
    // An exception leaves Bookmark null, and the prompt above is then shown.
    try {
      Bookmark = Collection->GetBookmark(BookmarkId);
    } catch (const std::exception&) {
    }
  }
  if (Bookmark) {
    // A bookmark without a name is shown by its address, passed through HideUrlCredentials because
    // the caption is visible on screen.
    const QString Name = FromUtf8(Bookmark->Name().empty() ? HideUrlCredentials(Bookmark->Url()) : Bookmark->Name());
    try {
      TSnapshotManager* Snapshots = Collection->SnapMgr();
      // A collection without a snapshot manager is treated like a bookmark without snapshots.
      std::unique_ptr<TSnapshot> Latest = Snapshots ? Snapshots->GetLatestSnapshotOf(*Bookmark) : nullptr;
      if (!Latest) {
        Caption =
            QStringLiteral("\"%1\" has no snapshot yet. Select a bookmark with a snapshot to see a preview.").arg(Name);
      } else {
        const std::unique_ptr<TURL> Main = RequireMainUrl(*Snapshots, *Latest);
        for (const std::string& Line : StoredTextLines(ReadMainText(*Snapshots, *Latest, *Main))) {
          // UpdatePreview normalizes a line up to four times while the user waits, so 2000 lines
          // already mean up to 8000 calls; the rest of a longer page is left out.
          if (FPreviewLines.size() == kMaxPreviewLines) break;
          // The marker for new text is stored with the line but is not part of the page; left in,
          // it could keep a pattern anchored to the line's start from matching. It is removed at
          // the beginning of the line only.
          FPreviewLines.push_back(Line.rfind(kNewTextLinePrefix, 0) == 0 ? Line.substr(kNewTextLinePrefix.size())
                                                                         : Line);
        }
        FHasPreview = !FPreviewLines.empty();
        if (!FHasPreview) {
          Caption = QStringLiteral("The latest snapshot of \"%1\" holds no text.").arg(Name);
        } else {
          Caption = QStringLiteral("The text of \"%1\", %2").arg(Name, FromUtf8(Latest->Name()));
          // The preview applies the typed patterns even when the bookmark's own option is off, so
          // the caption has to say that the bookmark does not use them.
          if (!Bookmark->ApplyUserDefinedTextFilters())
            Caption += QStringLiteral(". Its option for user-defined text filters is off: turn it on to use them.");
          // Starts from the bookmark's own option. When this flips the check box, its signal runs
          // UpdatePreview at once, which is why the lines and FHasPreview are set beforehand.
          FPreviewPredefined->setChecked(Bookmark->ApplyPreDefinedTextFilters());
        }
      }
    } catch (const std::exception& E) {
      // Drops lines gathered before the failure, so that the list does not show text next to a
      // caption saying it cannot be read.
      FPreviewLines.clear();
      FHasPreview = false;
      Caption = QStringLiteral("The snapshot of \"%1\" cannot be read: %2").arg(Name, FromUtf8(E.what()));
    }
  }
  FPreviewSource->setText(Caption);
  UpdatePreview();
}

void TSettingsDlg::UpdatePreview() {
  // Makes a waiting timer run unnecessary when the call comes from a check box or from filling.
  FPreviewTimer.stop();
  FPreview->clear();
  FPreview->setEnabled(FHasPreview);
  FPreviewPredefined->setEnabled(FHasPreview);
  FPreviewChangedOnly->setEnabled(FHasPreview);
  if (!FHasPreview) return;
  const std::string Patterns = ToUtf8(FFilters->toPlainText());
  // The plain form (letter case folded, nothing replaced) tells which lines a filter changes.
  const TTextFilters Plain(false, "");
  // Each set of filters also runs alone, to tell which of them touches a line; the text shown as
  // compared comes from Both, which applies them together.
  const TTextFilters Yours(false, Patterns);
  const TTextFilters Predefined(true, "");
  const TTextFilters Both(FPreviewPredefined->isChecked(), Patterns);
  const bool ChangedOnly = FPreviewChangedOnly->isChecked();
  const QBrush YoursBrush(QColor(0xFF, 0xF3, 0xB0));
  QList<QTreeWidgetItem*> Rows;
  for (const std::string& Line : FPreviewLines) {
    const std::string Form = Plain.Normalize(Line);
    const std::string Compared = Both.Normalize(Line);
    // With the pattern "visitors online: \d+", the line "visitors online: 42" becomes "{*}" and
    // differs from its plain form. Comparing with the plain form, not the line itself, keeps
    // capital letters alone from counting as a change.
    const bool ByYours = Yours.Normalize(Line) != Form;
    const bool ByPredefined = FPreviewPredefined->isChecked() && Predefined.Normalize(Line) != Form;
    const bool Changed = Compared != Form;
    if (ChangedOnly && !Changed) continue;
    auto* Row = new QTreeWidgetItem;
    Row->setText(0, FromUtf8(Line));
    Row->setToolTip(0, Row->text(0));
    // An unchanged line keeps its second and third columns blank, so the changed ones stand out.
    if (Changed) {
      Row->setText(1, FromUtf8(Compared));
      Row->setToolTip(1, Row->text(1));
      Row->setText(2, ByYours && ByPredefined ? QStringLiteral("both")
                      : ByYours               ? QStringLiteral("your patterns")
                                              : QStringLiteral("predefined"));
      // Marks the lines touched by the user's patterns, including those the predefined filters
      // change as well.
      if (ByYours)
        for (int C = 0; C < 3; ++C) Row->setBackground(C, YoursBrush);
    }
    Rows << Row;
  }
  // Added in one go, which costs less than inserting row by row; the tree owns the rows from here
  // on.
  FPreview->addTopLevelItems(Rows);
}

// ---------------------------------------------------------------------------------------------
// OK

void TSettingsDlg::Refuse(const QString& Text, TPage Page, QWidget* Control) {
  // The page comes first, so that the field in question is visible behind the message and can take
  // the focus afterwards.
  SetCurrentPage(Page);
  QMessageBox::warning(this, QStringLiteral("Settings"), Text);
  // Done after the message box has closed, since the box holds the focus while it is open.
  Control->setFocus(Qt::OtherFocusReason);
}

// All checks run before the first setter, and each failure returns without reaching
// QDialog::accept, so the dialog stays open with what was typed.
void TSettingsDlg::accept() {
  if (const QString Error = CheckFilterPatterns(); !Error.isEmpty()) {
    Refuse(QStringLiteral("A text filter is not a valid pattern:\n\n%1\n\nCorrect it, or remove the line, before "
                          "pressing OK.")
               .arg(Error),
           pgTextFilters, FFilters);
    return;
  }
  // Filled by the checks but not used: ApplyToSettings reads the fields again.
  int32_t Port = 0;
  // Text that is not a number passes here; an empty proxy port is later stored as 0 and an empty
  // SMTP port as 25.
  if (ReadPort(FProxyPort, Port) == TPortText::OutOfRange) {
    Refuse(QStringLiteral("The proxy port must be a number from 0 to 65535."), pgProxy, FProxyPort);
    return;
  }
  if (ReadPort(FSmtpPort, Port) == TPortText::OutOfRange) {
    Refuse(QStringLiteral("The SMTP port must be a number from 0 to 65535."), pgEmail, FSmtpPort);
    return;
  }
  // A failed save is reported and the dialog stays open, so the user can press OK again or cancel.
  try {
    ApplyToSettings();
  } catch (const std::exception& E) {
    QMessageBox::critical(this, QStringLiteral("Settings"),
                          QStringLiteral("The settings could not be saved:\n\n%1").arg(FromUtf8(E.what())));
    return;
  }
  QDialog::accept();
}

// OK, Cancel and Escape all end here, which makes it the one place to remember the page.
void TSettingsDlg::done(int Result) {
  LastPage = CurrentPage();
  FPreviewTimer.stop();
  QDialog::done(Result);
}

void TSettingsDlg::ApplyToSettings() {
  FStartUp.SetAutoStartUp(FAutoRun->isChecked());
  FStartUp.SetHideInTrayOnClose(FHideInTray->isChecked());
  FStartUp.SetOpenBcOnStartup(FDefaultBCGroup->isChecked());
  FStartUp.SetDefaultBC(TrimmedUtf8(FDefaultBC));
  // When this throws, none of the connection setters below have run.
  FStartUp.Save();

  // Read from the button even when it is disabled, so a stored dial-up choice survives a visit on
  // a system without the service.
  FConnection.SetDialupConnection(FDialup->isChecked());
  // Without the dial-up service the stored name stays: the user could not choose another. With
  // it, a system without dial-up connections stores no name.
  if (FDialupAvailable) FConnection.SetDialupName(ToUtf8(FDialupName->currentText()));
  // The same holds for these two check boxes: disabled, they still carry the values they were
  // filled with.
  FConnection.SetDialOnDemand(FAutoConnect->isChecked());
  FConnection.SetAutoDisconnect(FAutoDisconnect->isChecked());
  // At least 1, because OnTrackChanged does not let the slider rest at 0.
  FConnection.SetSimultaneousConnections(FSimult->value());

  FConnection.SetUseProxy(FProxyGroup->isChecked());
  FConnection.SetProxyHost(TrimmedUtf8(FProxyHost));
  int32_t Port = 0;
  // The result can be ignored: accept has already refused numbers that are too large, and text
  // that is not a number leaves 0.
  ReadPort(FProxyPort, Port);
  FConnection.SetProxyPort(Port);  // 0 stays 0
  FConnection.SetProxyNeedUID(FProxyNeedUID->isChecked());
  FConnection.SetProxyUserName(ToUtf8(FProxyUser->text()));
  FConnection.SetProxyPassword(ToUtf8(FProxyPassword->text()));

  FConnection.SetSmtpUserName(ToUtf8(FSmtpUserName->text()));
  FConnection.SetSmtpUserAddress(TrimmedUtf8(FSmtpAddress));
  FConnection.SetSmtpDefaultRecipients(ToUtf8(FSmtpRecipients->text()));
  FConnection.SetSmtpServer(TrimmedUtf8(FSmtpServer));
  // ReadPort sets Port to 0 first, so the proxy's number cannot carry over when this field is
  // empty.
  ReadPort(FSmtpPort, Port);
  // 25 is the standard SMTP port: an empty field or a 0 becomes 25, while 587 is stored as typed.
  FConnection.SetSmtpPort(Port == 0 ? 25 : Port);
  FConnection.SetSmtpLoginName(TrimmedUtf8(FSmtpLogin));
  FConnection.SetSmtpPassword(ToUtf8(FSmtpPassword->text()));

  // An untouched text is not written back, which keeps its stored line ends; an edited one is
  // stored with "\n".
  if (FFilters->toPlainText() != FFiltersAsFilled) FConnection.SetUserTextFilters(ToUtf8(FFilters->toPlainText()));
  FConnection.Save();
}

}  // namespace twk
