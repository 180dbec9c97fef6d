#include "udb/udbCompact.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/PosixFile.h"
#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbCheck.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbDataSet.h"
#include "udb/udbJournal.h"
#include "udb/udbLockMgrUnit.h"
#include "udb/udbSpace.h"

namespace twk {

namespace {

// A copy commits after about this many bytes of rows and blobs, so that what a change keeps in
// memory stays small whatever the size of the file.
constexpr uint64_t kBatchBytes = 8u << 20;
// How long the end of a run waits for connections that opened the old file while it was held.
constexpr auto kLeaveWait = std::chrono::seconds(30);
constexpr auto kLeavePoll = std::chrono::milliseconds(50);

std::string LinkName(const std::string& Path) { return Path + ".compact-link"; }
std::string OldName(const std::string& Path) { return Path + ".compact-old"; }

std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

void RemoveIfThere(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0 && errno != ENOENT) throw EFileError("unlink", Path, errno);
}

void Rename(const std::string& From, const std::string& To) {
  if (::rename(From.c_str(), To.c_str()) != 0) throw EFileError("rename", From + " to " + To, errno);
}

uint64_t FileSizeOf(const std::string& Path) {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) throw EFileError("stat", Path, errno);
  return static_cast<uint64_t>(Status.st_size);
}

// The new file and what the engine made beside it while it was written and checked.
void RemoveNewFile(const std::string& NewPath) {
  RemoveIfThere(NewPath);
  RemoveIfThere(UdbLockFileName(NewPath));
  RemoveIfThere(TUdbJournal::FileNameFor(NewPath));
}

void Connect(TUdbDataBase& Db, const std::string& Path, const TUdbCompactOptions& Options, bool ReadOnly) {
  Db.SetDataBaseName(Path);
  Db.SetReadOnly(ReadOnly);
  Db.SetMasterKey(Options.MasterKey);
  Db.SetUserName(Options.UserName);
  Db.SetPassword(Options.Password);
  Db.SetLockRetryMaximum(Options.LockRetryMaximum);
  Db.SetLockRetryInterval(Options.LockRetryInterval);
  Db.Open();
}

// True when a connection other than Db's own is registered in the lock file: it holds a presence
// byte of some slot. One exclusive lock over every presence byte but Db's own is granted only when
// nobody else holds one; it is given up at once.
bool OthersConnected(TUdbDataBase& Db) {
  TDBUserMonitor* Monitor = Db.Disk().UserMonitor();
  if (Monitor == nullptr) return false;
  const std::unique_ptr<TPosixFile> LockFile = TPosixFile::Open(Monitor->LockFileName(), TFileAccess::faReadWrite);
  auto Free = [&](uint64_t Start, uint64_t End) {
    if (End <= Start) return true;
    if (!LockFile->TryLockRange(Start, End - Start, true)) return false;
    LockFile->UnlockRange(Start, End - Start);
    return true;
  };
  const uint64_t Own = Monitor->PresenceByte();
  if (Own < kPresenceBase || Own >= kTableLockBase) return !Free(kPresenceBase, kTableLockBase);
  return !Free(kPresenceBase, Own) || !Free(Own + 1, kTableLockBase);
}

// Db's header write lock for the whole run, through a transaction that changes nothing: no other
// connection can finish opening the file or change it while it is held.
class TExclusiveHold {
public:
  TExclusiveHold(TUdbDataBase& Db, const std::string& Path) : FDb(Db) {
    try {
      FDb.StartTransaction();
    } catch (const EUdbDatabaseError& E) {
      if (E.ErrorCode() == ueLockTimeout) throw EUdbDatabaseInUse(Path);
      throw;
    }
    FHeld = true;
    if (OthersConnected(FDb)) {
      Release();
      throw EUdbDatabaseInUse(Path);
    }
  }
  ~TExclusiveHold() {
    try {
      Release();
    } catch (const std::exception& E) {
      DebugLogFmt("CompactDatabase: ending the hold: %s", E.what());
    }
  }
  TExclusiveHold(const TExclusiveHold&) = delete;
  TExclusiveHold& operator=(const TExclusiveHold&) = delete;

