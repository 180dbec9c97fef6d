// TRASManager dials and hangs up one named connection profile of NetworkManager and reports
// progress, errors and a time-out.
//
// It hangs up only what it dialled itself: a profile that was already active when asked to dial
// (the user's Wi-Fi, a VPN started from the desktop) is reported as connected and never taken
// over, so HangUp leaves it alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/Nmcli.h"

namespace twk {

class ERASManagerError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

// Profile types that count as dial-up or VPN connections: the phonebook entries.
bool IsDialupType(const std::string& Type);

class TRASManager {
public:
  explicit TRASManager(std::unique_ptr<TNmcli> Nmcli = nullptr);

  // Progress is always reported; kept for the dialer's settings.
  bool DialAsync = false;
  // Seconds a dial may take; 0: as long as NetworkManager takes. A negative value is refused
  // with ERASManagerError("RASManager: Invalid Timeout value (0..MaxInt)").
  int Timeout() const { return FTimeout; }
  void SetTimeout(int Seconds);

  // (Msg, State, Error): the dial's progress; State is a progress state (RasStates.h).
  std::function<void(int Msg, int State, int Error)> OnConnecting;
  // Error is nmcli's exit status (TNmcli::kNotInstalled when it is missing), Text its message.
  std::function<void(int Error, const std::string& Text)> OnError;
  std::function<void()> OnTimeout;

  const std::string& EntryName() const { return FEntryName; }
  // Makes Name the entry when such a profile exists; false (entry unchanged) otherwise.
  bool SetEntry(const std::string& Name);
  // True while this manager holds a connection it dialled.
  bool HasHandle() const { return FHandle; }

  // Dials the entry unless it is connected already. Errors and the time-out go to the events.
  void Dial();
  // Hangs up the connection this manager dialled; nothing when it dialled none. Throws
  // ENmcliError when NetworkManager refuses and the connection is still up.
  void HangUp();
  // The entry is among the active connections.
  bool IsConnected();

  // The active profiles (activating or activated) and all dial-up and VPN profiles.
  std::vector<std::string> ConnectionNames();
  std::vector<std::string> EntryNames();
  std::vector<TNmConnection> Connections() { return FNmcli->Connections(); }
  // The entry's IPv4 address ("10.0.0.2"), empty when unknown.
  std::string IpAddress();
  TNmcli& Nmcli() { return *FNmcli; }

private:
  void Error(int Code, const std::string& Text);

  std::unique_ptr<TNmcli> FNmcli;
  int FTimeout = 0;
  std::string FEntryName;
  bool FHandle = false;
};

}  // namespace twk
