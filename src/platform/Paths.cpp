#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace twk {

std::string HomeDir() {
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  if (const passwd* Pw = getpwuid(getuid()); Pw && Pw->pw_dir) return Pw->pw_dir;
  return "/";
}

static std::string XdgDir(const char* Variable, const char* Fallback) {
  const char* Value = std::getenv(Variable);
  // The XDG rules ignore relative values.
  const std::string Base = (Value && Value[0] == '/') ? std::string(Value) : HomeDir() + "/" + Fallback;
  return Base + "/tarnwick";
}

std::string UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string UserDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share"); }

void ForceDirectories(const std::string& Path, unsigned Mode) {
  if (Path.empty()) return;
  std::string Partial;
  size_t Pos = 0;
  while (Pos != std::string::npos) {
    Pos = Path.find('/', Pos + 1);
    Partial = Path.substr(0, Pos);
    if (Partial.empty()) continue;
    if (mkdir(Partial.c_str(), Mode) != 0 && errno != EEXIST)
      throw ETwkException("Cannot create folder " + Partial + ": " + std::strerror(errno));
  }
  struct stat St;
  if (stat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) throw ETwkException("Not a folder: " + Path);
}

}  // namespace twk
