// NetworkManager's command-line client, the system's dial-up and VPN service on Linux: its
// connection profiles are the phonebook entries, "connection up" dials one, "connection down"
// hangs it up.
//
// nmcli runs as a child process with its arguments (never through a shell), with a time-out.
// Listings use the terse form, one profile a line:
//   nmcli -t -f NAME,TYPE,DEVICE,STATE connection show
//   Home DSL:pppoe:ppp0:activated
//   Office\:VPN:vpn::
// Fields are separated by ":"; a ":" or "\" inside a value is written "\:" or "\\". An inactive
// profile has an empty DEVICE and STATE (older versions write "--"). STATE is one of
// "activating", "activated", "deactivating", "deactivated".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace twk {

class ENmcliError : public ETwkException {
public:
  ENmcliError(const std::string& Message, int Code) : ETwkException(Message), FCode(Code) {}
  // nmcli's exit status; kNotInstalled when it could not be started, kTimedOut when it was
  // killed at the time-out.
  int Code() const { return FCode; }

private:
  int FCode;
};

enum TNmState : uint8_t { nm_Inactive, nm_Activating, nm_Activated, nm_Deactivating };

struct TNmConnection {
  std::string Name;
  std::string Type;    // "pppoe", "gsm", "vpn", "wireguard", "802-3-ethernet", ...
  std::string Device;  // empty when not active
  TNmState State = nm_Inactive;
};

// The fields of one terse line, unescaped.
std::vector<std::string> SplitTerseLine(std::string_view Line);

class TNmcli {
public:
  static constexpr int kNotInstalled = -1;
  static constexpr int kTimedOut = -2;
  static constexpr int kStopped = -3;

  // Program: "nmcli" (looked up on PATH) unless given.
  explicit TNmcli(std::string Program = "nmcli") : FProgram(std::move(Program)) {}

  // A listing or a hang-up waits at most this long; a dial as long as its own time-out says.
  void SetTimeout(std::chrono::milliseconds Value) { FTimeout = Value; }
  std::chrono::milliseconds Timeout() const { return FTimeout; }
  // Asked about ten times a second while nmcli runs; answering false kills it (the run then
  // fails with kStopped). The desktop program keeps its window responsive here.
  std::function<bool()> KeepGoing;

  // False when nmcli cannot be started at all.
  bool Available();
  // Every profile, in nmcli's order. Throws ENmcliError.
  std::vector<TNmConnection> Connections();
  // "connection up" of the profile; returns when it is active. Timeout 0 waits as long as
  // nmcli does. Throws ENmcliError with nmcli's message when it fails or the time-out passes.
  void Up(const std::string& Name, std::chrono::milliseconds Timeout);
  // "connection down" of the profile. Throws ENmcliError.
  void Down(const std::string& Name);
  // The first IPv4 address of the active profile, without its prefix length; empty when it
  // has none. Throws ENmcliError.
  std::string Address(const std::string& Name);

private:
  std::string Run(const std::vector<std::string>& Args, std::chrono::milliseconds Timeout);
  // nmcli reads words that start with "-" as options, wherever they stand: such a profile
  // name is refused rather than passed.
  static void CheckName(const std::string& Name);

  std::string FProgram;
  std::chrono::milliseconds FTimeout{std::chrono::seconds(20)};
};

}  // namespace twk
