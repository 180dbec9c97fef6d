/*
 * Asks the system for each name and falls back to simpler sources, so neither function returns an
 * empty text.
 */
#include "platform/SystemNames.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace twk {

std::string LocalComputerName() {
  char Name[256] = {};
  // The last byte stays zero, so a host name cut to fit is still terminated.
  if (gethostname(Name, sizeof Name - 1) != 0 || Name[0] == '\0') return "localhost";
  return Name;
}

std::string LocalUserName() {
  std::vector<char> Buffer(16384);
  passwd Entry{};
  passwd* Found = nullptr;
  if (getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found != nullptr &&
      Found->pw_name != nullptr && Found->pw_name[0] != '\0')
    return Found->pw_name;
  if (const char* User = getenv("USER"); User != nullptr && *User != '\0') return User;
  return std::to_string(getuid());
}

}  // namespace twk
