/*
 * Defines the program's two groups of stored settings, parses the start-up switches, and owns the
 * single module object that holds all three. Each settings class supplies a property table and its
 * own defaults; the registry base class walks that table to fill the members on construction and
 * to write them back on destruction. SettingsModuleStart therefore loads everything, and
 * SettingsModuleEnd saves it simply by destroying the module. Between those two calls the
 * accessors at the end hand out references into the module; outside them they throw EProgramError.
 */
#include "settings/AppSettings.h"

#include <cstdlib>

#include "platform/Autostart.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StrUtils.h"

namespace twk {

std::string DefaultCollectionPath() { return UserDataDir() + "/Bookmarks.twk"; }

// ---------------------------------------------------------------------------------------------
// TStartUpSettings

const TPropTable& TStartUpSettings::ClassProps() {
  using C = TStartUpSettings;
  // Built once, on the first call, and shared by every instance. The quoted names are also the
  // registry value names, so renaming one makes the value stored under the old name go unread.
  static const TPropTable Table(
      nullptr, {
                   BooleanProp<C>("AutoStartUp", &C::AutoStartUp, &C::SetAutoStartUp),
                   BooleanProp<C>("HideInTrayOnClose", &C::HideInTrayOnClose, &C::SetHideInTrayOnClose),
                   BooleanProp<C>("OpenBcOnStartup", &C::OpenBcOnStartup, &C::SetOpenBcOnStartup),
                   StringProp<C>("DefaultBC", &C::DefaultBC, &C::SetDefaultBC),
                   IntegerProp<C>("ThemeIndex", &C::ThemeIndex, &C::SetThemeIndex).WithDefault(int32_t(0)),
               });
  return Table;
}

// The walks in TAutoSettings reach this class's table through this override.
const TPropTable& TStartUpSettings::Published() const { return ClassProps(); }

TStartUpSettings::TStartUpSettings(const std::string& Section, bool AutoSave, bool AutoLoad, TRegistryStore* Store)
    : TRegistrySettings(Section, AutoSave, Store) {
  // The members above are initialized by now, so what is set here stays. Done in the base
  // constructor, it would write to members that do not exist yet.
  Initialize(AutoLoad);
}

// Saving reads the members through the property table, so it has to happen here, while they are
// still alive.
TStartUpSettings::~TStartUpSettings() { AutoSaveOnDestroy(); }

// ThemeIndex is absent because its default is declared in the table and has been applied before
// this runs.
void TStartUpSettings::SetDefaults() {
  TRegistrySettings::SetDefaults();
  FAutoStartUp = false;
  FHideInTrayOnClose = true;
  FOpenBcOnStartup = true;
  FDefaultBC = DefaultCollectionPath();
}

// The registry part comes first: if it throws, the autostart entry is left as it was. The entry is
// brought into line on each save, whether or not AutoStartUp changed.
void TStartUpSettings::Save() {
  TRegistrySettings::Save();
  if (FAutoStartUp)
    WriteAutostartEntry(DesktopProgramPath());
  else
    RemoveAutostartEntry();
}

// ---------------------------------------------------------------------------------------------
// TConnectionSettings

const TPropTable& TConnectionSettings::ClassProps() {
  using C = TConnectionSettings;
  // AsSecret makes a string go through protection before it is stored as binary. WithDefault is
  // the only default that SmtpHighlight and ConnectionsPerHost get from the defaults walk, since
  // SetDefaults does not touch them; Booleans declare theirs as 0 or 1.
  static const TPropTable Table(
      nullptr,
      {
          StringProp<C>("DialupName", &C::DialupName, &C::SetDialupName),
          BooleanProp<C>("DialupConnection", &C::DialupConnection, &C::SetDialupConnection),
          BooleanProp<C>("DialOnDemand", &C::DialOnDemand, &C::SetDialOnDemand),
          BooleanProp<C>("ShowWindow", &C::ShowWindow, &C::SetShowWindow),
          BooleanProp<C>("AutoDisconnect", &C::AutoDisconnect, &C::SetAutoDisconnect),
          IntegerProp<C>("SimultaneousConnections", &C::SimultaneousConnections, &C::SetSimultaneousConnections),
          BooleanProp<C>("UseProxy", &C::UseProxy, &C::SetUseProxy),
          StringProp<C>("ProxyHost", &C::ProxyHost, &C::SetProxyHost),
          IntegerProp<C>("ProxyPort", &C::ProxyPort, &C::SetProxyPort),
          BooleanProp<C>("ProxyNeedUID", &C::ProxyNeedUID, &C::SetProxyNeedUID),
          StringProp<C>("ProxyUserName", &C::ProxyUserName, &C::SetProxyUserName),
          StringProp<C>("ProxyPassword", &C::ProxyPassword, &C::SetProxyPassword).AsSecret(),
          StringProp<C>("SmtpUserAddress", &C::SmtpUserAddress, &C::SetSmtpUserAddress),
          StringProp<C>("SmtpUserName", &C::SmtpUserName, &C::SetSmtpUserName),
          StringProp<C>("SmtpServer", &C::SmtpServer, &C::SetSmtpServer),
          IntegerProp<C>("SmtpPort", &C::SmtpPort, &C::SetSmtpPort),
          StringProp<C>("SmtpDefaultRecipients", &C::SmtpDefaultRecipients, &C::SetSmtpDefaultRecipients),
          StringProp<C>("SmtpLastRecipients", &C::SmtpLastRecipients, &C::SetSmtpLastRecipients),
          BooleanProp<C>("SmtpHighlight", &C::SmtpHighlight, &C::SetSmtpHighlight).WithDefault(int32_t(1)),
          StringProp<C>("SmtpLoginName", &C::SmtpLoginName, &C::SetSmtpLoginName),
          StringProp<C>("SmtpPassword", &C::SmtpPassword, &C::SetSmtpPassword).AsSecret(),
          StringProp<C>("UserTextFilters", &C::UserTextFilters, &C::SetUserTextFilters),
          IntegerProp<C>("ConnectionsPerHost", &C::ConnectionsPerHost, &C::SetConnectionsPerHost)
              .WithDefault(int32_t(2)),
      });
  return Table;
}

const TPropTable& TConnectionSettings::Published() const { return ClassProps(); }

TConnectionSettings::TConnectionSettings(const std::string& Section, bool AutoSave, bool AutoLoad,
                                         TRegistryStore* Store)
    : TRegistrySettings(Section, AutoSave, Store) {
  Initialize(AutoLoad);
}

TConnectionSettings::~TConnectionSettings() { AutoSaveOnDestroy(); }

// Strips the value from the outside in, and each step relies on the one before. With the scheme
// gone, "user:pw@proxy:3128/x" loses "/x", then "user:pw@", and the remaining "proxy:3128" gives
// Host "proxy" and Port 3128. Host may already be overwritten when the result is false, so callers
// should use it only on true.
bool ParseProxyVariable(const std::string& Value, std::string& Host, int32_t& Port) {
  std::string S = TrimBlanks(Value);
  // A list of proxies, per protocol or not, is not one proxy.
  if (S.empty() || S.find_first_of(",;= \t") != std::string::npos) return false;
  // The scheme has to go before the cut at the first slash, which would otherwise fall inside
  // "://" and lose the host. Schemes other than these two reject the whole value.
  if (const size_t Sep = S.find("://"); Sep != std::string::npos) {
    const std::string Scheme = LowerCase(S.substr(0, Sep));
    if (Scheme != "http" && Scheme != "https") return false;
    S.erase(0, Sep + 3);
  }
  if (const size_t Slash = S.find('/'); Slash != std::string::npos) S.erase(Slash);
  if (const size_t At = S.rfind('@'); At != std::string::npos) S.erase(0, At + 1);  // credentials are not taken
  // Looked for only after the credentials are gone, because "user:pw@" contains a colon of its
  // own. Without a colon, the whole rest is the host.
  const size_t Colon = S.find(':');
  Host = S.substr(0, Colon);
  // A value such as ":3128" has a port but no host.
  if (Host.empty()) return false;
  Port = 8080;
  if (Colon != std::string::npos) {
    int32_t P = 0;
    // A port that is not a number or lies outside 1 to 65535 does not reject the proxy:
    // "proxy:99999" yields "proxy" with port 8080.
    if (TryStrToInt(S.substr(Colon + 1), P) && P > 0 && P < 65536) Port = P;
  }
  return true;
}

// The first variable with a non-empty value decides alone, lower case before upper and https
// before http. If https_proxy holds a list and http_proxy a usable "proxy:3128", the proxy is
// still turned off, because the loop returns after the first value it examines.
void TConnectionSettings::LoadSystemProxy() {
  for (const char* Variable : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    const char* Value = std::getenv(Variable);
    if (!Value || !*Value) continue;
    std::string Host;
    int32_t Port = 8080;
    FUseProxy = ParseProxyVariable(Value, Host, Port);
    // Host and Port are locals so that a value that fails to parse leaves the members alone.
    if (FUseProxy) {
      FProxyHost = Host;
      FProxyPort = Port;
    }
    return;
  }
}

void TConnectionSettings::SetDefaults() {
  TRegistrySettings::SetDefaults();
  FDialupName.clear();
  FDialupConnection = true;
  FDialOnDemand = false;
  FAutoDisconnect = true;
  FShowWindow = true;
  FSimultaneousConnections = 5;
  FUseProxy = false;
  FProxyPort = 8080;
  FSmtpPort = 25;
  // Runs after the fixed values because it may replace FUseProxy and FProxyPort. An exception here
  // is only logged, so the object can still be constructed.
  try {
    LoadSystemProxy();
  } catch (const std::exception& E) {
    DebugLog(std::string("EXCEPTION LoadDefaultSettings: ") + E.what());
  }
  // There is no system-wide default mail account on Linux: the SMTP settings start empty.
}

// ---------------------------------------------------------------------------------------------
// Switches and the settings module

namespace {

// Ties a switch's text to the flag it sets through a pointer to member, so a new switch needs only
// a field and a table row.
struct TSwitchEntry {
  const char* Text;
  bool TStartSwitches::*Flag;  // null: accepted without effect
};

// IsStartSwitch and ReadStartSwitches both use this table, so they agree on what counts as a
// switch, including the entries without a flag.
const TSwitchEntry kSwitches[] = {
    {"/TRAY", &TStartSwitches::Tray},         {"*DEBUG*", &TStartSwitches::Debug},
    {"*IDLE*", &TStartSwitches::Idle},        {"/SECOND", &TStartSwitches::Second},
    {"/NOWARNING", &TStartSwitches::NoWarning}, {"/DETLOG", &TStartSwitches::DetLog},
    {"/INSTALL", nullptr},                    {"/SHOOTDOWN", &TStartSwitches::ShootDown},
    {"/HHEXE", nullptr},                      {"/HHAPI", nullptr},
    {"/NORAS", nullptr},
};

// Members are destroyed in reverse order, so on shutdown Connection is saved before StartUp.
struct TSettingsModule {
  std::unique_ptr<TStartUpSettings> StartUp;
  std::unique_ptr<TConnectionSettings> Connection;
  TStartSwitches Switches;
};

// Returned by reference so that start and end can replace the pointer itself; null means not
// started.
std::unique_ptr<TSettingsModule>& Module() {
  static std::unique_ptr<TSettingsModule> Instance;
  return Instance;
}

}  // namespace

bool IsStartSwitch(const std::string& Arg) {
  for (const TSwitchEntry& S : kSwitches)
    if (SameText(Arg, S.Text)) return true;
  return false;
}

// Repeating a switch has no further effect. Whatever matches no entry is reported, so a program
// name left in Args would show up as a bad parameter.
TStartSwitches ReadStartSwitches(const std::vector<std::string>& Args) {
  TStartSwitches Result;
  for (const std::string& Arg : Args) {
    bool Known = false;
    for (const TSwitchEntry& S : kSwitches)
      if (SameText(Arg, S.Text)) {
        if (S.Flag) Result.*S.Flag = true;
        Known = true;
      }
    if (!Known) Result.Errors.push_back(Format("Bad command line parameter: %s", Arg.c_str()));
  }
  return Result;
}

// Store is used again when the settings are saved on destruction, so a store passed in must
// outlive the module.
void SettingsModuleStart(const std::vector<std::string>& Args, TRegistryStore* Store) {
  // The date, time and number formats are fixed in this build (no process-wide locale state),
  // and the version texts come from the build; nothing to set up for them here.
  auto M = std::make_unique<TSettingsModule>();
  M->StartUp = std::make_unique<TStartUpSettings>(TStartUpSettings::kSection, true, true, Store);
  M->Connection = std::make_unique<TConnectionSettings>(TConnectionSettings::kSection, true, true, Store);
  // Both sections above are absolute, so they do not depend on this key; it affects relative
  // sections resolved from now on.
  SetSettingsBaseKey("\\Software\\Velloran\\Tarnwick");
  M->Switches = ReadStartSwitches(Args);
  if (M->Switches.Debug) EnableDebugLogSocket();
  // Published last: until here the accessors throw, and an exception during start leaves Module()
  // unchanged.
  Module() = std::move(M);
}

void SettingsModuleEnd() { Module().reset(); }

bool SettingsModuleStarted() { return Module() != nullptr; }

static TSettingsModule& RequireModule() {
  if (!Module()) throw EProgramError("The settings module has not been started");
  return *Module();
}

// References from these accessors become invalid once SettingsModuleEnd runs.
TStartUpSettings& StartUpSettings() { return *RequireModule().StartUp; }
TConnectionSettings& ConnectionSettings() { return *RequireModule().Connection; }
const TStartSwitches& StartSwitches() { return RequireModule().Switches; }

}  // namespace twk
