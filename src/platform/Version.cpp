/*
 * Builds the version texts from compiled-in numbers and the platform texts from uname, then joins
 * the short forms into the title and agent texts.
 */
#include "platform/Version.h"

#include <sys/utsname.h>

#include "platform/StrUtils.h"

namespace twk {

TVersionInfo ProgramVersion() {
  // All four fields are ints, so a swapped order would still compile.
  return TVersionInfo{TWK_VERSION_MAJOR, TWK_VERSION_MINOR, TWK_VERSION_RELEASE, TWK_VERSION_BUILD};
}

// Release 100 still gives "beta"; 101 gives nothing, and the callers trim the blank their format
// leaves.
static std::string BetaSuffix() { return ProgramVersion().Release <= 100 ? "beta" : ""; }

std::string VersionText() {
  const TVersionInfo V = ProgramVersion();
  return TrimBlanks(Format("%d.%d.%d %s", V.Major, V.Minor, V.Build, BetaSuffix().c_str()));
}

std::string BuildText() { return TrimBlanks(Format("build %d %s", ProgramVersion().Build, BetaSuffix().c_str())); }

std::string ShortPlatformOf(const std::string& KernelRelease) {
  // "6.1.0-13-amd64" -> "6.1.0-13": the version and the distribution's ABI number, not the flavour.
  std::string Release = KernelRelease;
  const size_t First = Release.find('-');
  if (First != std::string::npos) {
    const size_t Second = Release.find('-', First + 1);
    // Only a second "-" cuts: "6.1.0-generic" has one and stays whole.
    if (Second != std::string::npos) Release.erase(Second);
  }
  return TrimBlanks("Linux " + Release);
}

std::string PlatformTextShort() {
  utsname U{};
  // Without kernel data the text is plain "Linux", so the title still ends in "(Linux)".
  if (uname(&U) != 0) return "Linux";
  return ShortPlatformOf(U.release);
}

std::string PlatformTextLong() {
  utsname U{};
  if (uname(&U) != 0) return "Linux";
  return TrimBlanks(Format("Linux %s %s %s", U.release, U.machine, U.version));
}

std::string TitleText() { return Format("%s v%s (%s)", "Tarnwick", VersionText().c_str(), PlatformTextShort().c_str()); }

std::string AgentText() {
  return Format("Mozilla/2.0 compatible; %s %s (%s)", "Tarnwick", VersionText().c_str(), PlatformTextShort().c_str());
}

}  // namespace twk
