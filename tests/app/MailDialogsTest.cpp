// The mail dialog against a real SMTP server on loopback (aiosmtpd), the dialer window and the
// settings dialog against a fake nmcli first on PATH, and the desktop program's commands that
// open them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "collection/ContentManagers.h"
#include "comm/Dialer.h"
#include "comm/MailAddresses.h"
#include "comm/SmtpTestServer.h"
#include "items/Bookmarks.h"
#include "platform/Registry.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"
#include "views/DialUpWindow.h"
#include "views/FastInfo.h"
#include "views/ItemListModel.h"
#include "views/MainView.h"
#include "views/SendMailDlg.h"
#include "views/SettingsDlg.h"

namespace twk {
namespace {

using nlohmann::json;

// Finds a control by its object name and throws when there is none, so a renamed control fails
// with its name in the message instead of a null pointer being followed.
template <typename T>
T* Child(QWidget& Parent, const char* Name) {
  T* Found = Parent.findChild<T*>(QString::fromLatin1(Name));
  if (!Found) throw std::runtime_error(std::string("no control ") + Name);
  return Found;
}

// Runs the event loop until the condition holds or Ms milliseconds have passed. The condition is
// asked before the first round and once more at the end, so one that comes true in the last round
// still counts. A time-out is only reported by the result, which the caller has to check.
bool WaitFor(const std::function<bool()>& Done, int Ms = 20000) {
  QElapsedTimer T;
  T.start();
  while (!Done() && T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return Done();
}

// Steps run one after the other from the event loop (also from the loops of modal dialogs and
// of the dialogs' own waits), each once its condition holds.
class TScript {
public:
  TScript() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      // One step at most is started per tick. The index moves on before the step's body runs, so a
      // tick arriving while that step is still busy cannot start it a second time.
      if (FNext < FSteps.size() && FSteps[FNext].first()) FSteps[FNext++].second();  // may nest
    });
    FTimer.start(20);
  }
  // Adds a step and returns the script, so calls can be chained. Steps may also be added after
  // earlier ones have run, as the mail command test does, but not from inside a running step:
  // growing the vector may move the function that is being executed.
  TScript& Then(std::function<bool()> When, std::function<void()> Do) {
    FSteps.emplace_back(std::move(When), std::move(Do));
    return *this;
  }
  // True as soon as the last step has been started, since the index is raised before its body
  // runs; a script without steps is done from the beginning.
  bool Done() const { return FNext == FSteps.size(); }

private:
  std::vector<std::pair<std::function<bool()>, std::function<void()>>> FSteps;
  size_t FNext = 0;
  // Declared last and so destroyed first: no tick can reach the steps once they are gone.
  QTimer FTimer;
};

// Gives a condition for TScript that holds while the active modal window is a T. The cast yields
// null both for another kind of window and for none at all.
template <typename T>
std::function<bool()> ModalIs() {
  return [] { return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr; };
}
// Follows the cast's result without a check, so it may be used only where ModalIs<T> has just
// held, as in the step that waited for it.
template <typename T>
T& Modal() {
  return *qobject_cast<T*>(QApplication::activeModalWidget());
}

// Answers every message box with OK and keeps its text.
class TMessageBoxes {
public:
  // Works from the moment the object is made until it is destroyed, also in the event loop of the
  // box itself. A test that expects an error needs one in scope, or the box would wait for a user.
  TMessageBoxes() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // The text is taken before the box is closed, and the texts stay in the order the boxes
        // appeared, so a test can match them to its cases by index.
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

// tests/comm/fake_nmcli.sh first on PATH; it answers from files written here and records its calls.
class TFakeNmcli {
public:
  TFakeNmcli() {
    std::filesystem::copy_file(TWK_COMM_TEST_DIR "/fake_nmcli.sh", Dir.Path + "/nmcli");
    // The copy must be executable, or the search through PATH would pass over it.
    chmod((Dir.Path + "/nmcli").c_str(), 0755);
    // Copied into a string before PATH is changed, because the pointer from getenv need not stay
    // valid after setenv. The old directories are kept behind the new one, so other programs are
    // still found.
    OldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (Dir.Path + ":" + OldPath).c_str(), 1);
    setenv("FAKE_NMCLI_DIR", Dir.Path.c_str(), 1);
    // At the start Dial Home is listed without a device or a state. The "up" listing differs from
    // it only in that line, which there ends in "ppp0:activated".
    Write("list", kInactive);
    Write("list.up", kUp);
    Write("list.down", kInactive);
    Write("address", "IP4.ADDRESS[1]:10.64.0.7/32\n");
  }
  // Puts the environment back while the directory still exists, as Dir is destroyed only after
  // this body. PATH therefore never names a directory that has been removed.
  ~TFakeNmcli() {
    setenv("PATH", OldPath.c_str(), 1);
    unsetenv("FAKE_NMCLI_DIR");
  }
  // Replaces the whole file, so a test can change an answer halfway through. The stream is a
  // temporary that is closed at the end of the statement, so the text is written out before nmcli
  // can be run next.
  void Write(const std::string& Name, const std::string& Text) {
    std::ofstream(Dir.Path + "/" + Name, std::ios::trunc) << Text;
  }
  // "connection up ..." and "connection down ..." calls, arguments joined by blanks.
  std::vector<std::string> Changes() const {
    // If there is no such file, the first read fails and the list comes back empty, which reads as
    // no changes.
    std::ifstream In(Dir.Path + "/calls");
    std::vector<std::string> List;
    std::string Line, Call;
    while (std::getline(In, Line)) {
      // Each argument stands on a line of its own and "--END--" closes a call. The lines
      // connection, up, id, Dial Home, --END-- give "connection up id Dial Home". A call without
      // its end mark is left out.
      if (Line != "--END--") {
        Call += (Call.empty() ? "" : " ") + Line;
        continue;
      }
      // Other calls, such as queries, are dropped, so the tests compare only what would have
      // changed a connection.
      if (Call.find("connection up") != std::string::npos || Call.find("connection down") != std::string::npos)
        List.push_back(Call);
      Call.clear();
    }
    return List;
  }

