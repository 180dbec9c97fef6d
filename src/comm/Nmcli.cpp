/*
 * Runs nmcli as a child process and turns its output into connection records or an address. Run is
 * the common path for listing, dialing and hanging up: it maps each way a run can fail to an
 * ENmcliError code and returns standard output. Methods that take a profile name pass it through
 * CheckName before a process is started. Listings go through SplitLines and then SplitTerseLine,
 * which undoes the escaping.
 */
#include "comm/Nmcli.h"

#include <cerrno>

#include "platform/Processes.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Empty lines are dropped, and the last line needs no line end: "a", CR LF, LF, "b" gives two
    // lines.
    if (!Line.empty()) Lines.push_back(std::move(Line));
    Start = End + 1;
  }
  return Lines;
}

}  // namespace

std::vector<std::string> SplitTerseLine(std::string_view Line) {
  // Starting with one field means each bare ":" adds exactly one: "Office\:VPN:vpn::" gives
  // "Office:VPN", "vpn" and two empty fields. A lone backslash at the end is kept as text.
  std::vector<std::string> Fields(1);
  for (size_t I = 0; I < Line.size(); ++I) {
    const char C = Line[I];
    if (C == '\\' && I + 1 < Line.size()) {
      Fields.back() += Line[++I];
    } else if (C == ':') {
      Fields.emplace_back();
    } else {
      Fields.back() += C;
    }
  }
  return Fields;
}

void TNmcli::CheckName(const std::string& Name) {
  // The blank test must come first, since front() needs a name that is not empty.
  if (IsBlank(Name)) throw ENmcliError("No connection name is given", 2);
  if (Name.front() == '-') throw ENmcliError("The connection name must not start with \"-\": " + Name, 2);
  if (Name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw ENmcliError("The connection name must not hold line breaks", 2);
}

std::string TNmcli::Run(const std::vector<std::string>& Args, std::chrono::milliseconds Timeout) {
  const TProcessResult R = RunProcess(FProgram, Args, Timeout, KeepGoing);
  if (!R.Started) throw ENmcliError("nmcli is not installed!", kNotInstalled);
  // A killed run is reported under its own code before the exit status is looked at, which would
  // say nothing about nmcli's answer.
  if (R.TimedOut) throw ENmcliError("nmcli did not answer in time", kTimedOut);
  if (R.Stopped) throw ENmcliError("Stopped", kStopped);
  if (R.ExitCode != 0) {
    // nmcli's own message, "Error: ..." on standard error.
    std::string Message = TrimBlanks(UnixLineEnds(R.Err));
    if (Message.empty()) Message = Format("nmcli failed with exit status %d", R.ExitCode);
    throw ENmcliError(Message, R.ExitCode);
  }
  return R.Out;
}

bool TNmcli::Available() {
  const TProcessResult R = RunProcess(FProgram, {"--version"}, FTimeout, KeepGoing);
  // The exit status does not count: an nmcli that starts but reports an error is still available.
  return R.Started;
}

std::vector<TNmConnection> TNmcli::Connections() {
  const std::string Out = Run({"-t", "-f", "NAME,TYPE,DEVICE,STATE", "connection", "show"}, FTimeout);
  std::vector<TNmConnection> List;
  for (const std::string& Line : SplitLines(Out)) {
    std::vector<std::string> F = SplitTerseLine(Line);
    if (F.size() < 4 || F[0].empty()) continue;  // not a line of this listing
    TNmConnection C;
    C.Name = F[0];
    C.Type = F[1];
    C.Device = F[2] == "--" ? "" : F[2];
    // Other texts, among them an empty state, "--" and "deactivated", keep the default
    // nm_Inactive.
    if (F[3] == "activated")
      C.State = nm_Activated;
    else if (F[3] == "activating")
      C.State = nm_Activating;
    else if (F[3] == "deactivating")
      C.State = nm_Deactivating;
    List.push_back(std::move(C));
  }
  return List;
}

void TNmcli::Up(const std::string& Name, std::chrono::milliseconds Timeout) {
  CheckName(Name);
  // "id" makes nmcli take the next word as the profile's name, never as a UUID or path.
  std::vector<std::string> Args{"connection", "up", "id", Name};
  if (Timeout.count() > 0) {
    // nmcli gives up by itself a little before we would kill it, with its own message.
    const long long Seconds = std::max<long long>(1, Timeout.count() / 1000);
    // "-w" is a global option of nmcli and has to stand before "connection".
    Args.insert(Args.begin(), {"-w", std::to_string(Seconds)});
    Run(Args, Timeout + std::chrono::seconds(2));
  } else {
    // nmcli waits 90 seconds by default; a client that hangs beyond that is killed.
    Run(Args, std::chrono::seconds(120));
  }
}

std::string TNmcli::Address(const std::string& Name) {
  CheckName(Name);
  const std::string Out = Run({"-t", "-f", "IP4.ADDRESS", "connection", "show", "id", Name}, FTimeout);
  for (const std::string& Line : SplitLines(Out)) {
    const std::vector<std::string> F = SplitTerseLine(Line);
    // nmcli numbers these fields, as in "IP4.ADDRESS[1]", hence the test of the beginning only.
    // Without a "/" find returns npos and the whole value is taken.
    if (F.size() >= 2 && F[0].starts_with("IP4.ADDRESS") && !F[1].empty()) return F[1].substr(0, F[1].find('/'));
  }
  return "";
}

void TNmcli::Down(const std::string& Name) {
  CheckName(Name);
  // Unlike a dial, this waits for the general time-out, 20 seconds unless SetTimeout changed it.
  Run({"connection", "down", "id", Name}, FTimeout);
}

}  // namespace twk
