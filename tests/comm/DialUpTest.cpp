// Dial-up through NetworkManager, against a fake nmcli (tests/comm/fake_nmcli.sh) put first on
// PATH: it answers from files the test writes and records every call.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestHttpServer.h"
#include "collection/UdbBookmarkCollections.h"
#include "comm/Dialer.h"
#include "comm/Nmcli.h"
#include "comm/RasManager.h"
#include "explore/CheckEngine.h"
#include "explore/MainThread.h"
#include "settings/AppSettings.h"

namespace twk {
namespace {

class FakeNmcli {
public:
  FakeNmcli() {
    std::filesystem::copy_file(TWK_COMM_TEST_DIR "/fake_nmcli.sh", Dir.Path + "/nmcli");
    chmod((Dir.Path + "/nmcli").c_str(), 0755);
    OldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (Dir.Path + ":" + OldPath).c_str(), 1);
    setenv("FAKE_NMCLI_DIR", Dir.Path.c_str(), 1);
  }
  ~FakeNmcli() {
    setenv("PATH", OldPath.c_str(), 1);
    unsetenv("FAKE_NMCLI_DIR");
  }
  void Write(const std::string& Name, const std::string& Text) {
    std::ofstream(Dir.Path + "/" + Name, std::ios::trunc) << Text;
  }
  // Each call as its arguments joined by blanks.
  std::vector<std::string> Calls() const {
    std::ifstream In(Dir.Path + "/calls");
    std::vector<std::string> List;
    std::string Line, Call;
    while (std::getline(In, Line)) {
      if (Line == "--END--") {
        List.push_back(Call);
        Call.clear();
      } else {
        Call += (Call.empty() ? "" : " ") + Line;
      }
    }
    return List;
  }
  // The calls that change something: "connection up ..." and "connection down ...".
  std::vector<std::string> Changes() const {
    std::vector<std::string> List;
    for (const std::string& C : Calls())
      if (C.find("connection up") != std::string::npos || C.find("connection down") != std::string::npos)
        List.push_back(C);
    return List;
  }

  test::TTempDir Dir;
  std::string OldPath;
};

const char* const kInactive = "Wired:802-3-ethernet:eth0:activated\nDial Home:pppoe::\nOffice\\: VPN:vpn::\n";
const char* const kUp = "Wired:802-3-ethernet:eth0:activated\nDial Home:pppoe:ppp0:activated\nOffice\\: VPN:vpn::\n";

TEST(Nmcli, TerseLinesAndListingsAreReadWithTheirEscapes) {
  EXPECT_EQ(SplitTerseLine("a\\:b:c\\\\d::"), (std::vector<std::string>{"a:b", "c\\d", "", ""}));
  FakeNmcli Fake;
  Fake.Write("list", "Wired:802-3-ethernet:eth0:activated\nOffice\\: VPN:vpn:--:\nHome:pppoe:ppp0:activating\n"
                     "garbage line\n");
  TNmcli Nmcli;
  const std::vector<TNmConnection> List = Nmcli.Connections();
  ASSERT_EQ(List.size(), 3u);
  EXPECT_EQ(List[1].Name, "Office: VPN");
  EXPECT_EQ(List[1].Device, "");
  EXPECT_EQ(List[1].State, nm_Inactive);
  EXPECT_EQ(List[2].State, nm_Activating);
  EXPECT_EQ(Fake.Calls().back(), "-t -f NAME,TYPE,DEVICE,STATE connection show");
  TRASManager Manager;
  EXPECT_EQ(Manager.EntryNames(), (std::vector<std::string>{"Office: VPN", "Home"}));
  EXPECT_EQ(Manager.ConnectionNames(), (std::vector<std::string>{"Wired", "Home"}));
}

TEST(Nmcli, NamesThatLookLikeOptionsAreNeverPassedAndAMissingNmcliIsNotInstalled) {
  FakeNmcli Fake;
  TNmcli Nmcli;
  for (const std::string& Name : std::vector<std::string>{"--help", "-w", "", "a\nb"}) EXPECT_THROW(Nmcli.Up(Name, {}), ENmcliError);
  EXPECT_THROW(Nmcli.Down("--ask"), ENmcliError);
  EXPECT_TRUE(Fake.Calls().empty());

  TNmcli Missing(Fake.Dir.Path + "/no-such-nmcli");
  EXPECT_FALSE(Missing.Available());
  try {
    Missing.Connections();
    ADD_FAILURE();
  } catch (const ENmcliError& E) {
    EXPECT_STREQ(E.what(), "nmcli is not installed!");
    EXPECT_EQ(E.Code(), TNmcli::kNotInstalled);
  }
}

TEST(RasManager, ANegativeTimeoutIsRefused) {
  TRASManager Manager;
  try {
    Manager.SetTimeout(-1);
    ADD_FAILURE();
  } catch (const ERASManagerError& E) {
    EXPECT_STREQ(E.what(), "RASManager: Invalid Timeout value (0..MaxInt)");
  }
  EXPECT_EQ(Manager.Timeout(), 0);
  Manager.SetTimeout(30);
  EXPECT_EQ(Manager.Timeout(), 30);
}

class DialerTest : public ::testing::Test {
protected:
  DialerTest() {
    Settings.SetDialupConnection(true);
    Settings.SetDialupName("Dial Home");
    Settings.SetAutoDisconnect(true);
    Fake.Write("list", kInactive);
    Fake.Write("list.up", kUp);
    Fake.Write("list.down", kInactive);
    Fake.Write("address", "IP4.ADDRESS[1]:10.64.0.7/32\n");
    Dialer.SetRefreshInterval(std::chrono::milliseconds(0));
    Dialer.OnChange = [this] {
      const std::string Line = Dialer.StateText() + " | " + Dialer.StatusText();
      if (Seen.empty() || Seen.back() != Line) Seen.push_back(Line);
    };
  }
  bool SawStatus(const std::string& Status) const {
    for (const std::string& S : Seen)
      if (S.ends_with("| " + Status)) return true;
    return false;
  }

