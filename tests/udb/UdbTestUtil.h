// Helpers for the engine tests: a temporary folder per test, raw access to a file's bytes, and a
// small open database with the two header interfaces and table-header maps, built the way the
// database component builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "udb/udbBlockIO.h"
#include "udb/udbBytes.h"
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

}  // namespace twk::test
