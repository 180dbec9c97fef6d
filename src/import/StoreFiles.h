// File-system helpers shared by the drivers that read folders of shortcut files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace twk {

struct TStoreEntry {
  std::string Name;
  std::string Path;   // folder path + "/" + name
  double WriteTime;   // last-write time as a local date-time
  dev_t Device;
  ino_t Inode;
};

bool IsDirectoryPath(const std::string& Path);
bool IsRegularFile(const std::string& Path);

// The shortcut files (*.url, any letter case) of Folder that are regular files (or links to
// them), hidden ones (a name starting with ".") left out, sorted by name so that an import reads
// them in the same order on every machine. Throws EFileError when the folder cannot be read.
std::vector<TStoreEntry> ListShortcutFiles(const std::string& Folder);
// The subfolders of Folder (links to folders included), hidden ones left out, sorted by name.
std::vector<TStoreEntry> ListSubfolders(const std::string& Folder);

// A folder path read from a file or made from folder names, as a path of the collection
// ("A\B"): levels separated by "\" or "/", empty levels, "." and ".." and a leading drive
// ("C:") dropped, blanks trimmed. It never leaves the folder it is put under.
std::vector<std::string> SafeFolderLevels(const std::string& Path);
std::string JoinFolderLevels(const std::vector<std::string>& Levels);
// A folder or bookmark name from a store as a collection name: UTF-8 (a name that is not was
// written in the Windows Latin-1 code page), no "\" (which separates levels of collection paths)
// and no control characters; blanks trimmed.
std::string SafeItemName(const std::string& Name);

}  // namespace twk
