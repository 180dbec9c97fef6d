// TDialer is the dial-up connection as the program sees it: it owns the TRASManager, tracks the
// dial state, dials the configured connection before exploring, and hangs it up afterwards. It
// is the check engine's online state; the desktop program's dialer window shows it and the
// command-line program uses it without a window.
//
// The window hooks (OnShow, OnHide, OnChange, Wait) are optional; Wait pauses for the user to
// read a state (the window keeps processing its events), and by default does not wait at all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "comm/RasManager.h"
#include "comm/RasStates.h"
#include "explore/CheckEngine.h"
#include "platform/DateTimes.h"

namespace twk {

class TConnectionSettings;

class TDialer : public TOnlineState {
public:
  TDialer(TConnectionSettings& Settings, std::unique_ptr<TNmcli> Nmcli = nullptr);
  ~TDialer() override;

  // TOnlineState
  bool DialupConfigured() override;
  bool DialupAvailable() override;
  bool IsConnected() override;
  bool IsConnecting() override { return FDialState == ds_Connecting; }
  void Dial() override;
  bool DialOnDemand() override;
  void HangUp() override;
  void Show() override {
    if (OnShow) OnShow(false);
  }

  bool IsFailed() const { return FDialState == ds_Error || FDialState == ds_HardwareFailure; }
  TDialState DialState() const { return FDialState; }
  std::string StateText() const { return DialStateText(FDialState, FManager->EntryName()); }
  // The status line ("Initiating Connection", "Connected. IP Address: ...", an error text).
  const std::string& StatusText() const { return FStatusText; }
  // The state line ("Selected connection: NAME", "Time till next auto-dialing: N seconds").
  const std::string& StateLabel() const { return FStateLabel; }
  const std::string& IpAddress() const { return FIpAddress; }
  TDateTime NextAutoDial() const { return FNextAutoDial; }
  TRASManager& Manager() { return *FManager; }
  TConnectionSettings& Settings() { return FSettings; }

  // Re-reads the connection state from the system (at most once a RefreshInterval, unless
  // Force).
  void RefreshState(bool Force = false);
  void SetRefreshInterval(std::chrono::milliseconds Value) { FRefreshInterval = Value; }
  // Seconds a dial may take before it counts as failed (0: as long as the system takes).
  void SetDialTimeout(int Seconds) { FDialTimeout = Seconds; }
  // The dial-up and VPN profiles of the system, for the settings dialog; empty without nmcli.
  std::vector<std::string> EntryNames();
  // The window's button: hangs up while connected or connecting, otherwise dials.
  void ToggleDial();

  std::function<void(bool Minimized)> OnShow;
  std::function<void()> OnHide;
  std::function<void()> OnChange;
  std::function<void(std::chrono::milliseconds)> Wait;
  // The time, for NextAutoDial (tests move it).
  std::function<TDateTime()> Clock = [] { return Now(); };

private:
  void SetState(TDialState State);
  void SetStatus(const std::string& Text);
  void ErrorDisconnect();
  void Pause(std::chrono::milliseconds Time);
  void PostponeAutoDial();

  TConnectionSettings& FSettings;
  std::unique_ptr<TRASManager> FManager;
  TDialState FDialState = ds_Disconnected;
  std::string FStatusText;
  std::string FStateLabel;
  std::string FIpAddress;
  TDateTime FNextAutoDial;
  int FDialTimeout = 0;
  int FAvailable = -1;  // unknown until asked
  std::chrono::milliseconds FRefreshInterval{1000};
  std::chrono::steady_clock::time_point FLastRefresh{};
  bool FRefreshed = false;
};

}  // namespace twk
