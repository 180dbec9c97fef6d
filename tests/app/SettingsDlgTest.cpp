// The settings dialog over settings objects of a registry file of its own, and the log window
// over a real collection explored from the loopback test server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "app/CommonRes.h"
#include "items/Bookmarks.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"
#include "settings/AppSettings.h"
#include "views/LogWindow.h"
#include "views/SettingsDlg.h"

namespace twk {
namespace {

template <typename T>
T* Child(QWidget& Parent, const char* Name) {
  T* Found = Parent.findChild<T*>(QString::fromLatin1(Name));
  if (!Found) throw std::runtime_error(std::string("no control ") + Name);
  return Found;
}

void Pump(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool WaitFor(const std::function<bool()>& Done, int Ms = 20000) {
  QElapsedTimer T;
  T.start();
  while (!Done() && T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return Done();
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Answers every message box that opens while it lives (a modal box would block the test) and
// keeps their texts.
class TMessageBoxAnswers {
public:
  TMessageBoxAnswers() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts << Box->text();
        Box->done(QMessageBox::Ok);
      }
    });
    FTimer.start(10);
  }
  QStringList Texts;

private:
  QTimer FTimer;
};

class SettingsDlgTest : public ::testing::Test {
protected:
  SettingsDlgTest() {
    StartUp = std::make_unique<TStartUpSettings>(TStartUpSettings::kSection, false, true, &Store);
    Connection = std::make_unique<TConnectionSettings>(TConnectionSettings::kSection, false, true, &Store);
    Dlg = std::make_unique<TSettingsDlg>(*StartUp, *Connection);
  }
  // What the registry file holds now.
  std::unique_ptr<TConnectionSettings> StoredConnection() {
    return std::make_unique<TConnectionSettings>(TConnectionSettings::kSection, false, true, &Store);
  }
  std::unique_ptr<TStartUpSettings> StoredStartUp() {
    return std::make_unique<TStartUpSettings>(TStartUpSettings::kSection, false, true, &Store);
  }
  void SaveStoredProxy() {
    Connection->SetUseProxy(true);
    Connection->SetProxyHost("proxy.example.org");
    Connection->SetProxyPort(3128);
    Connection->SetProxyNeedUID(true);
    Connection->SetProxyUserName("alice");
    Connection->SetProxyPassword("pa55word");
    Connection->Save();
  }
  QLineEdit* Edit(const char* Name) { return Child<QLineEdit>(*Dlg, Name); }
  QAbstractButton* Button(const char* Name) { return Child<QAbstractButton>(*Dlg, Name); }
  QGroupBox* Group(const char* Name) { return Child<QGroupBox>(*Dlg, Name); }

