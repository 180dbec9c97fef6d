/*
 * Turns the dialer's states into display text with two lookups that share no data: one over the
 * program's own connection states, which can name the entry, and one over the numeric progress
 * codes of a dial. Both depend on their arguments alone.
 */
#include "comm/RasStates.h"

namespace twk {

// The entry name is put in quotes as it is and appears in the connected, connecting, disconnecting
// and error texts. There is no default case, so a value outside the enum leaves the switch and
// gives an empty string.
std::string DialStateText(TDialState State, const std::string& Entry) {
  const std::string Quoted = "\"" + Entry + "\"";
  switch (State) {
    case ds_Disconnected: return "Disconnected";
    case ds_Connected: return "Connected to " + Quoted;
    case ds_ConnectedByOther: return "Connected by other program";
    case ds_ConnectingByOther: return "Connecting by other program";
    case ds_Connecting: return "Connecting to " + Quoted;
    case ds_Disconnecting: return "Disconnecting from " + Quoted;
    case ds_Error: return "ERROR: Connection failure to " + Quoted;
    case ds_HardwareFailure: return "ERROR: Dial-Up Adapter Hardware Failure !!!";
  }
  return "";
}

std::string RasConnStateText(int State) {
  static const char* const Low[] = {"Opening Port",
                                    "Port Opened",
                                    "Dialing..",
                                    "Device Connected",
                                    "All Devices Connected",
                                    "Starting Authentication",
                                    "Authentication Notify",
                                    "Authentication Retry",
                                    "Callback Requested",
                                    "Change Password Requested",
                                    "Projection Phase Started",
                                    "Link Speed Calculation",
                                    "Authentication Acknowledged",
                                    "Reauthentication Started",
                                    "Authenticated",
                                    "Preparation For Callback",
                                    "Waiting For Modem Reset",
                                    "Waiting For Callback",
                                    "Projected",
                                    "Start Authentication",
                                    "Callback Complete",
                                    "Logon Network",
                                    "",
                                    ""};
  // The position in the table is the state number, so entries cannot be reordered or dropped:
  // kRasDialing, 2, gives "Dialing..". The 24 entries cover 0 to 23, of which 22 and 23 give an
  // empty text; 24 goes on to the switch and ends as "Connection state #24".
  if (State >= 0 && State < static_cast<int>(sizeof Low / sizeof *Low)) return Low[State];
  switch (State) {
    case 4096: return "Interactive";
    case 4097: return "Retry Authentication";
    case 4098: return "Callback Set By Caller";
    case 4099: return "Password Expired";
    case kRasConnected: return "Connected";
    case kRasDisconnected: return "Disconnected";
  }
  return "Connection state #" + std::to_string(State);
}

}  // namespace twk
