/*
 * Dials one chosen profile through the nmcli wrapper and remembers in FHandle whether the
 * resulting connection is its own. SetEntry picks the profile, Dial brings it up and raises the
 * events, and HangUp acts only while FHandle is set. Connection states are read afresh from
 * NetworkManager on each query; what lasts between calls is the entry name, the time limit and
 * FHandle.
 */
#include "comm/RasManager.h"

#include "comm/RasStates.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

bool IsDialupType(const std::string& Type) {
  static const char* const Types[] = {"pppoe", "gsm", "cdma", "bluetooth", "adsl", "vpn", "wireguard"};
  for (const char* T : Types)
    if (Type == T) return true;
  return false;
}

TRASManager::TRASManager(std::unique_ptr<TNmcli> Nmcli)
    : FNmcli(Nmcli ? std::move(Nmcli) : std::make_unique<TNmcli>()) {}

void TRASManager::SetTimeout(int Seconds) {
  if (Seconds < 0) throw ERASManagerError("RASManager: Invalid Timeout value (0..MaxInt)");
  FTimeout = Seconds;
}

void TRASManager::Error(int Code, const std::string& Text) {
  DebugLog("RAS Error: " + Text);
  if (OnError) OnError(Code, Text);
}

bool TRASManager::SetEntry(const std::string& Name) {
  try {
    for (const TNmConnection& C : FNmcli->Connections())
      if (C.Name == Name) {
        // Choosing another profile gives up the claim on the one dialled before, so a later HangUp
        // leaves that one up; choosing the same name again keeps the claim.
        if (Name != FEntryName) FHandle = false;
        FEntryName = Name;
        return true;
      }
  } catch (const ENmcliError& E) {
    DebugLog(std::string("RAS SetEntry: ") + E.what());
  }
  return false;
}

bool TRASManager::IsConnected() {
  for (const TNmConnection& C : FNmcli->Connections())
    if (C.Name == FEntryName && C.State == nm_Activated) return true;
  return false;
}

std::vector<std::string> TRASManager::ConnectionNames() {
  std::vector<std::string> Names;
  for (const TNmConnection& C : FNmcli->Connections())
    if (C.State == nm_Activating || C.State == nm_Activated) Names.push_back(C.Name);
  return Names;
}

std::vector<std::string> TRASManager::EntryNames() {
  std::vector<std::string> Names;
  for (const TNmConnection& C : FNmcli->Connections())
    if (IsDialupType(C.Type)) Names.push_back(C.Name);
  return Names;
}

std::string TRASManager::IpAddress() {
  try {
    return FNmcli->Address(FEntryName);
  } catch (const ENmcliError& E) {
    DebugLog(std::string("RAS IpAddress: ") + E.what());
    return "";
  }
}

void TRASManager::Dial() {
  try {
    if (IsConnected()) return;  // someone else's connection: not ours to hang up later
  } catch (const ENmcliError& E) {
    Error(E.Code(), E.what());
    return;
  }
  if (FEntryName.empty()) {
    Error(10, "No connection is selected");
    return;
  }
  auto Progress = [this](int State) {
    DebugLogFmt("RAS Callback. Msg:%d, State:%d, Error:%d", 0, State, 0);
    if (OnConnecting) OnConnecting(0, State, 0);
  };
  Progress(kRasDialing);
  try {
    FNmcli->Up(FEntryName, std::chrono::seconds(FTimeout));
  } catch (const ENmcliError& E) {
    // NetworkManager goes on activating a profile whose client gave up: it is ours to take
    // down again.
    const bool TimedOut = E.Code() == TNmcli::kTimedOut || E.Code() == 3;
    if (TimedOut) FHandle = true;
    // With a limit set, this is reported through OnTimeout alone. At limit 0 the same failure goes
    // to OnError, though FHandle is set in both cases.
    if (TimedOut && FTimeout > 0) {
      FTimeout = 0;
      DebugLog("RAS Timeout");
      if (OnTimeout) OnTimeout();
    } else {
      Error(E.Code(), E.what());
    }
    return;
  }
  FHandle = true;
  Progress(kRasConnected);
}

void TRASManager::HangUp() {
  if (!FHandle) return;
  try {
    FNmcli->Down(FEntryName);
  } catch (const ENmcliError& E) {
    // Refused because it is not active (any more): nothing is left to hang up.
    bool StillUp = true;
    // The profile list decides: a profile that is absent or inactive counts as hung up. If the
    // list cannot be read either, the connection is taken to be still up.
    try {
      StillUp = false;
      for (const TNmConnection& C : FNmcli->Connections())
        if (C.Name == FEntryName && C.State != nm_Inactive) StillUp = true;
    } catch (const ENmcliError&) {
      StillUp = true;
    }
    // Rethrows the error from Down, as the inner handler has already ended. FHandle stays true, so
    // HangUp can be tried again.
    if (StillUp) throw;
  }
  FHandle = false;
}

}  // namespace twk
