// Locking between connections: the lock file's slots and user list, table and record locks with
// their retries, the read-only case, and real processes that share one file or die holding locks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "udbLockTestUtil.h"
#include "platform/SystemNames.h"
#include "udb/udbLockMgrUnit.h"

namespace twk::test {
namespace {

std::string SlotText(const std::vector<uint8_t>& Bytes, uint64_t Slot) {
  std::string Text;
  for (uint64_t I = Slot * kLockSlotSize; I < (Slot + 1) * kLockSlotSize && I < Bytes.size() && Bytes[I] != 0; ++I)
    Text += static_cast<char>(Bytes[I]);
  return Text;
}

bool AllZero(const std::vector<uint8_t>& Bytes, size_t From, size_t Count) {
  for (size_t I = From; I < From + Count; ++I)
    if (Bytes.at(I) != 0) return false;
  return true;
}

// A connection with quick retries, so that a lock held elsewhere fails at once.
void OpenQuick(TDiskMgr& Disk, const std::string& Path, int Retries = 1) {
  Disk.SetFileName(Path);
  Disk.SetLockRetryMaximum(Retries);
  Disk.SetLockRetryInterval(0);
  Disk.Open();
}

TEST(udbLockFile, FirstConnectionCreatesItAndItStaysAfterTheLast) {
  TTempDir Dir;
  const std::string Path = Dir.File("Bookmarks.twk");
  { TTestDb Create(Path); }
  const std::string LockPath = Dir.File("Bookmarks_twk.lck");
  // A database shared by a group: the lock file is writable for the same people, umask or not.
  ASSERT_EQ(chmod(Path.c_str(), 0660), 0);
  ASSERT_EQ(std::remove(LockPath.c_str()), 0);
  const std::string Entry = TDBUserMonitor::CommaText({LocalComputerName(), LocalUserName()});
  {
    TDiskMgr A, B;
    OpenQuick(A, Path);
    ASSERT_NE(A.UserMonitor(), nullptr);
    EXPECT_EQ(A.LockFileName(), LockPath);
    struct stat Lock {};
    ASSERT_EQ(stat(LockPath.c_str(), &Lock), 0);
    EXPECT_EQ(Lock.st_mode & 0777, 0660u);
    std::vector<uint8_t> Bytes = ReadFileBytes(LockPath);
    ASSERT_EQ(Bytes.size(), 2 * kLockSlotSize);
    EXPECT_TRUE(AllZero(Bytes, 0, kLockSlotSize));
    EXPECT_EQ(SlotText(Bytes, 1), Entry);
    EXPECT_TRUE(AllZero(Bytes, kLockSlotSize + Entry.size(), kLockSlotSize - Entry.size()));

    // A second connection of the same computer and user shares the slot with a presence byte of
    // its own.
    OpenQuick(B, Path);
    EXPECT_EQ(B.UserMonitor()->SlotOffset(), A.UserMonitor()->SlotOffset());
    EXPECT_NE(B.UserMonitor()->PresenceByte(), A.UserMonitor()->PresenceByte());
    EXPECT_EQ(ReadFileBytes(LockPath).size(), 2 * kLockSlotSize);
    EXPECT_EQ(A.UserMonitor()->ActiveUsers(), std::vector<std::string>{Entry});
    A.Close();
    EXPECT_EQ(SlotText(ReadFileBytes(LockPath), 1), Entry);
    B.Close();
    EXPECT_EQ(B.UserMonitor(), nullptr);
  }
  // The last connection cleared its slot and left the file.
  const std::vector<uint8_t> Bytes = ReadFileBytes(LockPath);
  ASSERT_EQ(Bytes.size(), 2 * kLockSlotSize);
  EXPECT_TRUE(AllZero(Bytes, 0, Bytes.size()));
}

TEST(udbLockFile, UsersAreListedAndTheirSlotsReused) {
  TTempDir Dir;
  const std::string Path = Dir.File("users.udb");
  { TTestDb Create(Path); }
  TDiskMgr Disk;
  OpenQuick(Disk, Path);
  const std::string Mine = Disk.UserMonitor()->EntryText();
  TDBUserMonitor Ann(Disk.LockFileName(), nullptr), Bob(Disk.LockFileName(), nullptr);
  Ann.Open("desk one", "ann");
  Bob.Open("desk,two", "bob \"b\"");
  EXPECT_EQ(Ann.EntryText(), "\"desk one\",ann");
  EXPECT_EQ(Bob.EntryText(), "\"desk,two\",\"bob \"\"b\"\"\"");
  EXPECT_EQ(Disk.UserMonitor()->ActiveUsers(), (std::vector<std::string>{Mine, Ann.EntryText(), Bob.EntryText()}));
  Ann.Close();
  EXPECT_EQ(Bob.ActiveUsers(), (std::vector<std::string>{Mine, Bob.EntryText()}));
  // Ann's freed slot is the first free one, so the next new entry takes it.
  TDBUserMonitor Cid(Disk.LockFileName(), nullptr);
  Cid.Open("host", "cid");
  EXPECT_EQ(Cid.SlotOffset(), 2 * kLockSlotSize);
  EXPECT_EQ(Cid.ActiveUsers(), (std::vector<std::string>{Mine, "host,cid", Bob.EntryText()}));
}

TEST(udbLockFile, DamagedLockFilesAreRefusedOrCleaned) {
  TTempDir Dir;
  const std::string Path = Dir.File("damaged.udb");
  { TTestDb Create(Path); }
  const std::string LockPath = UdbLockFileName(Path);
  // Too large: refused before anything is written.
  WriteFileBytes(LockPath, std::vector<uint8_t>(0x400000, 0));
  TDiskMgr Disk;
  Disk.SetFileName(Path);
  try {
    Disk.Open();
    ADD_FAILURE() << "a lock file of 0x400000 bytes was accepted";
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.ErrorCode(), ueTooManyClients);
    EXPECT_EQ(E.Context(), "The lock file has grown too large");
  }
  EXPECT_FALSE(Disk.IsOpen());
  EXPECT_EQ(ReadFileBytes(LockPath).size(), 0x400000u);