  test::TTempDir Temp;
  TRegistryStore Store{Temp.Path + "/user.reg"};
  std::unique_ptr<TStartUpSettings> StartUp;
  std::unique_ptr<TConnectionSettings> Connection;
  std::unique_ptr<TSettingsDlg> Dlg;
};

TEST_F(SettingsDlgTest, OkStoresEveryPageAndSavesBothObjects) {
  Dlg->show();
  Button("cbAutoRun")->setChecked(true);
  Button("cbHideInTrayOnClose")->setChecked(false);
  Group("gbDefaultBC")->setChecked(false);
  Edit("edDefaultBC")->setText("/home/someone/Work.twk");
  Child<QRadioButton>(*Dlg, "rbPermanentConnection")->setChecked(true);
  Group("gbProxy")->setChecked(true);
  Edit("edProxyHost")->setText("proxy.example.org");
  Edit("edProxyPort")->setText("3128");
  Button("cbProxyNeedUID")->setChecked(true);
  Edit("edProxyUserName")->setText("alice");
  Edit("edProxyPassword")->setText("pa55word");
  Edit("edSmtpUserName")->setText("Alice");
  Edit("edSmtpEmailAddress")->setText("alice@example.org");
  Edit("edSmtpDefaultRecipients")->setText("bob@example.org");
  Edit("edSmptServer")->setText("mail.example.org");
  Edit("edSmptPort")->setText("587");
  Edit("edSmtpLoginName")->setText(" alice ");
  Edit("edSmtpPassword")->setText("sm7p-secret");

  // The track bar's left end is 0, which it does not keep.
  QSlider* Track = Child<QSlider>(*Dlg, "trackSimultConnections");
  Track->setValue(0);
  EXPECT_EQ(Track->value(), 1);
  EXPECT_EQ(Group("gbSimultConnections")->title(), "Simultaneous connections (1)");

  Dlg->accept();
  EXPECT_EQ(Dlg->result(), QDialog::Accepted);
  const auto S = StoredStartUp();
  EXPECT_TRUE(S->AutoStartUp());
  EXPECT_FALSE(S->HideInTrayOnClose());
  EXPECT_FALSE(S->OpenBcOnStartup());
  EXPECT_EQ(S->DefaultBC(), "/home/someone/Work.twk");
  EXPECT_TRUE(std::filesystem::exists(AutostartEntryPath())) << "saving the start-up settings writes the entry";
  const auto C = StoredConnection();
  EXPECT_FALSE(C->DialupConnection());
  EXPECT_EQ(C->SimultaneousConnections(), 1);
  EXPECT_TRUE(C->UseProxy());
  EXPECT_EQ(C->ProxyHost(), "proxy.example.org");
  EXPECT_EQ(C->ProxyPort(), 3128);
  EXPECT_TRUE(C->ProxyNeedUID());
  EXPECT_EQ(C->ProxyUserName(), "alice");
  EXPECT_EQ(C->ProxyPassword(), "pa55word");
  EXPECT_EQ(C->SmtpUserName(), "Alice");
  EXPECT_EQ(C->SmtpUserAddress(), "alice@example.org");
  EXPECT_EQ(C->SmtpDefaultRecipients(), "bob@example.org");
  EXPECT_EQ(C->SmtpServer(), "mail.example.org");
  EXPECT_EQ(C->SmtpPort(), 587);
  EXPECT_EQ(C->SmtpLoginName(), "alice");
  EXPECT_EQ(C->SmtpPassword(), "sm7p-secret");
  for (const char* Secret : {"pa55word", "sm7p-secret"})
    EXPECT_EQ(ReadFile(Store.Path()).find(Secret), std::string::npos) << Secret << " is stored protected";
  for (const char* Name : {"edProxyPassword", "edSmtpPassword"})
    EXPECT_EQ(Child<QLineEdit>(*Dlg, Name)->echoMode(), QLineEdit::Password) << Name;

  // Turning auto-run off removes the entry again.
  Dlg->show();
  Button("cbAutoRun")->setChecked(false);
  Dlg->accept();
  EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
}

TEST_F(SettingsDlgTest, PortsAreReadAsDecimalNumbers) {
  struct TCase {
    const char* ProxyText;
    const char* SmtpText;
    int32_t Proxy, Smtp;
  } const Cases[] = {
      {"", "", 0, 25},       // cleared: the proxy port stays 0, the SMTP port becomes 25
      {"x1", "25a", 0, 25},  // not a number (the fields take digits only; pasted text is read so)
      {"0", "0", 0, 25},    {"8080", "465", 8080, 465}, {" 3128 ", " 2525", 3128, 2525},
  };
  for (const TCase& Case : Cases) {
    Dlg->show();
    Edit("edProxyPort")->setText(Case.ProxyText);
    Edit("edSmptPort")->setText(Case.SmtpText);
    Dlg->accept();
    ASSERT_EQ(Dlg->result(), QDialog::Accepted);
    const auto C = StoredConnection();
    EXPECT_EQ(C->ProxyPort(), Case.Proxy) << '"' << Case.ProxyText << '"';
    EXPECT_EQ(C->SmtpPort(), Case.Smtp) << '"' << Case.SmtpText << '"';
  }

  // A number no port has is refused, and nothing is stored.
  TMessageBoxAnswers Answers;
  Dlg->show();
  Edit("edProxyPort")->setText("70000");
  Edit("edSmtpUserName")->setText("Not stored");
  Dlg->accept();
  EXPECT_TRUE(Dlg->isVisible());
  ASSERT_EQ(Answers.Texts.size(), 1);
  EXPECT_TRUE(Answers.Texts[0].contains("proxy port")) << Answers.Texts[0].toStdString();
  EXPECT_EQ(Dlg->CurrentPage(), TSettingsDlg::pgProxy);
  EXPECT_EQ(StoredConnection()->SmtpUserName(), "");
  Dlg->reject();
}

TEST_F(SettingsDlgTest, CancelChangesNothing) {
  SaveStoredProxy();
  const std::string Before = ReadFile(Store.Path());
  Dlg->show();
  Button("cbAutoRun")->setChecked(true);
  Group("gbProxy")->setChecked(false);
  Edit("edProxyHost")->setText("elsewhere");
  Edit("edSmptPort")->setText("");
  Child<QSlider>(*Dlg, "trackSimultConnections")->setValue(8);
  Child<QPlainTextEdit>(*Dlg, "edUserTextFilters")->setPlainText("online now: \\d+");
  Dlg->reject();
  EXPECT_EQ(ReadFile(Store.Path()), Before);
  EXPECT_FALSE(StartUp->AutoStartUp());
  EXPECT_EQ(Connection->ProxyHost(), "proxy.example.org");
  EXPECT_EQ(Connection->SimultaneousConnections(), 5);
  EXPECT_EQ(Connection->UserTextFilters(), "");

  // Shown again, the pages show the settings, not the abandoned edits.
  Dlg->show();
  EXPECT_EQ(Edit("edProxyHost")->text(), "proxy.example.org");
  EXPECT_FALSE(Button("cbAutoRun")->isChecked());
  Dlg->reject();
}

TEST_F(SettingsDlgTest, ResetToDefaultFillsThePageFromTheSystemAndCancelKeepsTheStoredValues) {
  SaveStoredProxy();
  Connection->SetSmtpServer("mail.example.org");
  Connection->SetSmtpPort(587);
  Connection->Save();
  const std::string Before = ReadFile(Store.Path());
  // The system's proxy is the environment's.
  setenv("https_proxy", "http://system-proxy.lan:3130/", 1);
  Dlg->show();
  Button("btProxyReset")->click();
  Button("edResetSMTP")->click();
  unsetenv("https_proxy");
  EXPECT_TRUE(Group("gbProxy")->isChecked());
  EXPECT_EQ(Edit("edProxyHost")->text(), "system-proxy.lan");
  EXPECT_EQ(Edit("edProxyPort")->text(), "3130");
  EXPECT_FALSE(Button("cbProxyNeedUID")->isChecked());
  EXPECT_EQ(Edit("edProxyUserName")->text(), "");
  EXPECT_EQ(Edit("edProxyPassword")->text(), "");
  EXPECT_EQ(Edit("edSmptServer")->text(), "");
  EXPECT_EQ(Edit("edSmptPort")->text(), "25");
  Dlg->reject();
  EXPECT_EQ(ReadFile(Store.Path()), Before);
  const auto C = StoredConnection();
  EXPECT_EQ(C->ProxyHost(), "proxy.example.org");
  EXPECT_EQ(C->ProxyPort(), 3128);
  EXPECT_EQ(C->ProxyUserName(), "alice");
  EXPECT_EQ(C->ProxyPassword(), "pa55word");
  EXPECT_EQ(C->SmtpServer(), "mail.example.org");
}

TEST_F(SettingsDlgTest, TheProxyUserFieldsNeedBothChecks) {
  Dlg->show();
  // The fields and their labels.
  std::vector<QWidget*> UserControls{Edit("edProxyUserName"), Edit("edProxyPassword")};
  for (QLabel* Label : Dlg->findChildren<QLabel*>())
    if (Label->buddy() == Edit("edProxyUserName") || Label->buddy() == Edit("edProxyPassword"))
      UserControls.push_back(Label);
  ASSERT_EQ(UserControls.size(), 4u);
  struct TCase {
    bool UseProxy, NeedUID, Enabled;
  } const Cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const TCase& Case : Cases) {
    Group("gbProxy")->setChecked(Case.UseProxy);
    Button("cbProxyNeedUID")->setChecked(Case.NeedUID);
    for (QWidget* Control : UserControls)
      EXPECT_EQ(Control->isEnabled(), Case.Enabled)
          << Control->objectName().toStdString() << " UseProxy " << Case.UseProxy << " NeedUID " << Case.NeedUID;
  }
  Dlg->reject();
}

