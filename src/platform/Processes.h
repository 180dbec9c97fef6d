// Starting another program: the user's own command after a change, later a browser or a player.
#pragma once

#include <string>
#include <vector>

namespace twk {

// Starts Program (a path, or a name looked up on PATH) with Args as its arguments, never through a
// shell, and returns at once: the program runs in a session of its own, its standard input is
// /dev/null, and it is not this process's child (nothing is left to reap). Throws ETwkException
// with the reason ("No such file or directory", ...) when it cannot be started.
void StartDetachedProcess(const std::string& Program, const std::vector<std::string>& Args);

}  // namespace twk
