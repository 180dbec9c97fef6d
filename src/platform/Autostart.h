// Start at log-on: the XDG autostart entry <config home>/autostart/tarnwick.desktop, whose Exec
// line is the desktop program's path in double quotes followed by " /Tray".
#pragma once

#include <string>

namespace twk {

std::string AutostartEntryPath();
// The desktop program: this program when it is "tarnwick", else "tarnwick" beside this
// program's file (or in the build tree's app folder), else plain "tarnwick" for PATH lookup.
std::string DesktopProgramPath();
void WriteAutostartEntry(const std::string& ProgramPath);
// Removes the entry; nothing happens when there is none.
void RemoveAutostartEntry();

}  // namespace twk