  // Every slot up to the limit taken by other entries: no room for another.
  std::vector<uint8_t> Full(1023 * kLockSlotSize, 0);
  for (uint64_t Slot = 1; Slot < 1023; ++Slot) Full[Slot * kLockSlotSize] = 'x';
  WriteFileBytes(LockPath, Full);
  ExpectUdbError(ueTooManyClients, [&] { Disk.Open(); });
  EXPECT_EQ(ReadFileBytes(LockPath), Full);

  // Garbage in every slot and a size that is no whole number of slots: nobody holds those slots,
  // so the connection takes the first of them and its close clears the others.
  std::vector<uint8_t> Garbage(3 * kLockSlotSize + 100);
  for (size_t I = 0; I < Garbage.size(); ++I) Garbage[I] = static_cast<uint8_t>(I * 7 + 1);
  WriteFileBytes(LockPath, Garbage);
  Disk.Open();
  EXPECT_EQ(Disk.UserMonitor()->SlotOffset(), 4 * kLockSlotSize);
  EXPECT_EQ(Disk.UserMonitor()->ActiveUsers().size(), 1u);
  Disk.Close();
  const std::vector<uint8_t> After = ReadFileBytes(LockPath);
  EXPECT_TRUE(AllZero(After, kLockSlotSize, After.size() - kLockSlotSize));
}

// Counts the tries of a table lock manager instead of sleeping between them.
class TCountingLockMgr final : public TBaseLockMgr {
public:
  explicit TCountingLockMgr(TRandomAccessFile* File)
      : TBaseLockMgr(kTableLockBase, kTableLockRegion, "A read lock could not be obtained on the table",
                     "A write lock could not be obtained on the table") {
    SetFileHandle(File);
  }
  int Tries = 0;
  int Waited = 0;
  int Unlocks = 0;

protected:
  bool LockRange(uint64_t Start, uint64_t Size, bool Exclusive) override {
    ++Tries;
    return FileHandle()->TryLockRange(Start, Size, Exclusive);
  }
  void UnlockRange(uint64_t Start, uint64_t Size) override {
    ++Unlocks;
    FileHandle()->UnlockRange(Start, Size);
  }
  void Wait(int Milliseconds) override { Waited += Milliseconds; }
};

TEST(udbLockTables, TwoLocksAreReleasedInOneCallOnlyWhenNothingHeldLiesBetween) {
  TTempDir Dir;
  const std::string Path = Dir.File("pair.udb");
  { TTestDb Create(Path); }
  TDiskMgr A;
  OpenQuick(A, Path);
  auto FileC = TPosixFile::Open(A.LockFileName(), TFileAccess::faReadWrite);
  auto FileD = TPosixFile::Open(A.LockFileName(), TFileAccess::faReadWrite);
  TCountingLockMgr C(FileC.get()), D(FileD.get());
  D.SetRetry(1, 0);
  C.SetReadLock(0);
  C.SetWriteLock(3);
  C.SetWriteLock(9);
  C.UnlockTogether(0, 9);
  EXPECT_EQ(C.Unlocks, 2);
  EXPECT_EQ(C.LockMode(3), lmWrite);
  ExpectUdbError(ueLockTimeout, [&] { D.SetReadLock(3); });
  D.SetWriteLock(0);
  D.SetWriteLock(9);
  D.UnlockAll();

  C.Unlock(3);
  C.Unlocks = 0;
  C.SetReadLock(0);
  C.SetWriteLock(9);
  C.UnlockTogether(0, 9);
  EXPECT_EQ(C.Unlocks, 1);
  EXPECT_TRUE(C.Locks().empty());
  for (uint32_t Id : {0u, 3u, 9u}) D.SetWriteLock(Id);
}

TEST(udbLockTables, ReadersShareWritersExcludeAndUpgradesWaitForOtherReaders) {
  TTempDir Dir;
  const std::string Path = Dir.File("tables.udb");
  { TTestDb Create(Path); }
  TDiskMgr A, B;
  OpenQuick(A, Path);
  OpenQuick(B, Path);
  auto File = TPosixFile::Open(A.LockFileName(), TFileAccess::faReadWrite);
  TCountingLockMgr C(File.get());
  EXPECT_EQ(C.RetryCount(), 10);
  EXPECT_EQ(C.RetryInterval(), 200);

  A.TableLockMgr().ReadLock(7);
  B.TableLockMgr().ReadLock(7);
  try {
    C.SetWriteLock(7);
    ADD_FAILURE() << "a writer got in beside two readers";
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.ErrorCode(), ueLockTimeout);
    EXPECT_EQ(E.Context(), "A write lock could not be obtained on the table");
    EXPECT_EQ(E.Caller(), "TBaseLockMgr.SetWriteLock");
  }
  EXPECT_EQ(C.Tries, 10);
  EXPECT_EQ(C.Waited, 9 * 200);