  FakeNmcli Fake;
  TConnectionSettings Settings{"", false, false};
  TDialer Dialer{Settings};
  std::vector<std::string> Seen;
};

TEST_F(DialerTest, ADialThatConnectsThenHangsUpWhatItDialled) {
  ASSERT_TRUE(Dialer.DialupConfigured());
  EXPECT_FALSE(Dialer.IsConnected());
  Dialer.Dial();
  EXPECT_EQ(Dialer.DialState(), ds_Connected);
  EXPECT_EQ(Dialer.StateText(), "Connected to \"Dial Home\"");
  EXPECT_EQ(Dialer.StatusText(), "Connected. IP Address: 10.64.0.7");
  EXPECT_TRUE(SawStatus("Initiating Connection"));
  EXPECT_TRUE(SawStatus("Dialing.."));
  EXPECT_TRUE(Dialer.IsConnected());
  Dialer.HangUp();
  EXPECT_EQ(Dialer.DialState(), ds_Disconnected);
  EXPECT_EQ(Dialer.StatusText(), "Ready");
  EXPECT_EQ(Fake.Changes(), (std::vector<std::string>{"connection up id Dial Home", "connection down id Dial Home"}));
}

TEST_F(DialerTest, AFailedDialShowsNmclisMessageAndHangsUpNothing) {
  Fake.Write("up", "fail");
  Dialer.Dial();
  EXPECT_TRUE(SawStatus("Error: Connection activation failed: The dialing request timed out."));
  bool SawError = false;
  for (const std::string& S : Seen) SawError = SawError || S.starts_with("ERROR: Connection failure to \"Dial Home\"");
  EXPECT_TRUE(SawError);
  EXPECT_EQ(Dialer.DialState(), ds_Disconnected);
  EXPECT_FALSE(Dialer.IsConnected());
  EXPECT_EQ(Fake.Changes(), std::vector<std::string>{"connection up id Dial Home"});
}

TEST_F(DialerTest, ADialThatTimesOutIsTakenDownAgain) {
  Fake.Write("up", "hang");
  Dialer.SetDialTimeout(1);
  const auto Start = std::chrono::steady_clock::now();
  Dialer.Dial();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
  EXPECT_TRUE(SawStatus("Connection Timeout Occured"));
  EXPECT_EQ(Dialer.DialState(), ds_Disconnected);
  // NetworkManager may still be bringing it up: the dial was ours, so it is taken down.
  EXPECT_EQ(Fake.Changes(),
            (std::vector<std::string>{"-w 1 connection up id Dial Home", "connection down id Dial Home"}));
}

TEST_F(DialerTest, AConnectionAnotherProgramOpenedCountsAsOnlineAndIsNeverHungUp) {
  Fake.Write("list", kUp);
  EXPECT_TRUE(Dialer.IsConnected());
  EXPECT_EQ(Dialer.DialState(), ds_ConnectedByOther);
  EXPECT_EQ(Dialer.StateText(), "Connected by other program");
  Dialer.Dial();
  Dialer.HangUp();
  Dialer.ToggleDial();
  EXPECT_TRUE(Fake.Changes().empty());
  // The desktop's own Ethernet is no dial-up connection.
  Fake.Write("list", kInactive);
  EXPECT_FALSE(Dialer.IsConnected());
}

TEST_F(DialerTest, AfterAHangUpDialingOnDemandWaitsAMinute) {
  TDateTime Time = Now();
  Dialer.Clock = [&Time] { return Time; };
  EXPECT_TRUE(Dialer.DialOnDemand());
  Dialer.HangUp();
  Time += 30.0 / 86400;
  EXPECT_FALSE(Dialer.DialOnDemand());
  EXPECT_EQ(Dialer.StateLabel(), "Time till next auto-dialing: 30 seconds");
  Time += 31.0 / 86400;
  EXPECT_TRUE(Dialer.DialOnDemand());
  EXPECT_EQ(Fake.Changes().size(), 3u);
}

TEST_F(DialerTest, WithoutNmcliOrAConnectionNameTheMachineIsPermanentlyConnected) {
  TMainThread Main;
  TCheckEngine Engine(Main, &Settings);
  Settings.SetDialupName("");
  Engine.SetOnlineState(&Dialer);
  EXPECT_FALSE(Dialer.DialupConfigured());
  EXPECT_TRUE(Engine.EnsureOnline(false));
  setenv("PATH", "/nonexistent", 1);
  Settings.SetDialupName("Dial Home");
  TDialer NoNmcli(Settings);
  EXPECT_FALSE(NoNmcli.DialupConfigured());
  EXPECT_TRUE(NoNmcli.EntryNames().empty());
  Engine.SetOnlineState(&NoNmcli);
  EXPECT_TRUE(Engine.EnsureOnline(false));
  Engine.SetOnlineState(nullptr);
}

// The check engine dials before exploring and hangs up afterwards only what it dialled.
class DialUpExploreTest : public DialerTest {
protected:
  DialUpExploreTest() {
    File = Temp.Path + "/Bookmarks.twk";
    C.CreateNew(File);
    C.Open(File);
    Engine.SetCollection(&C);
    Engine.SetTimeouts({5, 5, 20});
    Engine.SetOnlineState(&Dialer);
    Settings.SetDialOnDemand(true);
    std::ofstream(Pages.Path + "/page.html") << "<html><body><p>Hello</p></body></html>";
  }
  ~DialUpExploreTest() override {
    Engine.CloseConnections();
    Engine.SetOnlineState(nullptr);
    Main.SetAccepting(false);
    C.Close();
  }
  void ExploreOnce() {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Http.Url("/files/page.html"));
    B->SetName("Page");
    C.AppendBookmark(*B, kRootId);
    Engine.QueueBookmark(B->ID(), bc_Explore, 1);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < Deadline) {
      Main.ProcessPending(std::chrono::milliseconds(20));
      if (!Engine.HasThreads() && Engine.ProcessQueue() == 0) break;
    }
    EXPECT_EQ(C.GetBookmark(B->ID())->WebInfo().State(), bs_NotChanged);
  }

  test::TempSecretKey Key;
  test::TTempDir Temp, Pages;
  test::TTestHttpServer Http{Pages.Path};
  std::string File;
  TUdbBookmarkCollection C;
  TMainThread Main;
  TCheckEngine Engine{Main, &Settings};
};

