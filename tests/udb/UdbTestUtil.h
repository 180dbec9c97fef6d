// Helpers for the engine tests: a temporary folder per test, raw access to a file's bytes, and a
// small open database with the two header interfaces and table-header maps, built the way the
// database component builds them.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "udb/udbBlockIO.h"
#include "udb/udbBytes.h"
#include "udb/udbDataUnit.h"
#include "udb/udbDisk.h"
#include "udb/udbTableHeaders.h"

namespace twk::test {

class TTempDir {
public:
  TTempDir() {
    char Template[] = "/tmp/udbtest.XXXXXX";
    const char* Made = mkdtemp(Template);
    if (Made == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = Made;
  }
  ~TTempDir() {
    const std::string Command = "rm -rf '" + FPath + "'";
    if (std::system(Command.c_str()) != 0) {
    }
  }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// The 17 fields of a table shaped like the collection's bookmark table, in stored order.
inline void AddBookmarkFields(TInternalFields& F) {
  F.AddField("ID", ftAutoInc);
  F.AddField("ParentId", ftInteger);
  F.AddField("Name", ftString, 24);
  F.AddField("ItemClass", ftString, 18);
  F.AddField("ItemKind", ftInteger);
  F.AddField("XmlObject", ftMemo);
  F.AddField("NameHash", ftInteger);
  F.AddField("Deleted", ftBoolean);
  F.AddField("Marked", ftBoolean);
  F.AddField("CreationTime", ftDateTime);
  F.AddField("UrlHash", ftInteger);
  F.AddField("State", ftInteger);
  F.AddField("Priority", ftInteger);
  F.AddField("ChangeStatus", ftInteger);
  F.AddField("NextCheckTime", ftDateTime);
  F.AddField("GUID", ftString, 40);
  F.AddField("AutoCheck", ftBoolean);
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

inline uint32_t FileLE32(const std::vector<uint8_t>& Bytes, size_t Offset) { return GetLE32(Bytes.data() + Offset); }
inline uint16_t FileLE16(const std::vector<uint8_t>& Bytes, size_t Offset) { return GetLE16(Bytes.data() + Offset); }

// Changes the 32-bit value at Offset of a file in place.
inline void PokeLE32(const std::string& Path, size_t Offset, uint32_t Value) {
  std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  PutLE32(Bytes.data() + Offset, Value);
  WriteFileBytes(Path, Bytes);
}
inline void PokeLE16(const std::string& Path, size_t Offset, uint16_t Value) {
  std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  PutLE16(Bytes.data() + Offset, Value);
  WriteFileBytes(Path, Bytes);
}

constexpr uint32_t P = kUdbDefaultPageSize;
constexpr uint32_t kFirstMap = 5 * P;
inline uint32_t MapEntryPos(uint32_t PageNo) { return kFirstMap + 20 + 2 * PageNo; }

// A database file opened with the header interfaces and both table-header maps.
class TTestDb {
public:
  explicit TTestDb(const std::string& Path, bool Create = true, uint32_t OpenMode = omReadWrite | omShared) {
    Disk.SetFileName(Path);
    if (Create) Disk.CreateNewFile(false);
    Disk.SetOpenMode(OpenMode);
    Disk.Open();
    SetUpHeaderInterface(SystemHdrIO, ghSystemHdrFreeHead);
    SetUpHeaderInterface(UserHdrIO, ghUserHdrFreeHead);
    SystemTables.SetMapAddress(kSystemHdrMapAddress);
    SystemTables.SetBaseTableId(kSystemTableIdBase);
    SystemTables.Open(&SystemHdrIO);
    UserTables.SetMapAddress(kUserHdrMapAddress);
    UserTables.SetBaseTableId(kUserTableIdBase);
    UserTables.Open(&UserHdrIO);
  }

  void SetUpHeaderInterface(TDiskIOInterface& IO, uint32_t GlobalItem) {
    IO.SetDiskMgr(&Disk);
    IO.SetBlockSize(256);
    IO.SetTableId(0);
    IO.SetUsage(puSystem);
    IO.SetGlobalItemOffset(GlobalItem);
    IO.SetIOFlags(0);
    IO.Open();
  }

  // A block interface of a table, its chain head kept by the caller.
  std::unique_ptr<TDiskIOInterface> TableInterface(uint16_t TableId, uint16_t Usage, int32_t BlockSize) {
    auto IO = std::make_unique<TDiskIOInterface>();
    IO->SetDiskMgr(&Disk);
    IO->SetBlockSize(BlockSize);
    IO->SetTableId(TableId);
    IO->SetUsage(Usage);
    IO->SetIOFlags(ioCache);
    IO->Open();
    IO->SetFirstFreeBlock(0);
    return IO;
  }

  TDiskMgr Disk;
  TDiskIOInterface SystemHdrIO;
  TDiskIOInterface UserHdrIO;
  TTableHeaderMgr SystemTables;
  TTableHeaderMgr UserTables;
};

// One user table opened the way the table layer opens it: its header, its record and blob block
// interfaces (chain heads kept in the header) and a record manager.
class TTestTable {
public:
  TTestTable(TTestDb& Db, const TInternalFields& Fields, uint32_t TableId, uint32_t BlobBlockSize = 512)
      : Records(Fields), FDb(Db) {
    Header = Db.UserTables.OpenTable(TableId);
    RecordIO = Db.TableInterface(static_cast<uint16_t>(TableId), puRecord, static_cast<int32_t>(Fields.RecordSize()));
    BlobIO = Db.TableInterface(static_cast<uint16_t>(TableId), puBlob, static_cast<int32_t>(BlobBlockSize));
    Blob.SetIOInterface(BlobIO.get());
    Blob.SetBlockSize(BlobBlockSize);
    Blob.Open();
    Records.Open(RecordIO.get(), &Blob);
    Records.LoadChainHeads(*Header);
  }
  ~TTestTable() {
    try {
      Close();
    } catch (...) {
    }
  }
  void Close() {
    if (Header == nullptr) return;
    TTableHeader* H = Header;
    Header = nullptr;
    FDb.UserTables.CloseTable(H);
  }

  // A change under the table's write lock: fresh header, fresh chain heads, header written after.
  template <typename TChange>
  auto Change(TChange&& Work) {
    Header->ReadHeader();
    Records.LoadChainHeads(*Header);
    if constexpr (std::is_void_v<decltype(Work())>) {
      Work();
      Records.StoreChainHeads(*Header);
      if (Header->Dirty()) Header->WriteHeader();
    } else {
      auto Result = Work();
      Records.StoreChainHeads(*Header);
      if (Header->Dirty()) Header->WriteHeader();
      return Result;
    }
  }

  uint32_t Insert(std::vector<uint8_t>& Rec) {
    return Change([&] { return Records.InsertRecord(Rec.data(), *Header); });
  }
  void Update(uint32_t Address, std::vector<uint8_t>& Rec) {
    Change([&] {
      SetRecordUpdateCount(Rec.data(), RecordUpdateCount(Rec.data()) + 1);
      Records.UpdateRecord(Address, Rec.data());
    });
  }
  void Delete(uint32_t Address) {
    Change([&] {
      std::vector<uint8_t> Stored(Records.RecordSize());
      Records.ReadRecord(Address, Stored.data(), true);
      Records.FreeBlobs(Stored.data());
      Records.DeleteRecord(Address);
    });
  }
  std::vector<uint8_t> Read(uint32_t Address) {
    std::vector<uint8_t> Rec(Records.RecordSize());
    Records.ReadRecord(Address, Rec.data(), true);
    return Rec;
  }

  TTableHeader* Header = nullptr;
  std::unique_ptr<TDiskIOInterface> RecordIO;
  std::unique_ptr<TDiskIOInterface> BlobIO;
  TBlobInterface Blob;
  TRecordMgr Records;

private:
  TTestDb& FDb;
};

// Runs Action and expects an EUdbDatabaseError with the given code (0 = any code).
template <typename TAction>
void ExpectUdbError(int Code, TAction&& Action) {
  try {
    Action();
    ADD_FAILURE() << "expected EUdbDatabaseError " << Code;
  } catch (const EUdbDatabaseError& E) {
    if (Code != 0) {
      EXPECT_EQ(E.ErrorCode(), Code) << E.what();
    }
  }
}

// Passes every call to another file; fakes derive from it and override what they change. A
// gathered write goes through WriteAt part by part unless a fake overrides it too.
class TPassThroughFile : public TRandomAccessFile {
public:
  explicit TPassThroughFile(std::unique_ptr<TRandomAccessFile> Inner) : FInner(std::move(Inner)) {}
  size_t ReadAt(uint64_t Offset, void* Buffer, size_t Count) override { return FInner->ReadAt(Offset, Buffer, Count); }
  void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) override { FInner->WriteAt(Offset, Buffer, Count); }
  uint64_t Size() override { return FInner->Size(); }
  void Sync() override { FInner->Sync(); }
  void Truncate(uint64_t NewSize) override { FInner->Truncate(NewSize); }
  bool TryLockRange(uint64_t Offset, uint64_t Length, bool Exclusive) override {
    return FInner->TryLockRange(Offset, Length, Exclusive);
  }
  void UnlockRange(uint64_t Offset, uint64_t Length) override { FInner->UnlockRange(Offset, Length); }
  bool Writable() const override { return FInner->Writable(); }
  const std::string& Path() const override { return FInner->Path(); }

protected:
  TRandomAccessFile& Inner() { return *FInner; }

private:
  std::unique_ptr<TRandomAccessFile> FInner;
};

// A file whose writes fail on demand; it counts the write calls that reach it.
class TFailOnDemandFile final : public TPassThroughFile {
public:
  using TPassThroughFile::TPassThroughFile;
  bool FailWrites = false;
  int Writes = 0;
  void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) override {
    if (FailWrites) throw EFileError("write", Path(), ENOSPC);
    ++Writes;
    Inner().WriteAt(Offset, Buffer, Count);
  }
  void WriteGatherAt(uint64_t Offset, const TWritePart* Parts, size_t PartCount) override {
    if (FailWrites) throw EFileError("write", Path(), ENOSPC);
    ++Writes;
    Inner().WriteGatherAt(Offset, Parts, PartCount);
  }
};

// An opener that wraps the POSIX file in a TFailOnDemandFile, which File then points at.
inline TUdbFileOpener FailOnDemandOpener(TFailOnDemandFile*& File) {
  return [&File](const std::string& Name, bool ReadWrite) -> std::unique_ptr<TRandomAccessFile> {
    auto Wrapped = std::make_unique<TFailOnDemandFile>(
        TPosixFile::Open(Name, ReadWrite ? TFileAccess::faReadWrite : TFileAccess::faReadOnly));
    File = Wrapped.get();
    return Wrapped;
  };
}

}  // namespace twk::test
