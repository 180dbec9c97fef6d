// Per-user folders of the program (XDG base directories).
#pragma once

#include <string>

namespace twk {

// $XDG_CONFIG_HOME, default ~/.config.
std::string XdgConfigHome();
// $XDG_CONFIG_HOME/tarnwick, default ~/.config/tarnwick (not created here).
std::string UserConfigDir();
// $XDG_DATA_HOME/tarnwick, default ~/.local/share/tarnwick (not created here).
std::string UserDataDir();
// $XDG_CACHE_HOME/tarnwick, default ~/.cache/tarnwick (not created here): files that may be lost.
std::string UserCacheDir();
// The user's private runtime folder: $XDG_RUNTIME_DIR when it is a folder of this user that no
// one else may enter, else /tmp/tarnwick-<uid> (created 0700 and checked). Local sockets live here.
std::string UserRuntimeDir();
// The home folder: $HOME, else the password database entry.
std::string HomeDir();

// Creates the folder and its missing parents with the given mode; throws ETwkException on failure.
void ForceDirectories(const std::string& Path, unsigned Mode = 0700);

}  // namespace twk
