// The program's own settings objects, the start-up switches, and the settings module that
// creates them before anything else runs and saves them at the very end of the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/AutoSettings.h"

namespace twk {

// The default collection file: <data dir>/Bookmarks.twk.
std::string DefaultCollectionPath();

class TStartUpSettings : public TRegistrySettings {
public:
  static constexpr const char* kSection = "\\Software\\Velloran\\Tarnwick\\StartUp";

  TStartUpSettings(const std::string& Section, bool AutoSave, bool AutoLoad, TRegistryStore* Store = nullptr);
  ~TStartUpSettings() override;

  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void SetDefaults() override;
  // The registry values, then the autostart entry: written with AutoStartUp, removed without.
  void Save() override;

  bool AutoStartUp() const { return FAutoStartUp; }
  void SetAutoStartUp(bool Value) { FAutoStartUp = Value; }
  bool HideInTrayOnClose() const { return FHideInTrayOnClose; }
  void SetHideInTrayOnClose(bool Value) { FHideInTrayOnClose = Value; }
  bool OpenBcOnStartup() const { return FOpenBcOnStartup; }
  void SetOpenBcOnStartup(bool Value) { FOpenBcOnStartup = Value; }
  const std::string& DefaultBC() const { return FDefaultBC; }
  void SetDefaultBC(const std::string& Value) { FDefaultBC = Value; }
  int32_t ThemeIndex() const { return FThemeIndex; }
  void SetThemeIndex(int32_t Value) { FThemeIndex = Value; }

private:
  bool FAutoStartUp = false;
  bool FHideInTrayOnClose = true;
  bool FOpenBcOnStartup = true;
  std::string FDefaultBC;
  int32_t FThemeIndex = 0;
};

class TConnectionSettings : public TRegistrySettings {
public:
  static constexpr const char* kSection = "\\Software\\Velloran\\Tarnwick\\Connection";

  TConnectionSettings(const std::string& Section, bool AutoSave, bool AutoLoad, TRegistryStore* Store = nullptr);
  ~TConnectionSettings() override;

  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  // Fixed defaults, then the system's: the proxy from https_proxy/http_proxy; no mail account.
  void SetDefaults() override;