TEST_F(SettingsDlgTest, WithoutDialUpTheStoredDialUpSettingsAreKept) {
  Connection->SetDialupConnection(true);
  Connection->SetDialupName("Office VPN");
  Connection->SetDialOnDemand(true);
  Connection->SetAutoDisconnect(false);
  Connection->Save();
  Dlg->show();
  auto* Dialup = Child<QRadioButton>(*Dlg, "rbDialupConnection");
  EXPECT_TRUE(Dialup->isChecked());
  EXPECT_FALSE(Dialup->isEnabled());
  EXPECT_EQ(Child<QComboBox>(*Dlg, "edDialupConnectionName")->count(), 0);
  for (const char* Name : {"edDialupConnectionName", "cbAutoConnect", "cbAutoDisconnect"})
    EXPECT_FALSE(Child<QWidget>(*Dlg, Name)->isEnabled()) << Name;
  EXPECT_EQ(Child<QComboBox>(*Dlg, "edDialupConnectionName")->placeholderText(), "Not available: nmcli is not installed");
  Dlg->accept();
  auto C = StoredConnection();
  EXPECT_TRUE(C->DialupConnection());
  EXPECT_EQ(C->DialupName(), "Office VPN");
  EXPECT_TRUE(C->DialOnDemand());
  EXPECT_FALSE(C->AutoDisconnect());

  // What the user can change is taken.
  Dlg->show();
  Child<QRadioButton>(*Dlg, "rbPermanentConnection")->click();
  Dlg->accept();
  C = StoredConnection();
  EXPECT_FALSE(C->DialupConnection());
  EXPECT_EQ(C->DialupName(), "Office VPN");
}

