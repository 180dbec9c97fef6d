// Mailing stored snapshots to a real SMTP server on loopback (aiosmtpd), the snapshots made by
// exploring the loopback test site; each received message is read back with Python's email
// package.
#include <gtest/gtest.h>

#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "../cli/CliRunner.h"
#include "SmtpTestServer.h"
#include "TestHttpServer.h"
#include "collection/ContentManagers.h"
#include "collection/SnapshotReading.h"
#include "collection/UdbBookmarkCollections.h"
#include "comm/MailExploreServices.h"
#include "comm/SendMail.h"
#include "explore/CheckEngine.h"
#include "explore/MainThread.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"

namespace twk {
namespace {

using nlohmann::json;

// A GIF of one pixel, and a style sheet that points at it.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43);

std::string Sha1Hex(const std::string& Bytes) {
  unsigned char Digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Digest);
  std::string Hex;
  for (unsigned char B : Digest) Hex += Format("%02x", B);
  return Hex;
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class SendMailTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pages = new test::TTempDir();
    Http = new test::TTestHttpServer(Pages->Path);
    Smtp = new test::TSmtpTestServer(false);
  }
  static void TearDownTestSuite() {
    delete Smtp;
    delete Http;
    delete Pages;
  }

  SendMailTest() {
    File = Temp.Path + "/Bookmarks.twk";
    C.CreateNew(File);
    C.Open(File);
    Engine.SetCollection(&C);
    Engine.SetTimeouts({5, 5, 20});
    Engine.SetVolatilePause(std::chrono::milliseconds(50));
    Settings.SetSmtpServer("127.0.0.1");
    Settings.SetSmtpPort(Smtp->Port());
    Settings.SetSmtpUserAddress("watcher@example.test");
    Settings.SetSmtpUserName("Tarnwick Watcher");
    Before = Smtp->Messages().size();
  }
  ~SendMailTest() override {
    Engine.CloseConnections();
    Main.SetAccepting(false);
    C.Close();
  }

  void WritePage(const std::string& Name, const std::string& Body) { test::WriteServedFile(Pages->Path, Name, Body); }
  std::string PageUrl(const std::string& Name) { return Http->Url("/files/" + Name); }

  int32_t AddBookmark(const std::string& Url, const std::string& Name) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Name);
    B->SetDescription("Watch <b>this</b> & that");
    B->SetDownloadImages(true);
    C.AppendBookmark(*B, kRootId);
    return B->ID();
  }
  void Explore(int32_t Id) {
    Engine.QueueBookmark(Id, bc_Explore, 1);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < Deadline) {
      Main.ProcessPending(std::chrono::milliseconds(20));
      if (!Engine.HasThreads() && Engine.ProcessQueue() == 0) return;
    }
    FAIL() << "exploring did not end";
  }
  int32_t LatestSnapshot(int32_t Id) {
    std::unique_ptr<TSnapshot> S = C.SnapMgr()->GetLatestSnapshot(C.GetBookmark(Id)->GUID());
    return S ? S->ID() : -1;
  }
  // A bookmark explored twice, the second time with new text: its latest snapshot holds the
  // highlighted page, the style sheet and the image.
  int32_t ChangedSnapshot(const std::string& Page, int32_t* BookmarkId = nullptr) {
    WritePage("pic.gif", kGif);
    WritePage("look.css", "body { background: url(pic.gif) }");
    const std::string Head = "<html><head><title>T</title><link rel=\"stylesheet\" href=\"look.css\"></head><body>";
    WritePage(Page, Head + "<p>Old text.</p><img src=\"pic.gif\"><a href=\"other.html\">other</a>"
                           "<script>alert(1)</script></body></html>");
    const int32_t Id = AddBookmark(PageUrl(Page), "News <script>x</script> & more");
    Explore(Id);
    WritePage(Page, Head + "<p>Old text.</p><p>Brand new line.</p><img src=\"pic.gif\" onerror=\"alert(2)\">"
                           "<a href=\"other.html\">other</a><script>alert(1)</script></body></html>");
    Explore(Id);
    EXPECT_EQ(C.GetBookmark(Id)->WebInfo().State(), bs_Changed);
    if (BookmarkId) *BookmarkId = Id;
    return LatestSnapshot(Id);
  }
  // The messages received since the test began.
  std::vector<json> Received() {
    std::vector<json> List;
    const std::vector<std::string> Files = Smtp->Messages();
    for (size_t I = Before; I < Files.size(); ++I) List.push_back(Smtp->Summary(Files[I]));
    return List;
  }
  static const json* PartOfType(const json& Message, const std::string& Type) {
    for (const json& P : Message["parts"])
      if (P["type"] == Type) return &P;
    return nullptr;
  }

  static test::TTempDir* Pages;
  static test::TTestHttpServer* Http;
  static test::TSmtpTestServer* Smtp;
  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string File;
  TUdbBookmarkCollection C;
  TMainThread Main;
  TCheckEngine Engine{Main, nullptr};
  TConnectionSettings Settings{"", false, false};
  size_t Before = 0;
};