  // A connection that opened the file while it was held registered itself and waits for the lock;
  // it gives up after its retries and goes. Ending the hold before that would let it go on with the
  // old file if that is the one it opened, and the old file is no longer FILE. Which file it opened
  // cannot be told from here, so every waiting connection is waited for; the next try opens the
  // new file.
  void WaitForOthersToLeave() {
    const auto Until = std::chrono::steady_clock::now() + kLeaveWait;
    while (OthersConnected(FDb)) {
      if (std::chrono::steady_clock::now() >= Until) {
        DebugLog("CompactDatabase: another connection still waits for the old file");
        return;
      }
      std::this_thread::sleep_for(kLeavePoll);
    }
  }

  void Release() {
    if (!FHeld) return;
    FHeld = false;
    FDb.Rollback();
  }

private:
  TUdbDataBase& FDb;
  bool FHeld = false;
};

// A table's plan: its name, whether it belongs to the engine, its id in the old file and rows.
struct TTablePlan {
  std::string Name;
  bool System = false;
  int32_t OldId = 0;
  uint64_t Rows = 0;
};

class TCopier {
public:
  TCopier(TUdbDataBase& Source, TUdbDataBase& Target, const TUdbCompactOptions& Options)
      : FSource(Source), FTarget(Target), FOptions(Options) {}

  // The tables of the old file: user tables by id, then the engine's (the master tables aside).
  void Plan() {
    for (const bool System : {false, true}) {
      std::vector<TTablePlan> Tables;
      for (const std::string& Name : FSource.TableNames(System)) {
        const auto Def = FSource.ReadTableDef(Name);
        if (Def->Memory) continue;
        TUdbTable T(&FSource);
        T.SetTableName(Name);
        T.Open();
        Tables.push_back({Name, System, Def->TableID, T.RecordCount()});
        FTotal += Tables.back().Rows;
      }
      std::stable_sort(Tables.begin(), Tables.end(),
                       [](const TTablePlan& A, const TTablePlan& B) { return A.OldId < B.OldId; });
      FTables.insert(FTables.end(), Tables.begin(), Tables.end());
    }
  }

  const std::vector<TTablePlan>& Tables() const { return FTables; }
  uint64_t Total() const { return FTotal; }
  uint64_t Done() const { return FDone; }

  void Run() {
    // Tables the new file does not have yet, in the order of their old ids, so that the ids come
    // out the same where the old ones have no gaps. Creating a user table draws an object id and
    // records it; the engine's tables are made equal to the old ones afterwards.
    for (const TTablePlan& T : FTables) {
      if (FTarget.TableExists(T.Name)) continue;
      auto Def = FSource.ReadTableDef(T.Name);
      FTarget.CreateTable(T.Name, *Def);
    }
    for (const TTablePlan& T : FTables)
      if (T.System) CopyRows(T, true);
    for (const TTablePlan& T : FTables)
      if (!T.System) CopyRows(T, false);
    StoreDefinitions();
    CopyHeaders();
  }

private:
  void Report() {
    if (FOptions.Progress) FOptions.Progress(csCopying, FDone, FTotal);
  }