  // Each line holds name, type, device and state, separated by colons. A colon inside a name is
  // written with a backslash, so "Office\: VPN" stands for the name "Office: VPN".
  static constexpr const char* kInactive =
      "Wired:802-3-ethernet:eth0:activated\nDial Home:pppoe::\nOffice\\: VPN:vpn::\n";
  static constexpr const char* kUp =
      "Wired:802-3-ethernet:eth0:activated\nDial Home:pppoe:ppp0:activated\nOffice\\: VPN:vpn::\n";
  test::TTempDir Dir;
  std::string OldPath;
};

// Copies the connection settings these tests change.
void CopyConnectionSettings(const TConnectionSettings& From, TConnectionSettings& To) {
  // A setting that a test changes has to be listed here, or its new value would stay in the
  // program's settings for the tests that follow.
  To.SetDialupConnection(From.DialupConnection());
  To.SetDialupName(From.DialupName());
  To.SetShowWindow(From.ShowWindow());
  To.SetDialOnDemand(From.DialOnDemand());
  To.SetAutoDisconnect(From.AutoDisconnect());
  To.SetSmtpServer(From.SmtpServer());
  To.SetSmtpPort(From.SmtpPort());
  To.SetSmtpUserAddress(From.SmtpUserAddress());
  To.SetSmtpUserName(From.SmtpUserName());
  To.SetSmtpDefaultRecipients(From.SmtpDefaultRecipients());
  To.SetSmtpLastRecipients(From.SmtpLastRecipients());
  To.SetSmtpHighlight(From.SmtpHighlight());
}

// The program's connection settings, put back (and saved) when the test ends.
class TKeepConnectionSettings {
public:
  // Saves the values when it is constructed, so it must exist before the test changes any of them.
  // As a fixture member it does, because members are made before the fixture's constructor body
  // runs.
  TKeepConnectionSettings() { CopyConnectionSettings(ConnectionSettings(), FSaved); }
  ~TKeepConnectionSettings() {
    CopyConnectionSettings(FSaved, ConnectionSettings());
    // An exception leaving a destructor would end the whole test program, so a failed save is
    // dropped. The values in memory have been put back by then.
    try {
      ConnectionSettings().Save();
    } catch (const std::exception&) {
    }
  }

private:
  TConnectionSettings FSaved{"", false, false};
};

// A port on loopback where a server listens but never greets: an SMTP session waits there.
class TSilentServer {
public:
  TSilentServer() {
    // Nothing ever calls accept. The system completes connections to a listening socket by itself,
    // so a client gets through and then waits for a greeting that does not come.
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof A;
    // The port is still zero here, so bind lets the system pick a free one, and getsockname then
    // reads it back into A. The conditions run in this order and stop at the first failure.
    if (bind(FFd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(FFd, 4) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &Size) != 0)
      throw std::runtime_error("no silent server");
    Port = ntohs(A.sin_port);
  }
  ~TSilentServer() { close(FFd); }
  int Port = 0;

private:
  int FFd = -1;
};

// Leaves the body open: each page adds its paragraphs and the closing tags. The title returns in
// the subject of the mail about a change.
const char* const kPageHead = "<html><head><title>Town News</title></head><body>";

// ---------------------------------------------------------------------------------------------
// The mail dialog

class MailDialogTest : public ::testing::Test {
protected:
  // One server serves all tests of a suite. MailCommandTest inherits this function, so it runs
  // again for that suite, after the first suite's server has been deleted.
  static void SetUpTestSuite() { Smtp = new test::TSmtpTestServer(false); }
  static void TearDownTestSuite() {
    delete Smtp;
    Smtp = nullptr;
  }

  MailDialogTest() {
    // Answers every question of the program with yes, so no confirmation waits for a user.
    Res.SetConfirm([](const QString&) { return true; });
    Res.Engine().SetVolatilePause(std::chrono::milliseconds(50));
    if (!Res.CreateCollection(QString::fromStdString(Temp.Path + "/Bookmarks.twk")))
      throw std::runtime_error("the collection cannot be made");
    Settings.SetSmtpServer("127.0.0.1");
    Settings.SetSmtpPort(Smtp->Port());
    Settings.SetSmtpUserAddress("watcher@example.test");
    Settings.SetSmtpUserName("Tarnwick Watcher");
    Settings.SetSmtpDefaultRecipients("default@example.test");
    Settings.SetSmtpHighlight(false);
    // The shared server still holds the messages of earlier tests. If it has 3 now, Received
    // starts at index 3 and returns only what this test caused.
    Before = Smtp->Messages().size();
  }

