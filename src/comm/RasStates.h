// The texts of the dialer: the states of the dial-up connection as the program tracks them, and
// the progress states a dial reports.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

enum TDialState : uint8_t {
  ds_Disconnected = 0,
  ds_Connected = 1,
  ds_ConnectedByOther = 2,
  ds_ConnectingByOther = 3,
  ds_Connecting = 4,
  ds_Disconnecting = 5,
  ds_Error = 6,
  ds_HardwareFailure = 7,
};

// "Connected to \"Entry\"", "Connected by other program", ...
std::string DialStateText(TDialState State, const std::string& Entry);

// Progress states of a dial; the ones the NetworkManager dial reports are kRasDialing,
// kRasConnected and kRasDisconnected.
constexpr int kRasDialing = 2;
constexpr int kRasConnected = 8192;
constexpr int kRasDisconnected = 8193;
// "Opening Port", "Dialing..", ..., "Connection state #N" for a state without a text.
std::string RasConnStateText(int State);

}  // namespace twk