  // A reader cannot upgrade while the other reads; its read lock stays.
  ExpectUdbError(ueLockTimeout, [&] { A.TableLockMgr().WriteLock(7); });
  auto& LockA = static_cast<TBaseLockMgr&>(A.TableLockMgr());
  EXPECT_EQ(LockA.LockMode(7), lmRead);
  B.TableLockMgr().Unlock(7);
  A.TableLockMgr().WriteLock(7);
  EXPECT_EQ(LockA.LockMode(7), lmWrite);
  ASSERT_EQ(LockA.Locks().size(), 1u);
  EXPECT_EQ(LockA.Locks()[0].Start, kTableLockBase + 7 * kTableLockRegion);
  EXPECT_EQ(LockA.Locks()[0].Size, kTableLockRegion);
  ExpectUdbError(ueLockTimeout, [&] { B.TableLockMgr().ReadLock(7); });
  // Other tables and the global header are unaffected.
  B.TableLockMgr().WriteLock(8);
  B.LockHeaderForWrite();
  ExpectUdbError(ueLockTimeout, [&] { A.LockHeaderForRead(); });
  B.UnlockHeader();
  A.LockHeaderForRead();
  A.UnlockHeader();
  A.TableLockMgr().Unlock(7);
  B.TableLockMgr().ReadLock(7);
}

