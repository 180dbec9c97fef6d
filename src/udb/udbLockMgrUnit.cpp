/*
 * Coordinates connections through byte-range locks on files. A lock manager maps a lock id to a
 * region of bytes, asks for a range there with retries, and records what it got in FLocks, which
 * later calls consult instead of the file. The user monitor registers a connection as text in a
 * slot of the lock file and proves it is alive by holding a presence byte for that slot. Byte 0 of
 * the lock file is the mutex under which slots are scanned, claimed and cleared. File errors in
 * lock, size, slot read and slot write calls are turned into database errors.
 */
#include "udb/udbLockMgrUnit.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

constexpr int kMonitorRetries = 20;
constexpr int kMonitorIntervalMs = 100;
constexpr const char* kLockFileFailText = "A lock could not be obtained on the lock file";

void WaitMilliseconds(int Milliseconds) {
  if (Milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

// Tries Try up to Attempts times, Interval milliseconds apart.
template <typename TTry>
bool TryRepeatedly(int Attempts, int Interval, TTry Try) {
  // Makes at least one try, and waits only between tries: 20 attempts at 100 ms give up after 19
  // waits, about 1.9 seconds.
  for (int I = 0; I < std::max(Attempts, 1); ++I) {
    if (I > 0) WaitMilliseconds(Interval);
    if (Try()) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseLockMgr

TBaseLockMgr::TBaseLockMgr(uint64_t RegionBase, uint64_t RegionSize, std::string ReadFailText,
                           std::string WriteFailText)
    : FRegionSize(RegionSize),
      FRegionBase(RegionBase),
      FReadFailText(std::move(ReadFailText)),
      FWriteFailText(std::move(WriteFailText)),
      FRandom(std::random_device{}()) {}

// Maximum counts tries in total, the first included; 0 or less still gives one try.
void TBaseLockMgr::SetRetry(int Maximum, int IntervalMilliseconds) {
  FRetryCount = Maximum;
  FRetryInterval = IntervalMilliseconds;
}

void TBaseLockMgr::Wait(int Milliseconds) { WaitMilliseconds(Milliseconds); }

template <typename TTry>
bool TBaseLockMgr::WithRetries(TTry Try) {
  for (int I = 0; I < std::max(FRetryCount, 1); ++I) {
    if (I > 0) {
      // A random extra keeps contenders that failed together from retrying in step. The test for a
      // positive jitter also avoids a division by zero in the remainder.
      const int Jitter = FRetryJitter > 0 ? static_cast<int>(FRandom() % static_cast<unsigned>(FRetryJitter)) : 0;
      Wait(FRetryInterval + Jitter);
    }
    if (Try()) return true;
  }
  return false;
}

// Answers from FLocks alone, so it tells what this manager holds and nothing about other holders.
TLockMode TBaseLockMgr::LockMode(uint32_t LockId) const {
  TLockMode Mode = lmNone;
  for (const TLockItem& Item : FLocks)
    if (Item.LockId == LockId && Item.Mode > Mode) Mode = Item.Mode;
  return Mode;
}

void TBaseLockMgr::SetReadLock(uint32_t LockId) {
  if (FFile == nullptr) RaiseUdbError(ueCannotOpenFile);
  // Locks are not counted: a second request for the same id adds nothing, and a single Unlock
  // releases it.
  if (LockMode(LockId) != lmNone) return;
  const uint64_t Start = RegionStart(LockId);
  uint64_t Byte = Start;
  const bool Locked = WithRetries([&] {
    // Readers share one byte picked at random, and a new one is picked for each try. Whichever
    // byte it is, it conflicts with a writer, who locks the whole region: a region of 10 bytes
    // from 1000 gives a byte from 1000 to 1009. The byte is kept in FLocks because Unlock could
    // not work it out again.
    Byte = Start + (FRegionSize > 1 ? FRandom() % FRegionSize : 0);
    return LockRange(Byte, 1, false);
  });
  if (!Locked) RaiseUdbError(ueLockTimeout, FReadFailText);
  FLocks.push_back({LockId, Byte, lmRead, 1});
}

void TBaseLockMgr::SetWriteLock(uint32_t LockId) {
  if (FFile == nullptr) RaiseUdbError(ueSystemFileIO, "File handle is invalid");
  const TLockMode Held = LockMode(LockId);
  if (Held == lmWrite) return;
  if (Held == lmRead) {
    UpgradeReadLockToWriteLock(LockId);
    return;
  }
  const uint64_t Start = RegionStart(LockId);
  // Covering the whole region makes the request fail while a reader holds a byte anywhere in it.
  if (!WithRetries([&] { return LockRange(Start, FRegionSize, true); })) RaiseUdbError(ueLockTimeout, FWriteFailText);
  FLocks.push_back({LockId, Start, lmWrite, FRegionSize});
}

// A lock on a range replaces this holder's own locks inside it, so asking for the whole region
// exclusively turns the held read byte into the write lock in one step; while another reader holds
// a byte the request fails and the read lock stays as it was.
void TBaseLockMgr::UpgradeReadLockToWriteLock(uint32_t LockId) {
  const auto Read = std::find_if(FLocks.begin(), FLocks.end(),
                                 [&](const TLockItem& I) { return I.LockId == LockId && I.Mode == lmRead; });
  if (Read == FLocks.end()) RaiseUdbError(ueInternal, "No existing read lock can not be found");
  const uint64_t Start = RegionStart(LockId);
  // Two readers of one id that both ask for the upgrade block each other, as neither gives up its
  // read byte while retrying; unless one of them unlocks, both time out.
  if (!WithRetries([&] { return LockRange(Start, FRegionSize, true); })) RaiseUdbError(ueLockTimeout, FWriteFailText);
  // Reached only once the region is granted. The read item has to go because its byte is now part
  // of the write lock, and a leftover would be unlocked a second time.
  FLocks.erase(std::remove_if(FLocks.begin(), FLocks.end(), [&](const TLockItem& I) { return I.LockId == LockId; }),
               FLocks.end());
  FLocks.push_back({LockId, Start, lmWrite, FRegionSize});
}

void TBaseLockMgr::Unlock(uint32_t LockId) { UnlockTogether(LockId, LockId); }

void TBaseLockMgr::UnlockTogether(uint32_t First, uint32_t Second) {
  if (FFile == nullptr) RaiseUdbError(ueSystemFileIO, "File handle is invalid");
  auto Released = [&](const TLockItem& Item) { return Item.LockId == First || Item.LockId == Second; };
  uint64_t Low = UINT64_MAX, High = 0;
  for (const TLockItem& Item : FLocks)
    if (Released(Item)) {
      Low = std::min(Low, Item.Start);
      High = std::max(High, Item.Start + Item.Size);
    }
  // An item ends above 0, so High is still 0 only when neither id is held; unlocking such ids does
  // nothing.
  if (High == 0) return;
  // One call covers every released range when nothing kept lies in the span between them:
  // unlocking bytes this file does not hold changes nothing, for this holder or any other.
  bool OneCall = true;
  // Looks for a kept lock that overlaps the span. Releasing 100-109 and 120-129 gives Low 100 and
  // High 130; a kept lock on 110-119 lies inside and forces two calls, whereas one on 130-139 does
  // not, as High is exclusive.
  for (const TLockItem& Item : FLocks)
    if (!Released(Item) && Item.Start < High && Item.Start + Item.Size > Low) OneCall = false;
  std::vector<TLockItem> Gone;
  if (!OneCall)
    for (const TLockItem& Item : FLocks)
      if (Released(Item)) Gone.push_back(Item);
  // The items leave the list before the file is touched, which is why Gone was copied first. If an
  // unlock then throws, FLocks no longer lists these locks.
  FLocks.erase(std::remove_if(FLocks.begin(), FLocks.end(), Released), FLocks.end());
  if (OneCall) {
    UnlockRange(Low, High - Low);
    return;
  }
  for (const TLockItem& Item : Gone) UnlockRange(Item.Start, Item.Size);
}

void TBaseLockMgr::UnlockAll() {
  if (FFile == nullptr) {
    FLocks.clear();
    return;
  }
  std::vector<TLockItem> Released = std::move(FLocks);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
  FLocks.clear();
  for (const TLockItem& Item : Released) UnlockRange(Item.Start, Item.Size);
}

// ---------------------------------------------------------------------------------------------
// TLinuxLockMgr

bool TLinuxLockMgr::LockRange(uint64_t Start, uint64_t Size, bool Exclusive) {
  // A conflicting holder gives false, which the callers retry; a failing system call leaves as an
  // exception and ends the retries at once.
  try {
    return FileHandle()->TryLockRange(Start, Size, Exclusive);
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
}

void TLinuxLockMgr::UnlockRange(uint64_t Start, uint64_t Size) {
  try {
    FileHandle()->UnlockRange(Start, Size);
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
}

std::unique_ptr<TBaseLockMgr> CreateLinuxLockMgr(TLockMgrKind Kind, TRandomAccessFile* LockFile, int RetryMaximum,
                                                 int RetryInterval) {
  std::unique_ptr<TBaseLockMgr> Mgr;
  switch (Kind) {
    case lkTables:
      Mgr = std::make_unique<TLinuxLockMgr>(kTableLockBase, kTableLockRegion,
                                            "A read lock could not be obtained on the table",
                                            "A write lock could not be obtained on the table");
      Mgr->SetRetry(RetryMaximum, RetryInterval);
      break;
    case lkRecords:
      // With a region of 1, readers and writers of a record meet on the same byte and differ only
      // in shared or exclusive mode.
      Mgr = std::make_unique<TLinuxLockMgr>(kRecordLockBase, 1, "A lock could not be obtained on the record",
                                            "A lock could not be obtained on the record");
      Mgr->SetRetry(RetryMaximum, RetryInterval);
      break;
    case lkTransactions:
      Mgr = std::make_unique<TLinuxLockMgr>(kTransactionLockBase, 1, "A transaction lock could not be obtained",
                                            "A transaction lock could not be obtained");
      // The caller's retry settings are not used for this kind. With the jitter a wait lasts 80 to
      // 119 ms, so 20 tries give up after roughly 1.5 to 2.3 seconds.
      Mgr->SetRetry(20, 80);
      Mgr->SetRetryJitter(40);
      break;
  }
  Mgr->SetFileHandle(LockFile);
  return Mgr;
}

// ---------------------------------------------------------------------------------------------
// TDBUserMonitor

TDBUserMonitor::TDBUserMonitor(std::string LockFileName, TRandomAccessFile* DatabaseFile)
    : FLockFileName(std::move(LockFileName)), FDatabaseFile(DatabaseFile) {}

TDBUserMonitor::~TDBUserMonitor() {
  try {
    Close();
  } catch (const std::exception&) {
    // Closing on destruction cannot report; the locks go with the lock file's description anyway.
  }
}

// Joins values with commas and quotes those that are empty or hold a space, control character,
// quote or comma, doubling inner quotes. The values PC 1 and ann give "PC 1",ann.
std::string TDBUserMonitor::CommaText(const std::vector<std::string>& Values) {
  std::string Text;
  for (size_t I = 0; I < Values.size(); ++I) {
    if (I > 0) Text += ',';
    const std::string& V = Values[I];
    const bool Quote = V.empty() || std::any_of(V.begin(), V.end(), [](char C) {
                         // Without the cast, bytes from 0x80 up would be negative where char is
                         // signed, and UTF-8 names would be quoted needlessly.
                         return static_cast<unsigned char>(C) <= ' ' || C == '"' || C == ',';
                       });
    if (!Quote) {
      Text += V;
      continue;
    }
    Text += '"';
    for (char C : V) {
      if (C == '"') Text += '"';
      Text += C;
    }
    Text += '"';
  }
  return Text;
}

// The parent lock serialises creating the lock file. A database opened for reading only cannot
// hold an exclusive lock on its descriptor; it takes a shared one, which is enough because the
// lock file is created exclusively and slot 0 is reserved by its position, not by its contents.
bool TDBUserMonitor::TryParentLock() {
  if (FDatabaseFile == nullptr) return true;
  try {
    return FDatabaseFile->TryLockRange(kParentLockOffset, 1, FDatabaseFile->Writable());
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
}

void TDBUserMonitor::CreateLockFile() {
  if (!TryRepeatedly(kMonitorRetries, kMonitorIntervalMs, [&] { return TryParentLock(); }))
    RaiseUdbError(ueLockTimeout, kLockFileFailText);
  std::exception_ptr Failure;
  try {
    // Checked again under the parent lock, since another connection may have created the file
    // after Open looked.
    if (!FileExists(FLockFileName)) {
      std::unique_ptr<TPosixFile> Created;
      try {
        // Everyone who may write the database must be able to lock the lock file.
        struct stat Database {};
        const bool Known = FDatabaseFile != nullptr && ::stat(FDatabaseFile->Path().c_str(), &Database) == 0;
        // The mask keeps read and write bits and drops the rest: a database with mode 0755 gives a
        // lock file with 0644, and 0640 stays 0640.
        Created = TPosixFile::CreateWithPermissions(FLockFileName, false, Known ? (Database.st_mode & 0666) : 0644);
      } catch (const EFileError& E) {
        // EEXIST means another connection won the race, possible because read-only openers share
        // the parent lock. Created then stays null and the existing file is left as it is.
        if (E.ErrorNumber() != EEXIST) RaiseUdbError(ueInternal, "Lock File could not be created: " + E.SystemText());
      }
      if (Created) {
        const std::vector<uint8_t> Zero(kLockSlotSize, 0);
        try {
          Created->WriteAt(0, Zero.data(), Zero.size());
        } catch (const EFileError& E) {
          RaiseUdbError(ueInternal, "Unable to complete lock file creation: " + E.SystemText());
        }
      }
    }
  } catch (...) {
    // Held back until the parent lock is released, so that a failure here does not keep other
    // connections waiting for it.
    Failure = std::current_exception();
  }
  if (FDatabaseFile != nullptr) {
    try {
      FDatabaseFile->UnlockRange(kParentLockOffset, 1);
    } catch (const EFileError&) {
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TDBUserMonitor::InternalSetLock() {
  const bool Locked = TryRepeatedly(kMonitorRetries, kMonitorIntervalMs, [&] {
    try {
      return FLockFile->TryLockRange(0, 1, true);
    } catch (const EFileError& E) {
      RaiseUdbError(ueSystemFileIO, E.what());
    }
  });
  if (!Locked) RaiseUdbError(ueLockTimeout, kLockFileFailText);
  FMutexHeld = true;
}

void TDBUserMonitor::InternalReleaseLock() {
  if (!FMutexHeld) return;
  // Cleared before the unlock, so a second call after a failed one does nothing.
  FMutexHeld = false;
  try {
    FLockFile->UnlockRange(0, 1);
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
}

uint64_t TDBUserMonitor::SlotCount() {
  uint64_t Size = 0;
  try {
    Size = FLockFile->Size();
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
  if (Size > kLockFileMaxSize) RaiseUdbError(ueTooManyClients, "The lock file has grown too large");
  // Rounds a partial slot up, so two slots and one byte count as 3. Slot 0 counts even in an empty
  // file, which keeps it from being handed out.
  return std::max<uint64_t>(1, (Size + kLockSlotSize - 1) / kLockSlotSize);
}

// A slot's text ends at its first zero byte or at its end; a short file reads as zeros.
std::string TDBUserMonitor::ReadSlot(uint64_t Slot) {
  std::string Bytes(kLockSlotSize, '\0');
  size_t Got = 0;
  try {
    Got = FLockFile->ReadAt(Slot * kLockSlotSize, Bytes.data(), Bytes.size());
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
  Bytes.resize(Got);
  const size_t Zero = Bytes.find('\0');
  if (Zero != std::string::npos) Bytes.resize(Zero);
  return Bytes;
}

void TDBUserMonitor::WriteSlot(uint64_t Slot, const std::string& Text) {
  // The whole slot is written, so no tail of a longer earlier text survives, and its last byte
  // stays zero as the terminator. An empty text frees the slot.
  std::vector<uint8_t> Bytes(kLockSlotSize, 0);
  std::copy_n(Text.begin(), std::min<size_t>(Text.size(), kLockSlotSize - 1), Bytes.begin());
  try {
    FLockFile->WriteAt(Slot * kLockSlotSize, Bytes.data(), Bytes.size());
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
}

// True when some connection holds one of the slot's presence bytes. Never asked for the slot whose
// presence byte this connection holds: locking and releasing the slot's range would release it.
bool TDBUserMonitor::SlotInUse(uint64_t Slot) {
  // An exclusive request for the slot's whole presence range is refused if a single byte of it is
  // held elsewhere. Callers hold the mutex, under which Open also picks its presence byte, so this
  // brief lock is not mistaken there for a connection.
  const uint64_t Start = kPresenceBase + Slot * kLockSlotSize;
  try {
    if (!FLockFile->TryLockRange(Start, kLockSlotSize, true)) return true;
    FLockFile->UnlockRange(Start, kLockSlotSize);
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
  return false;
}

void TDBUserMonitor::Open(const std::string& ComputerName, const std::string& UserName) {
  Close();
  // Cut before it is compared, because ReadSlot returns at most this many characters and a longer
  // name would not match its own slot. The text holds at least a comma, so it cannot look like a
  // free slot.
  FEntryText = CommaText({ComputerName, UserName}).substr(0, kLockSlotSize - 1);
  if (!FileExists(FLockFileName)) CreateLockFile();
  try {
    FLockFile = TPosixFile::Open(FLockFileName, TFileAccess::faReadWrite);
  } catch (const EFileError& E) {
    RaiseUdbError(ueInternal, "The lock file could not be opened: " + E.SystemText());
  }
  try {
    // Rejects an oversized file before waiting for the mutex. The count is taken again below, as
    // others may add slots until the mutex is held.
    SlotCount();
    InternalSetLock();
    const uint64_t Slots = SlotCount();
    uint64_t Chosen = 0;
    uint64_t FirstFree = 0;
    // A slot with the same text wins over a free one, even a later one. With slot 1 "PC,ann", 2
    // empty and 3 "PC,bob", bob gets 3, a new name gets 2, and with no gap a new name would get 4,
    // extending the file.
    for (uint64_t Slot = 1; Slot < Slots && Chosen == 0; ++Slot) {
      const std::string Text = ReadSlot(Slot);
      if (Text.empty()) {
        if (FirstFree == 0) FirstFree = Slot;
      } else if (SameText(Text, FEntryText)) {
        Chosen = Slot;
      }
    }
    if (Chosen == 0) {
      Chosen = FirstFree != 0 ? FirstFree : Slots;
      if ((Chosen + 1) * kLockSlotSize > kLockFileMaxSize)
        RaiseUdbError(ueTooManyClients, "The lock file has grown too large");
      WriteSlot(Chosen, FEntryText);
    }
    FSlotOffset = Chosen * kLockSlotSize;
    // Connections with the same text share a slot, so each looks for a byte of its own: if the
    // first byte of slot 3 is taken, the next try is kPresenceBase + 3 * kLockSlotSize + 1. This
    // must happen before the mutex is released, or a closing connection could find the text
    // without a holder and clear the slot.
    for (uint64_t I = 0; I < kLockSlotSize && FPresenceByte == 0; ++I) {
      const uint64_t Byte = kPresenceBase + FSlotOffset + I;
      try {
        if (FLockFile->TryLockRange(Byte, 1, true)) FPresenceByte = Byte;
      } catch (const EFileError& E) {
        RaiseUdbError(ueSystemFileIO, E.what());
      }
    }
    InternalReleaseLock();
  } catch (...) {
    // Closing the lock file gives up every lock this connection took on it.
    FMutexHeld = false;
    FPresenceByte = 0;
    FLockFile.reset();
    throw;
  }
}

// Cleaning the slots is housekeeping: when the mutex cannot be had, the slots stay for the next
// connection that closes, and this one still closes.
void TDBUserMonitor::Close() {
  if (!FLockFile) return;
  std::exception_ptr Failure;
  try {
    // Given up before the scan so that this connection's slot is judged like the others: it is
    // cleared unless another connection with the same text still holds a byte there.
    if (FPresenceByte != 0) FLockFile->UnlockRange(FPresenceByte, 1);
    FPresenceByte = 0;
    InternalSetLock();
    FLastActiveUsers = 0;
    const uint64_t Slots = SlotCount();
    for (uint64_t Slot = 1; Slot < Slots; ++Slot) {
      if (ReadSlot(Slot).empty()) continue;
      if (SlotInUse(Slot))
        ++FLastActiveUsers;
      else
        WriteSlot(Slot, std::string());
    }
    InternalReleaseLock();
  } catch (const EUdbDatabaseError& E) {
    DebugLogFmt("TDBUserMonitor.Close: %s", E.what());
  } catch (...) {
    Failure = std::current_exception();
  }
  FMutexHeld = false;
  FPresenceByte = 0;
  FSlotOffset = 0;
  // Also drops the mutex if an error above skipped its release. A kept Failure is rethrown only
  // after this, when the monitor is already closed.
  FLockFile.reset();
  if (Failure) std::rethrow_exception(Failure);
}

std::vector<std::string> TDBUserMonitor::ActiveUsers() {
  if (!FLockFile) RaiseUdbError(ueInternal, "File handle is not set");
  std::vector<std::string> Users;
  InternalSetLock();
  try {
    const uint64_t Slots = SlotCount();
    for (uint64_t Slot = 1; Slot < Slots; ++Slot) {
      const std::string Text = ReadSlot(Slot);
      if (Text.empty()) continue;
      // The connection's own slot is listed without a probe. Text without a holder is left out
      // here but stays in the file until a Close clears it.
      const bool Mine = FPresenceByte != 0 && Slot * kLockSlotSize == FSlotOffset;
      if (Mine || SlotInUse(Slot)) Users.push_back(Text);
    }
  } catch (...) {
    InternalReleaseLock();
    throw;
  }
  InternalReleaseLock();
  return Users;
}

}  // namespace twk