test::TTempDir* SendMailTest::Pages = nullptr;
test::TTestHttpServer* SendMailTest::Http = nullptr;
test::TSmtpTestServer* SendMailTest::Smtp = nullptr;

TEST_F(SendMailTest, AChangedSnapshotArrivesHighlightedWithTheBookmarkTableAndItsFilesEmbedded) {
  const int32_t Snapshot = ChangedSnapshot("full.html");
  TSendMail Mail(C, Settings);
  std::vector<std::string> Log;
  int64_t LastPosition = -1, LastMaximum = -1;
  Mail.OnLog = [&Log](const std::string& Line) { Log.push_back(Line); };
  Mail.OnProgress = [&](int64_t Position, int64_t Maximum) {
    LastPosition = Position;
    LastMaximum = Maximum;
  };
  Mail.SetRecipients("first@example.test; \"Doe, Jane\" <jane@example.test>");
  Mail.PrepareMessage("Änderung: News", Snapshot, true, true, true);
  Mail.Send();

  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
  const json& M = Got[0];
  EXPECT_EQ(M["headers"]["Subject"], "Änderung: News");
  EXPECT_EQ(M["headers"]["From"], "Tarnwick Watcher <watcher@example.test>");
  EXPECT_EQ(M["headers"]["To"], "first@example.test, \"Doe, Jane\" <jane@example.test>");
  EXPECT_EQ(M["headers"]["MIME-Version"], "1.0");
  EXPECT_FALSE(M["headers"]["Date"].is_null());
  EXPECT_EQ(M["envelope"]["mail_from"], "watcher@example.test");
  EXPECT_EQ(M["envelope"]["rcpt_tos"], json({"first@example.test", "jane@example.test"}));

  const json* Html = PartOfType(M, "text/html");
  ASSERT_NE(Html, nullptr);
  EXPECT_EQ(Html->at("path"), json({"multipart/mixed", "multipart/related"}));
  const std::string Body = Html->at("text");
  // The highlight style in place of its marker, the new line in highlight markup.
  EXPECT_TRUE(Contains(Body, std::string(kHighlightStyleBlock).substr(2)));
  EXPECT_FALSE(Contains(Body, std::string(kHighlightStyleMarker)));
  EXPECT_TRUE(Contains(Body, "Brand new line."));
  // The bookmark table right after the BODY tag, every value escaped.
  const size_t Table = Body.find("<center><br><table border=\"2\"");
  ASSERT_NE(Table, std::string::npos);
  EXPECT_LT(LowerCase(Body).find("<body"), Table);
  EXPECT_TRUE(Contains(Body, "Tarnwick Message&nbsp;"));
  EXPECT_TRUE(Contains(Body, ">News &lt;script&gt;x&lt;/script&gt; &amp; more</A>"));
  EXPECT_TRUE(Contains(Body, "Watch &lt;b&gt;this&lt;/b&gt; &amp; that"));
  EXPECT_TRUE(Contains(Body, "<A HREF=\"" + PageUrl("full.html") + "\" target=\"_blank\">"));
  // Nothing of the page runs; the link still leads to the live site.
  EXPECT_FALSE(Contains(LowerCase(Body), "<script"));
  EXPECT_FALSE(Contains(Body, "alert("));
  EXPECT_TRUE(Contains(Body, PageUrl("other.html")));

  // The image and the style sheet go along, embedded: the page refers to them by Content-ID.
  const json* Image = PartOfType(M, "image/gif");
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->at("sha1"), Sha1Hex(kGif));
  EXPECT_EQ(Image->at("disposition"), "inline");
  EXPECT_EQ(Image->at("location"), PageUrl("pic.gif"));
  const std::string ImageId = Image->at("content_id");
  ASSERT_GT(ImageId.size(), 2u);
  EXPECT_TRUE(Contains(Body, "src=\"cid:" + ImageId.substr(1, ImageId.size() - 2) + "\""));
  const json* Css = PartOfType(M, "text/css");
  ASSERT_NE(Css, nullptr);
  EXPECT_TRUE(Contains(Css->at("text"), "cid:" + ImageId.substr(1, ImageId.size() - 2)));

  EXPECT_EQ(Log.front(), "Preparing Message to send");
  EXPECT_EQ(Log[1], "SMTP: Connecting to 127.0.0.1:" + std::to_string(Smtp->Port()));
  EXPECT_EQ(std::vector<std::string>(Log.end() - 3, Log.end()),
            (std::vector<std::string>{"SMTP: Connected", "SMTP: Message sent", "SMTP: Disconnected"}));
  EXPECT_GT(LastMaximum, 0);
  EXPECT_EQ(LastPosition, LastMaximum);
}

