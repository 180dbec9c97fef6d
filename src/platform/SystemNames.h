// Names of this machine and of the user running the program, as shown to other users of a shared
// file (for example in a database's list of connected users).
#pragma once

#include <string>

namespace twk {

// The host name, or "localhost" when the system gives none.
std::string LocalComputerName();
// The login name of the real user id, else $USER, else the numeric user id.
std::string LocalUserName();

}  // namespace twk
