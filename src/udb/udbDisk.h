// The database file: one operating-system file of fixed-size pages (4096 bytes in every file the
// engine creates). docs/file-format.md describes the bytes; in short:
//
//   page 0      database header at 0 (254 bytes), security header at 768 (40 bytes),
//               global header at 1024 (128 bytes), zeros elsewhere
//   pages 1-2   system table-header map (8192 bytes)
//   pages 3-4   user table-header map (8192 bytes)
//   page 5      first map page
//   6 and on    pages allocated on demand (map pages, header blocks, records, blobs, index nodes)
//
// Addresses are unsigned 32-bit byte offsets; 0 means "none" (page 0 never holds data). The file
// grows by whole pages, never shrinks, and stays below 2 GiB.
//
// Map pages record, for every page of the file, whether it is free and otherwise which table and
// usage owns it (the allocation code, table id * 16 + usage). Each map page keeps its free pages
// on a chain sorted by entry offset. TMapPageMgr (udbMapPages.h) owns that structure.
//
// Everything read from the file is untrusted: addresses are checked against the file size and
// against the map before they are used, walks over stored chains are bounded, and a damaged file
// ends in EUdbDatabaseError before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/PosixFile.h"
#include "udb/udbChange.h"
#include "udb/udbErrors.h"
#include "udb/udbJournal.h"

