/*
 * Lists the entries of store folders and turns names from a store into names and paths the
 * collection can hold. Both public listings run through ListFolder, which gives each directory
 * entry to a filter and sorts the ones it keeps. For names, SafeFolderLevels cuts a path into
 * levels and cleans each with SafeItemName, and JoinFolderLevels puts levels together again. No
 * state is kept between calls.
 */
#include "import/StoreFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/DateTimes.h"
#include "platform/PosixFile.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

template <typename Keep>
std::vector<TStoreEntry> ListFolder(const std::string& Folder, Keep KeepEntry) {
  std::unique_ptr<DIR, int (*)(DIR*)> Dir(opendir(Folder.c_str()), closedir);
  if (!Dir) throw EFileError("opendir", Folder, errno);
  std::vector<TStoreEntry> Entries;
  while (const dirent* E = readdir(Dir.get())) {
    const std::string Name = E->d_name;
    if (Name.empty() || Name[0] == '.') continue;
    const std::string Path = Folder + (Folder.empty() || Folder.back() != '/' ? "/" : "") + Name;
    struct stat St;
    // stat follows links, so a link is judged by its target and carries the target's time, device
    // and inode. A dangling link or an entry that has just vanished fails here and is left out
    // without ending the listing.
    if (stat(Path.c_str(), &St) != 0 || !KeepEntry(Name, St)) continue;
    Entries.push_back({Name, Path, UnixToLocalDateTime(St.st_mtim.tv_sec), St.st_dev, St.st_ino});
  }
  // The order is by bytes, so "B.url" comes before "a.url" whatever the locale.
  std::sort(Entries.begin(), Entries.end(), [](const TStoreEntry& A, const TStoreEntry& B) { return A.Name < B.Name; });
  return Entries;
}

}  // namespace

bool IsDirectoryPath(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsRegularFile(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

std::vector<TStoreEntry> ListShortcutFiles(const std::string& Folder) {
  return ListFolder(Folder, [](const std::string& Name, const struct stat& St) {
    return S_ISREG(St.st_mode) && Name.size() > 4 && SameText(Name.substr(Name.size() - 4), ".url");
  });
}

std::vector<TStoreEntry> ListSubfolders(const std::string& Folder) {
  return ListFolder(Folder, [](const std::string&, const struct stat& St) { return S_ISDIR(St.st_mode); });
}

std::vector<std::string> SafeFolderLevels(const std::string& Path) {
  std::vector<std::string> Levels;
  std::string Level;
  // Cleaning comes before the checks, so " .. " is trimmed first and then caught. A ".." is
  // dropped, not resolved: "C:\A\..\B" gives A and B.
  const auto Flush = [&] {
    std::string Name = SafeItemName(Level);
    Level.clear();
    if (Name.empty() || Name == "." || Name == "..") return;
    if (Levels.empty() && Name.size() == 2 && Name[1] == ':') return;  // a drive
    Levels.push_back(std::move(Name));
  };
  for (const char Ch : Path) {
    if (Ch == '\\' || Ch == '/')
      Flush();
    else
      Level += Ch;
  }
  // The last level has no separator after it to flush it.
  Flush();
  return Levels;
}

std::string JoinFolderLevels(const std::vector<std::string>& Levels) {
  std::string Path;
  for (const std::string& Level : Levels) Path += (Path.empty() ? "" : "\\") + Level;
  return Path;
}

std::string SafeItemName(const std::string& Name) {
  const std::string Text = IsValidUtf8(Name) ? Name : Windows1252ToUtf8(Name);
  std::string Out;
  // Working byte by byte is enough, since every byte of a multi-byte UTF-8 character is 128 or
  // higher and meets none of these tests.
  for (const char Ch : Text) {
    const auto U = static_cast<unsigned char>(Ch);
    if (Ch == '\\')
      Out += '/';
    else if (U < 32 || U == 127)
      Out += ' ';
    else
      Out += Ch;
  }
  return TrimBlanks(Out);
}

}  // namespace twk
