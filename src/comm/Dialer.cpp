/*
 * Keeps one dial state and moves it from two sides: the manager's callbacks during a dial, and
 * RefreshState, which compares it with the system's list of connections. Dial and ToggleDial force
 * a refresh before they decide, while IsConnected accepts a reading up to one interval old. State
 * changes meant to be seen run through SetState, which rebuilds the label and calls the window's
 * hook. The error and time-out callbacks end in ErrorDisconnect, which does nothing unless a
 * failed state was set first.
 */
#include "comm/Dialer.h"

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"

namespace twk {

namespace {

// TDateTime counts in days, so a minute is 1/1440.
constexpr double kOneMinute = 1.0 / (24 * 60);

}  // namespace

TDialer::TDialer(TConnectionSettings& Settings, std::unique_ptr<TNmcli> Nmcli)
    : FSettings(Settings), FManager(std::make_unique<TRASManager>(std::move(Nmcli))) {
  // Starting at the current time lets the first DialOnDemand dial without a delay.
  FNextAutoDial = Clock();
  FManager->DialAsync = true;
  FManager->OnConnecting = [this](int, int State, int Error) {
    if (Error != 0) return;
    SetStatus(RasConnStateText(State));
    if (State == kRasConnected) {
      // SetState comes first because it reads the address that the next line shows.
      SetState(ds_Connected);
      SetStatus("Connected. IP Address: " + FIpAddress);
      Pause(std::chrono::seconds(1));
      if (OnHide) OnHide();
    }
  };
  FManager->OnError = [this](int, const std::string& Text) {
    // The failed state must be set before ErrorDisconnect, which returns at once without it.
    SetState(ds_Error);
    SetStatus(Utf8Truncate(Text, 256));
    ErrorDisconnect();
  };
  FManager->OnTimeout = [this] {
    SetState(ds_Error);
    SetStatus("Connection Timeout Occured");
    ErrorDisconnect();
  };
}

TDialer::~TDialer() = default;

void TDialer::Pause(std::chrono::milliseconds Time) {
  if (Wait) Wait(Time);
}

void TDialer::SetStatus(const std::string& Text) {
  FStatusText = Text;
  if (OnChange) OnChange();
}

void TDialer::SetState(TDialState State) {
  FDialState = State;
  if (State == ds_Connected) FIpAddress = FManager->IpAddress();
  const std::string Text = StateText();
  FStateLabel = Text;
  DebugLog(Text);
  if (OnChange) OnChange();
  // A wait of zero still calls the hook, so a window can show the new state before the caller goes
  // on.
  Pause(std::chrono::milliseconds(0));
}

bool TDialer::DialupAvailable() {
  // -1 means not asked yet; the answer is then kept for the dialer's lifetime, so nmcli is started
  // once for this question.
  if (FAvailable < 0) FAvailable = FManager->Nmcli().Available() ? 1 : 0;
  return FAvailable == 1;
}

bool TDialer::DialupConfigured() {
  // Availability is asked last because it may start a process; settings without dial-up stop
  // before it.
  return FSettings.DialupConnection() && !IsBlank(FSettings.DialupName()) && DialupAvailable();
}

std::vector<std::string> TDialer::EntryNames() {
  if (!DialupAvailable()) return {};
  try {
    return FManager->EntryNames();
  } catch (const ENmcliError& E) {
    DebugLog(std::string("Dial-up entries: ") + E.what());
    return {};
  }
}

void TDialer::RefreshState(bool Force) {
  const auto Time = std::chrono::steady_clock::now();
  // With an interval of 1000 ms and a reading at 0, a call at 400 ms returns here and one at 1000
  // ms reads again. Clearing FRefreshed makes the next call read whatever the time.
  if (!Force && FRefreshed && Time - FLastRefresh < FRefreshInterval) return;
  FRefreshed = true;
  // The time is taken before the listing, so a listing that fails is not repeated within the
  // interval either.
  FLastRefresh = Time;
  if (!DialupAvailable()) return;
  try {
    // Only dial-up and VPN connections and the selected one count: the desktop's Ethernet or
    // Wi-Fi is no dial-up connection.
    bool Any = false, AnyConnected = false, EntryConnected = false;
    for (const TNmConnection& C : FManager->Connections()) {
      const bool Ours = C.Name == FManager->EntryName();
      if (!IsDialupType(C.Type) && !Ours) continue;
      if (C.State == nm_Inactive) continue;
      Any = true;
      if (C.State == nm_Activated) {
        AnyConnected = true;
        if (Ours) EntryConnected = true;
      }
    }
    TDialState Next = FDialState;
    switch (FDialState) {
      case ds_Disconnected:
      case ds_ConnectingByOther:
        // An active profile found from here counts as dialed by other means, even the selected
        // one: ds_Connected is set by the manager's callback alone. A VPN that is still activating
        // gives Any without AnyConnected, thus ds_ConnectingByOther.
        Next = !Any ? ds_Disconnected : AnyConnected ? ds_ConnectedByOther : ds_ConnectingByOther;
        break;
      case ds_Connected:
        // A lost connection goes through ds_Disconnecting first; a later refresh that finds
        // nothing active makes it ds_Disconnected.
        if (!EntryConnected) Next = ds_Disconnecting;
        break;
      case ds_ConnectedByOther:
        if (!AnyConnected) Next = ds_Disconnecting;
        break;
      case ds_Disconnecting:
        if (!Any) Next = ds_Disconnected;
        break;
      // ds_Connecting and the two failed states stay as they are, so a refresh during a dial
      // cannot overwrite its outcome.
      default: break;
    }
    // Only a change is shown: the state line may be showing the auto-dial countdown.
    if (Next != FDialState) SetState(Next);
  } catch (const std::exception& E) {
    DebugLog(std::string("Dial-up state: ") + E.what());
    SetState(ds_HardwareFailure);
  }
}

bool TDialer::IsConnected() {
  RefreshState();
  return FDialState == ds_Connected || FDialState == ds_ConnectedByOther;
}

void TDialer::Dial() {
  if (!DialupConfigured()) return;
  if (OnShow) OnShow(!FSettings.ShowWindow());
  RefreshState(true);
  if (IsConnecting()) {
    SetStatus("Connecting...");
    return;
  }
  if (FDialState == ds_Connected || FDialState == ds_ConnectedByOther) {
    SetStatus("Already Connected");
    Pause(std::chrono::seconds(2));
    if (OnHide) OnHide();
    return;
  }
  if (FDialState == ds_Disconnecting) return;
  if (!FManager->SetEntry(FSettings.DialupName())) {
    SetState(ds_Error);
    SetStatus("Connection not found: " + FSettings.DialupName());
    return;
  }
  try {
    FManager->SetTimeout(FDialTimeout);
  } catch (const ERASManagerError& E) {
    SetStatus(E.what());
    return;
  }
  SetState(ds_Connecting);
  SetStatus("Initiating Connection");
  FManager->Dial();
  // A dial that neither connected nor failed (the profile was up already): see what it is.
  if (FDialState == ds_Connecting) {
    // Set directly, without telling the window, because RefreshState would leave ds_Connecting
    // alone; from ds_Disconnected the forced reading can find the active profile.
    FDialState = ds_Disconnected;
    RefreshState(true);
  }
  FRefreshed = false;
}

bool TDialer::DialOnDemand() {
  const TDateTime Time = Clock();
  const bool Connected = IsConnected();
  if (!Connected && !IsConnecting() && Time >= FNextAutoDial) {
    Dial();
    return IsConnected();
  }
  if (Time < FNextAutoDial) {
    // With the next dial due at 12:01:00 and the time 12:00:20 the label says 40 seconds. It is
    // written past SetState, so the next state change replaces it.
    const long long Seconds = DateTimeToSeconds(FNextAutoDial) - DateTimeToSeconds(Time);
    FStateLabel = "Time till next auto-dialing: " + std::to_string(Seconds) + " seconds";
    if (OnChange) OnChange();
  }
  return Connected;
}

void TDialer::PostponeAutoDial() {
  // No automatic dial for a minute after a hang-up.
  const TDateTime Time = Clock();
  // A delay that is still running is not extended: after a hang-up at 12:00:00, a second call at
  // 12:00:02 leaves 12:01:00 in place.
  if (Time >= FNextAutoDial) FNextAutoDial = Time + kOneMinute;
}

void TDialer::HangUp() {
  DebugLog("Disconnect");
  if (IsFailed()) {
    ErrorDisconnect();
    return;
  }
  RefreshState(true);
  // A connection brought up by other means is left alone.
  if (FDialState != ds_Connected && FDialState != ds_Connecting) return;
  if (FSettings.ShowWindow() && OnShow) OnShow(false);
  SetState(ds_Disconnecting);
  SetStatus("Disconnecting...");
  PostponeAutoDial();
  try {
    FManager->HangUp();
    Pause(std::chrono::seconds(3));
  } catch (const std::exception& E) {
    DebugLog(std::string("HangUp: ") + E.what());
    SetState(ds_HardwareFailure);
  }
  SetState(ds_Disconnected);
  SetStatus("Ready");
  Pause(std::chrono::seconds(2));
  FRefreshed = false;
  if (OnHide) OnHide();
}

void TDialer::ErrorDisconnect() {
  DebugLog("ErrorDisconnect");
  if (!IsFailed()) return;
  if (OnShow) OnShow(false);
  try {
    FManager->HangUp();
    Pause(std::chrono::seconds(5));
    SetState(ds_Disconnected);
  } catch (const std::exception& E) {
    DebugLog(std::string("ErrorDisconnect: ") + E.what());
    // The state stays failed, so the next HangUp comes back here and tries again.
    SetState(ds_HardwareFailure);
  }
  FRefreshed = false;
}

void TDialer::ToggleDial() {
  RefreshState(true);
  if (FDialState == ds_Connected || FDialState == ds_Connecting) {
    // Postponed here as well because HangUp refreshes again and may return before its own call if
    // the connection has just ended.
    PostponeAutoDial();
    HangUp();
  } else {
    Dial();
  }
}

}  // namespace twk