namespace twk {

class TMapPageMgr;
class TCacheMgr;
class TCachePage;
class TUdbPageCipher;
class TDBUserMonitor;

constexpr uint32_t kUdbDefaultPageSize = 4096;
constexpr uint32_t kUdbReservedPages = 5;  // pages 0-4: headers and the two table-header maps
constexpr uint32_t kDatabaseHeaderPos = 0;
constexpr uint32_t kDatabaseHeaderSize = 254;
constexpr uint32_t kSecurityHeaderPos = 768;
constexpr uint32_t kSecurityHeaderSize = 40;
constexpr uint32_t kGlobalHdrPos = 1024;
constexpr uint32_t kGlobalHdrSize = 128;
constexpr uint32_t kSystemHdrMapAddress = 4096;
constexpr uint32_t kUserHdrMapAddress = 12288;
constexpr uint32_t kHdrMapSize = 8192;
// The file must stay addressable by a non-negative signed 32-bit offset.
constexpr uint64_t kUdbMaxFileSize = 0x7FFFFFFF;

// Items of the global header (byte offsets inside its 128 bytes).
enum TGlobalHdrItem : uint32_t {
  ghFirstFreeMapPage = 0x10,  // first map page known to have a free entry (0 = none)
  ghFirstMapPage = 0x14,
  ghMapPageCount = 0x18,
  ghUserHdrFreeHead = 0x1C,    // free-block chain of user table-header blocks
  ghSystemHdrFreeHead = 0x20,  // free-block chain of system table-header blocks
  ghIndexFreeHead = 0x24,      // free-block chain of index nodes, shared by all tables
  // Counts the header write locks that changed allocation state (this header, a map page or the
  // file's length). A connection that finds the header's bytes as it left them may keep the map
  // pages and the file size it knew.
  ghChangeCount = 0x28,
};

// The usage half of an allocation code.
enum TPageUsage : uint16_t {
  puSystem = 1,  // reserved pages 0-4 and pages of 256-byte table-header blocks (table id 0)
  puMapPage = 2,
  puIndex = 8,
  puRecord = 9,
  puBlob = 10,
};

// I/O flags of positioned reads and writes.
enum TUdbIOFlag : uint32_t {
  ioCache = 1,          // through the page cache
  ioWeakEncrypt = 2,    // weak page cipher
  ioStrongEncrypt = 4,  // strong page cipher
  ioIndexPage = 8,      // an index node: the page cache keeps these ahead of other pages
};

// Open-mode bits: 0-2 access (0 read only, 2 read-write), 0x10 exclusive, 0x40 shared.
enum TUdbOpenMode : uint32_t {
  omReadOnly = 0,
  omReadWrite = 2,
  omExclusive = 0x10,
  omShared = 0x40,
};

// Table ids use bits 4-14 of an allocation code; bit 15 of a map entry marks a free page.
constexpr uint32_t kMaxTableId = 2047;

inline uint16_t AllocationCode(uint32_t TableId, uint32_t Usage) {
  return static_cast<uint16_t>(TableId * 16 + Usage);
}

// Page encryption. Pages read with an encryption flag are decrypted after the read and encrypted
// into a separate buffer before the write (udbCryptUnit.h has the ciphers). Without a cipher a
// request for an encrypted page is an error.
class TPageCipher {
public:
  virtual ~TPageCipher() = default;
  virtual void DecryptPage(uint32_t TableId, uint32_t Flags, uint8_t* Page, uint32_t PageSize) = 0;
  virtual void EncryptPage(uint32_t TableId, uint32_t Flags, const uint8_t* Plain, uint8_t* Out,
                           uint32_t PageSize) = 0;
};

// The lock managers (tables, records, transactions). For a writable file they lock ranges of the
// lock file (udbLockMgrUnit.h) and raise error 10249 when a lock cannot be had in time; for a file
// the user may not write every request succeeds at once.
class TLockMgrInterface {
public:
  virtual ~TLockMgrInterface() = default;
  virtual bool ReadLock(uint32_t LockId) = 0;
  virtual bool WriteLock(uint32_t LockId) = 0;
  virtual void Unlock(uint32_t LockId) = 0;
  // Releases the locks of two ids, in one system call where the manager can.
  virtual void UnlockTogether(uint32_t First, uint32_t Second) {
    Unlock(First);
    if (Second != First) Unlock(Second);
  }
  virtual void UnlockAll() = 0;
  virtual void SetRetry(int /*Maximum*/, int /*IntervalMilliseconds*/) {}
};

class TNoLockMgr final : public TLockMgrInterface {
public:
  bool ReadLock(uint32_t) override { return true; }
  bool WriteLock(uint32_t) override { return true; }
  void Unlock(uint32_t) override {}
  void UnlockAll() override {}
};

// Opens the operating-system file; tests substitute one that fails on purpose.
using TUdbFileOpener = std::function<std::unique_ptr<TRandomAccessFile>(const std::string& Name, bool ReadWrite)>;
// Wraps the journal file once it is open; tests put one here that fails on purpose.
using TUdbFileWrapper = std::function<std::unique_ptr<TRandomAccessFile>(std::unique_ptr<TRandomAccessFile>)>;

// The open file: positioned reads and writes of byte ranges and pages. ReadData/WriteData with the
// ioCache flag go through the page cache (udbCacheUnit.h); every other write drops the cached
// pages it touches, so the cache never holds a page older than the file.
class TUdbFile {
public:
  TUdbFile();
  ~TUdbFile();

  void SetPageSize(uint32_t Value) { FPageSize = Value; }
  uint32_t PageSize() const { return FPageSize; }
  // Installs a cipher for encrypted pages (not owned).
  void SetCipher(TPageCipher* Cipher) { FCipher = Cipher; }
  // Replaces the POSIX file for existing files (an empty function restores it).
  void SetOpener(TUdbFileOpener Opener) { FOpener = std::move(Opener); }

  void OpenUdbFile(const std::string& Name, bool ReadWrite);
  void CreateUdbFile(const std::string& Name, bool Overwrite);
  // Uses an already opened file (tests put fakes here).
  void Attach(std::unique_ptr<TRandomAccessFile> Handle);
  void CloseUdbFile();
  bool IsOpen() const { return static_cast<bool>(FHandle); }
  TRandomAccessFile* Handle() { return FHandle.get(); }

