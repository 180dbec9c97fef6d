// Reads a favorites folder: a tree of Internet shortcut files (.url, section [InternetShortcut],
// key URL). Each subfolder becomes a folder of the same name, each shortcut file a bookmark
// named after the file. All shortcut files of a folder are read before its subfolders.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

#include "import/BookmarkDriver.h"

namespace twk {

class TMSIEBookmarkDriver : public TBookmarkDriver {
public:
  using TBookmarkDriver::TBookmarkDriver;
  bool ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) override;
  // The absolute favorites folder, with one trailing "/".
  const std::string& RootPath() const { return FRootPath; }

private:
  // Relative: the folder's path below the root in the collection's form ("A\B\", "" for the root).
  bool ScanFavoritesFolder(const std::string& Folder, const std::string& Relative, int Depth, TSyncSettings& Settings);

  TBookmarkCollection* FCollection = nullptr;
  std::string FRootPath;
  std::set<std::pair<dev_t, ino_t>> FVisited;  // device and inode of folders entered
};

}  // namespace twk
