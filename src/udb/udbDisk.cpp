/*
 * Runs the disk layer of a single-file paged database: page transfer through a cache and an
 * optional cipher, journalled changes that are committed or rolled back, and page runs recorded in
 * map pages. TDiskMgr works under a header lock, which is lock 0 of the table lock manager. Taking
 * it first rolls back a journal left behind and then reads the global header; ending it writes the
 * header if needed and commits the change. TUdbFile sends raw reads and writes to the open change
 * if there is one, otherwise to the file. Scope objects take the lock when the caller holds none,
 * so operations can nest.
 */
#include "udb/udbDisk.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>
#include <sys/stat.h>

#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "platform/SystemNames.h"
#include "udb/udbBytes.h"
#include "udb/udbCacheUnit.h"
#include "udb/udbCryptKeys.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbLockMgrUnit.h"
#include "udb/udbMapPages.h"

namespace twk {

namespace {

// A region far beyond the data that the first opener locks for the time it has the file open.
constexpr uint64_t kStartupRegionOffset = 0xFF10000;
constexpr uint64_t kStartupRegionLength = 1000;

// V & (V - 1) clears the lowest set bit: 4096 & 4095 is 0, but 6 & 5 is 4. Zero would pass that
// test, so it is excluded first.
bool IsPowerOfTwo(uint32_t V) { return V != 0 && (V & (V - 1)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TUdbFile

TUdbFile::TUdbFile() : FCache(std::make_unique<TCacheMgr>()) {
  // The cache reaches the file through these callbacks, which apply the cipher and the open
  // change; pages in the cache are therefore plain. The lambdas capture this, so the object must
  // not move while the cache can call them.
  FCache->SetReadIO([this](uint32_t TableId, uint32_t Flags, uint32_t Address, uint8_t* Page) {
    ReadPageForCache(TableId, Flags, Address, Page);
  });
  FCache->SetWriteIO([this](uint32_t TableId, uint32_t Flags, uint32_t Address, const uint8_t* Page) {
    WritePageForCache(TableId, Flags, Address, Page);
  });
  FCache->SetWriteRunIO([this](const TCachePage* const* Pages, size_t Count) { WritePageRunForCache(Pages, Count); });
  FCache->SetKeptFlag(ioIndexPage);
}

TUdbFile::~TUdbFile() = default;

// The page size must be set beforehand, because Attach sizes the cache by it. An opener, if set,
// supplies the handle in place of the POSIX file.
void TUdbFile::OpenUdbFile(const std::string& Name, bool ReadWrite) {
  if (FPageSize == 0) RaiseUdbError(ueInternal, "Database page size not set on opening");
  CloseUdbFile();
  try {
    if (FOpener)
      Attach(FOpener(Name, ReadWrite));
    else
      Attach(TPosixFile::Open(Name, ReadWrite ? TFileAccess::faReadWrite : TFileAccess::faReadOnly));
  } catch (const EFileError& E) {
    RaiseUdbError(ueCannotOpenFile, "Unable to open file. Error type of: " + E.SystemText());
  }
}

void TUdbFile::CreateUdbFile(const std::string& Name, bool Overwrite) {
  CloseUdbFile();
  try {
    Attach(TPosixFile::Create(Name, Overwrite));
  } catch (const EFileError& E) {
    RaiseUdbError(ueCannotCreateFile, Name + ": " + E.SystemText());
  }
}

// Takes ownership of the handle and starts with an empty state. A null handle leaves the object
// closed with size 0.
void TUdbFile::Attach(std::unique_ptr<TRandomAccessFile> Handle) {
  FChange.reset();
  FCache->Close();
  FHandle = std::move(Handle);
  if (!FHandle) {
    FFileSize = 0;
    return;
  }
  // Page reads that miss the cache copy from a mapping of the file rather than call the system,
  // the larger part of a lookup's cost in a file bigger than the cache. Reads stay below the
  // file size this connection learnt, which the locks keep true: only a rollback shortens the
  // file, under the header lock, and it cuts pages nothing committed refers to.
  FHandle->MapForReading(kUdbMaxFileSize + 1);
  FFileSize = FHandle->Size();
  FCache->SetPageSize(FPageSize);
  FCache->SetPageCount(TCacheMgr::PageCountForFile(FFileSize, FPageSize));
  // Without a page size the cache stays closed; the file can then be reached only by direct
  // transfers.
  if (FPageSize != 0) FCache->Open();
}

// Errors are logged and not raised, so closing runs to its end. The rollback and the last page
// writes need the handle and the journal, which is why both are released after them.
void TUdbFile::CloseUdbFile() {
  // A change still open was never finished: it must not reach the file.
  if (FChange) {
    try {
      RollBackChange();
    } catch (const std::exception& E) {
      DebugLogFmt("TUdbFile.CloseUdbFile: the open change could not be rolled back: %s", E.what());
    }
  }
  // Changed pages normally went out when the header lock ended; this catches any left.
  if (FHandle) {
    try {
      FCache->WriteChangedPages();
    } catch (const std::exception& E) {
      DebugLogFmt("TUdbFile.CloseUdbFile: changed pages not written: %s", E.what());
    }
  }
  FCache->Close();
  FHandle.reset();
  FJournal.reset();
  FFileSize = 0;
}

// The cache grows with the file (never shrinks while it is open).
void TUdbFile::SizeCache() {
  const uint32_t Wanted = TCacheMgr::PageCountForFile(FFileSize, FPageSize);
  // Called after each refresh of the file size, this enlarges the cache once the file has outgrown
  // its page count.
  if (Wanted > FCache->PageCount()) FCache->SetPageCount(Wanted);
}

void TUdbFile::CheckOpen(TUdbCaller Caller) {
  if (!FHandle) RaiseUdbError(ueNotInitialized, "The database file is not open", Caller);
}

uint64_t TUdbFile::FileSize() {
  CheckOpen();
  return FFileSize;
}

void TUdbFile::RefreshFileSize() {
  CheckOpen();
  // Inside a change this connection holds the header write lock: nobody else appends.
  if (FChange) {
    // Pages appended inside a change are counted by the change and need not have reached the file,
    // so the size of the file itself could be too small here.
    FFileSize = FChange->Size();
    SizeCache();
    return;
  }
  try {
    FFileSize = FHandle->Size();
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
  SizeCache();
}

// Reads past the cache. Changed pages in the range are written out first, otherwise the caller
// would get bytes older than those already written through the cache.
void TUdbFile::InternalRead(uint32_t Address, uint32_t Count, void* Buffer, TUdbCaller Caller) {
  CheckOpen(Caller);
  FCache->WriteChangedPagesIn(Address, Count);
  RawRead(Address, Count, Buffer, Caller);
}

void TUdbFile::RawRead(uint32_t Address, uint32_t Count, void* Buffer, TUdbCaller Caller) {
  // The size is asked for again only when the range passes the known end, so ordinary reads save
  // that call. The sum is taken in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and
  // pass the test.
  if (uint64_t{Address} + Count > FFileSize) RefreshFileSize();
  if (uint64_t{Address} + Count > FFileSize)
    RaiseUdbError(ueDiskReadFailure,
                  Format("Unable to complete file read operation (%u bytes at %u lie beyond the end of the file)",
                         Count, Address),
                  Caller);
  try {
    if (FChange)
      FChange->Read(Address, Buffer, Count);
    else if (FHandle->ReadAt(Address, Buffer, Count) != Count)
      RaiseUdbError(ueDiskReadFailure, "Unable to complete file read operation", Caller);
  } catch (const EFileError& E) {
    RaiseUdbError(ueDiskReadFailure, "Unable to complete file read operation: " + E.SystemText(), Caller);
  }
}

// Writes past the cache, and the order matters. Changed cached pages go out first, since they may
// hold newer bytes beside the range; writing them later would overwrite the new data. The cached
// copies are dropped last, so the next cached read fetches what was written.
void TUdbFile::InternalWrite(uint32_t Address, uint32_t Count, const void* Buffer, TUdbCaller Caller) {
  CheckOpen(Caller);
  FCache->WriteChangedPagesIn(Address, Count);
  RawWrite(Address, Count, Buffer, true, Caller);
  FCache->DropRange(Address, Count);
}

void TUdbFile::RawWrite(uint32_t Address, uint32_t Count, const void* Buffer, bool Structure, TUdbCaller Caller) {
  CheckOpen(Caller);
  if (uint64_t{Address} + Count > FFileSize) RefreshFileSize();
  // A write cannot extend the file; growth goes through SeekAndAppendUdbFile. A range still beyond
  // the refreshed size is therefore reported as data corruption.
  if (uint64_t{Address} + Count > FFileSize)
    RaiseUdbError(ueDataCorruption,
                  Format("A write of %u bytes at %u would reach beyond the end of the file", Count, Address), Caller);
  try {
    if (FChange)
      FChange->Write(Address, Buffer, Count, Structure);
    else
      FHandle->WriteAt(Address, Buffer, Count);
  } catch (const EFileError& E) {
    RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation: " + E.SystemText(), Caller);
  }
}

// Runs before each use of the cipher, which would otherwise be called through a null pointer when
// none was set.
void TUdbFile::CheckCipherFlags(uint32_t Flags, TUdbCaller Caller) {
  if ((Flags & (ioWeakEncrypt | ioStrongEncrypt)) != 0 && FCipher == nullptr)
    RaiseUdbError(ueInternal, "Crypt key not set before opening", Caller);
}

// Reads and decrypts one whole page past the cache; Page must have room for FPageSize bytes. A
// changed cached copy is written first so that the read sees it.
void TUdbFile::InternalReadPage(uint32_t Address, void* Page, uint32_t Flags, uint32_t TableId) {
  CheckOpen();
  FCache->WriteChangedPagesIn(Address, FPageSize);
  ReadPageForCache(TableId, Flags, Address, static_cast<uint8_t*>(Page));
}

void TUdbFile::InternalWritePage(uint32_t Address, const void* Page, uint32_t Flags, uint32_t TableId) {
  CheckOpen();
  FCache->WriteChangedPagesIn(Address, FPageSize);
  WritePageForCache(TableId, Flags, Address, static_cast<const uint8_t*>(Page));
  // The cached copy is older than the page just written, so it must go.
  FCache->DropPage(Address);
}

void TUdbFile::ReadPageForCache(uint32_t TableId, uint32_t Flags, uint32_t Address, uint8_t* Page) {
  CheckCipherFlags(Flags);
  if (FPageSize == 0 || Address % FPageSize != 0)
    RaiseUdbError(ueInternal, Format("Page address %u is not page-aligned", Address));
  CheckOpen();
  RawRead(Address, FPageSize, Page);
  // Decrypts in place, so the caller's buffer ends up holding the plain page. The table id and
  // flags must match those used when the page was encrypted.
  if ((Flags & (ioWeakEncrypt | ioStrongEncrypt)) != 0) FCipher->DecryptPage(TableId, Flags, Page, FPageSize);
}

void TUdbFile::WritePageForCache(uint32_t TableId, uint32_t Flags, uint32_t Address, const uint8_t* Page) {
  CheckCipherFlags(Flags);
  if (FPageSize == 0 || Address % FPageSize != 0)
    RaiseUdbError(ueInternal, Format("Page address %u is not page-aligned", Address));
  if ((Flags & (ioWeakEncrypt | ioStrongEncrypt)) == 0) {
    RawWrite(Address, FPageSize, Page, false);
    return;
  }
  // The page belongs to the caller, often the cache, and must stay plain; the encrypted form goes
  // into a buffer of its own.
  std::vector<uint8_t> Encrypted(FPageSize);
  FCipher->EncryptPage(TableId, Flags, Page, Encrypted.data(), FPageSize);
  RawWrite(Address, FPageSize, Encrypted.data(), false);
}

void TUdbFile::WritePageRunForCache(const TCachePage* const* Pages, size_t Count) {
  CheckOpen();
  const uint32_t Address = Pages[0]->Address;
  const uint64_t End = uint64_t{Address} + uint64_t{Count} * FPageSize;
  if (FPageSize == 0 || Address % FPageSize != 0)
    RaiseUdbError(ueInternal, Format("Page address %u is not page-aligned", Address));
  if (End > FFileSize) RefreshFileSize();
  if (End > FFileSize)
    RaiseUdbError(ueDataCorruption,
                  Format("A write of %zu pages at %u would reach beyond the end of the file", Count, Address));
  std::vector<TRandomAccessFile::TWritePart> Parts(Count);
  // Parts keeps pointers into these buffers. When the outer vector grows it moves the inner ones,
  // which leaves their storage where it was, so the pointers stay valid until the write is done.
  std::vector<std::vector<uint8_t>> Encrypted;
  for (size_t I = 0; I < Count; ++I) {
    const TCachePage& Page = *Pages[I];
    CheckCipherFlags(Page.Flags);
    if ((Page.Flags & (ioWeakEncrypt | ioStrongEncrypt)) == 0) {
      Parts[I] = {Page.Buffer(), FPageSize};
      continue;
    }
    Encrypted.emplace_back(FPageSize);
    FCipher->EncryptPage(Page.TableId, Page.Flags, Page.Buffer(), Encrypted.back().data(), FPageSize);
    Parts[I] = {Encrypted.back().data(), FPageSize};
  }
  try {
    // An open change takes the pages one at a time; without one, a single gathered write covers
    // the run.
    if (FChange) {
      for (size_t I = 0; I < Count; ++I)
        FChange->Write(Address + uint64_t{I} * FPageSize, Parts[I].Data, FPageSize, false);
    } else {
      FHandle->WriteGatherAt(Address, Parts.data(), Count);
    }
  } catch (const EFileError& E) {
    RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation: " + E.SystemText());
  }
}

// Returns the address at which the data starts, which is the old end of the file. The size is
// refreshed first, because another connection may have appended since it was last read.
uint32_t TUdbFile::SeekAndAppendUdbFile(const void* Data, uint32_t Count) {
  RefreshFileSize();
  const uint64_t Address = FFileSize;
  if (Address + Count > kUdbMaxFileSize)
    RaiseUdbError(ueFileSizeLimit, "The end of the file cannot be expressed as a 32-bit offset");
  if (FChange) {
    // A change works in whole pages, so a partial page is refused here; the direct path below has
    // no such limit.
    if (FPageSize == 0 || Count % FPageSize != 0)
      RaiseUdbError(ueInternal, Format("An append of %u bytes is not a whole number of pages", Count));
    try {
      FChange->Append(Data, Count);
    } catch (const EFileError& E) {
      RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation: " + E.SystemText());
    }
    // Later range checks must accept the new pages before the commit, so the known size follows
    // the change.
    FFileSize = FChange->Size();
    return static_cast<uint32_t>(Address);
  }
  try {
    FHandle->WriteAt(Address, Data, Count);
  } catch (const EFileError& E) {
    // Leave the file as it was: no partial page may stay behind.
    try {
      FHandle->Truncate(Address);
    } catch (const EFileError&) {
    }
    RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation: " + E.SystemText());
  }
  FFileSize = Address + Count;
  return static_cast<uint32_t>(Address);
}

// Takes one of three routes: through the cache, directly for plain data, or page by page through
// the cipher. Plain and cached ranges need not be page-aligned.
void TUdbFile::ReadData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, void* Buffer) {
  if (TableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", TableId));
  CheckCipherFlags(Flags);
  if ((Flags & ioCache) != 0) {
    CheckOpen();
    FCache->Read(Buffer, TableId, Count, Address, Flags);
    return;
  }
  if ((Flags & (ioWeakEncrypt | ioStrongEncrypt)) == 0) {
    InternalRead(Address, Count, Buffer);
    return;
  }
  // Encrypted data is only readable as whole pages.
  auto* Out = static_cast<uint8_t*>(Buffer);
  std::vector<uint8_t> Page(FPageSize);
  uint64_t Pos = Address;
  const uint64_t End = uint64_t{Address} + Count;
  while (Pos < End) {
    // With 4096-byte pages, 4000 bytes at 5000 start in the page at 4096: 3192 bytes are copied
    // from its offset 904, then 808 bytes from the start of the page at 8192.
    const uint32_t PageAddress = static_cast<uint32_t>(Pos - Pos % FPageSize);
    InternalReadPage(PageAddress, Page.data(), Flags, TableId);
    const uint64_t Take = std::min<uint64_t>(End, uint64_t{PageAddress} + FPageSize) - Pos;
    std::copy_n(Page.data() + (Pos - PageAddress), Take, Out + (Pos - Address));
    Pos += Take;
  }
}

void TUdbFile::WriteData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, const void* Buffer) {
  if (TableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", TableId));
  CheckCipherFlags(Flags);
  if ((Flags & ioCache) != 0) {
    CheckOpen();
    // The cache writes whole pages; the range must lie in the file as a direct write's must.
    if (uint64_t{Address} + Count > FFileSize) RefreshFileSize();
    // Checking here reports a bad range to the caller at once, not later when the cache writes the
    // page.
    if (uint64_t{Address} + Count > FFileSize)
      RaiseUdbError(ueDataCorruption,
                    Format("A write of %u bytes at %u would reach beyond the end of the file", Count, Address));
    FCache->Write(Buffer, TableId, Count, Address, Flags);
    return;
  }
  if ((Flags & (ioWeakEncrypt | ioStrongEncrypt)) == 0) {
    InternalWrite(Address, Count, Buffer);
    return;
  }
  const auto* In = static_cast<const uint8_t*>(Buffer);
  std::vector<uint8_t> Page(FPageSize);
  uint64_t Pos = Address;
  const uint64_t End = uint64_t{Address} + Count;
  while (Pos < End) {
    const uint32_t PageAddress = static_cast<uint32_t>(Pos - Pos % FPageSize);
    const uint64_t Take = std::min<uint64_t>(End, uint64_t{PageAddress} + FPageSize) - Pos;
    // A page covered only in part is read and decrypted first, because it is encrypted again as a
    // whole and the bytes outside the range must survive. A fully covered page needs no read.
    if (Take < FPageSize) InternalReadPage(PageAddress, Page.data(), Flags, TableId);
    std::copy_n(In + (Pos - Address), Take, Page.data() + (Pos - PageAddress));
    InternalWritePage(PageAddress, Page.data(), Flags, TableId);
    Pos += Take;
  }
}

void TUdbFile::DropTablePages(uint32_t TableId) { FCache->DropTable(TableId); }
void TUdbFile::DropPage(uint32_t Address) { FCache->DropPage(Address); }

// Opens the change that later writes go to. With no journal set, none is opened and writes go
// straight to the file, so callers cannot rely on a rollback then.
void TUdbFile::BeginChange() {
  CheckOpen();
  if (FChange) RaiseUdbError(ueInternal, "A change is open already");
  if (!FJournal) return;
  try {
    // The change records this size as the original one, which a rollback returns to, so it is
    // taken from the file and not from memory.
    FFileSize = FHandle->Size();
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
  FChange = std::make_unique<TUdbChange>(*FHandle, *FJournal, FPageSize, FFileSize, FDurability, FSpillPages);
}

void TUdbFile::SpillIfLarge() {
  if (!FChange || FChange->KeptPages() <= FSpillPages) return;
  try {
    // Changed pages still in the cache are handed to the change first, so that they are part of
    // what it spills. The limit is tested on the pages the change keeps, not on those in the
    // cache.
    FCache->WriteChangedPages();
    FChange->SpillIfLarge();
  } catch (const EFileError& E) {
    RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation: " + E.SystemText());
  }
}

// Does nothing when no change is open. Whether it succeeds or throws, no change is open
// afterwards.
void TUdbFile::CommitChange() {
  if (!FChange) return;
  try {
    // This must happen while FChange is still set: RawWrite then puts the pages into the change.
    // After the move below they would go directly to the file, outside the journal.
    FCache->WriteChangedPages();
  } catch (...) {
    RollBackChange();
    throw;
  }
  // Moving the change out first means that a failing commit cannot leave it behind as the open
  // one.
  std::unique_ptr<TUdbChange> Change = std::move(FChange);
  try {
    Change->Commit();
  } catch (const EFileError& E) {
    // The cached pages and the known size describe the change that failed, so both go back before
    // the error is raised.
    FCache->Forget();
    FFileSize = Change->OriginalSize();
    RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation: " + E.SystemText());
  } catch (...) {
    FCache->Forget();
    FFileSize = Change->OriginalSize();
    throw;
  }
}

// Memory is put right before the file: the change is taken out, the cache forgets its pages and
// the size returns to the original. Even if undoing the file then fails, later reads do not work
// from the abandoned pages.
void TUdbFile::RollBackChange() {
  if (!FChange) return;
  std::unique_ptr<TUdbChange> Change = std::move(FChange);
  FCache->Forget();
  FFileSize = Change->OriginalSize();
  try {
    Change->RollBack();
  } catch (const EFileError& E) {
    RaiseUdbError(ueDiskReadFailure, "The change could not be rolled back: " + E.SystemText());
  }
}

// Undoes a change left by another connection or an earlier run, not one opened by this object. The
// caller must hold the header write lock, since the file itself is rewritten.
TUdbJournal::TRollbackResult TUdbFile::RecoverFromJournal() {
  CheckOpen();
  if (!FJournal) RaiseUdbError(ueInternal, "The database has no journal");
  FCache->Forget();
  try {
    const TUdbJournal::TRollbackResult Result = FJournal->RollBack(*FHandle, FPageSize);
    // The rollback may have shortened the file, so the size is read again.
    FFileSize = FHandle->Size();
    return Result;
  } catch (const EFileError& E) {
    RaiseUdbError(ueDiskReadFailure, "The unfinished change could not be rolled back: " + E.SystemText());
  }
}

void TUdbFile::Flush() {
  CheckOpen();
  // Cached pages go out before the sync so that it covers them. Inside a change they go to the
  // change, and the sync then covers only what has already reached the file.
  FCache->WriteChangedPages();
  try {
    FHandle->Sync();
  } catch (const EFileError& E) {
    DebugLogFmt("TDiskMgr.FlushBuffers: %s", E.what());
    RaiseUdbError(ueSystemFileIO, "The file buffers could not be flushed");
  }
}

// ---------------------------------------------------------------------------------------------
// TGlobalHdr

void TGlobalHdr::Initialize() {
  if (FSize == 0) RaiseUdbError(ueInternal, "Unable to initialize header - size not set");
  FBuffer.fill(0);
  FDirty = false;
  FHasBeenRead = false;
}

uint32_t TGlobalHdr::GlobalInterfaceGetHdrItem(uint32_t Offset) const {
  // Offset 0 is refused, and an item must fit whole: the last valid offset is kGlobalHdrSize - 4.
  if (Offset < 1 || Offset + 4 > kGlobalHdrSize) RaiseUdbError(ueInternal, "DB Header. Item offset is out of range");
  return GetLE32(FBuffer.data() + Offset);
}

void TGlobalHdr::GlobalInterfaceSetHdrItem(uint32_t Offset, uint32_t Value) {
  if (Offset < 1 || Offset + 4 > kGlobalHdrSize) RaiseUdbError(ueInternal, "DB Header. Item offset is out of range");
  // Setting an equal value leaves the header undirtied, so it does not by itself cause a header
  // write when the lock ends.
  if (GetLE32(FBuffer.data() + Offset) == Value) return;
  PutLE32(FBuffer.data() + Offset, Value);
  FDirty = true;
}

// ---------------------------------------------------------------------------------------------
// TDiskMgr

TDiskMgr::TDiskMgr() : FCipher(std::make_unique<TUdbPageCipher>()) {
  // Both keys are loaded from the start, so the cipher is usable before SetMasterKey is called;
  // the default strong key stays until then.
  FCipher->SetXORKeyBuf(kUdbWeakCipherKey.data(), kUdbWeakCipherKey.size());
  FCipher->SetBlowKeyBuf(kUdbDefaultStrongKey.data(), kUdbDefaultStrongKey.size());
  // The file object only borrows the cipher. Key changes act on this same cipher, so the pointer
  // need not be handed over again.
  FUdbFile.SetCipher(FCipher.get());
}

TDiskMgr::~TDiskMgr() {
  try {
    Close();
  } catch (const std::exception&) {
    // Closing on destruction cannot report; an explicit Close() does.
  }
}

void TDiskMgr::SetPageSize(uint32_t Value) {
  FPageSize = Value;
  FUdbFile.SetPageSize(Value);
}

void TDiskMgr::SetFileName(const std::string& Value) { FFileName = Value; }

void TDiskMgr::SetLockRetryMaximum(int Value) {
  FLockRetryMaximum = Value;
  // Managers that exist already take the new value now; those made later get it in
  // CreateLockManagers. The transaction lock manager is left out, as it is created with no
  // retries.
  for (auto* Mgr : {FTableLockMgr.get(), FRecordLockMgr.get()})
    if (Mgr) Mgr->SetRetry(FLockRetryMaximum, FLockRetryInterval);
}

void TDiskMgr::SetLockRetryInterval(int Milliseconds) {
  FLockRetryInterval = Milliseconds;
  for (auto* Mgr : {FTableLockMgr.get(), FRecordLockMgr.get()})
    if (Mgr) Mgr->SetRetry(FLockRetryMaximum, FLockRetryInterval);
}

// An empty key selects the default strong key. A long one is cut to kUdbMaxBlowfishKey bytes for
// the cipher, while FMasterKey keeps the full text for the security header.
void TDiskMgr::SetMasterKey(const std::string& Value) {
  FMasterKey = Value;
  if (Value.empty()) {
    FCipher->SetBlowKeyBuf(kUdbDefaultStrongKey.data(), kUdbDefaultStrongKey.size());
  } else {
    const size_t Length = std::min(Value.size(), kUdbMaxBlowfishKey);
    FCipher->SetBlowKeyBuf(reinterpret_cast<const uint8_t*>(Value.data()), Length);
  }
  // Pages cached under the old key would be wrong under the new one.
  if (FUdbFile.IsOpen()) FUdbFile.Cache().Clear();
}

void TDiskMgr::ReadSecurityHeader() {
  std::array<uint8_t, kSecurityHeaderSize> Bytes{};
  FUdbFile.InternalRead(kSecurityHeaderPos, kSecurityHeaderSize, Bytes.data());
  // The stored header is checked against the current master key, so SetMasterKey has to come
  // before this call.
  CheckSecurityHeader(Bytes.data(), FMasterKey);
}

void TDiskMgr::WriteSecurityHeader() {
  if (FReadOnly) RaiseUdbError(ueNotValidOnObject, "The database is open for reading only");
  const auto Bytes = BuildSecurityHeader(FMasterKey, Now());
  FUdbFile.InternalWrite(kSecurityHeaderPos, kSecurityHeaderSize, Bytes.data());
}

// A writable file gets the user monitor on its lock file and the three managers that lock ranges
// of it; a file the user may not write gets managers that grant every lock at once.
void TDiskMgr::CreateLockManagers() {
  // Without write access there is no lock file and no user monitor either, so FLockFileName stays
  // empty.
  if (!FWritable) {
    FTableLockMgr = std::make_unique<TNoLockMgr>();
    FRecordLockMgr = std::make_unique<TNoLockMgr>();
    FTransactionLockMgr = std::make_unique<TNoLockMgr>();
    return;
  }
  FLockFileName = UdbLockFileName(FFileName);
  // The monitor is opened first because the lock managers work on its lock file. Close therefore
  // releases the managers before the monitor.
  FUserMonitor = std::make_unique<TDBUserMonitor>(FLockFileName, FUdbFile.Handle());
  FUserMonitor->Open(LocalComputerName(), LocalUserName());
  FTableLockMgr = CreateLinuxLockMgr(lkTables, FUserMonitor->LockFile(), FLockRetryMaximum, FLockRetryInterval);
  FRecordLockMgr = CreateLinuxLockMgr(lkRecords, FUserMonitor->LockFile(), FLockRetryMaximum, FLockRetryInterval);
  // Zero retries and zero interval: a transaction lock that is taken elsewhere is not waited for,
  // whatever retry settings the caller chose.
  FTransactionLockMgr = CreateLinuxLockMgr(lkTransactions, FUserMonitor->LockFile(), 0, 0);
}
void TDiskMgr::SetOpenMode(uint32_t Value) { FOpenMode = Value; }

void TDiskMgr::CheckPageSize(TUdbCaller Caller) const {
  // Free-chain links hold 15-bit offsets, so a map page may not exceed 32 KiB.
  if (FPageSize < 128 || FPageSize > 32768 || !IsPowerOfTwo(FPageSize))
    RaiseUdbError(ueInternal, "Invalid database page size", Caller);
}

// The map page manager is given the header on construction, so the header is made first and, in
// FreeManagers, released last.
void TDiskMgr::CreateManagers() {
  FGlobalHdr = std::make_unique<TGlobalHdr>();
  FGlobalHdr->Initialize();
  FMapPageMgr = std::make_unique<TMapPageMgr>(*this, *FGlobalHdr);
}

void TDiskMgr::FreeManagers() {
  FMapPageMgr.reset();
  FGlobalHdr.reset();
}

// Builds an empty database and leaves it closed; Open must follow. Close has removed any journal,
// so these writes go straight to the file. On failure the half-built file is closed but not
// deleted.
void TDiskMgr::CreateNewFile(bool Overwrite) {
  Close();
  CheckPageSize();
  if (!Overwrite && FileExists(FFileName)) RaiseUdbError(ueFileExists, FFileName);
  FUdbFile.SetPageSize(FPageSize);
  FUdbFile.CreateUdbFile(FFileName, Overwrite);
  try {
    const std::vector<uint8_t> Zero(FPageSize, 0);
    // The bound is inclusive: five reserved pages plus the first map page make six appended pages.
    // They must exist before the writes below, which cannot extend the file.
    for (uint32_t I = 0; I <= kUdbReservedPages; ++I) FUdbFile.SeekAndAppendUdbFile(Zero.data(), FPageSize);

    const uint32_t FirstMap = kUdbReservedPages * FPageSize;
    TGlobalHdr Hdr;
    Hdr.Initialize();
    Hdr.GlobalInterfaceSetHdrItem(ghFirstMapPage, FirstMap);
    Hdr.GlobalInterfaceSetHdrItem(ghMapPageCount, 1);
    Hdr.GlobalInterfaceSetHdrItem(ghFirstFreeMapPage, FirstMap);
    FUdbFile.InternalWrite(kGlobalHdrPos, kGlobalHdrSize, Hdr.Data());

    // The first map page: pages 0-4 are system pages, page 5 is the map page itself.
    std::vector<uint8_t> Map(FPageSize, 0);
    for (uint32_t K = 0; K < kUdbReservedPages; ++K)
      PutLE16(Map.data() + TMapPageMgr::EntryOffset(K), AllocationCode(0, puSystem));
    PutLE16(Map.data() + TMapPageMgr::EntryOffset(kUdbReservedPages), AllocationCode(0, puMapPage));
    FUdbFile.InternalWrite(FirstMap, FPageSize, Map.data());
    FUdbFile.Flush();
  } catch (...) {
    FUdbFile.CloseUdbFile();
    throw;
  }
  FUdbFile.CloseUdbFile();
}

// Applies to a file at rest. The smallest accepted file holds the reserved pages and one map page:
// 6 * 4096 = 24576 bytes with 4096-byte pages.
void TDiskMgr::CheckFileShape(TUdbCaller Caller) {
  const uint64_t Size = FUdbFile.FileSize();
  if (Size < uint64_t{kUdbReservedPages + 1} * FPageSize)
    RaiseUdbError(ueDataCorruption,
                  Format("The file is too short to be a database (%llu bytes)", static_cast<unsigned long long>(Size)),
                  Caller);
  if (Size % FPageSize != 0)
    RaiseUdbError(ueDataCorruption,
                  Format("The file size %llu is not a whole number of %u-byte pages",
                         static_cast<unsigned long long>(Size), FPageSize),
                  Caller);
  if (Size > kUdbMaxFileSize) RaiseUdbError(ueFileSizeLimit, "The file is larger than a database may be", Caller);
}

// Each step needs those before it: locking the header needs the lock managers, rolling back needs
// the journal, and reading the header needs the managers. If a step fails, what was already set up
// is taken down and the first error goes on to the caller.
void TDiskMgr::Open() {
  Close();
  if (FPageSize == 0) RaiseUdbError(ueInternal, "PageSize is 0");
  CheckPageSize();
  if (!FileExists(FFileName)) RaiseUdbError(ueNoSuchFile, FFileName);
  FWritable = FileIsWritable(FFileName);
  // The mode packs two choices into one number: bits 4 to 6 are compared with omExclusive, and the
  // low bits tell whether writing is wanted.
  FExclusive = (FOpenMode & 0x70) == omExclusive;
  FReadOnly = (FOpenMode & 7) == 0;
  const bool ReadWrite = (FOpenMode & 3) != 0;
  FUdbFile.SetPageSize(FPageSize);
  FCipher->SetXORKeyBuf(kUdbWeakCipherKey.data(), kUdbWeakCipherKey.size());
  FUdbFile.OpenUdbFile(FFileName, ReadWrite);
  try {
    // A writer that died may have left the file any length; its journal puts that right first.
    bool Pending = false;
    try {
      // A failed look counts as no journal, so the shape check below runs. The question is asked
      // again under the header lock, where an error is reported.
      Pending = TUdbJournal::PendingAt(TUdbJournal::FileNameFor(FFileName));
    } catch (const EFileError&) {
    }
    if (!Pending) CheckFileShape();
    CreateLockManagers();
    OpenJournal();
    CreateManagers();
    // Taken and given back for its effects: it rolls back a pending journal, then loads and
    // validates the global header. Only after that must the file have a proper shape, which is why
    // CheckFileShape follows unconditionally.
    LockHeaderForRead();
    UnlockHeader();
    CheckFileShape();
    try {
      // Not getting this region does not fail the open; the flag only records whether Close has
      // something to unlock.
      FStartupRegionLocked = FUdbFile.Handle()->TryLockRange(kStartupRegionOffset, kStartupRegionLength, true);
    } catch (const EFileError&) {
      FStartupRegionLocked = false;
    }
  } catch (...) {
    AbandonHeaderLock();
    Close();
    throw;
  }
}

// Can be called on a closed manager. Every release step is attempted even if an earlier one
// throws; the first failure is kept and rethrown when all state has been reset, so the manager is
// closed even when this throws.
void TDiskMgr::Close() {
  if (FStartupRegionLocked && FUdbFile.IsOpen()) {
    try {
      FUdbFile.Handle()->UnlockRange(kStartupRegionOffset, kStartupRegionLength);
    } catch (const EFileError&) {
    }
  }
  FStartupRegionLocked = false;
  std::exception_ptr Failure;
  if (FUdbFile.IsOpen()) {
    // A change or transaction still open at close was never finished: it is rolled back.
    FInTransaction = false;
    // FInTransaction has to be cleared before this, because AbandonHeaderLock returns at once
    // inside a transaction and the change would stay open.
    if (FHeaderLocked) AbandonHeaderLock();
    FTransactionTables.clear();
    for (auto* Mgr : {FTableLockMgr.get(), FRecordLockMgr.get(), FTransactionLockMgr.get()}) {
      try {
        if (Mgr) Mgr->UnlockAll();
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
    }
    FTableLockMgr.reset();
    FRecordLockMgr.reset();
    FTransactionLockMgr.reset();
    if (FUserMonitor) {
      try {
        FUserMonitor->Close();
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
      FUserMonitor.reset();
    }
    FUdbFile.CloseUdbFile();
  }
  FHeaderLocked = false;
  FHeaderWriteLocked = false;
  FAllocationChanged = false;
  FKeptReads = 0;
  FLockFileName.clear();
  FreeManagers();
  if (Failure) std::rethrow_exception(Failure);
}

// Checks the addresses in the header against the file size before they are followed. FFileSize
// must be fresh, so ReadHeader refreshes it first.
void TDiskMgr::ValidateGlobalHdr(TUdbCaller Caller) {
  const uint64_t Size = FUdbFile.FileSize();
  const uint64_t Pages = Size / FPageSize;
  // A valid page address is aligned, lies past the reserved pages and leaves room for a whole
  // page: with 4096-byte pages and five reserved, the lowest is 20480.
  auto IsPageAddress = [&](uint32_t A) {
    return A % FPageSize == 0 && A >= kUdbReservedPages * FPageSize && uint64_t{A} + FPageSize <= Size;
  };
  const uint32_t FirstMap = FGlobalHdr->GlobalInterfaceGetHdrItem(ghFirstMapPage);
  const uint32_t MapCount = FGlobalHdr->GlobalInterfaceGetHdrItem(ghMapPageCount);
  const uint32_t Hint = FGlobalHdr->GlobalInterfaceGetHdrItem(ghFirstFreeMapPage);
  if (!IsPageAddress(FirstMap))
    RaiseUdbError(ueDataCorruption, Format("Global header: first map page address %u is invalid", FirstMap), Caller);
  if (MapCount == 0 || MapCount > Pages)
    RaiseUdbError(ueDataCorruption, Format("Global header: map page count %u is invalid", MapCount), Caller);
  // Zero is allowed and means that no map page is named; AllocatePages then goes straight to the
  // full search.
  if (Hint != 0 && !IsPageAddress(Hint))
    RaiseUdbError(ueDataCorruption, Format("Global header: free map page address %u is invalid", Hint), Caller);
  // Chain heads point to blocks inside pages, so they need not be aligned; they only have to lie
  // between the reserved pages and the end of the file. Zero is an empty chain.
  for (uint32_t Item : {ghUserHdrFreeHead, ghSystemHdrFreeHead, ghIndexFreeHead}) {
    const uint32_t Head = FGlobalHdr->GlobalInterfaceGetHdrItem(Item);
    if (Head != 0 && (Head < kUdbReservedPages * FPageSize || Head >= Size))
      RaiseUdbError(ueDataCorruption,
                    Format("Global header: free-block chain head %u at item 0x%X lies outside the file", Head, Item),
                    Caller);
  }
}

void TDiskMgr::ReadHeader() {
  if (!FHeaderLocked) RaiseUdbError(ueNoPriorLock);
  std::array<uint8_t, kGlobalHdrSize> Fresh{};
  FUdbFile.InternalRead(kGlobalHdrPos, kGlobalHdrSize, Fresh.data());
  FGlobalHdr->SetDirty(false);
  FAllocationChanged = false;
  // The header in memory is the file's as this connection last read or wrote it. Every change of
  // allocation state rewrites the header with a new change count, so identical bytes mean the map
  // pages and the file size kept from the last lock still hold.
  if (FGlobalHdr->HasBeenRead() && std::equal(Fresh.begin(), Fresh.end(), FGlobalHdr->Data())) return;
  // The flag stays down until validation has passed. A header that fails is then read and checked
  // again under the next lock and not taken as known.
  FGlobalHdr->SetHasBeenRead(false);
  FUdbFile.RefreshFileSize();
  if (FMapPageMgr) FMapPageMgr->DropCache();
  std::copy(Fresh.begin(), Fresh.end(), FGlobalHdr->Data());
  ValidateGlobalHdr();
  FGlobalHdr->SetHasBeenRead(true);
}

void TDiskMgr::WriteHeader() {
  if (!FHeaderWriteLocked) RaiseUdbError(ueNoPriorLock);
  // Until the write succeeds the header in memory is not the file's.
  FGlobalHdr->SetHasBeenRead(false);
  // The new count makes the header differ from the copy other connections keep, even when all
  // other items are back at earlier values. That difference is what makes them drop their map
  // pages in ReadHeader.
  FGlobalHdr->GlobalInterfaceSetHdrItem(ghChangeCount, FGlobalHdr->GlobalInterfaceGetHdrItem(ghChangeCount) + 1);
  FUdbFile.InternalWrite(kGlobalHdrPos, kGlobalHdrSize, FGlobalHdr->Data());
  FGlobalHdr->SetDirty(false);
  FGlobalHdr->SetHasBeenRead(true);
  FAllocationChanged = false;
}

// On return the lock is held and the header in memory matches the file. On failure the lock is not
// left behind by a first call.
void TDiskMgr::LockHeaderForRead() {
  if (!IsOpen()) RaiseUdbError(ueNotInitialized, "The database file is not open");
  if (!FTableLockMgr->ReadLock(0)) RaiseUdbError(ueLockTimeout, "A lock could not be obtained on the lock file");
  const bool WasLocked = FHeaderLocked;
  FHeaderLocked = true;
  // A nested call keeps the header already in memory. Reading it again would overwrite items
  // changed under the lock but not yet written.
  if (WasLocked) return;
  // Writers hold the write lock for as long as their journal is not empty: a journal found now
  // was left by a writer that died, and nothing may be read before it is rolled back.
  for (int Attempt = 0; JournalPending(); ++Attempt) {
    // The read lock is given up before the write lock is asked for, since two connections that
    // both kept theirs while waiting to write would block each other.
    FHeaderLocked = false;
    FTableLockMgr->Unlock(0);
    // A connection without a journal object cannot roll back and fails at once. Otherwise attempts
    // 0, 1 and 2 may each recover, and a journal still pending at attempt 3 is an error.
    if (FUdbFile.Journal() == nullptr || Attempt == 3)
      RaiseUdbError(ueDataCorruption, "The file holds a change that was never finished (" + FJournalFileName +
                                          "); open it for writing so that the change is rolled back");
    if (!FTableLockMgr->WriteLock(0)) RaiseUdbError(ueLockTimeout, "A lock could not be obtained on the lock file");
    try {
      // Another connection may have rolled the journal back while no lock was held, so it is
      // looked at again under the write lock.
      if (JournalPending()) RecoverJournal();
    } catch (...) {
      FTableLockMgr->Unlock(0);
      throw;
    }
    FTableLockMgr->Unlock(0);
    // There is a gap between the two locks here as well, so the loop condition tests the journal
    // once more before the header is read.
    if (!FTableLockMgr->ReadLock(0)) RaiseUdbError(ueLockTimeout, "A lock could not be obtained on the lock file");
    FHeaderLocked = true;
  }
  ReadFreshHeader();
}

bool TDiskMgr::JournalPending() {
  try {
    if (TUdbJournal* Journal = FUdbFile.Journal()) return Journal->Pending();
    // A connection that cannot write has no journal object, but it must still notice an unfinished
    // change, so it looks at the file by name.
    return !FJournalFileName.empty() && TUdbJournal::PendingAt(FJournalFileName);
  } catch (const EFileError& E) {
    RaiseUdbError(ueSystemFileIO, E.what());
  }
}

// Both callers hold the header write lock. Restored pages may differ from what was kept in memory,
// so the header is marked unread and the map pages are dropped; the raised generation lets others
// see that the contents went back.
void TDiskMgr::RecoverJournal() {
  const TUdbJournal::TRollbackResult Result = FUdbFile.RecoverFromJournal();
  ++FRollbackGeneration;
  if (FGlobalHdr) FGlobalHdr->SetHasBeenRead(false);
  if (FMapPageMgr) FMapPageMgr->DropCache();
  DebugLogFmt("TDiskMgr.RecoverJournal: rolled back a change that was never finished (%u pages restored)",
              Result.PagesRestored);
}

// A connection that may write keeps the journal open (creating it, with the database's permission
// bits, the first time). The journal is never deleted: a connection of another process may have
// it open, and must never write to a file the next one does not see (as with the lock file).
void TDiskMgr::OpenJournal() {
  // The name is set even for a connection that stops at the next line, because JournalPending uses
  // it to look for a journal.
  FJournalFileName = TUdbJournal::FileNameFor(FFileName);
  if (!FWritable || FReadOnly) return;
  std::unique_ptr<TRandomAccessFile> File;
  // Two rounds cover a race: if the file is missing at the open but another process creates it
  // before this one can, creation fails with EEXIST and the second round opens it.
  for (int Attempt = 0; !File && Attempt < 2; ++Attempt) {
    try {
      File = TPosixFile::Open(FJournalFileName, TFileAccess::faReadWrite);
      break;
    } catch (const EFileError& E) {
      if (E.ErrorNumber() != ENOENT)
        RaiseUdbError(ueCannotOpenFile, "Unable to open the journal " + FJournalFileName + ": " + E.SystemText());
    }
    try {
      struct stat Database {};
      // The mask keeps the read and write bits and drops the execute bits: 0770 gives 0660. If the
      // database's mode cannot be read, 0644 is used.
      const bool Known = ::stat(FFileName.c_str(), &Database) == 0;
      File = TPosixFile::CreateWithPermissions(FJournalFileName, false, Known ? (Database.st_mode & 0666) : 0644);
      // The journal's name must survive a power cut as surely as its contents.
      SyncDirectoryOf(FJournalFileName);
    } catch (const EFileError& E) {
      if (E.ErrorNumber() != EEXIST)
        RaiseUdbError(ueCannotCreateFile, "Unable to create the journal " + FJournalFileName + ": " + E.SystemText());
    }
  }
  if (!File) RaiseUdbError(ueCannotOpenFile, "Unable to open the journal " + FJournalFileName);
  if (FJournalWrapper) File = FJournalWrapper(std::move(File));
  FUdbFile.SetJournal(std::make_unique<TUdbJournal>(std::move(File)));
}

void TDiskMgr::SetDurability(TUdbDurability Value) { FUdbFile.SetDurability(Value); }

void TDiskMgr::EndOfOperation() {
  // Outside a transaction the change ends with its header lock; inside one it keeps growing, so
  // large changes are spilled between operations.
  if (FInTransaction) FUdbFile.SpillIfLarge();
}

// A transaction is one header write lock held until Commit or Rollback, so other connections
// cannot read or change the header meanwhile. The flag is set after locking, so a failed lock
// leaves no transaction open.
void TDiskMgr::StartTransaction() {
  if (FInTransaction) RaiseUdbError(ueTransactionAlreadyActive);
  if (FHeaderLocked) RaiseUdbError(ueInternal, "A transaction cannot start inside another operation");
  LockHeaderForWrite();
  FInTransaction = true;
}

void TDiskMgr::Commit() {
  if (!FInTransaction) RaiseUdbError(ueNoActiveTransaction);
  // EndHeaderLock does nothing while this flag is set, so it must be cleared first.
  FInTransaction = false;
  std::exception_ptr Failure;
  try {
    EndHeaderLock(0);
  } catch (...) {
    Failure = std::current_exception();
  }
  // The tables are released after the commit, so others do not get at them before the data is in
  // place, and they are released when the commit fails too.
  ReleaseTransactionTables();
  if (Failure) std::rethrow_exception(Failure);
}

void TDiskMgr::Rollback() {
  if (!FInTransaction) RaiseUdbError(ueNoActiveTransaction);
  FInTransaction = false;
  AbandonHeaderLock();
  ReleaseTransactionTables();
}

// Only records the id and takes no lock. Each id is kept once, so it is unlocked once at the end
// of the transaction.
void TDiskMgr::HoldTableForTransaction(uint32_t TableId) {
  if (!HoldsTableForTransaction(TableId)) FTransactionTables.push_back(TableId);
}

bool TDiskMgr::HoldsTableForTransaction(uint32_t TableId) const {
  return std::find(FTransactionTables.begin(), FTransactionTables.end(), TableId) != FTransactionTables.end();
}

void TDiskMgr::ReleaseTransactionTables() {
  for (const uint32_t TableId : FTransactionTables) {
    // A failing unlock is logged and the loop goes on, so one table cannot keep the rest locked.
    try {
      if (FTableLockMgr) FTableLockMgr->Unlock(TableId);
    } catch (const std::exception& E) {
      DebugLogFmt("TDiskMgr.ReleaseTransactionTables: %s", E.what());
    }
  }
  FTransactionTables.clear();
}

void TDiskMgr::ReadFreshHeader() {
  // A header that cannot be read or fails its checks must not leave the lock behind.
  try {
    ReadHeader();
  } catch (...) {
    AbandonHeaderLock();
    throw;
  }
}

void TDiskMgr::LockHeaderForWrite() {
  if (!IsOpen()) RaiseUdbError(ueNotInitialized, "The database file is not open");
  if (FReadOnly) RaiseUdbError(ueNotValidOnObject, "The database is open for reading only");
  if (!FTableLockMgr->WriteLock(0)) RaiseUdbError(ueLockTimeout, "A lock could not be obtained on the lock file");
  // The earlier states decide what is needed. A first lock recovers the journal, reads the header
  // and opens a change; going from read to write only opens the change; a nested write lock does
  // neither.
  const bool WasLocked = FHeaderLocked;
  const bool WasWriteLocked = FHeaderWriteLocked;
  FHeaderLocked = true;
  FHeaderWriteLocked = true;
  if (!WasLocked) {
    try {
      // Recovery comes before reading, as the header in the file may itself be part of the
      // unfinished change.
      if (JournalPending()) RecoverJournal();
    } catch (...) {
      AbandonHeaderLock();
      throw;
    }
    ReadFreshHeader();
  }
  if (!WasWriteLocked) {
    try {
      FUdbFile.BeginChange();
    } catch (...) {
      AbandonHeaderLock();
      throw;
    }
  }
  // Table pages changed under this lock are written together when it ends (udbCacheUnit.h).
  if (FUdbFile.Cache().IsOpen()) FUdbFile.Cache().BeginDeferredWrites();
}

void TDiskMgr::WriteChangedPages() { FUdbFile.Cache().WriteChangedPages(); }

void TDiskMgr::UnlockHeader() { EndHeaderLock(0); }

void TDiskMgr::UnlockHeaderAndTable(uint32_t TableId) { EndHeaderLock(TableId); }

// Ends the header lock by committing. AlsoTableId names a table to unlock in the same call;
// UnlockHeader passes 0, the header's own lock.
void TDiskMgr::EndHeaderLock(uint32_t AlsoTableId) {
  // Inside a transaction only Commit and Rollback end the lock.
  if (FInTransaction) return;
  try {
    FUdbFile.Cache().EndDeferredWrites();
    // The header is written before the commit so that it belongs to the same change as the pages
    // it describes. FAllocationChanged alone is enough to write it, because the change count must
    // move even if no header item did.
    if (FHeaderWriteLocked && FGlobalHdr && (FGlobalHdr->Dirty() || FAllocationChanged)) WriteHeader();
    if (FHeaderWriteLocked) FUdbFile.CommitChange();
  } catch (...) {
    AbandonHeaderLock();
    throw;
  }
  if (FGlobalHdr) FGlobalHdr->SetDirty(false);
  // Unlocking comes after the commit; earlier, another connection could take the lock and find an
  // unfinished change.
  if (FTableLockMgr) FTableLockMgr->UnlockTogether(0, AlsoTableId);
  FHeaderLocked = false;
  FHeaderWriteLocked = false;
}

// Ends the header lock without committing. It swallows ordinary errors, because it runs in catch
// blocks and destructors where the first error must survive. Inside a transaction it does nothing:
// the change stays until Commit or Rollback.
void TDiskMgr::AbandonHeaderLock() {
  if (FInTransaction) return;
  // Nothing of the change reaches the file; what an early spill wrote is restored.
  const bool WasChanging = FUdbFile.InChange();
  try {
    FUdbFile.RollBackChange();
  } catch (const std::exception& E) {
    // The journal stays behind and the next header lock rolls it back.
    DebugLogFmt("TDiskMgr.AbandonHeaderLock: %s", E.what());
  }
  if (FUdbFile.Cache().IsOpen()) {
    // The changed pages are discarded before deferral ends, as ending it is when deferred pages
    // would be written.
    FUdbFile.Cache().DiscardChangedPages();
    FUdbFile.Cache().EndDeferredWrites();
  }
  // WasChanging was read before the rollback, which closes the change. The generation stays put
  // when only a read lock is given up, since nothing was undone.
  if (WasChanging || FHeaderWriteLocked) ++FRollbackGeneration;
  if (FTableLockMgr) {
    try {
      FTableLockMgr->Unlock(0);
    } catch (const std::exception&) {
    }
  }
  if (FGlobalHdr) {
    FGlobalHdr->SetDirty(false);
    // The header in memory may hold values that were just undone, so the next lock must load it
    // from the file.
    FGlobalHdr->SetHasBeenRead(false);
  }
  if (FMapPageMgr) FMapPageMgr->DropCache();
  FAllocationChanged = false;
  FHeaderLocked = false;
  FHeaderWriteLocked = false;
}

// With the write lock already held this does nothing. Under a read lock it moves up to the write
// lock but does not own it, so the outer holder ends it. With no lock it takes and owns one.
THeaderWriteScope::THeaderWriteScope(TDiskMgr& DiskMgr) : FDiskMgr(DiskMgr) {
  if (FDiskMgr.HeaderWriteLocked()) return;
  FOwnsLock = !FDiskMgr.HeaderLocked();
  FDiskMgr.LockHeaderForWrite();
}

// An owned lock that was not released means the operation did not reach its end, so its change is
// rolled back. Each operation must therefore call Release once its work is complete.
THeaderWriteScope::~THeaderWriteScope() {
  if (FOwnsLock) FDiskMgr.AbandonHeaderLock();
}

void THeaderWriteScope::Release() {
  if (!FOwnsLock) return;
  // Cleared before unlocking so that the destructor does not abandon the lock a second time.
  FOwnsLock = false;
  try {
    FDiskMgr.UnlockHeader();
  } catch (...) {
    FDiskMgr.AbandonHeaderLock();
    throw;
  }
}

namespace {
// The header read lock for a query, when the caller holds no header lock.
class THeaderReadScope {
public:
  // The number of exceptions in flight is noted at the start. A scope created during unwinding can
  // then tell a new exception from the one already under way.
  explicit THeaderReadScope(TDiskMgr& DiskMgr) : FDiskMgr(DiskMgr), FExceptions(std::uncaught_exceptions()) {
    if (FDiskMgr.HeaderLocked()) return;
    FDiskMgr.LockHeaderForRead();
    FOwnsLock = true;
  }
  ~THeaderReadScope() {
    if (!FOwnsLock) return;
    // When an exception passes through, what was read may be faulty, so the lock is abandoned and
    // the header and map pages are loaded again next time.
    if (std::uncaught_exceptions() > FExceptions) {
      FDiskMgr.AbandonHeaderLock();
      return;
    }
    // A destructor must not throw, so a failed unlock falls back to abandoning the lock.
    try {
      FDiskMgr.UnlockHeader();
    } catch (...) {
      FDiskMgr.AbandonHeaderLock();
    }
  }

private:
  TDiskMgr& FDiskMgr;
  int FExceptions;
  bool FOwnsLock = false;
};
}  // namespace

// Picks how many bytes to allocate at once for blocks of one size, as a multiple of PageSize with
// little waste at the end. ListAllocatedFixedBlocks repeats the calculation to find the blocks, so
// a different result would make it misread runs already in the file.
uint32_t TDiskMgr::GetBestPageRequestSize(uint32_t BlockSize, uint32_t PageSize) {
  if (BlockSize == 0 || PageSize == 0) return PageSize;
  const uint32_t C = (BlockSize + PageSize - 1) / PageSize * PageSize;
  // The smallest size is good enough if a block fits in a page and at most a quarter page is
  // wasted: 100-byte blocks in 4096 bytes waste 96.
  if (PageSize >= BlockSize && C % BlockSize <= PageSize / 4) return C;
  uint32_t Best = C;
  uint32_t BestRemainder = C % BlockSize;
  // Sizes up to but not including ten times C are tried, and the first with the least waste wins.
  // For 3000-byte blocks and 4096-byte pages, 4096 wastes 1096 and 12288 wastes 288, the least of
  // the nine, so the result is 12288.
  for (uint64_t Size = C; Size < uint64_t{10} * C; Size += PageSize) {
    const uint32_t Remainder = static_cast<uint32_t>(Size % BlockSize);
    if (Remainder < BestRemainder) {
      Best = static_cast<uint32_t>(Size);
      BestRemainder = Remainder;
    }
  }
  return Best;
}

// Looks for Count adjacent free pages, first in the map page the header names, then in all maps,
// and appends to the file if there are none. Data must hold Count whole pages. The data is written
// before the map entries, but both belong to one change, so they take effect together.
uint32_t TDiskMgr::AllocatePages(uint32_t TableId, uint32_t Usage, const void* Data, uint32_t Count, uint32_t Flags) {
  if (TableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", TableId));
  if (Usage == 0 || Usage > 15 || Usage == puMapPage) RaiseUdbError(ueInternal, Format("Invalid page usage %u", Usage));
  if (Count == 0) RaiseUdbError(ueInternal, "A page run of 0 pages was requested");
  THeaderWriteScope Scope(*this);
  const uint32_t Hint = FGlobalHdr->GlobalInterfaceGetHdrItem(ghFirstFreeMapPage);
  int64_t FirstPage = -1;
  if (Hint != 0) {
    bool HintFound = false;
    const std::vector<uint32_t> MapPages = FMapPageMgr->MapPageAddresses();
    for (uint32_t I = 0; I < MapPages.size() && !HintFound; ++I)
      if (MapPages[I] == Hint) {
        HintFound = true;
        TMapPageMgr::TMapPage Page;
        FMapPageMgr->LoadMapPage(Hint, I, Page);
        FirstPage = FMapPageMgr->FindEmptyPagesInMap(Page, Count);
      }
    // A hint that matches no map page means a damaged header, so it is reported and not passed
    // over in favour of the search.
    if (!HintFound) RaiseUdbError(ueDataCorruption, Format("Global header: %u is not the address of a map page", Hint));
  }
  if (FirstPage < 0) FirstPage = FMapPageMgr->SearchMapsForEmptyPages(Count);

  const uint64_t Bytes = uint64_t{Count} * FPageSize;
  // Tested in 64 bits before the casts to 32 bits below, which would cut a larger value.
  if (Bytes > kUdbMaxFileSize) RaiseUdbError(ueFileSizeLimit, "The requested page run is too large");
  uint32_t Address;
  if (FirstPage >= 0) {
    Address = static_cast<uint32_t>(FirstPage * FPageSize);
    FUdbFile.WriteData(TableId, Flags, Address, static_cast<uint32_t>(Bytes), Data);
  } else if ((Flags & (ioWeakEncrypt | ioStrongEncrypt)) == 0) {
    Address = FUdbFile.SeekAndAppendUdbFile(Data, static_cast<uint32_t>(Bytes));
    NoteAllocationChange();
  } else {
    // Encrypted pages are written page by page through the cipher once they exist.
    const std::vector<uint8_t> Zero(Bytes, 0);
    Address = FUdbFile.SeekAndAppendUdbFile(Zero.data(), static_cast<uint32_t>(Bytes));
    NoteAllocationChange();
    FUdbFile.WriteData(TableId, Flags, Address, static_cast<uint32_t>(Bytes), Data);
  }
  const uint32_t E = FMapPageMgr->EntriesPerPage();
  const int32_t Code = AllocationCode(TableId, Usage);
  uint32_t PageNo = Address / FPageSize;
  uint32_t Left = Count;
  while (Left > 0) {
    // One call may only touch entries of one map page, so the run is split at its border. With
    // 2000 entries per map page, 5 pages from page 1998 become 2 and then 3.
    const uint32_t InThisMap = std::min(Left, E - PageNo % E);
    FMapPageMgr->SetMapEntryFlags(Code, PageNo * FPageSize, InThisMap);
    PageNo += InThisMap;
    Left -= InThisMap;
  }
  Scope.Release();
  return Address;
}

// Unlike AllocatePages, this makes no map entry and takes no lock; both are left to the caller.
uint32_t TDiskMgr::AppendPages(const void* Data, uint32_t Count) {
  const uint32_t Address = FUdbFile.SeekAndAppendUdbFile(Data, Count * FPageSize);
  NoteAllocationChange();
  return Address;
}

// Frees a run and overwrites it with zeros. If any check fails, the scope's destructor abandons
// the lock, provided the scope took it.
void TDiskMgr::ReleasePages(uint32_t Address, uint32_t Count) {
  if (Count == 0) return;
  THeaderWriteScope Scope(*this);
  const uint64_t End = uint64_t{Address} + uint64_t{Count} * FPageSize;
  if (Address % FPageSize != 0 || Address < kUdbReservedPages * FPageSize || End > FUdbFile.FileSize())
    RaiseUdbError(ueDataCorruption, Format("Pages %u (%u of them) are not pages of the file", Address, Count));
  // Every page must be allocated before any map page changes.
  for (uint32_t I = 0; I < Count; ++I) {
    const uint16_t Entry = FMapPageMgr->GetPageEntry(Address / FPageSize + I);
    if (Entry == 0 || (Entry & 0x8000) != 0 || (Entry & 0xF) == puMapPage)
      RaiseUdbError(ueDataCorruption, Format("Page %u is not an allocated data page", Address / FPageSize + I));
  }
  const uint32_t E = FMapPageMgr->EntriesPerPage();
  uint32_t PageNo = Address / FPageSize;
  uint32_t Left = Count;
  while (Left > 0) {
    const uint32_t InThisMap = std::min(Left, E - PageNo % E);
    FMapPageMgr->SetMapEntryFlags(-1, PageNo * FPageSize, InThisMap);
    PageNo += InThisMap;
    Left -= InThisMap;
  }
  const std::vector<uint8_t> Zero(FPageSize, 0);
  for (uint32_t I = 0; I < Count; ++I) {
    // Dropped first because InternalWrite would otherwise write out a changed cached copy just
    // before the zeros replace it. The zeros bypass the cipher, so freed pages hold plain zeros
    // even in an encrypted table.
    FUdbFile.DropPage(Address + I * FPageSize);
    FUdbFile.InternalWrite(Address + I * FPageSize, FPageSize, Zero.data());
  }
  Scope.Release();
}

void TDiskMgr::ReleaseTablePages(uint32_t TableId, uint32_t Usage, bool WholeTable) {
  THeaderWriteScope Scope(*this);
  // Cached pages of the table are dropped before their map entries are released, so that none of
  // them is written over a page that has been freed.
  FUdbFile.DropTablePages(TableId);
  const std::vector<uint32_t> Released = FMapPageMgr->ReleaseTableEntries(TableId, Usage, WholeTable);
  const std::vector<uint8_t> Zero(FPageSize, 0);
  for (uint32_t PageNo : Released) FUdbFile.InternalWrite(PageNo * FPageSize, FPageSize, Zero.data());
  Scope.Release();
}

// Returns the address of each block slot in the pages with this table's code, whether or not the
// slot is in use. It holds only for pages allocated in runs of GetBestPageRequestSize bytes for
// the same block size.
std::vector<uint32_t> TDiskMgr::ListAllocatedFixedBlocks(uint32_t BlockSize, uint32_t TableId, uint32_t Usage) {
  if (BlockSize == 0) RaiseUdbError(ueInternal, "Invalid block size of 0 in ListAllocatedFixedBlocks");
  if (TableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", TableId));
  THeaderReadScope Scope(*this);
  const uint32_t RunSize = GetBestPageRequestSize(BlockSize, FPageSize);
  const uint32_t RunPages = RunSize / FPageSize;
  const uint32_t BlocksPerRun = RunSize / BlockSize;
  const std::vector<uint32_t> Pages = FMapPageMgr->PagesWithCode(AllocationCode(TableId, Usage));
  std::vector<uint32_t> Blocks;
  for (size_t I = 0; I < Pages.size(); I += RunPages) {
    // Blocks may cross page borders inside a run, so its pages must be consecutive; a gap or a
    // short last run raises an error.
    for (uint32_t K = 1; K < RunPages; ++K)
      if (I + K >= Pages.size() || Pages[I + K] != Pages[I] + K)
        RaiseUdbError(ueInternal, "Invalid requestpage/pagelist sequence");
    // A run of 12288 bytes with 3000-byte blocks gives four addresses, at offsets 0, 3000, 6000
    // and 9000; the last 288 bytes belong to no block.
    for (uint32_t B = 0; B < BlocksPerRun; ++B) Blocks.push_back(Pages[I] * FPageSize + B * BlockSize);
  }
  return Blocks;
}

void TDiskMgr::ReadData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, void* Buffer) {
  FUdbFile.ReadData(TableId, Flags, Address, Count, Buffer);
}

void TDiskMgr::WriteData(uint32_t TableId, uint32_t Flags, uint32_t Address, uint32_t Count, const void* Buffer) {
  // TUdbFile does not know about read-only use, so the write methods here have to refuse it.
  if (FReadOnly) RaiseUdbError(ueNotValidOnObject, "The database is open for reading only");
  FUdbFile.WriteData(TableId, Flags, Address, Count, Buffer);
}

void TDiskMgr::ReadPage(uint32_t TableId, uint32_t Flags, uint32_t Address, void* Page) {
  if (TableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", TableId));
  if ((Flags & ioCache) != 0) {
    FUdbFile.ReadData(TableId, Flags, Address, FPageSize, Page);
    return;
  }
  FUdbFile.InternalReadPage(Address, Page, Flags, TableId);
}

void TDiskMgr::WritePage(uint32_t TableId, uint32_t Flags, uint32_t Address, const void* Page) {
  if (TableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", TableId));
  if (FReadOnly) RaiseUdbError(ueNotValidOnObject, "The database is open for reading only");
  if ((Flags & ioCache) != 0) {
    FUdbFile.WriteData(TableId, Flags, Address, FPageSize, Page);
    return;
  }
  FUdbFile.InternalWritePage(Address, Page, Flags, TableId);
}

// Moves raw bytes only. Building and verifying the check value is the work of TUdbDatabaseHeader.
void TDiskMgr::ReadDatabaseHeaderBytes(uint8_t* Buffer) {
  FUdbFile.InternalRead(kDatabaseHeaderPos, kDatabaseHeaderSize, Buffer);
}

void TDiskMgr::WriteDatabaseHeaderBytes(const uint8_t* Buffer) {
  if (FReadOnly) RaiseUdbError(ueNotValidOnObject, "The database is open for reading only");
  FUdbFile.InternalWrite(kDatabaseHeaderPos, kDatabaseHeaderSize, Buffer);
}

void TDiskMgr::FlushBuffers() { FUdbFile.Flush(); }

uint16_t TDiskMgr::GetPageMapEntry(uint32_t PageNo) {
  THeaderReadScope Scope(*this);
  return FMapPageMgr->GetPageEntry(PageNo);
}

void TDiskMgr::CheckMapPages(TUdbCaller Caller) {
  THeaderReadScope Scope(*this);
  const uint32_t Hint = FGlobalHdr->GlobalInterfaceGetHdrItem(ghFirstFreeMapPage);
  bool HintFound = Hint == 0;
  for (const auto& Page : FMapPageMgr->LoadAllMapPages()) {
    // The returned chain is not used; the call is made for what walking the chain checks. Loading
    // all map pages tests them in the same way.
    FMapPageMgr->CollectFreeChain(Page);
    if (Page.Address == Hint) HintFound = true;
  }
  if (!HintFound)
    RaiseUdbError(ueDataCorruption, Format("Global header: %u is not the address of a map page", Hint), Caller);
}

uint32_t TDiskMgr::FindStretchStart(uint32_t PageNo, uint16_t Code) {
  THeaderReadScope Scope(*this);
  return FMapPageMgr->FindStretchStart(PageNo, Code);
}

// Makes sure that each page the range touches carries the expected code, before the caller relies
// on the address. It first tries the map entries kept in memory without a lock and takes the
// header read lock only if those do not suffice.
void TDiskMgr::CheckOwnedRange(uint32_t Address, uint32_t Count, uint16_t Code, bool AllowReserved, TUdbCaller Caller) {
  const uint64_t End = uint64_t{Address} + Count;
  // Another connection may have appended the pages since this one last looked.
  if (End > FUdbFile.FileSize()) FUdbFile.RefreshFileSize();
  // Refusing a zero Count also matters below, where End - 1 must not fall before Address.
  if (Address == 0 || Count == 0 || End > FUdbFile.FileSize() ||
      (!AllowReserved && Address < kUdbReservedPages * FPageSize))
    RaiseUdbError(ueDataCorruption, Format("Address %u (%u bytes) lies outside the file's data pages", Address, Count),
                  Caller);
  const uint32_t FirstPage = Address / FPageSize;
  // End is exclusive, hence the - 1: 4096 bytes at 8192 end at 12288 and touch page 2 only, not
  // page 3.
  const uint32_t LastPage = static_cast<uint32_t>((End - 1) / FPageSize);
  if (!FHeaderLocked && UsesKeptState()) {
    bool AllKept = true;
    for (uint32_t PageNo = FirstPage; PageNo <= LastPage && AllKept; ++PageNo) {
      uint16_t Entry = 0;
      // One page without a kept entry ends this pass, and the whole range is checked again under
      // the lock. A kept entry with another code raises at once.
      AllKept = FMapPageMgr->GetKeptPageEntry(PageNo, Entry);
      if (AllKept && Entry != Code)
        RaiseUdbError(
            ueDataCorruption,
            Format("Address %u lies in page %u, which belongs to code %u, not to %u", Address, PageNo, Entry, Code),
            Caller);
    }
    if (AllKept) return;
  }
  // Taking the lock reloads the header and drops map pages that are out of date, so this pass
  // judges by the file's current state.
  THeaderReadScope Scope(*this);
  for (uint32_t PageNo = FirstPage; PageNo <= LastPage; ++PageNo) {
    const uint16_t Entry = FMapPageMgr->GetPageEntry(PageNo);
    if (Entry != Code)
      RaiseUdbError(
          ueDataCorruption,
          Format("Address %u lies in page %u, which belongs to code %u, not to %u", Address, PageNo, Entry, Code),
          Caller);
  }
}

// Derives the lock file's path, which connections must agree on for their locks to meet. The
// folder is kept as it is, so dots in folder names are not touched.
std::string UdbLockFileName(const std::string& DatabasePath) {
  const size_t Slash = DatabasePath.rfind('/');
  const std::string Folder = Slash == std::string::npos ? std::string() : DatabasePath.substr(0, Slash + 1);
  const std::string Name = Slash == std::string::npos ? DatabasePath : DatabasePath.substr(Slash + 1);
  const size_t Dot = Name.rfind('.');
  const std::string Base = Dot == std::string::npos ? Name : Name.substr(0, Dot);
  // The test ignores case and accepts ".udb" anywhere in the name, while only the last extension
  // is removed: "Sales.UDB" gives "Sales.lck", and "a.udb.bak" gives "a.udb.lck".
  if (LowerCase(Name).find(".udb") != std::string::npos) return Folder + Base + ".lck";
  // Every dot becomes "_", then the old extension is replaced by ".lck": "a.b.twk" -> "a_b_twk.lck".
  return Folder + ReplaceAll(Name, ".", "_") + ".lck";
}

}  // namespace twk
