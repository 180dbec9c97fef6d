/*
 * Checks and compacts collection files on disk, and turns file sizes into text and warnings.
 * Compacting first makes the path absolute, then opens the file once to see that it holds the
 * collection's tables, and only then hands it to the database engine. The size functions build on
 * one another: the form that takes a path looks up the size, the other compares it with the limit
 * and words the message.
 */
#include "collection/CollectionMaintenance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "collection/CollectionSchema.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// Refuses what is not a collection file before anything is written beside it, with the messages
// of opening one (TMyDataModule::OpenFile).
void CheckCollectionFile(const std::string& Path) {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFOpenError("File not found: " + Path);
    throw EFOpenError("Cannot open " + Path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(Status.st_mode)) throw EFOpenError("Not a regular file: " + Path + " is " + FileKindText(Status.st_mode));
  if (::access(Path.c_str(), W_OK) != 0) throw EFOpenError("The collection file is read-only: " + Path);
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  try {
    Db.Open();
  } catch (const EUdbDatabaseError& E) {
    // A lock timeout means that someone else holds the file, so it is told apart from the other
    // engine errors, which are reported as an invalid format.
    if (IsLockTimeout(E)) throw ECollectionInUse(Path);
    throw EFOpenError(std::string("Error opening Bookmark Collection. Invalid file format.\r\n") + E.what());
  }
  for (const TTableSchema* Schema : {&BookmarksTableSchema(), &SnapshotsTableSchema(), &ContentsTableSchema()})
    if (!Db.TableExists(Schema->Name))
      throw EFOpenError("Error opening Bookmark Collection. Invalid file format.\r\nThe file holds no table " +
                        Schema->Name);
  // The probing connection is closed here so that it does not itself hold the file when
  // CompactCollection goes on.
  Db.Close();
}

}  // namespace

bool CollectionSizeNeedsWarning(uint64_t FileSize) { return FileSize > kCollectionSizeWarning; }

std::string CollectionSizeText(uint64_t Bytes) {
  if (Bytes < 1024) return std::to_string(Bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
  double Value = static_cast<double>(Bytes) / 1024;
  size_t Unit = 0;
  // Stops at GiB even if Value is still 1024 or more. For 1610612736 bytes Value goes from 1572864
  // to 1536 to 1.5 while Unit goes from 0 to 2, which prints "1.5 GiB".
  while (Value >= 1024 && Unit + 1 < std::size(kUnits)) {
    Value /= 1024;
    ++Unit;
  }
  return Format("%.1f %s", Value, kUnits[Unit]);
}

std::string CollectionSizeWarning(const std::string& Path, uint64_t FileSize) {
  if (!CollectionSizeNeedsWarning(FileSize)) return std::string();
  return Path + " is " + CollectionSizeText(FileSize) + ", near the 2 GiB a collection file can hold";
}

std::string CollectionSizeWarning(const std::string& Path) {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) return std::string();
  return CollectionSizeWarning(Path, static_cast<uint64_t>(Status.st_size));
}

TUdbSpaceReport CollectionSpace(TUdbBookmarkCollection& Collection) {
  if (!Collection.IsOpen()) throw EBookmarkCollectionException("ERROR: Open Bookmark Collection first!");
  return MeasureSpace(Collection.DM().DB);
}

ECollectionInUse::ECollectionInUse(const std::string& Path)
    : ETwkException("The collection is in use by another program: " + Path) {}

TUdbCompactResult CompactCollection(const std::string& Path, const TCollectionCompactOptions& Options) {
  // Collection files are named by absolute path: a file called MEMORY is a file.
  std::error_code Error;
  const std::filesystem::path Absolute = std::filesystem::absolute(Path, Error);
  const std::string File = Error ? Path : Absolute.string();
  CheckCollectionFile(File);
  TUdbCompactOptions Engine;
  Engine.KeepBackup = Options.KeepBackup;
  Engine.Progress = Options.Progress;
  // The check has let go of the file by now, so another program can still open it before the
  // engine takes it; that case ends in the same error as a lock met during the check.
  try {
    return CompactDatabase(File, Engine);
  } catch (const EUdbDatabaseInUse&) {
    throw ECollectionInUse(File);
  }
}

}  // namespace twk
