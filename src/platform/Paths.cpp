/*
 * Works out the user's home, configuration, data, cache and runtime folders from the environment,
 * with fixed fallbacks, and creates folder chains. Of the folder getters, only UserRuntimeDir
 * touches the file system; the others return a path that may not exist yet, which ForceDirectories
 * can create.
 */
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
  // An empty HOME counts as unset, and the password database is asked next.
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  if (const passwd* Pw = getpwuid(getuid()); Pw && Pw->pw_dir) return Pw->pw_dir;
  return "/";
}

static std::string XdgBase(const char* Variable, const char* Fallback) {
  const char* Value = std::getenv(Variable);
  // The XDG rules ignore relative values.
  return (Value && Value[0] == '/') ? std::string(Value) : HomeDir() + "/" + Fallback;
}

std::string XdgConfigHome() { return XdgBase("XDG_CONFIG_HOME", ".config"); }
std::string UserConfigDir() { return XdgConfigHome() + "/tarnwick"; }
std::string UserDataDir() { return XdgBase("XDG_DATA_HOME", ".local/share") + "/tarnwick"; }
std::string UserCacheDir() { return XdgBase("XDG_CACHE_HOME", ".cache") + "/tarnwick"; }

static bool IsPrivateDir(const std::string& Path) {
  struct stat St;
  // lstat does not follow a symbolic link, so a link fails the folder test. The mask 077 demands
  // no group or other rights: 0700 passes, 0750 does not.
  return lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == getuid() && (St.st_mode & 077) == 0;
}

std::string UserRuntimeDir() {
  if (const char* Dir = std::getenv("XDG_RUNTIME_DIR"); Dir && Dir[0] == '/' && IsPrivateDir(Dir)) return Dir;
  const std::string Fallback = "/tmp/tarnwick-" + std::to_string(getuid());
  // An existing entry is accepted only for the moment: in the shared /tmp it may belong to another
  // user, so the check that follows is needed.
  if (mkdir(Fallback.c_str(), 0700) != 0 && errno != EEXIST)
    throw ETwkException("Cannot create folder " + Fallback + ": " + std::strerror(errno));
  if (!IsPrivateDir(Fallback)) throw ETwkException("The folder " + Fallback + " is not private to this user");
  return Fallback;
}

void ForceDirectories(const std::string& Path, unsigned Mode) {
  if (Path.empty()) return;
  std::string Partial;
  size_t Pos = 0;
  while (Pos != std::string::npos) {
    // The search starts one past Pos, which skips a leading '/': "/a/b" creates "/a", then "/a/b"
    // once Pos is npos.
    Pos = Path.find('/', Pos + 1);
    Partial = Path.substr(0, Pos);
    if (Partial.empty()) continue;
    if (mkdir(Partial.c_str(), Mode) != 0 && errno != EEXIST)
      throw ETwkException("Cannot create folder " + Partial + ": " + std::strerror(errno));
  }
  struct stat St;
  // EEXIST above also covers plain files, so the final path is tested here; stat follows links, so
  // a link to a folder is accepted.
  if (stat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) throw ETwkException("Not a folder: " + Path);
}

}  // namespace twk