TEST_F(SettingsDlgTest, AStoredCountOutsideTheTrackShowsAtItsEnd) {
  for (const auto& [Stored, Shown] : {std::pair{0, 1}, std::pair{-3, 1}, std::pair{20, 8}, std::pair{3, 3}}) {
    Connection->SetSimultaneousConnections(Stored);
    Dlg->show();
    EXPECT_EQ(Child<QSlider>(*Dlg, "trackSimultConnections")->value(), Shown) << Stored;
    EXPECT_EQ(Group("gbSimultConnections")->title(), QStringLiteral("Simultaneous connections (%1)").arg(Shown));
    Dlg->reject();
  }
}

TEST_F(SettingsDlgTest, AnInvalidFilterPatternIsMarkedAndBlocksOk) {
  Dlg->show();
  auto* Filters = Child<QPlainTextEdit>(*Dlg, "edUserTextFilters");
  auto* Errors = Child<QLabel>(*Dlg, "lbFilterErrors");
  Filters->setPlainText("# counters the page shows\nonline now: \\d+\n\nvisitors: (\\d+\nsession [a-f0-9]{8,}");
  EXPECT_TRUE(Errors->text().contains("Line 4:")) << Errors->text().toStdString();
  EXPECT_FALSE(Errors->text().contains("Line 1:")) << "comments are no patterns";
  EXPECT_FALSE(Errors->text().contains("Line 2:"));
  EXPECT_EQ(Filters->extraSelections().size(), 1) << "the invalid line is marked";
  EXPECT_EQ(Filters->extraSelections()[0].cursor.blockNumber(), 3);

  {
    TMessageBoxAnswers Answers;
    Dlg->SetCurrentPage(TSettingsDlg::pgStartUp);
    Dlg->accept();
    EXPECT_TRUE(Dlg->isVisible()) << "OK does not close";
    ASSERT_EQ(Answers.Texts.size(), 1);
    EXPECT_TRUE(Answers.Texts[0].contains("Line 4:")) << Answers.Texts[0].toStdString();
    EXPECT_EQ(Dlg->CurrentPage(), TSettingsDlg::pgTextFilters);
    EXPECT_EQ(StoredConnection()->UserTextFilters(), "");
  }

  // Once corrected, OK stores the lines as written.
  Filters->setPlainText("# counters the page shows\nonline now: \\d+\n\nvisitors: (\\d+)\nsession [a-f0-9]{8,}");
  EXPECT_TRUE(Filters->extraSelections().isEmpty());
  Dlg->accept();
  EXPECT_EQ(Dlg->result(), QDialog::Accepted);
  EXPECT_EQ(StoredConnection()->UserTextFilters(),
            "# counters the page shows\nonline now: \\d+\n\nvisitors: (\\d+)\nsession [a-f0-9]{8,}");
}

