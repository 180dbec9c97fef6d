// Compacting a database file: the file never shrinks (pages freed by deletions stay in it as free
// pages, docs/file-format.md), so CompactDatabase rewrites it into a new file without free pages
// and puts that file in the old one's place.
//
// What the new file keeps, so that every reader sees the same database:
//   - the database header byte for byte (name, creation time, creator, operating system, sort
//     order, version, protection level) and, in an encrypted file, the security header;
//   - every table under its name with its stored definition (fields, indexes, dates, creator, field
//     generator ids), and the same table id as long as the old file's ids have no gaps;
//   - every row with the same field values, auto-increment values and record sequence numbers (so
//     records with equal keys keep their order in every index), every blob byte for byte;
//   - each table's counters: the next row appended gets the ID it would have got before;
//   - the engine's own tables: object ids, generators and, in a secured file, users and rights.
// What changes: where things lie in the file, record update counters (they start again at 0), and
// table ids where the old file had gaps (a deleted table); object ids stay.
//
// The steps, each safe against a killed process or a power cut (the old file stays whole until the
// new one is complete, synced and checked, and one rename puts the new one in its place):
//   1. Opens FILE and holds its header write lock for the whole run (a transaction that changes
//      nothing), so no other connection can open or change it meanwhile. Refuses with
//      EUdbDatabaseInUse while any other connection has the file open (it is registered in the
//      lock file, docs/file-format.md "Lock file slots") or holds one of its locks.
//   2. Removes what an interrupted run left: FILE.compact-new with its lock file and journal,
//      FILE.compact-link and FILE.compact-old.
//   3. Creates FILE.compact-new in the same folder and copies every table into it; closes it,
//      syncs it and the folder, and checks it with CheckDatabase (udbCheck.h): it must be sound
//      and hold the same number of rows in every table. It gets FILE's permission bits.
//   4. Links FILE as FILE.compact-link, renames that to the backup (FILE.bak with KeepBackup,
//      else FILE.compact-old; an older FILE.bak is replaced), renames FILE.compact-new to FILE and
//      syncs the folder. On a file system without hard links FILE itself is renamed to the backup
//      first.
//   5. Waits until no connection that opened the old file while it was held is left, ends the
//      hold, opens FILE again and reads every table; then removes the backup unless KeepBackup.
//      When FILE cannot be opened, the backup is put back and the error raised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "udb/udbErrors.h"

namespace twk {

// Another connection has the database open or holds one of its locks.
class EUdbDatabaseInUse : public EUdbDatabaseError {
public:
  explicit EUdbDatabaseInUse(const std::string& Path, TUdbCaller Caller = TUdbCaller::current());
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

enum TUdbCompactStage { csCopying, csChecking, csReplacing };

struct TUdbCompactOptions {
  // The master key of an encrypted file; the user and password of a secured one.
  std::string MasterKey;
  std::string UserName;
  std::string Password;
  // Keep the old file as FILE.bak.
  bool KeepBackup = false;
  // How long a lock another connection holds is waited for before the file counts as in use.
  int LockRetryMaximum = 10;
  int LockRetryInterval = 200;  // milliseconds
  // Called now and then: rows copied of all rows while copying, 0 of 1 and 1 of 1 around the
  // other stages.
  std::function<void(TUdbCompactStage Stage, uint64_t Done, uint64_t Total)> Progress;
};

struct TUdbCompactResult {
  std::string Path;        // the file as compacted (symbolic links resolved)
  std::string BackupPath;  // FILE.bak when kept, else empty
  uint64_t OldSize = 0;
  uint64_t NewSize = 0;
  uint32_t OldFreePages = 0;
  size_t Tables = 0;  // tables copied, the engine's own among them
  uint64_t Rows = 0;  // rows copied
};

// The names a compaction of Path uses beside it.
std::string CompactNewName(const std::string& Path);     // FILE.compact-new
std::string CompactBackupName(const std::string& Path);  // FILE.bak

// Compacts the database file Path (steps above). Errors: EUdbDatabaseInUse; EUdbDatabaseError
// for a file the engine cannot open or that is read-only, for a copy the checker does not call
// sound, and for too little free disk space; EFileError for a failing rename or sync. Whatever
// fails, FILE is the old file or the complete new one, never anything between.
TUdbCompactResult CompactDatabase(const std::string& Path, const TUdbCompactOptions& Options = {});

}  // namespace twk