  uint64_t FileSize();
  // Asks the system again: another connection may have appended pages since the last look.
  void RefreshFileSize();
  // Exactly Count bytes at Address or error 9217; a write never extends the file (new pages
  // come only through SeekAndAppendUdbFile).
  void InternalRead(uint32_t Address, uint32_t Count, void* Buffer, TUdbCaller Caller = TUdbCaller::current());
  void InternalWrite(uint32_t Address, uint32_t Count, const void* Buffer, TUdbCaller Caller = TUdbCaller::current());
  void InternalReadPage(uint32_t Address, void* Page, uint32_t Flags, uint32_t TableId = 0);
  void InternalWritePage(uint32_t Address, const void* Page, uint32_t Flags, uint32_t TableId = 0);
  // Writes Count bytes at the end of the file and returns their address (error 9600 beyond 2 GiB).
  uint32_t SeekAndAppendUdbFile(const void* Data, uint32_t Count);

  // Table data: byte ranges read or written for a table id with I/O flags.
  void ReadData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, void* Buffer);
  void WriteData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, const void* Buffer);
  // Cache maintenance: after another connection changed a table, and after a page was written
  // around the cache.
  void DropTablePages(uint32_t TableId);
  void DropPage(uint32_t Address);
  TCacheMgr& Cache() { return *FCache; }

  void Flush();

  // The rollback journal (udbJournal.h). Without one, every write goes straight to the file.
  void SetJournal(std::unique_ptr<TUdbJournal> Journal) { FJournal = std::move(Journal); }
  TUdbJournal* Journal() { return FJournal.get(); }
  void SetDurability(TUdbDurability Value) { FDurability = Value; }
  TUdbDurability Durability() const { return FDurability; }
  // Pages a change keeps in memory before it writes them early (journal first).
  void SetSpillPages(size_t Value) { FSpillPages = Value; }
  // All or nothing (udbChange.h): from BeginChange until CommitChange or RollBackChange the file
  // itself is not written. Both end the change even when they fail; after a failure or a rollback
  // the page cache is empty, since it may hold pages of the undone change.
  void BeginChange();
  void CommitChange();
  void RollBackChange();
  bool InChange() const { return static_cast<bool>(FChange); }
  // Between two operations of a transaction: writes a large change early (journal first).
  void SpillIfLarge();
  // Rolls back what a journal left by a dead writer holds. The caller holds the header write lock.
  TUdbJournal::TRollbackResult RecoverFromJournal();

private:
  void CheckOpen(TUdbCaller Caller = TUdbCaller::current());
  void CheckCipherFlags(uint32_t Flags, TUdbCaller Caller = TUdbCaller::current());
  // The plain reads and writes under the cache's own page I/O; the public ones first write any
  // changed cached pages of their range.
  void RawRead(uint32_t Address, uint32_t Count, void* Buffer, TUdbCaller Caller = TUdbCaller::current());
  // Structure: written around the page cache (udbChange.h writes those pages first).
  void RawWrite(uint32_t Address, uint32_t Count, const void* Buffer, bool Structure,
                TUdbCaller Caller = TUdbCaller::current());
  void WritePageRunForCache(const TCachePage* const* Pages, size_t Count);
  void ReadPageForCache(uint32_t TableId, uint32_t Flags, uint32_t Address, uint8_t* Page);
  void WritePageForCache(uint32_t TableId, uint32_t Flags, uint32_t Address, const uint8_t* Page);
  void SizeCache();
  std::unique_ptr<TRandomAccessFile> FHandle;
  std::unique_ptr<TCacheMgr> FCache;
  std::unique_ptr<TUdbJournal> FJournal;
  std::unique_ptr<TUdbChange> FChange;
  TUdbDurability FDurability = dbFull;
  size_t FSpillPages = TUdbChange::kDefaultSpillPages;
  uint32_t FPageSize = 0;
  TPageCipher* FCipher = nullptr;
  TUdbFileOpener FOpener;
  // The file size as of the last look: asked of the system on opening, whenever the global
  // header is read afresh and before every append, and grown by this connection's appends.
  uint64_t FFileSize = 0;
};