TEST_F(SendMailTest, WithoutHighlightOrOtherFilesThePageStandsAloneWithItsMarkerAndLiveReferences) {
  const int32_t Snapshot = ChangedSnapshot("plain.html");
  TSendMail Mail(C, Settings);
  Mail.SetRecipients("first@example.test");
  Mail.PrepareMessage("Plain", Snapshot, false, false, false);
  Mail.Send();
  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
  ASSERT_EQ(Got[0]["parts"].size(), 1u);
  const json& Html = Got[0]["parts"][0];
  EXPECT_EQ(Html["type"], "text/html");
  const std::string Body = Html["text"];
  EXPECT_TRUE(Contains(Body, std::string(kHighlightStyleMarker)));
  EXPECT_FALSE(Contains(Body, "span.TWK"));
  EXPECT_FALSE(Contains(Body, "Tarnwick Message"));
  EXPECT_TRUE(Contains(Body, "src=\"" + PageUrl("pic.gif") + "\""));
  EXPECT_FALSE(Contains(LowerCase(Body), "<script"));
}

TEST_F(SendMailTest, AnImagePageIsAttachedWithoutAnHtmlBody) {
  WritePage("photo.gif", kGif);
  const int32_t Id = AddBookmark(PageUrl("photo.gif"), "Photo");
  Explore(Id);
  TSendMail Mail(C, Settings);
  Mail.SetRecipients("first@example.test");
  Mail.PrepareMessage("Photo", LatestSnapshot(Id), true, true, false);
  Mail.Send();
  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
  ASSERT_EQ(Got[0]["parts"].size(), 1u);
  const json& Part = Got[0]["parts"][0];
  EXPECT_EQ(Part["type"], "image/gif");
  EXPECT_EQ(Part["disposition"], "attachment");
  EXPECT_EQ(Part["filename"], "photo.gif");
  EXPECT_EQ(Part["sha1"], Sha1Hex(kGif));
}

