// Locking between connections, and the list of users, on the lock file beside the database.
//
// The lock file (docs/file-format.md) is a series of 4096-byte slots:
//   slot 0        zeros; its first byte is the lock file's mutex
//   slot k >= 1   a user entry: "<computer>,<user>" in comma-text form (a value with a blank, a
//                 comma or a quote is double-quoted, quotes doubled), zero-terminated and
//                 zero-padded; a slot whose first byte is 0 is free
// The file never grows beyond 0x3FFFFF bytes and is never deleted: on Linux an open file can be
// unlinked, and a connection that opened it just before would then lock another file than the next.
//
// Locks are open-file-description byte-range locks (F_OFD_SETLK): they belong to one open lock
// file, so two connections of one process exclude each other as two processes do, and they vanish
// when the process dies. Nothing is written in the locked ranges; they lie far beyond the slots:
//   byte 0                                 mutex while slots are read or changed
//   0x400000 + 4096 * k + i                presence byte i of slot k (one per open connection)
//   0x800000 + 8192 * t, 8192 bytes        table lock region of lock id t (0 = global header)
//   0x1FFE000 + n                          transaction lock n
//   0x2000000 + a                          record lock of the record at address a
//   database file, byte 8192               parent lock while the lock file is created
// A reader holds one randomly chosen byte of a table region with a shared lock; a writer holds the
// whole region exclusively, so it excludes readers and other writers.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/PosixFile.h"
#include "udb/udbDisk.h"

namespace twk {

constexpr uint64_t kLockSlotSize = 4096;
constexpr uint64_t kLockFileMaxSize = 0x3FFFFF;
constexpr uint64_t kPresenceBase = 0x400000;
constexpr uint64_t kTableLockBase = 0x800000;
constexpr uint64_t kTableLockRegion = 8192;
constexpr uint64_t kTransactionLockBase = 0x1FFE000;
constexpr uint64_t kRecordLockBase = 0x2000000;
constexpr uint64_t kParentLockOffset = 8192;

enum TLockMode : uint8_t { lmNone = 0, lmRead = 1, lmWrite = 4 };

struct TLockItem {
  uint32_t LockId = 0;
  uint64_t Start = 0;
  TLockMode Mode = lmNone;
  uint64_t Size = 0;
};

// Read and write locks on numbered lock ids, each id owning a region of the lock file.
class TBaseLockMgr : public TLockMgrInterface {
public:
  TBaseLockMgr(uint64_t RegionBase, uint64_t RegionSize, std::string ReadFailText, std::string WriteFailText);

  void SetFileHandle(TRandomAccessFile* Value) { FFile = Value; }
  TRandomAccessFile* FileHandle() const { return FFile; }
  void SetRetry(int Maximum, int IntervalMilliseconds) override;
  int RetryCount() const { return FRetryCount; }
  int RetryInterval() const { return FRetryInterval; }
  // A random 0 .. Value - 1 milliseconds added to every wait, so that retrying managers drift apart.
  void SetRetryJitter(int Value) { FRetryJitter = Value; }

  // Error 10249 with the manager's text when the lock cannot be had within the retries.
  void SetReadLock(uint32_t LockId);
  void SetWriteLock(uint32_t LockId);
  void Unlock(uint32_t LockId) override;
  void UnlockTogether(uint32_t First, uint32_t Second) override;
  void UnlockAll() override;
  TLockMode LockMode(uint32_t LockId) const;
  const std::vector<TLockItem>& Locks() const { return FLocks; }

  bool ReadLock(uint32_t LockId) override {
    SetReadLock(LockId);
    return true;
  }
  bool WriteLock(uint32_t LockId) override {
    SetWriteLock(LockId);
    return true;
  }

protected:
  // The operating system's part: false when another holder has a conflicting lock.
  virtual bool LockRange(uint64_t Start, uint64_t Size, bool Exclusive) = 0;
  virtual void UnlockRange(uint64_t Start, uint64_t Size) = 0;
  virtual void Wait(int Milliseconds);

private:
  uint64_t RegionStart(uint32_t LockId) const { return FRegionBase + uint64_t{LockId} * FRegionSize; }
  // Tries up to the retry count, waiting the interval between tries.
  template <typename TTry>
  bool WithRetries(TTry Try);
  void UpgradeReadLockToWriteLock(uint32_t LockId);

