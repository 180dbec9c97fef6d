// A process that the lock tests start to work on a database beside others:
//
//   udb_lock_worker append records|dataset <file> <table id> <writer> <rows>
//       appends rows writer/0 .. writer/rows-1 to the shared table, through the record layer or a
//       table dataset, reading the whole table after every append; exits 1 with a message when a
//       read finds a torn row or does not find each of its own rows exactly once
//   udb_lock_worker churn <file> <writer> <rounds>
//       in each round creates a table of its own, fills it with large blobs and deletes it again,
//       so pages go back to the map and other tables' writers get them
//   udb_lock_worker read <file> <rounds>
//       reads the whole shared table through a dataset, checking every row, that many times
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

// Several processes queue for the table: wait up to ten seconds before giving up.
constexpr int kRetries = 2000;
constexpr int kRetryInterval = 5;

template <typename TAppend, typename TRead>
int AppendAndRead(int Writer, int Rows, TAppend&& AppendRow, TRead&& ReadAll) {
  for (int Seq = 0; Seq < Rows; ++Seq) {
    AppendRow(Seq);
    std::map<int, int> Mine;
    for (const TSharedRow& Row : ReadAll())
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
  return 0;
}

void OpenForSharing(TUdbDataBase& Db, const std::string& Path) {
  Db.SetDataBaseName(Path);
  Db.SetLockRetryMaximum(kRetries);
  Db.SetLockRetryInterval(kRetryInterval);
  Db.Open();
}

int AppendRecords(const std::string& Path, uint32_t TableId, int Writer, int Rows) {
  TTestDb Db(Path, false);
  Db.Disk.SetLockRetryMaximum(kRetries);
  Db.Disk.SetLockRetryInterval(kRetryInterval);
  TSharedTable Shared(Db, TableId);
  const int Result = AppendAndRead(
      Writer, Rows, [&](int Seq) { Shared.Append(Writer, Seq); }, [&] { return Shared.ReadAll(); });
  Shared.Table().Close();
  return Result;
}

int AppendDataset(const std::string& Path, int Writer, int Rows) {
  TUdbDataBase Db;
  OpenForSharing(Db, Path);
  TUdbTable Table(&Db);
  Table.SetTableName("Shared");
  Table.Open();
  const int Result = AppendAndRead(
      Writer, Rows, [&](int Seq) { PostSharedRow(Table, Writer, Seq); }, [&] { return ReadSharedDataset(Table); });
  Table.Close();
  Db.Close();
  return Result;
}

int Churn(const std::string& Path, int Writer, int Rounds) {
  TUdbDataBase Db;
  OpenForSharing(Db, Path);
  for (int Round = 0; Round < Rounds; ++Round) {
    const std::string Name = Format("Churn%d_%d", Writer, Round);
    {
      TUdbTable T(&Db);
      T.SetTableName(Name);
      T.AddFieldDef("ID", ftAutoInc);
      T.AddFieldDef("Body", ftMemo);
      T.AddIndexDef("ID", "ID");
      T.CreateTable();
      T.Open();
      for (int I = 0; I < 4; ++I) {
        T.Append();
        T.WriteBlob("Body", std::string(12000, static_cast<char>('a' + I)));
        T.Post();
      }
      T.Close();
    }
    Db.DeleteTable(Name);
  }
  Db.Close();
  return 0;
}

int ReadRepeatedly(const std::string& Path, int Rounds) {
  TUdbDataBase Db;
  OpenForSharing(Db, Path);
  TUdbTable Table(&Db);
  Table.SetTableName("Shared");
  Table.Open();
  for (int Round = 0; Round < Rounds; ++Round) ReadSharedDataset(Table);
  Table.Close();
  Db.Close();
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
    const std::string Layer = Argc > 2 ? Argv[2] : "";
    if (Mode == "append" && Argc == 7 && Layer == "records")
      return AppendRecords(Argv[3], static_cast<uint32_t>(std::atoi(Argv[4])), std::atoi(Argv[5]), std::atoi(Argv[6]));
    if (Mode == "append" && Argc == 7 && Layer == "dataset") return AppendDataset(Argv[3], std::atoi(Argv[5]), std::atoi(Argv[6]));
    if (Mode == "churn" && Argc == 5) return Churn(Argv[2], std::atoi(Argv[3]), std::atoi(Argv[4]));
    if (Mode == "read" && Argc == 4) return ReadRepeatedly(Argv[2], std::atoi(Argv[3]));
    if (Mode == "hold" && Argc == 4) return Hold(Argv[2], std::atoi(Argv[3]));
    std::fprintf(stderr,
                 "usage: udb_lock_worker append records|dataset <file> <table id> <writer> <rows> | churn <file> "
                 "<writer> <rounds> | read <file> <rounds> | hold <file> <fd>\n");
    return 2;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "udb_lock_worker: %s\n", E.what());
    return 1;
  }
}