TEST_F(SettingsDlgTest, ExecuteOpensOnThePageShownLast) {
  std::vector<TSettingsDlg::TPage> Opened;
  // Answers the next modal run of Dialog: notes its page, goes to another and closes.
  auto Answer = [&](TSettingsDlg& Dialog, TSettingsDlg::TPage SwitchTo, bool Ok) {
    QTimer::singleShot(0, [&Opened, &Dialog, SwitchTo, Ok] {
      Opened.push_back(Dialog.CurrentPage());
      Dialog.SetCurrentPage(SwitchTo);
      Ok ? Dialog.accept() : Dialog.reject();
    });
  };
  Answer(*Dlg, TSettingsDlg::pgEmail, false);
  EXPECT_EQ(Dlg->Execute(), QDialog::Rejected);
  Answer(*Dlg, TSettingsDlg::pgProxy, true);
  EXPECT_TRUE(Dlg->ExecuteOnConnectionPage());
  TSettingsDlg Other(*StartUp, *Connection);
  Answer(Other, TSettingsDlg::pgEmail, false);
  EXPECT_EQ(Other.Execute(), QDialog::Rejected);
  Answer(*Dlg, TSettingsDlg::pgStartUp, false);
  EXPECT_FALSE(Dlg->ExecuteOnConnectionPage());
  // The first run opens on whatever page an earlier test left.
  ASSERT_EQ(Opened.size(), 4u);
  EXPECT_EQ(Opened[1], TSettingsDlg::pgConnection);
  EXPECT_EQ(Opened[2], TSettingsDlg::pgProxy) << "the page the last dialog closed on, in a new dialog too";
  EXPECT_EQ(Opened[3], TSettingsDlg::pgConnection);
}

// ---------------------------------------------------------------------------------------------
// Over a real collection

// A page whose lines show what each kind of filter does.
const char* const kNewsPage =
    "<html><head><title>Town News</title></head><body>"
    "<p>Welcome to the town news</p>"
    "<p>Last updated 14:05:33, 15 March 2024</p>"
    "<p>Visitors: 12345</p>"
    "<p>Online now: 42</p>"
    "<p>Chapter 3 of the story</p>"
    "<p>Posted 5 minutes ago</p>"
    "</body></html>";

class CollectionTest : public ::testing::Test {
protected:
  CollectionTest() {
    Res.SetConfirm([](const QString&) { return true; });
    Res.Engine().SetVolatilePause(std::chrono::milliseconds(50));
    std::ofstream(Site.Path + "/news.html") << kNewsPage;
    std::ofstream(Site.Path + "/other.html") << "<html><body><p>Another page</p></body></html>";
    if (!Res.CreateCollection(QString::fromStdString(Temp.Path + "/Bookmarks.twk")))
      throw std::runtime_error("the collection cannot be made");
  }
  int32_t Add(const std::string& Path) { return Res.AddBookmark(QString::fromStdString(Server.Url(Path))); }
  // Explores the bookmark and waits until its results are stored.
  void Explore(int32_t Id) {
    Res.Engine().QueueBookmark(Id, bc_Explore, 2);
    ASSERT_TRUE(WaitFor([&] {
      const TBookmarkState State = Res.Collection().GetBookmark(Id)->WebInfo().State();
      return !Res.Engine().HasThreads() && State != bs_Queued && State != bs_Exploring;
    }));
  }

  test::TTempDir Temp, Site;
  test::TTestHttpServer Server{Site.Path};
  TCommonRes Res;
};

using SettingsDlgPreviewTest = CollectionTest;