TEST(udbLockTables, RecordAndTransactionLocksExcludeOtherConnections) {
  TTempDir Dir;
  const std::string Path = Dir.File("records.udb");
  { TTestDb Create(Path); }
  TDiskMgr A, B;
  OpenQuick(A, Path);
  OpenQuick(B, Path);
  const uint32_t Record = 6 * P + 181;
  A.RecordLockMgr().WriteLock(Record);
  try {
    B.RecordLockMgr().WriteLock(Record);
    ADD_FAILURE() << "two connections locked one record";
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.Context(), "A lock could not be obtained on the record");
  }
  B.RecordLockMgr().WriteLock(Record + 1);
  EXPECT_EQ(static_cast<TBaseLockMgr&>(A.RecordLockMgr()).Locks().at(0).Start, kRecordLockBase + Record);
  A.RecordLockMgr().Unlock(Record);
  B.RecordLockMgr().WriteLock(Record);

  auto& TransA = static_cast<TBaseLockMgr&>(A.TransactionLockMgr());
  EXPECT_EQ(TransA.RetryCount(), 20);
  EXPECT_EQ(TransA.RetryInterval(), 80);
  A.TransactionLockMgr().WriteLock(3);
  EXPECT_EQ(TransA.Locks().at(0).Start, kTransactionLockBase + 3);
  TransA.SetRetry(1, 0);
  static_cast<TBaseLockMgr&>(B.TransactionLockMgr()).SetRetry(1, 0);
  ExpectUdbError(ueLockTimeout, [&] { B.TransactionLockMgr().WriteLock(3); });
  // Closing a connection gives up every lock it held.
  A.Close();
  B.TransactionLockMgr().WriteLock(3);
}