// The 128-byte global header as this connection last read or wrote it. HasBeenRead says the bytes
// are the file's as of then (not after a failed read or write, or an abandoned lock); the map
// pages and file size the connection keeps belong to them.
class TGlobalHdr {
public:
  void Initialize();
  uint32_t GlobalInterfaceGetHdrItem(uint32_t Offset) const;
  void GlobalInterfaceSetHdrItem(uint32_t Offset, uint32_t Value);
  uint32_t Position() const { return FPosition; }
  uint32_t Size() const { return FSize; }
  void SetSize(uint32_t Value) { FSize = Value; }
  bool Dirty() const { return FDirty; }
  void SetDirty(bool Value) { FDirty = Value; }
  bool HasBeenRead() const { return FHasBeenRead; }
  void SetHasBeenRead(bool Value) { FHasBeenRead = Value; }
  uint8_t* Data() { return FBuffer.data(); }
  const uint8_t* Data() const { return FBuffer.data(); }

private:
  std::array<uint8_t, kGlobalHdrSize> FBuffer{};
  uint32_t FPosition = kGlobalHdrPos;
  uint32_t FSize = kGlobalHdrSize;
  bool FDirty = false;
  bool FHasBeenRead = false;
};

class TDiskMgr {
public:
  TDiskMgr();
  ~TDiskMgr();
  TDiskMgr(const TDiskMgr&) = delete;
  TDiskMgr& operator=(const TDiskMgr&) = delete;

  void SetPageSize(uint32_t Value);
  uint32_t PageSize() const { return FPageSize; }
  void SetFileName(const std::string& Value);
  const std::string& FileName() const { return FFileName; }
  void SetOpenMode(uint32_t Value);
  uint32_t OpenMode() const { return FOpenMode; }
  void SetLockRetryMaximum(int Value);
  int LockRetryMaximum() const { return FLockRetryMaximum; }
  void SetLockRetryInterval(int Milliseconds);
  int LockRetryInterval() const { return FLockRetryInterval; }