TEST_F(SendMailTest, BadRecipientsSubjectsAndSendersAreRefusedBeforeAnythingIsSent) {
  WritePage("refuse.html", "<html><body><p>x</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("refuse.html"), "R");
  Explore(Id);
  const int32_t Snapshot = LatestSnapshot(Id);
  struct TCase {
    std::string Recipients, Subject, Sender;
  };
  const TCase Cases[] = {
      {"a@example.test\r\nBcc: evil@example.test", "S", "watcher@example.test"},
      {"a@example.test, not an address", "S", "watcher@example.test"},
      {"", "S", "watcher@example.test"},
      {"a@example.test", "S\r\nBcc: evil@example.test", "watcher@example.test"},
      {"a@example.test", "S", ""},
      {"a@example.test", "S", "watcher@example.test>\r\nBcc: evil@example.test"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Recipients + "|" + Case.Subject + "|" + Case.Sender);
    Settings.SetSmtpUserAddress(Case.Sender);
    TSendMail Mail(C, Settings);
    Mail.SetRecipients(Case.Recipients);
    EXPECT_THROW(Mail.PrepareMessage(Case.Subject, Snapshot, true, false, false), ESendMailError);
    EXPECT_THROW(Mail.Send(), ESendMailError);
  }
  TSendMail Mail(C, Settings);
  try {
    Mail.PrepareMessage("S", 999999, true, false, false);
    ADD_FAILURE() << "a missing snapshot was mailed";
  } catch (const ESendMailError& E) {
    EXPECT_STREQ(E.what(), "Snapshot (999999) not found");
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(SendMailTest, ABlankSenderNameBecomesTheSenderAddressInTheSettings) {
  WritePage("sender.html", "<html><body><p>x</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("sender.html"), "S");
  Explore(Id);
  Settings.SetSmtpUserName("");
  TSendMail Mail(C, Settings);
  Mail.SetRecipients("first@example.test");
  Mail.PrepareMessage("S", LatestSnapshot(Id), true, false, false);
  EXPECT_EQ(Settings.SmtpUserName(), "watcher@example.test");
  Mail.Send();
  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
    // (Python quotes a name with "@" when it shows it.)
  EXPECT_EQ(Got[0]["headers"]["From"], "\"watcher@example.test\" <watcher@example.test>");
}

TEST_F(SendMailTest, AnAbortDuringTheTransferFailsTheSendAndDeliversNothing) {
  WritePage("abort.html", "<html><body><p>" + std::string(200000, 'x') + "</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("abort.html"), "A");
  Explore(Id);
  TSendMail Mail(C, Settings);
  Mail.SetRecipients("first@example.test");
  Mail.PrepareMessage("A", LatestSnapshot(Id), true, false, false);
  Mail.OnProgress = [&Mail](int64_t Position, int64_t) {
    if (Position > 0) Mail.Abort();
  };
  try {
    Mail.Send();
    ADD_FAILURE() << "an aborted send succeeded";
  } catch (const ESendMailError& E) {
    EXPECT_TRUE(std::string(E.what()).starts_with("Sendmail Error: Aborted")) << E.what();
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(SendMailTest, NoServerIsAConnectFailure) {
  WritePage("noserver.html", "<html><body><p>x</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("noserver.html"), "N");
  Explore(Id);
  Settings.SetSmtpPort(test::FreeLoopbackPort());
  TSendMail Mail(C, Settings);
  Mail.SetRecipients("first@example.test");
  Mail.PrepareMessage("N", LatestSnapshot(Id), true, false, false);
  try {
    Mail.Send();
    ADD_FAILURE() << "sent without a server";
  } catch (const ESendMailError& E) {
    EXPECT_TRUE(std::string(E.what()).starts_with("Sendmail Error: Failed on connect")) << E.what();
  }
}

// STARTTLS, and the log-in that only ever goes over TLS.
TEST_F(SendMailTest, StartTlsIsUsedWhenOfferedAndALoginGoesOnlyOverTls) {
  WritePage("tls.html", "<html><body><p>secret news</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("tls.html"), "T");
  Explore(Id);
  const int32_t Snapshot = LatestSnapshot(Id);
  test::TSmtpTestServer Secure(true);
  Settings.SetSmtpPort(Secure.Port());
  {
    TSendMail Mail(C, Settings);
    Mail.SetCaFile(Secure.CertFile());
    Mail.SetRecipients("first@example.test");
    Mail.PrepareMessage("T", Snapshot, true, false, false);
    Mail.Send();
    ASSERT_EQ(Secure.Messages().size(), 1u);
    EXPECT_EQ(Secure.Summary(Secure.Messages()[0])["envelope"]["tls"], true);
  }
  const std::string Password = "pa55-word-never-shown";
  Settings.SetSmtpLoginName("watcher");
  Settings.SetSmtpPassword(Password);
  auto RefusedWith = [&](int Port, const std::string& CaFile) {
    Settings.SetSmtpPort(Port);
    TSendMail Mail(C, Settings);
    Mail.SetCaFile(CaFile);
    std::string Log;
    Mail.OnLog = [&Log](const std::string& Line) { Log += Line + "\n"; };
    Mail.SetRecipients("first@example.test");
    Mail.PrepareMessage("T", Snapshot, true, false, false);
    std::string Message;
    try {
      Mail.Send();
    } catch (const ESendMailError& E) {
      Message = E.what();
    }
    EXPECT_FALSE(Contains(Message + Log, Password));
    return Message;
  };
  // The server refuses every log-in: its reply is part of the error.
  const std::string Refused = RefusedWith(Secure.Port(), Secure.CertFile());
  EXPECT_TRUE(Refused.starts_with("Sendmail Error: Failed on connect")) << Refused;
  EXPECT_TRUE(Contains(Refused, "\r\n\r\n535")) << Refused;
  EXPECT_EQ(Secure.Messages().size(), 1u);
  // A server without STARTTLS never sees the log-in.
  const std::string NoTls = RefusedWith(Smtp->Port(), "");
  EXPECT_TRUE(NoTls.starts_with("Sendmail Error: Failed on connect")) << NoTls;
  EXPECT_TRUE(Received().empty());
}

TEST_F(SendMailTest, AChangeFoundByExploringIsMailedToTheActionsAddresses) {
  TMailExploreServices Services(Settings);
  Engine.SetServices(&Services);
  int32_t Id = -1;
  WritePage("watched.html", "<html><body><p>Old text.</p></body></html>");
  Id = AddBookmark(PageUrl("watched.html"), "Watched\r\nPage");
  std::unique_ptr<TBookmark> B = C.GetBookmark(Id);
  B->Actions().SetDoIfUpdated(true);
  B->Actions().SetSendEmail(true);
  B->Actions().SetEmailAddresses("action@example.test, second@example.test");
  B->Save(false, true);
  Explore(Id);
  EXPECT_TRUE(Received().empty());  // the first exploring is no change
  WritePage("watched.html", "<html><body><p>Old text.</p><p>Fresh line.</p></body></html>");
  Explore(Id);
  Engine.SetServices(nullptr);

  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0]["headers"]["Subject"], "[UPDATED] Watched  Page");
  EXPECT_EQ(Got[0]["envelope"]["rcpt_tos"], json({"action@example.test", "second@example.test"}));
  const json* Html = PartOfType(Got[0], "text/html");
  ASSERT_NE(Html, nullptr);
  const std::string Body = Html->at("text");
  EXPECT_TRUE(Contains(Body, "span.TWK"));
  EXPECT_TRUE(Contains(Body, "Fresh line."));
  EXPECT_TRUE(Contains(Body, "Tarnwick Message"));
  EXPECT_EQ(Body.find("<script"), std::string::npos);
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(C.GetBookmark(Id)->GUID());
  EXPECT_TRUE(Contains(Log, "Sending E-Mail: SMTP: Message sent")) << Log;
}

TEST_F(SendMailTest, TheCommandLineMailsASnapshot) {
  const int32_t Snapshot = ChangedSnapshot("cli.html");
  C.Close();
  const std::string Home = Temp.Path + "/home";
  std::filesystem::create_directory(Home);
  auto Cli = [&](const std::vector<std::string>& Args) { return test::RunCli(Home, Args); };
  for (const auto& [Name, Value] : std::vector<std::pair<std::string, std::string>>{
           {"SmtpServer", "127.0.0.1"},
           {"SmtpPort", std::to_string(Smtp->Port())},
           {"SmtpUserAddress", "cli@example.test"},
           {"SmtpUserName", "Command Line"}})
    ASSERT_EQ(Cli({"config", "set", Name, Value}).Status, 0) << Name;
  const test::TCliResult R =
      Cli({"-c", File, "mail", std::to_string(Snapshot), "--to", "one@example.test;two@example.test", "--highlight",
           "--attach"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, Format("Snapshot %d sent to one@example.test, two@example.test\n", Snapshot));
  const test::TCliResult Bad = Cli({"-c", File, "mail", std::to_string(Snapshot), "--to", "one@example.test\nBcc: x@y.z"});
  EXPECT_EQ(Bad.Status, 2) << Bad.Err;
  const test::TCliResult Missing = Cli({"-c", File, "mail", "999999", "--to", "one@example.test"});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_EQ(Missing.Err, "Snapshot (999999) not found\n");
  C.Open(File);

  const std::vector<json> Got = Received();
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0]["headers"]["Subject"], PageUrl("cli.html"));
  EXPECT_EQ(Got[0]["headers"]["From"], "Command Line <cli@example.test>");
  const json* Html = PartOfType(Got[0], "text/html");
  ASSERT_NE(Html, nullptr);
  EXPECT_TRUE(Contains(Html->at("text"), "span.TWK"));
  const json* Image = PartOfType(Got[0], "image/gif");
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->at("sha1"), Sha1Hex(kGif));
}

}  // namespace
}  // namespace twk