  // Copies every row of one table in the order of its first index. Each row keeps its record
  // sequence number and auto-increment value: the new table's counters are set to the one before
  // each row's, so that the insert gives it exactly that; the counters end as the old table's.
  void CopyRows(const TTablePlan& Plan, bool Wipe) {
    TUdbTable Source(&FSource);
    Source.SetTableName(Plan.Name);
    Source.Open();
    TUdbTable Target(&FTarget);
    Target.SetTableName(Plan.Name);
    Target.Open();
    if (Wipe) {
      // The rows the engine wrote on creating the file and its tables give way to the old ones.
      FTarget.StartTransaction();
      for (Target.First(); !Target.Eof();) Target.Delete();
      FTarget.Commit();
    }
    TTableReadHold SourceHold(Source);
    const TTableDef& Def = Source.TableDef();
    const TTableHeader& SourceHeader = *Def.Header();
    const uint32_t LastAutoInc = SourceHeader.LastAutoInc();
    const uint32_t LastSequence = SourceHeader.LastSequenceNo();
    const uint32_t RecordSize = static_cast<uint32_t>(Def.RecordSize);
    const int32_t AutoInc = Def.InternalFields.AutoIncField();
    const std::string AutoIncName = AutoInc >= 0 ? Def.InternalFields.GetField(AutoInc).FieldName : std::string();
    std::vector<const TInternalFieldItem*> Fields;
    for (size_t I = 0; I < Def.InternalFields.Count(); ++I) {
      const TInternalFieldItem& F = Def.InternalFields.Item(I);
      if (F.Hidden || F.FieldIndex == AutoInc) continue;
      if (!F.IsBlob() && StoredFieldSize(F.DataType(), 1) == 0)
        RaiseUdbError(ueInvalidFieldType, Plan.Name + "." + F.FieldName);
      Fields.push_back(&F);
    }

    // A damaged counter below a row's value would hand that value out again; it ends above.
    uint32_t EndAutoInc = LastAutoInc, EndSequence = LastSequence;
    TTableHeader* TargetHeader = nullptr;
    auto Begin = [&] {
      FTarget.StartTransaction();
      Target.HoldForChange();
      TargetHeader = Target.TableDef().Header();
    };
    auto End = [&] {
      TargetHeader->SetLastAutoInc(EndAutoInc);
      TargetHeader->SetLastSequenceNo(EndSequence);
      TargetHeader->SetDirty(true);
      Target.ReleaseHold();
      FTarget.Commit();
    };
    std::vector<uint8_t> Raw(RecordSize);
    uint64_t Bytes = 0;
    Begin();
    for (Source.First(); !Source.Eof(); Source.Next()) {
      Def.RecordIO()->ReadBlock(Source.RecordAddress(), RecordSize, Raw.data());
      const uint32_t Sequence = RecordSequenceNo(Raw.data());
      TargetHeader->SetLastSequenceNo(Sequence - 1);
      EndSequence = std::max(EndSequence, Sequence);
      if (AutoInc >= 0) {
        const int32_t Id = Source.GetInteger(AutoIncName);
        TargetHeader->SetLastAutoInc(static_cast<uint32_t>(Id) - 1);
        if (Id > 0) EndAutoInc = std::max(EndAutoInc, static_cast<uint32_t>(Id));
      }
      Target.Append();
      Bytes += RecordSize;
      for (const TInternalFieldItem* F : Fields) {
        const std::string& Name = F->FieldName;
        if (F->IsBlob()) {
          const std::string Value = Source.ReadBlob(Name);
          Bytes += Value.size();
          if (!Value.empty()) Target.WriteBlob(Name, Value);
          continue;
        }
        if (Source.IsNull(Name)) continue;
        switch (F->DataType()) {
          case ftBoolean: Target.SetBoolean(Name, Source.GetBoolean(Name)); break;
          case ftSmallint:
          case ftInteger:
          case ftWord: Target.SetInteger(Name, Source.GetInteger(Name)); break;
          case ftFloat:
          case ftCurrency:
          case ftDate:
          case ftTime:
          case ftDateTime: Target.SetFloat(Name, Source.GetFloat(Name)); break;
          default: Target.SetString(Name, Source.GetString(Name)); break;
        }
      }
      Target.Post();
      ++FDone;
      if (Bytes >= kBatchBytes) {
        End();
        Report();
        Bytes = 0;
        Begin();
      }
    }
    End();
    Report();
  }