TEST_F(DialUpExploreTest, TheConnectionDialledForExploringIsHungUpWhenExploringIsDone) {
  ExploreOnce();
  EXPECT_EQ(Fake.Changes(), (std::vector<std::string>{"connection up id Dial Home", "connection down id Dial Home"}));
  EXPECT_FALSE(Engine.DialedForExploring());
}

TEST_F(DialUpExploreTest, AConnectionTheUserOpenedStaysUp) {
  Fake.Write("list", kUp);
  ExploreOnce();
  EXPECT_TRUE(Fake.Changes().empty());
  // Nor does the Connect command's own connection go by itself.
  Fake.Write("list", kInactive);
  Engine.Connect(false);
  EXPECT_TRUE(Engine.IsOnline());
  ExploreOnce();
  EXPECT_EQ(Fake.Changes(), std::vector<std::string>{"connection up id Dial Home"});
  Engine.Disconnect();
  EXPECT_EQ(Fake.Changes().back(), "connection down id Dial Home");
  EXPECT_FALSE(Engine.IsOnline());
}

TEST_F(DialUpExploreTest, WithoutAutoDisconnectTheDialledConnectionStays) {
  Settings.SetAutoDisconnect(false);
  ExploreOnce();
  EXPECT_EQ(Fake.Changes(), std::vector<std::string>{"connection up id Dial Home"});
}

}  // namespace
}  // namespace twk