  // A new modification time each time, so that the server never answers "not modified".
  void WritePage(const std::string& Body) { test::WriteServedFile(Site.Path, "news.html", Body); }
  int32_t AddBookmark() { return Res.AddBookmark(QString::fromStdString(Server.Url("/files/news.html"))); }
  void Explore(int32_t Id) {
    Res.Engine().QueueBookmark(Id, bc_Explore, 2);
    // Both parts are needed: a bookmark may still be queued while no thread runs for it yet, and a
    // thread may still be finishing when the state has already changed. The ASSERT leaves only
    // this helper, so the calling test goes on after a time-out.
    ASSERT_TRUE(WaitFor([&] {
      const TBookmarkState State = Res.Collection().GetBookmark(Id)->WebInfo().State();
      return !Res.Engine().HasThreads() && State != bs_Queued && State != bs_Exploring;
    }));
  }
  // A bookmark explored twice, the page changed in between: two snapshots, oldest first.
  std::pair<int32_t, int32_t> TwoSnapshots(int32_t& BookmarkId) {
    WritePage(std::string(kPageHead) + "<p>First edition.</p></body></html>");
    BookmarkId = AddBookmark();
    Explore(BookmarkId);
    // The id has to be noted before the second exploring, after which Latest names the newer
    // snapshot.
    const int32_t Old = Latest(BookmarkId);
    WritePage(std::string(kPageHead) + "<p>First edition.</p><p>Second edition.</p></body></html>");
    Explore(BookmarkId);
    return {Old, Latest(BookmarkId)};
  }
  // Returns -1 when the bookmark has no snapshot. The bookmark itself must exist, as its pointer
  // is used unchecked.
  int32_t Latest(int32_t BookmarkId) {
    const std::unique_ptr<TBookmark> B = Res.Collection().GetBookmark(BookmarkId);
    const std::unique_ptr<TSnapshot> S = Res.Collection().SnapMgr()->GetLatestSnapshotOf(*B);
    return S ? S->ID() : -1;
  }
  std::vector<json> Received() {
    std::vector<json> List;
    const std::vector<std::string> Files = Smtp->Messages();
    // Asks the server afresh at each call, so it can be used as a condition to wait on.
    for (size_t I = Before; I < Files.size(); ++I) List.push_back(Smtp->Summary(Files[I]));
    return List;
  }
  // Takes the text of the first HTML part and gives an empty string when the message has none.
  static std::string HtmlOf(const json& Message) {
    for (const json& P : Message["parts"])
      if (P["type"] == "text/html") return P["text"];
    return "";
  }
  static QPushButton& Button(TSendMailDlg& Dlg, const char* Name) { return *Child<QPushButton>(Dlg, Name); }
  static QString Status(TSendMailDlg& Dlg) { return Child<QLabel>(Dlg, "lbStatus")->text(); }

  static test::TSmtpTestServer* Smtp;
  // The order of these members matters: Server is built from Site.Path, Store from Temp.Path, and
  // Settings from Store. Destruction runs the other way, so the directories go last.
  test::TTempDir Temp, Site;
  test::TTestHttpServer Server{Site.Path};
  TRegistryStore Store{Temp.Path + "/user.reg"};
  TConnectionSettings Settings{TConnectionSettings::kSection, false, false, &Store};
  TCommonRes Res;
  size_t Before = 0;
};

test::TSmtpTestServer* MailDialogTest::Smtp = nullptr;

TEST_F(MailDialogTest, SendsTheSnapshotItWasOpenedForAndKeepsTheRecipients) {
  int32_t Id = -1;
  const auto [Old, New] = TwoSnapshots(Id);
  // Latest gives -1 for no snapshot, so this shows that the first exploring stored one; the next
  // check shows that the second stored another.
  ASSERT_GT(Old, 0);
  ASSERT_NE(Old, New);
  // What the rest of the program shows meanwhile is not what the dialog sends.
  Res.Collection().SnapMgr()->SetCurrentSnapshot(New);

  TSendMailDlg Dlg(Res.Collection(), Settings, &Res.Engine());
  QStringList Shown;
  TScript Script;
  // SendSnapshot does not return until the dialog closes, so the script has to be ready
  // beforehand. The step reads what the dialog shows before typing over it, then sends.
  Script.Then(ModalIs<TSendMailDlg>(), [&] {
    Shown << Dlg.windowTitle() << Child<QLabel>(Dlg, "lbTitle")->text() << Child<QLineEdit>(Dlg, "edTo")->text()
          << Child<QLineEdit>(Dlg, "edSubject")->text() << Status(Dlg);
    Child<QLineEdit>(Dlg, "edTo")->setText("Reader One <one@example.test>; two@example.test");
    Child<QCheckBox>(Dlg, "cbHighlight")->setChecked(true);
    Button(Dlg, "btSend").click();
  });
  EXPECT_EQ(Dlg.SendSnapshot(Old), QDialog::Accepted);
  EXPECT_EQ(Shown, (QStringList{"E-Mail Manager", "Send Snapshot", "default@example.test",
                                QString::fromStdString(Server.Url("/files/news.html")),
                                "Enter e-mail address and press \"Send\""}));
  EXPECT_TRUE(Child<QPlainTextEdit>(Dlg, "mmLog")->toPlainText().contains("SMTP: Message sent"));

  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
  // The envelope holds bare addresses: the semicolon separates the two recipients, and the display
  // name "Reader One" is left out.
  EXPECT_EQ(Got[0]["envelope"]["rcpt_tos"], json({"one@example.test", "two@example.test"}));
  EXPECT_EQ(Got[0]["headers"]["Subject"], Server.Url("/files/news.html"));
  const std::string Html = HtmlOf(Got[0]);
  EXPECT_NE(Html.find("First edition."), std::string::npos);
  EXPECT_EQ(Html.find("Second edition."), std::string::npos) << "the snapshot it was opened for, not the current one";
  EXPECT_NE(Html.find("Tarnwick Message"), std::string::npos) << "the bookmark table heads the page";

  // What was typed comes back next time, from the stored settings.
  const TConnectionSettings Stored(TConnectionSettings::kSection, false, true, &Store);
  EXPECT_EQ(Stored.SmtpLastRecipients(), "Reader One <one@example.test>; two@example.test");
  EXPECT_TRUE(Stored.SmtpHighlight());

  // The pictures of the dialog for the documentation, when asked for: as it opens, and after a
  // session the server refused.
  if (const char* Dir = std::getenv("TWK_SCREENSHOT_DIR")) {
    // The refused session brings up a message box, which has to be answered before the second
    // picture can be taken.
    TMessageBoxes Boxes;
    std::unique_ptr<TBookmark> B = Res.Collection().GetBookmark(Id);
    // The picture would otherwise show the test server's loopback address and its changing port.
    B->SetUrl("https://town.example.org/news.html");
    B->Save(false, true);
    TSendMailDlg Shot(Res.Collection(), Settings, &Res.Engine());
    TScript Pictures;
    Pictures.Then(ModalIs<TSendMailDlg>(), [&] {
      Child<QLineEdit>(Shot, "edTo")->deselect();
      Shot.grab().save(QString::fromLatin1(Dir) + "/mail.png");
      // Changed only after the first picture. Nothing listens on this port, so the session started
      // by the next click fails.
      Settings.SetSmtpPort(test::FreeLoopbackPort());
      Button(Shot, "btSend").click();
      Shot.grab().save(QString::fromLatin1(Dir) + "/mail-failed.png");
      // A failed session leaves the dialog open, so it has to be dismissed for SendBookmark to
      // return.
      Shot.reject();
    });
    Shot.SendBookmark(Id);
  }
}