  const std::string& DialupName() const { return FDialupName; }
  void SetDialupName(const std::string& Value) { FDialupName = Value; }
  bool DialupConnection() const { return FDialupConnection; }
  void SetDialupConnection(bool Value) { FDialupConnection = Value; }
  bool DialOnDemand() const { return FDialOnDemand; }
  void SetDialOnDemand(bool Value) { FDialOnDemand = Value; }
  bool ShowWindow() const { return FShowWindow; }
  void SetShowWindow(bool Value) { FShowWindow = Value; }
  bool AutoDisconnect() const { return FAutoDisconnect; }
  void SetAutoDisconnect(bool Value) { FAutoDisconnect = Value; }
  int32_t SimultaneousConnections() const { return FSimultaneousConnections; }
  void SetSimultaneousConnections(int32_t Value) { FSimultaneousConnections = Value; }
  bool UseProxy() const { return FUseProxy; }
  void SetUseProxy(bool Value) { FUseProxy = Value; }
  const std::string& ProxyHost() const { return FProxyHost; }
  void SetProxyHost(const std::string& Value) { FProxyHost = Value; }
  int32_t ProxyPort() const { return FProxyPort; }
  void SetProxyPort(int32_t Value) { FProxyPort = Value; }
  bool ProxyNeedUID() const { return FProxyNeedUID; }
  void SetProxyNeedUID(bool Value) { FProxyNeedUID = Value; }
  const std::string& ProxyUserName() const { return FProxyUserName; }
  void SetProxyUserName(const std::string& Value) { FProxyUserName = Value; }
  const std::string& ProxyPassword() const { return FProxyPassword; }
  void SetProxyPassword(const std::string& Value) { FProxyPassword = Value; }
  const std::string& SmtpUserAddress() const { return FSmtpUserAddress; }
  void SetSmtpUserAddress(const std::string& Value) { FSmtpUserAddress = Value; }
  const std::string& SmtpUserName() const { return FSmtpUserName; }
  void SetSmtpUserName(const std::string& Value) { FSmtpUserName = Value; }
  const std::string& SmtpServer() const { return FSmtpServer; }
  void SetSmtpServer(const std::string& Value) { FSmtpServer = Value; }
  int32_t SmtpPort() const { return FSmtpPort; }
  void SetSmtpPort(int32_t Value) { FSmtpPort = Value; }
  const std::string& SmtpDefaultRecipients() const { return FSmtpDefaultRecipients; }
  void SetSmtpDefaultRecipients(const std::string& Value) { FSmtpDefaultRecipients = Value; }
  const std::string& SmtpLastRecipients() const { return FSmtpLastRecipients; }
  void SetSmtpLastRecipients(const std::string& Value) { FSmtpLastRecipients = Value; }
  bool SmtpHighlight() const { return FSmtpHighlight; }
  void SetSmtpHighlight(bool Value) { FSmtpHighlight = Value; }
  // The SMTP server's log-in: mail is sent with authentication (over TLS only) when the login
  // name is set. The password is a secret: stored protected, never shown or logged.
  const std::string& SmtpLoginName() const { return FSmtpLoginName; }
  void SetSmtpLoginName(const std::string& Value) { FSmtpLoginName = Value; }
  const std::string& SmtpPassword() const { return FSmtpPassword; }
  void SetSmtpPassword(const std::string& Value) { FSmtpPassword = Value; }
  // The user's text filters: regular expressions separated by LF (see TTextFilters).
  const std::string& UserTextFilters() const { return FUserTextFilters; }
  void SetUserTextFilters(const std::string& Value) { FUserTextFilters = Value; }
  // Exploring sends at most this many requests to one host at once (0: no limit).
  int32_t ConnectionsPerHost() const { return FConnectionsPerHost; }
  void SetConnectionsPerHost(int32_t Value) { FConnectionsPerHost = Value; }

private:
  void LoadSystemProxy();
  std::string FDialupName;
  bool FDialupConnection = true;
  bool FDialOnDemand = false;
  bool FShowWindow = true;
  bool FAutoDisconnect = true;
  int32_t FSimultaneousConnections = 5;
  bool FUseProxy = false;
  std::string FProxyHost;
  int32_t FProxyPort = 8080;
  bool FProxyNeedUID = false;
  std::string FProxyUserName;
  std::string FProxyPassword;
  std::string FSmtpUserAddress;
  std::string FSmtpUserName;
  std::string FSmtpServer;
  int32_t FSmtpPort = 25;
  std::string FSmtpDefaultRecipients;
  std::string FSmtpLastRecipients;
  bool FSmtpHighlight = true;
  std::string FSmtpLoginName;
  std::string FSmtpPassword;
  std::string FUserTextFilters;
  int32_t FConnectionsPerHost = 2;
};

// Proxy host and port from a proxy variable's value ("host:port", "http://host:port/"); false
// for a list or a value that does not parse, which turns the proxy off.
bool ParseProxyVariable(const std::string& Value, std::string& Host, int32_t& Port);

// The start-up switches, compared without regard to case.
struct TStartSwitches {
  bool Tray = false;       // "/TRAY"
  bool Debug = false;      // "*DEBUG*"
  bool Idle = false;       // "*IDLE*"
  bool Second = false;     // "/SECOND"
  bool NoWarning = false;  // "/NOWARNING"
  bool DetLog = false;     // "/DETLOG"
  bool ShootDown = false;  // "/SHOOTDOWN"
  // "Bad command line parameter: %s" for each argument that is no switch, in order.
  std::vector<std::string> Errors;
};
TStartSwitches ReadStartSwitches(const std::vector<std::string>& Args);
bool IsStartSwitch(const std::string& Arg);

// The settings module: Start before anything else (formats and version texts are fixed in
// this build; creates both settings objects with auto-save and auto-load; switches the base
// key to the program's; reads the switches), End at the very end (destroys, hence saves, them).
void SettingsModuleStart(const std::vector<std::string>& Args, TRegistryStore* Store = nullptr);
void SettingsModuleEnd();
bool SettingsModuleStarted();
TStartUpSettings& StartUpSettings();
TConnectionSettings& ConnectionSettings();
const TStartSwitches& StartSwitches();

}  // namespace twk
