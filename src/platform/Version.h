// Version and platform texts of the build.
#pragma once

#include <string>

namespace twk {

struct TVersionInfo {
  int Major, Minor, Release, Build;
};

// The version compiled in from the build (major.minor.release.build).
TVersionInfo ProgramVersion();

// "0.1.1 beta": major, minor, build, and "beta" while the release number is 100 or less.
std::string VersionText();
// "build 1 beta".
std::string BuildText();
// "Linux 6.1.0-13": the kernel release up to its flavour ("-amd64").
std::string PlatformTextShort();
// "Linux 6.1.0-13-amd64 x86_64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)".
std::string PlatformTextLong();
// "Tarnwick v0.1.1 beta (Linux 6.1.0-13)".
std::string TitleText();
// "Mozilla/2.0 compatible; Tarnwick 0.1.1 beta (Linux 6.1.0-13)".
std::string AgentText();

// The short platform text of a kernel release string (what uname -r prints).
std::string ShortPlatformOf(const std::string& KernelRelease);

}  // namespace twk