  // Every stored definition becomes the old file's text (its dates, its creator, its field
  // generator ids), with the table id of the new file. A definition the new file made otherwise
  // than the old one (an engine table of another engine version) stays as made.
  void StoreDefinitions() {
    for (const bool System : {false, true}) {
      const char* Name = System ? kMasterSystemTable : kMasterUserTable;
      TUdbTable Master(&FTarget);
      Master.OpenInternal(MasterTableDefOf(FTarget, Name, kSystemTableIdBase + (System ? 1 : 0)));
      std::map<std::string, std::string> Texts;
      for (const TTablePlan& T : FTables) {
        if (T.System != System) continue;
        auto Want = FSource.ReadTableDef(T.Name);
        const auto Have = FTarget.ReadTableDef(T.Name);
        Want->TableID = Have->TableID;
        Want->OwnerFlag = Have->OwnerFlag;
        TTableDef Probe;
        Probe.Assign(*Want);
        Probe.AltName = Have->AltName;
        Probe.Version = Have->Version;
        Probe.OS = Have->OS;
        Probe.CreationDate = Have->CreationDate;
        Probe.LastModDate = Have->LastModDate;
        Probe.CreatedBy = Have->CreatedBy;
        if (Probe.InternalFields.Count() == Have->InternalFields.Count())
          for (size_t I = 0; I < Probe.InternalFields.Count(); ++I)
            Probe.InternalFields.Item(I).FieldGeneratorId = Have->InternalFields.Item(I).FieldGeneratorId;
        if (!Probe.SameAs(*Have)) {
          DebugLogFmt("CompactDatabase: the definition of %s stays as the engine made it", T.Name.c_str());
          continue;
        }
        Texts[UpperCase(T.Name)] = Want->ToText();
      }
      FTarget.StartTransaction();
      for (Master.First(); !Master.Eof(); Master.Next()) {
        const auto Text = Texts.find(UpperCase(Master.GetString("Name")));
        if (Text == Texts.end() || Master.ReadBlob("TableDef") == Text->second) continue;
        Master.Edit();
        Master.WriteBlob("TableDef", Text->second);
        Master.Post();
      }
      FTarget.Commit();
    }
  }

  // The database header's bytes, and in an encrypted file the security header's, as they were.
  void CopyHeaders() {
    std::array<uint8_t, kDatabaseHeaderSize> Header{};
    FSource.Disk().ReadDatabaseHeaderBytes(Header.data());
    std::array<uint8_t, kSecurityHeaderSize> Security{};
    const bool Protected = FSource.Header().ProtectionLevel != plPlain;
    if (Protected) FSource.Disk().UdbFile().InternalRead(kSecurityHeaderPos, kSecurityHeaderSize, Security.data());
    THeaderWriteScope Scope(FTarget.Disk());
    FTarget.Disk().WriteDatabaseHeaderBytes(Header.data());
    if (Protected) FTarget.Disk().UdbFile().InternalWrite(kSecurityHeaderPos, kSecurityHeaderSize, Security.data());
    Scope.Release();
  }

  TUdbDataBase& FSource;
  TUdbDataBase& FTarget;
  const TUdbCompactOptions& FOptions;
  std::vector<TTablePlan> FTables;
  uint64_t FTotal = 0;
  uint64_t FDone = 0;
};

// Opens the new file as a program would and reads each table's row count; Expected by name.
void VerifyRows(TUdbDataBase& Db, const std::vector<TTablePlan>& Expected) {
  for (const TTablePlan& T : Expected) {
    TUdbTable Table(&Db);
    Table.SetTableName(T.Name);
    Table.Open();
    const uint64_t Rows = Table.RecordCount();
    if (Rows != T.Rows)
      RaiseUdbError(ueDataCorruption, Format("The compacted copy holds %llu rows of %s, the file %llu",
                                             static_cast<unsigned long long>(Rows), T.Name.c_str(),
                                             static_cast<unsigned long long>(T.Rows)));
  }
}