  void CreateNewFile(bool Overwrite);
  void Open();
  void Close();
  bool IsOpen() const { return FUdbFile.IsOpen(); }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }
  // The user may write the file; without that no lock file and no lock managers exist.
  bool Writable() const { return FWritable; }
  const std::string& LockFileName() const { return FLockFileName; }

  // Pages. Data is n * page size bytes.
  // The data is written with Flags (the owner's cache and encryption flags).
  uint32_t AllocatePages(uint32_t TableId, uint32_t Usage, const void* Data, uint32_t Count,
                         uint32_t Flags = ioCache);
  uint32_t AppendPages(const void* Data, uint32_t Count);
  void ReleasePages(uint32_t Address, uint32_t Count);
  void ReleaseTablePages(uint32_t TableId, uint32_t Usage, bool WholeTable);
  std::vector<uint32_t> ListAllocatedFixedBlocks(uint32_t BlockSize, uint32_t TableId, uint32_t Usage);
  static uint32_t GetBestPageRequestSize(uint32_t BlockSize, uint32_t PageSize);

  // Positioned reads and writes of table data.
  void ReadData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, void* Buffer);
  void WriteData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, const void* Buffer);
  void ReadPage(uint32_t TableId, uint32_t Flags, uint32_t Address, void* Page);
  void WritePage(uint32_t TableId, uint32_t Flags, uint32_t Address, const void* Page);

  // The database header's 254 bytes (their meaning belongs to the database component).
  void ReadDatabaseHeaderBytes(uint8_t* Buffer);
  void WriteDatabaseHeaderBytes(const uint8_t* Buffer);

  // Header locking around every change of allocation state.
  void LockHeaderForRead();
  void LockHeaderForWrite();
  void UnlockHeader();
  // Writes the table pages changed under the header write lock now, before the lock ends.
  void WriteChangedPages();
  // Ends the header lock and releases the table lock TableId with it (one system call).
  void UnlockHeaderAndTable(uint32_t TableId);
  // Gives up a header lock after a failure: the in-memory global header is not written (it may
  // hold half of a change) and is read afresh by the next lock.
  void AbandonHeaderLock();
  bool HeaderLocked() const { return FHeaderLocked; }
  // The end of one operation inside a transaction: the place where a large change may spill.
  void EndOfOperation();
  // Reading one table on what this connection kept, without the header lock. A reader that holds
  // a table's read lock and finds the table's write counter as it last saw it knows that no map
  // entry of that table's pages changed since the map pages it keeps were checked (only writers
  // of the table change them, and they must get past its read lock). Between BeginKeptRead and
  // EndKeptRead, checks of that table's addresses use the kept map pages and file size; anything
  // not kept is read under the header lock as usual. KeptStateValid says whether a kept read may
  // begin at all (the last header lock ended normally).
  bool KeptStateValid() const { return FGlobalHdr && FGlobalHdr->HasBeenRead() && FMapPageMgr; }
  void BeginKeptRead() { ++FKeptReads; }
  void EndKeptRead() {
    if (FKeptReads > 0) --FKeptReads;
  }
  // Kept map pages and the kept file size may be used: under a header lock or in a kept read.
  bool UsesKeptState() const { return FHeaderLocked || (FKeptReads > 0 && KeptStateValid()); }
  bool HeaderWriteLocked() const { return FHeaderWriteLocked; }
  void ReadHeader();
  // Writes the global header, counting one more change of allocation state.
  void WriteHeader();
  // Called by whatever changes allocation state outside the global header's own items (a map
  // page written, pages appended): the header lock ends by writing the global header.
  void NoteAllocationChange() { FAllocationChanged = true; }

  void FlushBuffers();

  // Every change made under one header write lock reaches the file completely or not at all,
  // through the rollback journal beside the file (udbChange.h, udbJournal.h). Durability says
  // whether commits are synced (dbFull) or only journaled (dbJournalOnly).
  void SetDurability(TUdbDurability Value);
  TUdbDurability Durability() const { return FUdbFile.Durability(); }
  const std::string& JournalFileName() const { return FJournalFileName; }
  void SetJournalWrapper(TUdbFileWrapper Wrapper) { FJournalWrapper = std::move(Wrapper); }
  // The journal is not empty: this connection or another is writing a change, or a writer died
  // inside one. With a header lock held it can only be the last.
  bool JournalPending();
  // A transaction makes a group of changes one: it holds the header write lock from
  // StartTransaction to Commit or Rollback, and the write lock of every table changed inside it
  // (HoldTableForTransaction) until then too. Errors 10256 (started twice), 10257 (none active).
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }
  void HoldTableForTransaction(uint32_t TableId);
  bool HoldsTableForTransaction(uint32_t TableId) const;
  // Counts the changes this connection rolled back (its own or a dead writer's). Whatever a
  // dataset derived from the file before the count moved must be read again.
  uint64_t RollbackGeneration() const { return FRollbackGeneration; }

  // The master key keys the strong page cipher (the default strong key while it is empty). It may
  // be set at any time; an encrypted database checks it against the security header.
  void SetMasterKey(const std::string& Value);
  const std::string& MasterKey() const { return FMasterKey; }
  // Checks the master key against the security header: error 8451 "The Security Header CRC is
  // incorrect" or "The MasterKey is incorrect".
  void ReadSecurityHeader();
  // Writes the security header for the master key.
  void WriteSecurityHeader();

  // Checks that [Address, Address + Count) lies inside the file, beyond the reserved pages unless
  // AllowReserved, and in pages whose map entries all hold Code. Error 8451 naming Caller.
  void CheckOwnedRange(uint32_t Address, uint32_t Count, uint16_t Code, bool AllowReserved = false,
                       TUdbCaller Caller = TUdbCaller::current());
  // Reads and checks every map page, its free chain and the free-map-page hint, writing nothing.
  void CheckMapPages(TUdbCaller Caller = TUdbCaller::current());
  // The map entry of a page (0 = never allocated, bit 15 = free).
  uint16_t GetPageMapEntry(uint32_t PageNo);
  // The first page of the unbroken stretch of pages holding Code that ends with PageNo.
  uint32_t FindStretchStart(uint32_t PageNo, uint16_t Code);
  // The current size. Other connections append pages only under the header write lock, so while
  // this connection holds a header lock the size it knows is current; otherwise it asks again.
  uint64_t FileSize() {
    if (!UsesKeptState()) FUdbFile.RefreshFileSize();
    return FUdbFile.FileSize();
  }
  uint32_t PageCount() { return static_cast<uint32_t>(FileSize() / FPageSize); }

  TUdbFile& UdbFile() { return FUdbFile; }
  TGlobalHdr& GlobalHdr() { return *FGlobalHdr; }
  TMapPageMgr& MapPageMgr() { return *FMapPageMgr; }
  TLockMgrInterface& TableLockMgr() { return *FTableLockMgr; }
  TLockMgrInterface& RecordLockMgr() { return *FRecordLockMgr; }
  TLockMgrInterface& TransactionLockMgr() { return *FTransactionLockMgr; }
  // The lock file's user list; null for a file the user may not write.
  TDBUserMonitor* UserMonitor() { return FUserMonitor.get(); }

