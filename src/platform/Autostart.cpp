/*
 * Manages the desktop entry that starts the program at log-on: finds the program's path, writes
 * the entry with that path quoted, and removes it again. Writing and removing both take the
 * location from AutostartEntryPath, so they act on the same file.
 */
#include "platform/Autostart.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "platform/FileUtils.h"
#include "platform/Paths.h"
#include "platform/PosixFile.h"

namespace twk {

std::string AutostartEntryPath() { return XdgConfigHome() + "/autostart/tarnwick.desktop"; }

std::string DesktopProgramPath() {
  char Buf[PATH_MAX];
  const ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  // readlink adds no terminating zero, so the string below is built from the returned length.
  if (N <= 0) return "tarnwick";
  const std::string Self(Buf, static_cast<size_t>(N));
  const std::string Dir = Self.substr(0, Self.rfind('/'));
  if (Self.substr(Self.rfind('/') + 1) == "tarnwick") return Self;
  // For "/b/tests/run" this tries "/b/tests/tarnwick", then "/b/tests/../app/tarnwick", and takes
  // the first that is executable.
  for (const std::string& Candidate : {Dir + "/tarnwick", Dir + "/../app/tarnwick"})
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
  return "tarnwick";
}

void WriteAutostartEntry(const std::string& ProgramPath) {
  const std::string Path = AutostartEntryPath();
  ForceDirectories(Path.substr(0, Path.rfind('/')), 0700);
  // Exec quoting of the desktop entry format: inside double quotes ", `, $ and \ take a
  // backslash, and the string escapes of the file double every backslash once more.
  std::string Quoted = "\"";
  for (char C : ProgramPath) {
    if (C == '\\')
      Quoted += "\\\\\\\\";
    else if (C == '"' || C == '`' || C == '$')
      Quoted += std::string("\\\\") + C;
    else
      Quoted += C;
  }
  Quoted += "\"";
  // " /Tray" stands outside the quotes, so it reaches the program as a separate argument.
  WriteStringToFile(Path,
                    "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=Tarnwick\n"
                    "Comment=Bookmark manager that watches bookmarked pages for changes\n"
                    "Exec=" + Quoted + " /Tray\n"
                    "Terminal=false\n");
}

void RemoveAutostartEntry() {
  const std::string Path = AutostartEntryPath();
  if (unlink(Path.c_str()) != 0 && errno != ENOENT) throw EFileError("unlink", Path, errno);
}

}  // namespace twk
