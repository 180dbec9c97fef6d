// A process that the lock tests start to work on a database beside others:
//
//   udb_lock_worker append <file> <table id> <writer> <rows>
//       appends rows writer/0 .. writer/rows-1 to the shared table, reading the whole table after
//       every append; exits 1 with a message when a read finds a torn row or misses one of its own
//   udb_lock_worker hold <file> <ready fd>
//       takes the header write lock, a table write lock, a record lock and a user entry of its
//       own, writes "R" to the descriptor, and waits to be killed
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <unistd.h>

#include "udbLockTestUtil.h"
#include "udb/udbLockMgrUnit.h"

using namespace twk;
using namespace twk::test;

namespace {

int Append(const std::string& Path, uint32_t TableId, int Writer, int Rows) {
  TTestDb Db(Path, false);
  // Several processes queue for the table: wait up to ten seconds before giving up.
  Db.Disk.SetLockRetryMaximum(2000);
  Db.Disk.SetLockRetryInterval(5);
  TSharedTable Shared(Db, TableId);
  for (int Seq = 0; Seq < Rows; ++Seq) {
    Shared.Append(Writer, Seq);
    std::map<int, int> Mine;
    for (const TSharedRow& Row : Shared.ReadAll())
      if (Row.Writer == Writer) ++Mine[Row.Seq];
    for (int Earlier = 0; Earlier <= Seq; ++Earlier)
      if (Mine[Earlier] != 1) {
        std::fprintf(stderr, "writer %d sees its row %d %d times after appending row %d\n", Writer, Earlier,
                     Mine[Earlier], Seq);
        return 1;
      }
    if (Mine.size() != static_cast<size_t>(Seq + 1)) {
      std::fprintf(stderr, "writer %d sees rows it never wrote\n", Writer);
      return 1;
    }
  }
  Shared.Table().Close();
  return 0;
}

int Hold(const std::string& Path, int ReadyFd) {
  TDiskMgr Disk;
  Disk.SetFileName(Path);
  Disk.Open();
  Disk.LockHeaderForWrite();
  Disk.TableLockMgr().WriteLock(5);
  Disk.RecordLockMgr().WriteLock(6 * kUdbDefaultPageSize + 16);
  TDBUserMonitor Extra(Disk.LockFileName(), nullptr);
  Extra.Open("testhost", "killed worker");
  if (write(ReadyFd, "R", 1) != 1) return 1;
  close(ReadyFd);
  for (;;) pause();
}

}  // namespace

int main(int Argc, char** Argv) {
  try {
    const std::string Mode = Argc > 1 ? Argv[1] : "";
    if (Mode == "append" && Argc == 6)
      return Append(Argv[2], static_cast<uint32_t>(std::atoi(Argv[3])), std::atoi(Argv[4]), std::atoi(Argv[5]));
    if (Mode == "hold" && Argc == 4) return Hold(Argv[2], std::atoi(Argv[3]));
    std::fprintf(stderr, "usage: udb_lock_worker append <file> <table id> <writer> <rows> | hold <file> <fd>\n");
    return 2;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "udb_lock_worker: %s\n", E.what());
    return 1;
  }
}