TEST_F(MailDialogTest, ABookmarkWithoutASnapshotOrAnUnknownOneIsRefusedBeforeTheDialogShows) {
  WritePage(std::string(kPageHead) + "<p>Text.</p></body></html>");
  // Added but never explored, so there is no snapshot of it.
  const int32_t Id = AddBookmark();
  TSendMailDlg Dlg(Res.Collection(), Settings, &Res.Engine());
  struct TCase {
    std::function<int()> Open;
    // The three cases are a known bookmark without a snapshot, an unknown bookmark and an unknown
    // snapshot. The opening call is kept as a function, so that it runs inside the try block.
    std::string Message;
  } const Cases[] = {
      {[&] { return Dlg.SendBookmark(Id); },
       Format("Bookmark (%d) is not explored (no snapshot found to send). Explore the bookmark first.", Id)},
      {[&] { return Dlg.SendBookmark(987654); }, "Bookmark (987654) not found"},
      {[&] { return Dlg.SendSnapshot(987654); }, "Snapshot (987654) not found"},
  };
  for (const TCase& Case : Cases) {
    try {
      Case.Open();
      // Reached only when the call returned normally. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "no error for " << Case.Message;
    } catch (const ESendMailError& E) {
      EXPECT_EQ(E.what(), Case.Message);
    }
    EXPECT_FALSE(Dlg.isVisible());
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(MailDialogTest, AFailureIsShownAndTheDialogStaysOpenWithWhatWasTyped) {
  int32_t Id = -1;
  TwoSnapshots(Id);
  // A free port on which nothing listens, so connecting to it is refused.
  const int ClosedPort = test::FreeLoopbackPort();
  struct TCase {
    const char* To;
    int Port;  // 0: the test server
    const char* Shown;
  } const Cases[] = {
      {"not an address", 0, "Not an e-mail address: not an address"},
      {"reader@example.test\r\nBcc: x@example.test", 0, "must not hold line breaks"},
      {"reader@example.test", ClosedPort, "Sendmail Error: Failed on connect"},
  };
  TMessageBoxes Boxes;
  TSendMailDlg Dlg(Res.Collection(), Settings, &Res.Engine());
  QStringList StillOpen;
  TScript Script;
  for (const TCase& Case : Cases) {
    // All these steps wait for the same condition, which holds again as soon as the failure before
    // has been answered, so they run in the order of the cases.
    Script.Then(ModalIs<TSendMailDlg>(), [&, Case] {
      Settings.SetSmtpPort(Case.Port ? Case.Port : Smtp->Port());
      Child<QLineEdit>(Dlg, "edTo")->setText(QString::fromUtf8(Case.To));
      // The click returns after the failure's message box has been closed by Boxes, so the next
      // statement sees the dialog as the failure left it.
      Button(Dlg, "btSend").click();
      // Open means more than visible: Send is enabled again, Abort is not, and the typed text is
      // unchanged.
      StillOpen << (Dlg.isVisible() && Button(Dlg, "btSend").isEnabled() && !Button(Dlg, "btAbort").isEnabled() &&
                            Child<QLineEdit>(Dlg, "edTo")->text() == QString::fromUtf8(Case.To)
                        ? "open"
                        : "closed");
    });
  }
  // The last step has a good address and the right port. It shows that the dialog still works
  // after three failures, and its success closes the dialog so that SendBookmark returns.
  Script.Then(ModalIs<TSendMailDlg>(), [&] {
    Settings.SetSmtpPort(Smtp->Port());
    Child<QLineEdit>(Dlg, "edTo")->setText("reader@example.test");
    Button(Dlg, "btSend").click();
  });
  EXPECT_EQ(Dlg.SendBookmark(Id), QDialog::Accepted);
  EXPECT_EQ(StillOpen, (QStringList{"open", "open", "open"}));
  ASSERT_EQ(Boxes.Texts.size(), 3);
  for (int I = 0; I < 3; ++I)
    EXPECT_TRUE(Boxes.Texts[I].contains(QString::fromUtf8(Cases[I].Shown))) << Boxes.Texts[I].toStdString();
  ASSERT_EQ(Received().size(), 1u) << "only the last try went out";
  EXPECT_EQ(Received()[0]["envelope"]["rcpt_tos"], json({"reader@example.test"}));
}

TEST_F(MailDialogTest, AbortAndClosingEndASessionThatHangsWithoutFreezingTheWindow) {
  int32_t Id = -1;
  TwoSnapshots(Id);
  TSilentServer Silent;
  Settings.SetSmtpPort(Silent.Port);
  TMessageBoxes Boxes;
  TSendMailDlg Dlg(Res.Collection(), Settings, &Res.Engine());
  QStringList Seen;
  bool Responsive = false;
  // Each step returns at once: the clicks that send are queued, so that the next steps run
  // while the dialog waits for the session.
  auto ClickSend = [&] { QMetaObject::invokeMethod(&Button(Dlg, "btSend"), "click", Qt::QueuedConnection); };
  // Holds in the middle of a session: the dialog is sending and has got as far as connecting,
  // where the silent server keeps it.
  auto Waiting = [&] { return Dlg.Sending() && Status(Dlg).startsWith("SMTP: Connecting to"); };
  TScript Script;
  Script
      .Then(ModalIs<TSendMailDlg>(),
            [&] {
              Child<QLineEdit>(Dlg, "edTo")->setText("reader@example.test");
              ClickSend();
            })
      .Then(Waiting,
            [&] {
              // The window handles its events while the session waits for the server.
              Responsive = !Button(Dlg, "btSend").isEnabled() && !Button(Dlg, "btClose").isEnabled() &&
                           Button(Dlg, "btAbort").isEnabled();
              // Clicked while the send is still waiting in its own event loop; the next step then
              // waits for Sending to become false.
              Button(Dlg, "btAbort").click();
            })
      .Then([&] { return !Dlg.Sending(); },
            [&] {
              Seen << Status(Dlg) << (Dlg.isVisible() ? "open" : "closed");
              Seen << (Button(Dlg, "btSend").isEnabled() && !Button(Dlg, "btAbort").isEnabled() ? "idle" : "busy");
              ClickSend();  // and this time the window is closed while the session waits
            })
      .Then(Waiting, [&] { Dlg.close(); });
  QElapsedTimer Timer;
  Timer.start();
  EXPECT_EQ(Dlg.SendBookmark(Id), QDialog::Rejected);
  // Covers both sessions together, so the limit would be passed if they ended by waiting instead
  // of by the abort and the close.
  EXPECT_LT(Timer.elapsed(), 25000) << "neither session waited for its time-out";
  EXPECT_TRUE(Script.Done());
  EXPECT_TRUE(Responsive);
  EXPECT_EQ(Seen, (QStringList{"Aborted: the message was not sent.", "open", "idle"}));
  EXPECT_TRUE(Boxes.Texts.isEmpty()) << "an abort is no error to report: " << Boxes.Texts.join('|').toStdString();
  EXPECT_TRUE(Received().empty());
}

// The desktop program's own wiring: the command, the settings it mails with, exploring's mail.
class MailCommandTest : public MailDialogTest {
protected:
  // The commands use the program's own ConnectionSettings, not the fixture's Settings, so the
  // server is entered there too. Keep has saved the old values before this body runs.
  MailCommandTest() {
    TConnectionSettings& S = ConnectionSettings();
    S.SetSmtpServer("127.0.0.1");
    S.SetSmtpPort(Smtp->Port());
    S.SetSmtpUserAddress("watcher@example.test");
    S.SetSmtpUserName("Tarnwick Watcher");
    S.SetSmtpDefaultRecipients("default@example.test");
    // Without last recipients the dialog begins with the default ones, which the test looks for in
    // the To field.
    S.SetSmtpLastRecipients("");
    // Opened again now that the window is there to show it.
    if (!Res.OpenCollection(QString::fromStdString(Temp.Path + "/Bookmarks.twk"), true))
      throw std::runtime_error("the collection cannot be opened");
  }
  // Made before Form and destroyed after it, so the old settings come back only when the window is
  // gone.
  TKeepConnectionSettings Keep;
  TMainForm Form{Res};
};

TEST_F(MailCommandTest, SendToEmailMailsTheSelectedBookmarkOrTheSnapshotChosenInTheFastInfo) {
  TMainView& View = *Form.MainView();
  WritePage(std::string(kPageHead) + "<p>First edition.</p></body></html>");
  const int32_t Fresh = AddBookmark();
  // Waits until the list has a row for the bookmark, then gives the list the focus and selects the
  // row. The focus matters, because the command takes the snapshot from the fast info's list when
  // that has it.
  auto Select = [&](int32_t Id) {
    TItemListModel* List = View.ListModel();
    ASSERT_TRUE(WaitFor([&] { return List->RowOf(Id) >= 0; }, 5000));
    View.BookmarkList()->setFocus();
    View.BookmarkList()->setCurrentIndex(List->index(List->RowOf(Id), TItemListModel::lc_Name));
  };
  Form.show();
  Form.activateWindow();
  // A widget has the keyboard focus only in the active window, so everything that depends on focus
  // waits for this.
  ASSERT_TRUE(WaitFor([&] { return Form.isActiveWindow(); }, 5000));
  Select(Fresh);
  {
    // In a scope of its own, so that only the refusal expected here is answered.
    TMessageBoxes Boxes;
    Res.Action("actSendToEmail")->trigger();
    EXPECT_EQ(Boxes.Texts,
              QStringList{QStringLiteral("Bookmark (%1) is not explored (no snapshot found to send). Explore the "
                                         "bookmark first.")
                              .arg(Fresh)});
  }

  int32_t Id = -1;
  const auto [Old, New] = TwoSnapshots(Id);
  Select(Id);
  TScript Script;
  Script.Then(ModalIs<TSendMailDlg>(), [&] {
    EXPECT_EQ(Modal<TSendMailDlg>().SnapshotId(), New) << "a bookmark sends its latest snapshot";
    // Sent without typing anything, so the default recipient gets it.
    Button(Modal<TSendMailDlg>(), "btSend").click();
  });
  Res.Action("actSendToEmail")->trigger();

  // The fast info's list, when it has the focus, names the snapshot.
  TFastInfo& Info = *View.FastInfo();
  ASSERT_TRUE(WaitFor([&] { return Info.Snapshots()->topLevelItemCount() == 2; }, 5000));
  // The rows are searched by the snapshot id they carry, so the test does not depend on the order
  // in which the list shows them.
  for (int Row = 0; Row < 2; ++Row)
    if (Info.Snapshots()->topLevelItem(Row)->data(0, Qt::UserRole).toInt() == Old)
      Info.Snapshots()->setCurrentItem(Info.Snapshots()->topLevelItem(Row));
  // A widget on a page that is not shown cannot take the focus, so the page with the snapshots is
  // brought to the front first.
  Info.setCurrentWidget(Info.Snapshots());
  ASSERT_TRUE(Info.Snapshots()->isVisible());
  Form.activateWindow();  // back from the dialog
  ASSERT_TRUE(WaitFor([&] { return Form.isActiveWindow(); }, 5000));
  Info.Snapshots()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return Info.Snapshots()->hasFocus(); }, 2000));
  // Added after the first step has run; the script goes on from there with the second dialog.
  Script.Then(ModalIs<TSendMailDlg>(), [&] {
    EXPECT_EQ(Modal<TSendMailDlg>().SnapshotId(), Old);
    EXPECT_EQ(Child<QLineEdit>(Modal<TSendMailDlg>(), "edTo")->text(), "default@example.test");
    Button(Modal<TSendMailDlg>(), "btSend").click();
  });
  Res.Action("actSendToEmail")->trigger();
  EXPECT_TRUE(Script.Done());

  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 2u);
  EXPECT_NE(HtmlOf(Got[0]).find("Second edition."), std::string::npos);
  // The older snapshot was made before the second paragraph was written, so its mail must not hold
  // it.
  EXPECT_EQ(HtmlOf(Got[1]).find("Second edition."), std::string::npos);
  EXPECT_EQ(Got[1]["envelope"]["rcpt_tos"], json({"default@example.test"}));
}

