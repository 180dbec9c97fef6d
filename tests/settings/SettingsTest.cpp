#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

// A private registry file, key file, config home and data home for each test.
class SettingsTest : public ::testing::Test {
protected:
  SettingsTest() {
    setenv("TARNWICK_REGISTRY", (Dir + "/user.reg").c_str(), 1);
    setenv("TARNWICK_SECRET_KEY", (Dir + "/secret.key").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
    for (const char* V : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) unsetenv(V);
    SetSettingsBaseKey("\\Software\\Velloran\\Common");
  }
  ~SettingsTest() override {
    SettingsModuleEnd();
    for (const char* V : {"TARNWICK_REGISTRY", "TARNWICK_SECRET_KEY", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(V);
  }
  TRegistryStore& Store() { return TRegistryStore::Default(); }
  void Put(const std::string& Key, const std::string& Name, const TRegValue& Value) {
    Store().Update([&](TRegistryData& D) { D.SetValue(Key, Name, Value); });
  }
  test::TTempDir Temp;
  std::string Dir = Temp.Path;
};

TEST_F(SettingsTest, FreshUserGetsDefaultsAndTheFirstExitWritesEveryValue) {
  SettingsModuleStart({});
  EXPECT_FALSE(StartUpSettings().AutoStartUp());
  EXPECT_TRUE(StartUpSettings().HideInTrayOnClose());
  EXPECT_EQ(StartUpSettings().DefaultBC(), Dir + "/data/tarnwick/Bookmarks.twk");
  EXPECT_EQ(ConnectionSettings().SimultaneousConnections(), 5);
  EXPECT_TRUE(ConnectionSettings().DialupConnection());
  EXPECT_FALSE(ConnectionSettings().UseProxy());
  EXPECT_EQ(ConnectionSettings().ProxyPort(), 8080);
  EXPECT_EQ(ConnectionSettings().SmtpPort(), 25);
  EXPECT_TRUE(ConnectionSettings().SmtpHighlight());
  EXPECT_EQ(ConnectionSettings().SmtpServer(), "");
  EXPECT_EQ(SettingsBaseKey(), "\\Software\\Velloran\\Tarnwick");
  SettingsModuleEnd();

  const TRegistryData D = Store().Read();
  EXPECT_EQ(D.ValueNames(TStartUpSettings::kSection).size(), 5u);
  EXPECT_EQ(D.ValueNames(TConnectionSettings::kSection).size(), 23u);
  EXPECT_EQ(D.Find(TConnectionSettings::kSection, "SimultaneousConnections")->DWord, 5u);
  EXPECT_EQ(ReadFileToString(Dir + "/user.reg").rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeKeepTheDefaultAndAreRewritten) {
  Put(TStartUpSettings::kSection, "OpenBcOnStartup", {TRegValueType::rtDWord, {}, 0});
  Put(TStartUpSettings::kSection, "AutoStartUp", {TRegValueType::rtDWord, {}, 5});
  Put(TConnectionSettings::kSection, "SimultaneousConnections", {TRegValueType::rtString, "7", 0});
  {
    TStartUpSettings S(TStartUpSettings::kSection, false, true);
    EXPECT_TRUE(S.AutoStartUp()) << "a DWORD 5 is a true Boolean";
    EXPECT_FALSE(S.OpenBcOnStartup());
  }
  TConnectionSettings C(TConnectionSettings::kSection, false, true);
  EXPECT_EQ(C.SimultaneousConnections(), 5);
  C.Save();
  EXPECT_EQ(Store().Read().Find(TConnectionSettings::kSection, "SimultaneousConnections")->Type,
            TRegValueType::rtDWord);
}

class TTimestampSettings : public TRegistrySettings {
public:
  TTimestampSettings() : TRegistrySettings("Test", false) { Initialize(true); }
  const TPropTable& Published() const override {
    using C = TTimestampSettings;
    static const TPropTable Table(nullptr, {DateTimeProp<C>("Timestamp", &C::Timestamp, &C::SetTimestamp),
                                            IntegerProp<C>("Declared", &C::Declared, &C::SetDeclared)
                                                .WithDefault(int32_t(42))});
    return Table;
  }
  double Timestamp() const { return FTimestamp; }
  void SetTimestamp(double Value) { FTimestamp = Value; }
  int32_t Declared() const { return FDeclared; }
  void SetDeclared(int32_t Value) { FDeclared = Value; }

private:
  double FTimestamp = 0;
  int32_t FDeclared = 0;
};

TEST_F(SettingsTest, DateTimesRoundTripBitForBitAndDeclaredDefaultsApply) {
  const double Value = 45275.123456789012;
  {
    TTimestampSettings S;
    EXPECT_EQ(S.Declared(), 42);
    EXPECT_EQ(S.SectionKey(), "\\Software\\Velloran\\Common\\Test");
    S.SetTimestamp(Value);
    S.Save();
  }
  const TRegistryData D = Store().Read();
  const TRegValue* Stored = D.Find("\\Software\\Velloran\\Common\\Test", "Timestamp");
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->Type, TRegValueType::rtBinary);
  EXPECT_EQ(Stored->Data.size(), 8u);
  TTimestampSettings Back;
  const double Read = Back.Timestamp();
  EXPECT_EQ(std::memcmp(&Read, &Value, sizeof Value), 0);
}

TEST(SettingsSections, KeyRules) {
  SetSettingsBaseKey("\\Software\\Velloran\\Tarnwick");
  EXPECT_EQ(TRegistrySettings::SectionKeyOf("Settings\\ImportExport\\MSIE"),
            "\\Software\\Velloran\\Tarnwick\\Settings\\ImportExport\\MSIE");
  EXPECT_EQ(TRegistrySettings::SectionKeyOf("\\Foo\\"), "\\Foo");
  EXPECT_EQ(TRegistrySettings::SectionKeyOf("  "), "\\Software\\Velloran\\Tarnwick");
  SetSettingsBaseKey("\\Software\\Velloran\\Common");
}

TEST_F(SettingsTest, SavingWithoutASectionFails) {
  TConnectionSettings Blank("\\", false, false);
  try {
    Blank.Save();
    FAIL();
  } catch (const ERegistryException& E) {
    EXPECT_STREQ(E.what(), "Registry Saving Error: Section name is empty");
  }
}

TEST(ProxyVariable, Forms) {
  struct Case {
    const char* Value;
    bool Use;
    const char* Host;
    int32_t Port;
  } Cases[] = {
      {"proxy.example:3128", true, "proxy.example", 3128},
      {"proxy.example", true, "proxy.example", 8080},
      {"http://user:secret@proxy.example:3128/", true, "proxy.example", 3128},
      {"proxy.example:notaport", true, "proxy.example", 8080},
      {"http=a:1;https=b:2", false, "", 0},
      {"a:1,b:2", false, "", 0},
      {"socks5://p:1080", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& C : Cases) {
    std::string Host;
    int32_t Port = 0;
    EXPECT_EQ(ParseProxyVariable(C.Value, Host, Port), C.Use) << C.Value;
    if (C.Use) {
      EXPECT_EQ(Host, C.Host) << C.Value;
      EXPECT_EQ(Port, C.Port) << C.Value;
    }
  }
}

TEST_F(SettingsTest, SystemProxyIsTheDefault) {
  setenv("http_proxy", "http://cache.local:3128/", 1);
  TConnectionSettings C("", false, false);
  unsetenv("http_proxy");
  EXPECT_TRUE(C.UseProxy());
  EXPECT_EQ(C.ProxyHost(), "cache.local");
  EXPECT_EQ(C.ProxyPort(), 3128);
}

TEST_F(SettingsTest, ProxyPasswordIsStoredProtected) {
  {
    TConnectionSettings C(TConnectionSettings::kSection, false, true);
    C.SetProxyPassword("pr0xy-pass");
    C.Save();
  }
  EXPECT_EQ(ReadFileToString(Dir + "/user.reg").find("pr0xy"), std::string::npos);
  EXPECT_EQ(Store().Read().Find(TConnectionSettings::kSection, "ProxyPassword")->Type, TRegValueType::rtBinary);
  EXPECT_EQ(TConnectionSettings(TConnectionSettings::kSection, false, true).ProxyPassword(), "pr0xy-pass");

  Put(TConnectionSettings::kSection, "ProxyPassword", {TRegValueType::rtString, "plain-older", 0});
  TConnectionSettings Old(TConnectionSettings::kSection, false, true);
  EXPECT_EQ(Old.ProxyPassword(), "plain-older");
  Old.Save();
  EXPECT_EQ(ReadFileToString(Dir + "/user.reg").find("plain-older"), std::string::npos) << "protected on saving";
}

TEST_F(SettingsTest, AutoStartUpWritesAndRemovesTheAutostartEntry) {
  const std::string Entry = Dir + "/config/autostart/tarnwick.desktop";
  TStartUpSettings S(TStartUpSettings::kSection, false, false);
  S.SetAutoStartUp(true);
  S.Save();
  const std::string Text = ReadFileToString(Entry);
  EXPECT_NE(Text.find("[Desktop Entry]"), std::string::npos);
  const size_t Exec = Text.find("Exec=\"");
  ASSERT_NE(Exec, std::string::npos);
  EXPECT_NE(Text.find("tarnwick\" /Tray\n", Exec), std::string::npos);
  S.SetAutoStartUp(false);
  S.Save();
  struct stat St;
  EXPECT_NE(stat(Entry.c_str(), &St), 0);
}

TEST_F(SettingsTest, SavingKeepsWhatAnotherProcessChangedMeanwhile) {
  TConnectionSettings Mine(TConnectionSettings::kSection, false, true);
  Mine.Save();
  Put(TConnectionSettings::kSection, "SmtpServer", {TRegValueType::rtString, "mail.other", 0});
  Mine.SetSimultaneousConnections(3);
  Mine.Save();
  const TRegistryData D = Store().Read();
  EXPECT_EQ(D.Find(TConnectionSettings::kSection, "SmtpServer")->Data, "mail.other");
  EXPECT_EQ(D.Find(TConnectionSettings::kSection, "SimultaneousConnections")->DWord, 3u);
}

TEST_F(SettingsTest, DamagedRegistryStartsWithDefaultsAndSaysSo) {
  WriteStringToFile(Dir + "/user.reg", "\x01\x02 this is no registry export");
  SettingsModuleStart({});
  EXPECT_EQ(ConnectionSettings().SimultaneousConnections(), 5);
  EXPECT_NE(Store().TakeDamageReport().find("user.reg.bad"), std::string::npos);
  EXPECT_NE(ReadFileToString(Dir + "/user.reg.bad").find("no registry"), std::string::npos);
}

TEST(StartSwitches, KnownSwitchesAndBadParameters) {
  const TStartSwitches S = ReadStartSwitches({"/tray", "*Debug*", "/NORAS", "/nowarning", "bogus", "/DETLOG"});
  EXPECT_TRUE(S.Tray);
  EXPECT_TRUE(S.Debug);
  EXPECT_TRUE(S.NoWarning);
  EXPECT_TRUE(S.DetLog);
  EXPECT_FALSE(S.Second);
  EXPECT_FALSE(S.ShootDown);
  EXPECT_EQ(S.Errors, std::vector<std::string>{"Bad command line parameter: bogus"});
}

}  // namespace
}  // namespace twk