// A file the user may not write: no lock file, no user monitor, every lock granted at once, even
// one that a writing connection holds. Run in a child that drops root's rights, because root may
// write any file.
TEST(udbLockFile, AReadOnlyFileTakesNoLocks) {
  TTempDir Dir;
  const std::string Path = Dir.File("readonly.udb");
  { TTestDb Create(Path); }
  // The connection that created the file made a lock file; start without one.
  ASSERT_EQ(unlink(UdbLockFileName(Path).c_str()), 0);
  ASSERT_EQ(chmod(Path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(Path.substr(0, Path.rfind('/')).c_str(), 0755), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    int Code = 0;
    try {
      TDiskMgr Disk;
      Disk.SetFileName(Path);
      Disk.SetOpenMode(omReadOnly);
      Disk.SetLockRetryMaximum(1);
      Disk.Open();
      if (Disk.Writable() || Disk.UserMonitor() != nullptr) Code = 11;
      if (!Disk.TableLockMgr().WriteLock(5) || !Disk.TableLockMgr().ReadLock(6) || !Disk.RecordLockMgr().WriteLock(99))
        Code = 12;
      Disk.LockHeaderForRead();
      Disk.UnlockHeader();
      if (FileExists(UdbLockFileName(Path))) Code = 13;
      Disk.Close();
    } catch (...) {
      Code = 14;
    }
    _exit(Code);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_FALSE(FileExists(UdbLockFileName(Path)));
}

// ---------------------------------------------------------------------------------------------
// Several processes

// Starts the worker program with Args.
pid_t StartWorker(const std::vector<std::string>& Args) {
  std::vector<std::string> All{TWK_UDB_LOCK_WORKER};
  All.insert(All.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (std::string& A : All) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const pid_t Pid = fork();
  if (Pid == 0) {
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  return Pid;
}

// Kills a worker that is still running when the test ends early.
struct TWorkerGuard {
  pid_t Pid = 0;
  ~TWorkerGuard() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
};

// Waits for the workers for at most Seconds; any still running then are killed and fail the test.
std::map<pid_t, int> WaitForWorkers(const std::vector<pid_t>& Pids, int Seconds) {
  std::map<pid_t, int> Results;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (Results.size() < Pids.size() && std::chrono::steady_clock::now() < Deadline) {
    for (pid_t Pid : Pids) {
      if (Results.count(Pid)) continue;
      int Status = 0;
      if (waitpid(Pid, &Status, WNOHANG) == Pid) Results[Pid] = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t Pid : Pids)
    if (!Results.count(Pid)) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
      ADD_FAILURE() << "worker " << Pid << " did not finish in " << Seconds << " seconds";
    }
  return Results;
}

// Runs the engine's checker on a file; its exit status and what it printed.
std::pair<int, std::string> RunUdbtoolCheck(const std::string& Path) {
  const std::string Command = std::string(TWK_UDBTOOL) + " check '" + Path + "' 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return {-1, "popen failed"};
  std::string Output;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Output.append(Buffer, N);
  const int Status = pclose(Pipe);
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Output};
}

// Appenders through the record layer (locks and table header handled as the table layer does) and
// through table datasets (which lock by themselves).
class udbLockProcessesTest : public testing::TestWithParam<const char*> {};

TEST_P(udbLockProcessesTest, ConcurrentAppendersAndReadersSeeWholeRowsExactlyOnce) {
  const std::string Layer = GetParam();
  TTempDir Dir;
  const std::string Path = Dir.File("shared.twk");
  uint32_t TableId = 0;
  if (Layer == "records") {
    TTestDb Db(Path);
    TableId = Db.UserTables.AddTable(0);
  } else {
    CreateSharedDatabase(Path);
  }
  constexpr int kWorkers = 4;
  constexpr int kRows = 25;
  std::vector<pid_t> Pids;
  for (int W = 1; W <= kWorkers; ++W)
    Pids.push_back(StartWorker(
        {"append", Layer, Path, std::to_string(TableId), std::to_string(W), std::to_string(kRows)}));
  for (const auto& [Pid, Code] : WaitForWorkers(Pids, 120)) EXPECT_EQ(Code, 0) << "worker " << Pid;

  std::vector<TSharedRow> Rows;
  if (Layer == "records") {
    TTestDb Db(Path, false);
    TSharedTable Shared(Db, TableId);
    Rows = Shared.ReadAll();
    EXPECT_EQ(Shared.Table().Header->LastSequenceNo(), static_cast<uint32_t>(kWorkers * kRows));
    EXPECT_NO_THROW(Db.Disk.CheckMapPages());
    // Every other user's slot is free again, and the lock file is still there.
    EXPECT_EQ(Db.Disk.UserMonitor()->ActiveUsers().size(), 1u);
  } else {
    TUdbDataBase Db;
    Db.SetDataBaseName(Path);
    Db.Open();
    TUdbTable Table(&Db);
    Table.SetTableName("Shared");
    Table.Open();
    Rows = ReadSharedDataset(Table);
    Table.Close();
    Db.Close();
    const auto [Status, Output] = RunUdbtoolCheck(Path);
    EXPECT_EQ(Status, 0) << Output;
    EXPECT_NE(Output.find("sound"), std::string::npos) << Output;
  }
  std::map<std::pair<int, int>, int> Seen;
  for (const TSharedRow& Row : Rows) ++Seen[{Row.Writer, Row.Seq}];
  EXPECT_EQ(Seen.size(), static_cast<size_t>(kWorkers * kRows));
  for (int W = 1; W <= kWorkers; ++W)
    for (int S = 0; S < kRows; ++S) EXPECT_EQ((Seen[{W, S}]), 1) << "writer " << W << " row " << S;
  EXPECT_TRUE(FileExists(UdbLockFileName(Path)));
}

INSTANTIATE_TEST_SUITE_P(Layers, udbLockProcessesTest, testing::Values("records", "dataset"),
                         [](const testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

// Readers that find their table unchanged check addresses against the map pages they kept, while
// other processes hand pages back to the map (whole tables deleted) and appenders to the readers'
// table take them: every read must still see whole rows and no false damage.
TEST(udbLockProcesses, ReadersKeepUpWhilePagesChangeOwner) {
  TTempDir Dir;
  const std::string Path = Dir.File("churn.twk");
  CreateSharedDatabase(Path);
  std::vector<pid_t> Pids;
  for (int W = 1; W <= 2; ++W) {
    Pids.push_back(StartWorker({"churn", Path, std::to_string(W), "8"}));
    Pids.push_back(StartWorker({"append", "dataset", Path, "0", std::to_string(W), "15"}));
  }
  Pids.push_back(StartWorker({"read", Path, "40"}));
  for (const auto& [Pid, Code] : WaitForWorkers(Pids, 120)) EXPECT_EQ(Code, 0) << "worker " << Pid;
  const auto [Status, Output] = RunUdbtoolCheck(Path);
  EXPECT_EQ(Status, 0) << Output;
}

TEST(udbLockProcesses, AKilledProcessLeavesNoLocksBehind) {
  TTempDir Dir;
  const std::string Path = Dir.File("killed.udb");
  { TTestDb Create(Path); }
  TDiskMgr Disk;
  OpenQuick(Disk, Path);
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  TWorkerGuard Worker{StartWorker({"hold", Path, std::to_string(Ready[1])})};
  const pid_t Pid = Worker.Pid;
  close(Ready[1]);
  char Byte = 0;
  const ssize_t Got = read(Ready[0], &Byte, 1);
  close(Ready[0]);
  ASSERT_EQ(Got, 1) << "the worker did not get its locks";

  const uint32_t Record = 6 * P + 16;
  ExpectUdbError(ueLockTimeout, [&] { Disk.TableLockMgr().ReadLock(5); });
  ExpectUdbError(ueLockTimeout, [&] { Disk.RecordLockMgr().WriteLock(Record); });
  ExpectUdbError(ueLockTimeout, [&] { Disk.LockHeaderForRead(); });
  const std::string Entry = "testhost,\"killed worker\"";
  std::vector<std::string> Users = Disk.UserMonitor()->ActiveUsers();
  EXPECT_NE(std::find(Users.begin(), Users.end(), Entry), Users.end());

  ASSERT_EQ(kill(Pid, SIGKILL), 0);
  int Status = 0;
  ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
  Worker.Pid = 0;
  EXPECT_TRUE(WIFSIGNALED(Status));
  // One try each, no waiting: everything the dead process held is free.
  Disk.TableLockMgr().WriteLock(5);
  Disk.RecordLockMgr().WriteLock(Record);
  Disk.LockHeaderForWrite();
  Disk.UnlockHeader();
  Users = Disk.UserMonitor()->ActiveUsers();
  EXPECT_EQ(std::find(Users.begin(), Users.end(), Entry), Users.end());
  // Its stale entry is cleared by the next close.
  const std::string LockPath = Disk.LockFileName();
  Disk.Close();
  const std::vector<uint8_t> Bytes = ReadFileBytes(LockPath);
  EXPECT_TRUE(AllZero(Bytes, 0, Bytes.size()));
}

}  // namespace
}  // namespace twk::test