TEST_F(SettingsDlgPreviewTest, ThePreviewShowsWhatTheFiltersMakeOfTheLatestSnapshot) {
  const int32_t Id = Add("/files/news.html");
  Explore(Id);
  TStartUpSettings StartUp("", false, false);
  TConnectionSettings Connection("", false, false);
  Connection.SetUserTextFilters("online now: \\d+");
  TSettingsDlg Dlg(StartUp, Connection);
  auto* Source = Child<QLabel>(Dlg, "lbPreviewSource");
  auto* Preview = Child<QTreeWidget>(Dlg, "lvFilterPreview");
  EXPECT_TRUE(Source->text().startsWith("Select a bookmark with a snapshot")) << Source->text().toStdString();
  EXPECT_FALSE(Preview->isEnabled());

  Dlg.SetPreviewSource(&Res.Collection(), Id);
  Dlg.show();
  EXPECT_TRUE(Source->text().contains("Town News")) << Source->text().toStdString();
  auto Row = [&](const QString& Line) -> QStringList {
    for (int R = 0; R < Preview->topLevelItemCount(); ++R)
      if (QTreeWidgetItem* Item = Preview->topLevelItem(R); Item->text(0) == Line)
        return {Item->text(1), Item->text(2)};
    return {QStringLiteral("(missing)")};
  };
  struct TCase {
    const char* Line;
    QStringList Shown;  // compared as, changed by
  } const Cases[] = {
      {"Last updated 14:05:33, 15 March 2024", {"last updated {*}", "predefined"}},
      {"Visitors: 12345", {"visitors: {*}", "predefined"}},
      {"Online now: 42", {"{*}", "your patterns"}},
      {"Posted 5 minutes ago", {"posted {*}", "predefined"}},
      {"Chapter 3 of the story", {"", ""}},
      {"Welcome to the town news", {"", ""}},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Row(Case.Line), Case.Shown) << Case.Line;

  // The preview follows the editor as it is typed.
  Child<QPlainTextEdit>(Dlg, "edUserTextFilters")->setPlainText("online now: \\d+\nchapter \\d+");
  EXPECT_TRUE(WaitFor(
      [&] {
        return Row("Chapter 3 of the story") == QStringList{"{*} of the story", "your patterns"};
      },
      5000))
      << Row("Chapter 3 of the story").join('|').toStdString();
  Child<QAbstractButton>(Dlg, "cbPreviewPredefined")->setChecked(false);
  EXPECT_EQ(Row("Visitors: 12345"), (QStringList{"", ""}));
  Child<QAbstractButton>(Dlg, "cbPreviewChangedOnly")->setChecked(true);
  EXPECT_EQ(Preview->topLevelItemCount(), 2);

  // A bookmark without a snapshot has no preview.
  const int32_t Fresh = Add("/files/other.html");
  Dlg.SetPreviewSource(&Res.Collection(), Fresh);
  EXPECT_TRUE(Source->text().contains("has no snapshot yet")) << Source->text().toStdString();
  EXPECT_EQ(Preview->topLevelItemCount(), 0);
  Dlg.reject();

  // The pictures of the dialog for the documentation, when asked for.
  if (const char* Dir = std::getenv("TWK_SCREENSHOT_DIR")) {
    TSettingsDlg Shot(StartUp, Connection);
    StartUp.SetDefaultBC("/home/alice/.local/share/tarnwick/Bookmarks.twk");
    Connection.SetUserTextFilters("# Counters this site shows\nonline now: \\d+\nvisitors: (\\d+");
    Shot.SetPreviewSource(&Res.Collection(), Id);
    Shot.resize(600, 400);
    Shot.show();
    Shot.SetCurrentPage(TSettingsDlg::pgStartUp);
    Pump(300);
    Shot.grab().save(QString::fromLatin1(Dir) + "/settings.png");
    Shot.resize(640, 600);
    Shot.SetCurrentPage(TSettingsDlg::pgTextFilters);
    Pump(300);
    Shot.grab().save(QString::fromLatin1(Dir) + "/text-filters.png");
    Shot.reject();
  }
}

using LogWindowTest = CollectionTest;