std::string RealPath(const std::string& Path) {
  char Buffer[PATH_MAX];
  if (::realpath(Path.c_str(), Buffer) == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) RaiseUdbError(ueFileNotFound, Path);
    throw EFileError("realpath", Path, errno);
  }
  return Buffer;
}

}  // namespace

EUdbDatabaseInUse::EUdbDatabaseInUse(const std::string& Path, TUdbCaller Caller)
    : EUdbDatabaseError(ueObjectInUse, UdbCallerName(Caller.function_name()),
                        "The database is in use by another connection: " + Path),
      FPath(Path) {}

std::string CompactNewName(const std::string& Path) { return Path + ".compact-new"; }
std::string CompactBackupName(const std::string& Path) { return Path + ".bak"; }

TUdbCompactResult CompactDatabase(const std::string& GivenPath, const TUdbCompactOptions& Options) {
  TUdbCompactResult Result;
  const std::string Path = RealPath(GivenPath);
  Result.Path = Path;
  const std::string Folder = FolderOf(Path);
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) throw EFileError("stat", Path, errno);
  if (!S_ISREG(Status.st_mode)) RaiseUdbError(ueCannotOpenFile, "Not a regular file: " + Path);
  if (::access(Path.c_str(), W_OK) != 0) RaiseUdbError(ueNotValidOnObject, "The file is read-only: " + Path);
  if (::access(Folder.c_str(), W_OK | X_OK) != 0)
    RaiseUdbError(ueNotValidOnObject, "The folder of the file is not writable: " + Folder);
  const std::string NewPath = CompactNewName(Path);
  const std::string Backup = Options.KeepBackup ? CompactBackupName(Path) : OldName(Path);
  // The new file's companions must not be the old file's.
  if (UdbLockFileName(NewPath) == UdbLockFileName(Path) ||
      TUdbJournal::FileNameFor(NewPath) == TUdbJournal::FileNameFor(Path))
    RaiseUdbError(ueInvalidDatabaseName, "The file's name leaves no room for a compacted copy: " + Path);
  auto Progress = [&](TUdbCompactStage Stage, uint64_t Done, uint64_t Total) {
    if (Options.Progress) Options.Progress(Stage, Done, Total);
  };

  TUdbDataBase Source;
  try {
    Connect(Source, Path, Options, false);
  } catch (const EUdbDatabaseError& E) {
    // Opening waits for the header lock; a writer holding it for longer is a program at work.
    if (E.ErrorCode() == ueLockTimeout) throw EUdbDatabaseInUse(Path);
    throw;
  }
  TExclusiveHold Hold(Source, Path);
  Result.OldSize = FileSizeOf(Path);

  // What an interrupted run left. FILE.compact-old is the file as it was before a run that had
  // already put its new file in place; FILE.compact-link a second name of FILE itself.
  RemoveNewFile(NewPath);
  RemoveIfThere(LinkName(Path));
  RemoveIfThere(OldName(Path));

  const TUdbSpaceReport Space = MeasureSpace(Source, false);
  Result.OldFreePages = Space.FreePages;
  {
    struct statvfs Disk {};
    const uint64_t Needed = Space.FileSize - Space.FreeBytes();
    if (::statvfs(Folder.c_str(), &Disk) == 0 && uint64_t{Disk.f_bavail} * Disk.f_frsize < Needed)
      RaiseUdbError(ueSystemFileIO,
                    Format("Not enough free disk space for the compacted copy of %s: about %llu MiB needed, %llu MiB "
                           "free",
                           Path.c_str(), static_cast<unsigned long long>(Needed >> 20),
                           static_cast<unsigned long long>((uint64_t{Disk.f_bavail} * Disk.f_frsize) >> 20)));
  }

  std::vector<TTablePlan> Tables;
  try {
    {
      TUdbDataBase Target;
      Target.SetDataBaseName(NewPath);
      Target.SetCreatorName(Source.Header().CreatorName);
      Target.SetDefaultSortOrder(static_cast<TUdbSortOrder>(Source.Header().SortOrder));
      if (Source.Header().ProtectionLevel != plPlain) {
        Target.SetMasterKey(Options.MasterKey);
        Target.SetUseEncryption(true);
      }
      if (Source.Header().ProtectionLevel == plSecured) {
        Target.SetSecured(true);
        Target.SetUserName(Options.UserName);
        Target.SetPassword(Options.Password);
      }
      Target.CreateDatabase();
      Target.Open();
      // The copy is thrown away unless it is complete: a killed run needs no journal of it, and
      // the file is synced once at the end.
      Target.SetDurability(dbJournalOnly);
      TCopier Copier(Source, Target, Options);
      Copier.Plan();
      Progress(csCopying, 0, Copier.Total());
      Copier.Run();
      Tables = Copier.Tables();
      Result.Tables = Tables.size();
      Result.Rows = Copier.Done();
      Target.Close();
    }
    TPosixFile::Open(NewPath, TFileAccess::faReadWrite)->Sync();
    if (::chmod(NewPath.c_str(), Status.st_mode & 07777) != 0) throw EFileError("chmod", NewPath, errno);
    if (::geteuid() == 0 && ::chown(NewPath.c_str(), Status.st_uid, Status.st_gid) != 0)
      throw EFileError("chown", NewPath, errno);
    SyncDirectoryOf(NewPath);

    Progress(csChecking, 0, 1);
    {
      TUdbDataBase Check;
      Connect(Check, NewPath, Options, true);
      const TUdbCheckReport Report = CheckDatabase(Check);
      if (!Report.Sound())
        RaiseUdbError(ueDataCorruption, Format("The compacted copy is not sound (%zu problems; the first: %s: %s)",
                                               Report.Problems.size(), Report.Problems[0].Where.c_str(),
                                               Report.Problems[0].What.c_str()));
      VerifyRows(Check, Tables);
      Check.Close();
    }
    RemoveIfThere(UdbLockFileName(NewPath));
    RemoveIfThere(TUdbJournal::FileNameFor(NewPath));
    Progress(csChecking, 1, 1);
  } catch (...) {
    try {
      RemoveNewFile(NewPath);
    } catch (const std::exception& E) {
      DebugLogFmt("CompactDatabase: removing %s: %s", NewPath.c_str(), E.what());
    }
    throw;
  }

  // From here FILE is the old file until the one rename that makes it the new one.
  Progress(csReplacing, 0, 1);
  const std::string Link = LinkName(Path);
  if (::link(Path.c_str(), Link.c_str()) == 0) {
    Rename(Link, Backup);
    Rename(NewPath, Path);
  } else {
    DebugLogFmt("CompactDatabase: no hard link of %s (%s); renaming it", Path.c_str(), SystemErrorText(errno).c_str());
    Rename(Path, Backup);
    if (::rename(NewPath.c_str(), Path.c_str()) != 0) {
      const int Error = errno;
      Rename(Backup, Path);
      throw EFileError("rename", NewPath + " to " + Path, Error);
    }
  }
  SyncDirectoryOf(Path);
  Hold.WaitForOthersToLeave();
  try {
    Hold.Release();
    Source.Close();
  } catch (const std::exception& E) {
    // Nothing of the old file was changed; its connection only ends.
    DebugLogFmt("CompactDatabase: closing the old file: %s", E.what());
  }

  try {
    TUdbDataBase Reopened;
    Connect(Reopened, Path, Options, false);
    VerifyRows(Reopened, Tables);
    Reopened.Close();
  } catch (const std::exception& E) {
    DebugLogFmt("CompactDatabase: the compacted file does not open: %s", E.what());
    Rename(Backup, Path);
    SyncDirectoryOf(Path);
    throw;
  }
  if (Options.KeepBackup) {
    Result.BackupPath = Backup;
  } else {
    RemoveIfThere(Backup);
    SyncDirectoryOf(Path);
  }
  Result.NewSize = FileSizeOf(Path);
  Progress(csReplacing, 1, 1);
  return Result;
}

}  // namespace twk