private:
  friend class THeaderWriteScope;
  void CheckPageSize(TUdbCaller Caller = TUdbCaller::current()) const;
  void CheckFileShape(TUdbCaller Caller = TUdbCaller::current());
  void ReadFreshHeader();
  // Writes what the header lock changed and releases it, with the table lock AlsoTableId (0: none).
  void EndHeaderLock(uint32_t AlsoTableId);
  void ValidateGlobalHdr(TUdbCaller Caller = TUdbCaller::current());
  void CreateManagers();
  void FreeManagers();
  void CreateLockManagers();
  void OpenJournal();
  // With the header write lock held: rolls back a journal left by a writer that died.
  void RecoverJournal();
  void ReleaseTransactionTables();

  TUdbFile FUdbFile;
  uint32_t FPageSize = kUdbDefaultPageSize;
  uint32_t FOpenMode = omReadWrite | omShared;
  std::string FFileName;
  std::unique_ptr<TGlobalHdr> FGlobalHdr;
  std::unique_ptr<TMapPageMgr> FMapPageMgr;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FHeaderWriteLocked = false;
  bool FHeaderLocked = false;
  // Something other than the global header's items changed allocation state under this lock.
  bool FAllocationChanged = false;
  int FKeptReads = 0;
  int FLockRetryInterval = 200;
  int FLockRetryMaximum = 10;
  bool FWritable = false;
  std::string FLockFileName;
  bool FStartupRegionLocked = false;
  std::unique_ptr<TLockMgrInterface> FTableLockMgr;
  std::unique_ptr<TLockMgrInterface> FRecordLockMgr;
  std::unique_ptr<TLockMgrInterface> FTransactionLockMgr;
  std::unique_ptr<TDBUserMonitor> FUserMonitor;
  std::unique_ptr<TUdbPageCipher> FCipher;
  std::string FMasterKey;
  std::string FJournalFileName;
  TUdbFileWrapper FJournalWrapper;
  bool FInTransaction = false;
  std::vector<uint32_t> FTransactionTables;
  uint64_t FRollbackGeneration = 0;
};

// Holds the header write lock for one allocation operation unless the caller already holds a
// header lock. Release() ends it normally (writing a dirty global header); leaving the scope by
// an exception abandons the lock without writing anything.
class THeaderWriteScope {
public:
  explicit THeaderWriteScope(TDiskMgr& DiskMgr);
  ~THeaderWriteScope();
  THeaderWriteScope(const THeaderWriteScope&) = delete;
  THeaderWriteScope& operator=(const THeaderWriteScope&) = delete;
  void Release();

private:
  TDiskMgr& FDiskMgr;
  bool FOwnsLock = false;
};

// The lock file that sits beside the database: the database's file name only, in its folder.
// "x/Data.udb" gives "x/Data.lck"; otherwise the dots of the name become "_" and ".lck" is added,
// so "x/Bookmarks.twk" gives "x/Bookmarks_twk.lck".
std::string UdbLockFileName(const std::string& DatabasePath);

}  // namespace twk