TEST_F(LogWindowTest, FollowsALiveRunOfTheShownBookmarkOnly) {
  const int32_t Id = Add("/slow/news.html");
  const int32_t Other = Add("/files/other.html");
  TLogWindow Log;
  Log.SetCollection(&Res.Collection(), &Res.Engine());
  Log.ShowForBookmark(Id);
  EXPECT_EQ(Log.windowTitle().toStdString(), "Logfile for: " + Server.Url("/slow/news.html"));
  Pump(100);
  EXPECT_EQ(Log.Memo()->toPlainText(), "") << "never explored: no log yet";

  bool LineWhileExploring = false;
  QObject::connect(Log.Memo(), &QPlainTextEdit::textChanged, [&] {
    if (Res.Engine().IsExploring(Id) && Log.Memo()->toPlainText().contains("START Bookmark Exploring"))
      LineWhileExploring = true;
  });
  Explore(Id);
  EXPECT_TRUE(LineWhileExploring) << "lines arrive while the run goes on";
  EXPECT_EQ(Log.Memo()->toPlainText().toStdString(),
            QString::fromStdString(Res.Engine().GetLog(Id)).replace("\r\n", "\n").toStdString())
      << "every line once, in order";

  // Another bookmark's run adds nothing; a new run of the shown one starts a new log.
  const QString Shown = Log.Memo()->toPlainText();
  Explore(Other);
  Res.Collection().SendEvent(nullptr, ice_ExploreLog, Other, "a line of another bookmark", 0, 0);
  Res.Collection().SendEvent(nullptr, ice_ExploreStarted, Other, "", 0, 0);
  EXPECT_EQ(Log.Memo()->toPlainText(), Shown);
  Res.Collection().SendEvent(nullptr, ice_ExploreStarted, Id, "", 0, 0);
  Res.Collection().SendEvent(nullptr, ice_ExploreLog, Id, "[00:01] first line", 0, 0);
  EXPECT_EQ(Log.Memo()->toPlainText(), "[00:01] first line");

  Log.CopyAll();
  EXPECT_EQ(QApplication::clipboard()->text(), "[00:01] first line");
  EXPECT_FALSE(Log.Memo()->textCursor().hasSelection());

  // Hidden, it forgets the bookmark and hears nothing.
  Log.close();
  EXPECT_EQ(Log.BookmarkId(), -1);
  EXPECT_EQ(Log.Memo()->toPlainText(), "");
  Res.Collection().SendEvent(nullptr, ice_ExploreLog, Id, "after closing", 0, 0);
  EXPECT_EQ(Log.Memo()->toPlainText(), "");
}

TEST_F(LogWindowTest, OpenedInTheMiddleOfARunItShowsEachLineOnce) {
  const int32_t Id = Add("/slow/news.html");
  TLogWindow Log;
  Log.SetCollection(&Res.Collection(), &Res.Engine());
  Res.Engine().QueueBookmark(Id, bc_Explore, 2);
  // The run logs while nothing is handed to this thread: its first lines are both in its log and
  // still on their way here when the window opens.
  ASSERT_TRUE(Res.Engine().IsExploring(Id));
  for (int I = 0; I < 50 && Res.Engine().GetLog(Id).find("FastCheck") == std::string::npos; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Log.ShowForBookmark(Id);
  ASSERT_TRUE(WaitFor([&] {
    const TBookmarkState State = Res.Collection().GetBookmark(Id)->WebInfo().State();
    return !Res.Engine().HasThreads() && State != bs_Queued && State != bs_Exploring;
  }));
  EXPECT_EQ(Log.Memo()->toPlainText().toStdString(),
            QString::fromStdString(Res.Engine().GetLog(Id)).replace("\r\n", "\n").toStdString());
}

TEST_F(LogWindowTest, SwitchesToTheNewCurrentBookmarkAndHidesWhenTheCollectionCloses) {
  const int32_t First = Add("/files/news.html");
  const int32_t Second = Add("/files/other.html");
  Explore(Second);
  Res.Collection().SetCurrentBookmark(First);
  TLogWindow Log;
  Log.SetCollection(&Res.Collection(), &Res.Engine());
  Log.ShowForBookmark(First);
  Res.Collection().SetCurrentBookmark(Second);
  EXPECT_EQ(Log.BookmarkId(), Second);
  EXPECT_EQ(Log.windowTitle().toStdString(), "Logfile for: " + Server.Url("/files/other.html"));
  EXPECT_TRUE(WaitFor([&] { return Log.Memo()->toPlainText().contains("START Bookmark Exploring"); }, 5000));

  // A current bookmark that cannot be read leaves the window as it is.
  Res.Collection().SendEvent(nullptr, ice_CurrentBookmarkChanged, 987654, "", 0, 0);
  EXPECT_EQ(Log.BookmarkId(), Second);

  Res.CloseCollection();
  EXPECT_FALSE(Log.isVisible());
  EXPECT_EQ(Log.BookmarkId(), -1);
}

TEST_F(LogWindowTest, ACaptionNeverShowsTheUrlsPassword) {
  const int32_t Id = Res.AddBookmark(QStringLiteral("http://user:secret@127.0.0.1:9/page.html"));
  TLogWindow Log;
  Log.SetCollection(&Res.Collection(), &Res.Engine());
  Log.ShowForBookmark(Id);
  EXPECT_FALSE(Log.windowTitle().contains("secret")) << Log.windowTitle().toStdString();
  EXPECT_TRUE(Log.windowTitle().startsWith("Logfile for: http://")) << Log.windowTitle().toStdString();
  Log.close();
}

}  // namespace
}  // namespace twk