TEST_F(MailCommandTest, AChangeFoundByExploringIsMailedToTheActionsAddresses) {
  WritePage(std::string(kPageHead) + "<p>First edition.</p></body></html>");
  const int32_t Id = AddBookmark();
  std::unique_ptr<TBookmark> B = Res.Collection().GetBookmark(Id);
  B->Actions().SetDoIfUpdated(true);
  B->Actions().SetSendEmail(true);
  B->Actions().SetEmailAddresses("action@example.test");
  // Saved before exploring, so that the exploring finds the action in the collection.
  B->Save(false, true);
  // The first exploring has nothing to compare with. It sets the base against which the second one
  // finds the change, and one mail in all is expected.
  Explore(Id);
  WritePage(std::string(kPageHead) + "<p>First edition.</p><p>Second edition.</p></body></html>");
  Explore(Id);
  // Explore waits for the bookmark's state, not for the mail, so the message may arrive later.
  ASSERT_TRUE(WaitFor([&] { return Received().size() == 1; }, 20000));
  const json Got = Received()[0];
  EXPECT_EQ(Got["envelope"]["rcpt_tos"], json({"action@example.test"}));
  // The subject is the mark "[UPDATED]" followed by the title of the page.
  EXPECT_EQ(Got["headers"]["Subject"], "[UPDATED] Town News");
  EXPECT_NE(HtmlOf(Got).find("Second edition."), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The dialer window

class DialUpWindowTest : public ::testing::Test {
protected:
  DialUpWindowTest() {
    Settings.SetDialupConnection(true);
    Settings.SetDialupName("Dial Home");
    Settings.SetShowWindow(true);
    Dialer.SetRefreshInterval(std::chrono::milliseconds(0));
    // The pauses for the user to read a state, shortened.
    Dialer.Wait = [](std::chrono::milliseconds Time) {
      QElapsedTimer T;
      T.start();
      // Runs the event loop for a twentieth of the time asked for, so 2000 ms become about 100 ms.
      // It goes round at least once, even for a pause of zero.
      do QApplication::processEvents(QEventLoop::AllEvents, 10);
      while (T.elapsed() < Time.count() / 20);
    };
    // What the window shows at each change, as "state | status | button (enabled) | shown".
    auto Inner = Dialer.OnChange;
    Dialer.OnChange = [this, Inner] {
      Inner();
      const QPushButton* B = Window.DialButton();
      const QString Line = Window.StateLabel()->text() + " | " + Window.StatusLabel()->text() + " | " +
                           QString(B->text()).remove('&') + (B->isEnabled() ? "" : " (off)") +
                           (Window.isVisible() ? "" : " | hidden");
      // Equal lines in a row are kept once, since a change may be reported without anything
      // looking different.
      if (Seen.isEmpty() || Seen.back() != Line) Seen << Line;
    };
  }
  bool Saw(const QString& Line) const { return Seen.contains(Line); }

  // Declared first, so the fake nmcli is on PATH before the dialer is made and stays there until
  // the dialer is gone.
  TFakeNmcli Fake;
  TConnectionSettings Settings{"", false, false};
  TDialer Dialer{Settings};
  TDialUp Window{Dialer};
  QStringList Seen;
};

TEST_F(DialUpWindowTest, FollowsADialAndAHangUpOfItsOwnConnection) {
  Window.show();
  EXPECT_EQ(Window.windowTitle(), "Tarnwick Auto-Dialer");
  EXPECT_EQ(Window.StateLabel()->text(), "Selected connection: Dial Home");
  EXPECT_EQ(Window.DialButton()->text(), "&Dial Now");
  EXPECT_TRUE(Window.DialButton()->isEnabled());
  // The whole dial happens within this click. The states in between are over when it returns and
  // can be checked only through Seen.
  Window.DialButton()->click();
  EXPECT_TRUE(Saw("Connecting to \"Dial Home\" | Dialing.. | Hang-Up (off)")) << Seen.join('\n').toStdString();
  // The button is still off here, as this state belongs to the pause before the window hides. Once
  // that is over the window offers "Hang-Up" enabled.
  EXPECT_TRUE(Saw("Connected to \"Dial Home\" | Connected. IP Address: 10.64.0.7 | Hang-Up (off)"))
      << Seen.join('\n').toStdString();
  EXPECT_FALSE(Window.isVisible()) << "a connection made hides the window";

  // Forgets the dial, so that the checks below can be met only by states of the hang-up.
  Seen.clear();
  Window.show();
  EXPECT_EQ(Window.DialButton()->text(), "&Hang-Up");
  EXPECT_TRUE(Window.DialButton()->isEnabled());
  Window.DialButton()->click();
  EXPECT_TRUE(Saw("Disconnecting from \"Dial Home\" | Disconnecting... | Dial Now (off)")) << Seen.join('\n').toStdString();
  EXPECT_TRUE(Saw("Disconnected | Ready | Dial Now (off)")) << Seen.join('\n').toStdString();
  EXPECT_FALSE(Window.isVisible());
  EXPECT_EQ(Fake.Changes(), (std::vector<std::string>{"connection up id Dial Home", "connection down id Dial Home"}));
  if (const char* Dir = std::getenv("TWK_SCREENSHOT_DIR")) {
    // The window as it looks while dialling, and once connected.
    auto Inner = Dialer.OnChange;
    // The pictures are taken from the change handler, because the states they show have passed by
    // the time Dial returns.
    Dialer.OnChange = [&, Inner] {
      Inner();
      if (Window.StatusLabel()->text() == "Dialing..")
        Window.grab().save(QString::fromLatin1(Dir) + "/dialer-dialing.png");
      if (Window.StatusLabel()->text().startsWith("Connected. IP"))
        Window.grab().save(QString::fromLatin1(Dir) + "/dialer-connected.png");
    };
    Window.show();
    Dialer.Dial();
    Dialer.OnChange = Inner;
  }
}

TEST_F(DialUpWindowTest, AFailedDialStaysInSightWithNmclisMessage) {
  // This answer makes the fake refuse "connection up"; the message shown below comes from that
  // failure.
  Fake.Write("up", "fail");
  Dialer.Dial();
  EXPECT_TRUE(Window.isVisible());
  EXPECT_TRUE(Saw("ERROR: Connection failure to \"Dial Home\" | Error: Connection activation failed: The dialing "
                  "request timed out. | Dial Now (off)"))
      << Seen.join('\n').toStdString();
  EXPECT_EQ(Window.StatusLabel()->text(), "Error: Connection activation failed: The dialing request timed out.");
  // The recorded line has the button off during the pause for reading the error; after the pause
  // it is on again.
  EXPECT_TRUE(Window.DialButton()->isEnabled()) << "it may be dialled again";
  // A single call: a failed dial is not repeated by itself.
  EXPECT_EQ(Fake.Changes(), std::vector<std::string>{"connection up id Dial Home"});
}

TEST_F(DialUpWindowTest, WhatTheWindowOffersInEachSituation) {
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    QString State, Status;
    bool ButtonEnabled;
  } const Cases[] = {
      {"no dial-up connection", [&] { Settings.SetDialupConnection(false); }, "LAN Workstation",
       "Permanently connected to Internet", false},
      {"no connection named", [&] { Settings.SetDialupName(""); }, "LAN Workstation", "Permanently connected to Internet",
       false},
      {"opened by another program",
       [&] {
         Fake.Write("list", TFakeNmcli::kUp);
         Dialer.RefreshState(true);
       },
       "Selected connection: Dial Home", "Connected by other program", false},
  };
  // Each case changes the settings or the listing and checks the window, and the two settings are
  // then put back. The listing is not, so after the last case the other program's connection is
  // still up.
  for (const TCase& Case : Cases) {
    Case.Arrange();
    Window.show();
    // Called explicitly, since changing a setting does not by itself tell the window.
    Window.UpdateControls();
    EXPECT_EQ(Window.StateLabel()->text(), Case.State) << Case.Name;
    EXPECT_EQ(Window.StatusLabel()->text(), Case.Status) << Case.Name;
    EXPECT_EQ(Window.DialButton()->isEnabled(), Case.ButtonEnabled) << Case.Name;
    Window.hide();
    Settings.SetDialupConnection(true);
    Settings.SetDialupName("Dial Home");
  }
  // Relies on the last case above, in which Dial Home was opened by someone else.
  Window.ToggleDial();
  EXPECT_TRUE(Fake.Changes().empty()) << "another program's connection is never hung up";

  // Without ShowWindow the dial happens minimised.
  Fake.Write("list", TFakeNmcli::kInactive);
  Dialer.RefreshState(true);  // gone: being disconnected
  Dialer.RefreshState(true);  // and then disconnected
  Settings.SetShowWindow(false);
  bool Minimized = false;
  auto Inner = Dialer.OnChange;
  Dialer.OnChange = [&, Inner] {
    Inner();
    // Once true it stays true: the window may be minimised only for part of the dial, and looking
    // afterwards could miss it.
    Minimized = Minimized || Window.isMinimized();
  };
  Dialer.Dial();
  EXPECT_TRUE(Minimized);

  // The two options are stored as they are clicked.
  Window.show();
  Child<QCheckBox>(Window, "cbAutoConnect")->click();
  // Compared with the box instead of a fixed value, so it does not matter which way the click
  // switched it.
  EXPECT_EQ(Settings.DialOnDemand(), Child<QCheckBox>(Window, "cbAutoConnect")->isChecked());
}

// ---------------------------------------------------------------------------------------------
// The settings dialog's dial-up page, and the Connect command

TEST(SettingsDlgDialUp, ListsTheSystemsDialUpAndVpnConnections) {
  TFakeNmcli Fake;
  test::TTempDir Temp;
  TRegistryStore Store{Temp.Path + "/user.reg"};
  TStartUpSettings StartUp(TStartUpSettings::kSection, false, true, &Store);
  TConnectionSettings Connection(TConnectionSettings::kSection, false, true, &Store);
  Connection.SetDialupConnection(true);
  // A name with a colon, so finding it again in the list shows that the backslash in nmcli's
  // listing has been removed.
  Connection.SetDialupName("Office: VPN");
  TDialer Dialer(Connection);
  TSettingsDlg Dlg(StartUp, Connection);
  Dlg.SetDialer(&Dialer);
  auto* Names = Child<QComboBox>(Dlg, "edDialupConnectionName");
  auto* Dialup = Child<QRadioButton>(Dlg, "rbDialupConnection");

  Dlg.show();
  // The list follows nmcli's answer each time the dialog is shown, as the last part of this test
  // relies on. Of the three connections listed, the Ethernet one is left out.
  ASSERT_EQ(Names->count(), 2) << "the Ethernet connection is no dial-up connection";
  EXPECT_EQ(Names->itemText(0), "Dial Home");
  EXPECT_EQ(Names->itemText(1), "Office: VPN");
  EXPECT_EQ(Names->currentText(), "Office: VPN");
  EXPECT_TRUE(Dialup->isEnabled());
  EXPECT_TRUE(Names->isEnabled());
  if (const char* Dir = std::getenv("TWK_SCREENSHOT_DIR")) {
    Dlg.SetCurrentPage(TSettingsDlg::pgConnection);
    Dlg.grab().save(QString::fromLatin1(Dir) + "/settings-connection.png");
    Dlg.SetCurrentPage(TSettingsDlg::pgEmail);
    Dlg.grab().save(QString::fromLatin1(Dir) + "/settings-mail.png");
  }
  Names->setCurrentIndex(0);
  Dlg.accept();
  // Read through a new object on the same store, which shows that accepting the dialog saved the
  // choice.
  EXPECT_EQ(TConnectionSettings(TConnectionSettings::kSection, false, true, &Store).DialupName(), "Dial Home");

  // Choosing the permanent connection turns the list off.
  Dlg.show();
  Child<QRadioButton>(Dlg, "rbPermanentConnection")->click();
  EXPECT_FALSE(Names->isEnabled());
  Dlg.reject();

  // nmcli there, but no dial-up or VPN connection: nothing to choose, and no name is stored.
  Fake.Write("list", "Wired:802-3-ethernet:eth0:activated\n");
  Dlg.show();
  EXPECT_EQ(Names->count(), 0);
  EXPECT_EQ(Names->placeholderText(), "No dial-up or VPN connections");
  // Accepting with an empty list replaces the "Dial Home" stored earlier by an empty name.
  Dlg.accept();
  EXPECT_EQ(TConnectionSettings(TConnectionSettings::kSection, false, true, &Store).DialupName(), "");
}

class ConnectCommandTest : public ::testing::Test {
protected:
  ConnectCommandTest() {
    // Records each question and answers yes, so the test can check that exactly one was asked.
    Res.SetConfirm([this](const QString& Question) {
      Questions << Question;
      return true;
    });
    ConnectionSettings().SetDialupConnection(true);
    // Dial-up is chosen but no connection is named, which is the state in which the program has to
    // ask for one.
    ConnectionSettings().SetDialupName("");
    ConnectionSettings().SetShowWindow(true);
  }
  // Fake and Keep come before Res, so the program object is made with the fake nmcli on PATH and
  // is gone before the settings and PATH are put back.
  TFakeNmcli Fake;
  TKeepConnectionSettings Keep;
  TCommonRes Res;
  QStringList Questions;
};

TEST_F(ConnectCommandTest, ConnectAsksForTheConnectionThenDialsAndHangsUp) {
  QAction* Connect = Res.Action("actConnect");
  ASSERT_NE(Connect, nullptr);
  test::TTempDir Temp;
  ASSERT_TRUE(Res.CreateCollection(QString::fromStdString(Temp.Path + "/Bookmarks.twk")));
  Res.UpdateActions();
  EXPECT_TRUE(Connect->isEnabled());
  // Without a connection to dial the program counts as connected, and going offline is all the
  // command does.
  EXPECT_TRUE(Connect->isChecked());
  EXPECT_EQ(Connect->text(), "&Connected");
  Connect->trigger();
  EXPECT_FALSE(Res.Engine().IsOnline());
  Res.UpdateActions();
  EXPECT_EQ(Connect->text(), "&Disconnected");
  EXPECT_EQ(Connect->toolTip(), "Disconnected from Internet. Click here to connect.");
  // Going offline here ran no nmcli command, as no connection of the program's own was open.
  EXPECT_TRUE(Fake.Changes().empty());

  // No connection is named yet: the settings dialog opens on its connection page.
  TScript Script;
  QString Page;
  Script.Then(ModalIs<TSettingsDlg>(), [&] {
    TSettingsDlg& Dlg = Modal<TSettingsDlg>();
    Page = Dlg.CurrentPage() == TSettingsDlg::pgConnection ? "connection" : "other";
    // Chooses the connection by name, and accepting the dialog lets the command go on to dial it.
    Child<QComboBox>(Dlg, "edDialupConnectionName")->setCurrentText("Dial Home");
    Dlg.accept();
  });
  // While the dial waits, nothing opens or closes a collection under it.
  bool OpenDuringDial = true;
  auto Inner = Res.Dialer().OnChange;
  Res.Dialer().OnChange = [&, Inner] {
    Inner();
    // The look at the actions is put off by a timer of zero, so it runs from the event loop while
    // the dial waits and not inside the change handler itself.
    if (Res.Dialer().StatusText() == "Initiating Connection")
      QTimer::singleShot(0, [&] {
        Res.UpdateActions();
        OpenDuringDial = Res.Action("actOpen")->isEnabled() || Res.Action("actClose")->isEnabled();
      });
  };
  // The command is triggered while offline. Within this one call it asks, opens the settings
  // dialog, which the script answers, and dials.
  Connect->trigger();
  EXPECT_EQ(Questions, QStringList{"Internet Connection is not configured. Configure it now?"});
  EXPECT_EQ(Page, "connection");
  EXPECT_EQ(ConnectionSettings().DialupName(), "Dial Home");
  EXPECT_TRUE(Res.Engine().IsOnline());
  EXPECT_FALSE(OpenDuringDial);
  EXPECT_FALSE(Res.DialUpWindow().isVisible()) << "hidden again once connected";
  Res.UpdateActions();
  EXPECT_TRUE(Connect->isChecked());
  EXPECT_EQ(Connect->text(), "&Connected");
  EXPECT_EQ(Connect->toolTip(), "Connected to Internet. Click here to disconnect.");
  // The block on opening ends with the dial.
  EXPECT_TRUE(Res.Action("actOpen")->isEnabled());

  Connect->trigger();
  EXPECT_FALSE(Res.Engine().IsOnline());
  Res.UpdateActions();
  EXPECT_FALSE(Connect->isChecked());
  EXPECT_EQ(Connect->text(), "&Disconnected");
  // Exactly one dial and one hang-up over three triggers, since the first one only took the
  // program offline.
  EXPECT_EQ(Fake.Changes(), (std::vector<std::string>{"connection up id Dial Home", "connection down id Dial Home"}));
}

}  // namespace
}  // namespace twk