  TRandomAccessFile* FFile = nullptr;
  std::vector<TLockItem> FLocks;
  uint64_t FRegionSize;
  uint64_t FRegionBase;
  int FRetryCount = 10;
  int FRetryInterval = 200;
  int FRetryJitter = 0;
  std::string FReadFailText;
  std::string FWriteFailText;
  std::minstd_rand FRandom;
};

// The lock manager on Linux open-file-description locks.
class TLinuxLockMgr final : public TBaseLockMgr {
public:
  using TBaseLockMgr::TBaseLockMgr;

protected:
  bool LockRange(uint64_t Start, uint64_t Size, bool Exclusive) override;
  void UnlockRange(uint64_t Start, uint64_t Size) override;
};

enum TLockMgrKind { lkTables, lkRecords, lkTransactions };

// One of a database's three lock managers on an open lock file. Tables and records retry as the
// database says; transactions retry 20 times, 80 to 119 milliseconds apart.
std::unique_ptr<TBaseLockMgr> CreateLinuxLockMgr(TLockMgrKind Kind, TRandomAccessFile* LockFile, int RetryMaximum,
                                                 int RetryInterval);

// Owns the lock file and this connection's entry in it.
class TDBUserMonitor {
public:
  // DatabaseFile carries the parent lock; it is not owned.
  TDBUserMonitor(std::string LockFileName, TRandomAccessFile* DatabaseFile);
  ~TDBUserMonitor();
  TDBUserMonitor(const TDBUserMonitor&) = delete;
  TDBUserMonitor& operator=(const TDBUserMonitor&) = delete;

  // Registers this connection: creates the lock file when there is none, finds or takes a slot
  // for the entry and holds one of its presence bytes.
  void Open(const std::string& ComputerName, const std::string& UserName);
  // Deregisters: gives up the presence byte, frees this entry's slot when no other connection of
  // the same computer and user holds it, clears the slots of connections that are gone, and
  // closes the lock file. The lock file stays.
  void Close();
  bool IsOpen() const { return static_cast<bool>(FLockFile); }

  TRandomAccessFile* LockFile() const { return FLockFile.get(); }
  const std::string& LockFileName() const { return FLockFileName; }
  const std::string& EntryText() const { return FEntryText; }
  // The slot of this connection's entry (its byte offset) and the presence byte held (0 = none).
  uint64_t SlotOffset() const { return FSlotOffset; }
  uint64_t PresenceByte() const { return FPresenceByte; }
  // Connections counted open by the last Close, this one not included.
  int LastActiveUsers() const { return FLastActiveUsers; }

  // The entries of the connections open now, in slot order (this one's included).
  std::vector<std::string> ActiveUsers();

  // The comma text of a list of values.
  static std::string CommaText(const std::vector<std::string>& Values);

private:
  void CreateLockFile();
  void InternalSetLock();
  void InternalReleaseLock();
  bool TryParentLock();
  // The number of slots the file holds (slot 0 included) and the text of slot k.
  uint64_t SlotCount();
  std::string ReadSlot(uint64_t Slot);
  void WriteSlot(uint64_t Slot, const std::string& Text);
  bool SlotInUse(uint64_t Slot);

  std::string FLockFileName;
  TRandomAccessFile* FDatabaseFile;
  std::unique_ptr<TRandomAccessFile> FLockFile;
  std::string FEntryText;
  uint64_t FSlotOffset = 0;
  uint64_t FPresenceByte = 0;
  bool FMutexHeld = false;
  int FLastActiveUsers = 0;
};

}  // namespace twk
