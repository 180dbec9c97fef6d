/*
 * Undoes an unfinished change to a database file by copying saved pages back. Begin, AddPage and
 * WriteBuffered build one byte stream: FBuffer holds its unwritten tail and FWritten the length
 * already in the file, so Begin must run before AddPage. RollBack reads that stream back until a
 * record fails a check. FWritten above 0 also marks this object as the writer, which lets RollBack
 * use its own salt and length instead of the header's.
 */
#include "udb/udbJournal.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/Crc32.h"
#include "platform/Guids.h"
#include "platform/StrUtils.h"
#include "udb/udbBytes.h"
#include "udb/udbDisk.h"

namespace twk {

namespace {

constexpr char kJournalMagic[8] = {'T', 'W', 'K', 'J', 'R', 'N', 'L', '1'};

uint64_t GetLE64(const uint8_t* P) { return GetLE32(P) | (static_cast<uint64_t>(GetLE32(P + 4)) << 32); }
void PutLE64(uint8_t* P, uint64_t V) {
  PutLE32(P, static_cast<uint32_t>(V));
  PutLE32(P + 4, static_cast<uint32_t>(V >> 32));
}

uint64_t Mix(uint64_t H, uint64_t Word) {
  H = (H ^ Word) * 0x9E3779B97F4A7C15ull;
  return H ^ (H >> 29);
}

}  // namespace

uint64_t JournalChecksum(uint32_t Salt, uint32_t Address, const uint8_t* Page, uint32_t PageSize) {
  // Four lanes over consecutive words, so the multiplications do not wait for one another.
  uint64_t Lane[4] = {0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull, 0xA54FF53A5F1D36F1ull};
  Lane[0] = Mix(Lane[0], (static_cast<uint64_t>(Salt) << 32) | Address);
  uint32_t I = 0;
  for (; I + 32 <= PageSize; I += 32)
    for (int K = 0; K < 4; ++K) Lane[K] = Mix(Lane[K], GetLE64(Page + I + 8 * K));
  // Bytes after the last full 32 go into lane 0 one by one: a size of 100 makes three rounds and a
  // tail of 4, while 4096 leaves no tail.
  for (; I < PageSize; ++I) Lane[0] = Mix(Lane[0], Page[I]);
  uint64_t H = Mix(Lane[0], PageSize);
  for (int K = 1; K < 4; ++K) H = Mix(H, Lane[K]);
  return H;
}

std::string TUdbJournal::FileNameFor(const std::string& DatabasePath) {
  std::string Name = UdbLockFileName(DatabasePath);
  return Name.substr(0, Name.size() - 4) + ".jnl";
}

TUdbJournal::TUdbJournal(std::unique_ptr<TRandomAccessFile> File) : FFile(std::move(File)) {}

void TUdbJournal::Begin(uint32_t PageSize, uint64_t OriginalSize) {
  FPageSize = PageSize;
  FOriginalSize = OriginalSize;
  FWritten = 0;
  FBuffer.clear();
  // Finish can leave old records in the file, so a fresh salt is what stops RollBack from reading
  // past this change into the records of a longer earlier one.
  RandomBytes(&FSalt, sizeof FSalt);
  FBuffer.resize(kJournalHeaderSize, 0);
  std::memcpy(FBuffer.data(), kJournalMagic, sizeof kJournalMagic);
  PutLE32(FBuffer.data() + 8, PageSize);
  PutLE32(FBuffer.data() + 12, FSalt);
  PutLE64(FBuffer.data() + 16, OriginalSize);
  PutLE32(FBuffer.data() + 24, ~Crc32Update(0xFFFFFFFFu, FBuffer.data(), 24));
}

void TUdbJournal::AddPage(uint32_t Address, const uint8_t* Page) {
  const size_t At = FBuffer.size();
  FBuffer.resize(At + kJournalRecordHeaderSize + FPageSize);
  // Taken after the resize, which may move the buffer and leave an earlier pointer dangling.
  uint8_t* Record = FBuffer.data() + At;
  PutLE32(Record, Address);
  PutLE32(Record + 4, FSalt);
  PutLE64(Record + 8, JournalChecksum(FSalt, Address, Page, FPageSize));
  std::memcpy(Record + kJournalRecordHeaderSize, Page, FPageSize);
}

void TUdbJournal::WriteBuffered(bool Sync) {
  if (!FBuffer.empty()) {
    FFile->WriteAt(FWritten, FBuffer.data(), FBuffer.size());
    FWritten += FBuffer.size();
    FBuffer.clear();
  }
  // Runs with an empty buffer too, so records appended earlier without Sync can still be made
  // durable.
  if (Sync && FWritten > 0) FFile->Sync();
}

bool TUdbJournal::Pending() {
  char Magic[sizeof kJournalMagic] = {};
  return FFile->ReadAt(0, Magic, sizeof Magic) == sizeof Magic &&
         std::memcmp(Magic, kJournalMagic, sizeof Magic) == 0;
}

bool TUdbJournal::PendingAt(const std::string& Path) {
  std::unique_ptr<TPosixFile> File;
  try {
    File = TPosixFile::Open(Path, TFileAccess::faReadOnly);
  } catch (const EFileError& E) {
    // A missing file alone counts as no journal; other failures go to the caller, so an unreadable
    // journal is not taken for an absent one.
    if (E.ErrorNumber() == ENOENT) return false;
    throw;
  }
  return TUdbJournal(std::move(File)).Pending();
}

void TUdbJournal::Finish() {
  // Compares the bytes of this change, not the file length. With 4096-byte pages a record takes
  // 4112, so 254 records (1044480 with the header) keep the file and 255 (1048592) cut it.
  if (FWritten > kJournalKeepLimit) {
    FFile->Truncate(0);
  } else {
    const uint8_t Zero[kJournalHeaderSize] = {};
    FFile->WriteAt(0, Zero, sizeof Zero);
  }
  FBuffer.clear();
  FWritten = 0;
}

TUdbJournal::TRollbackResult TUdbJournal::RollBack(TRandomAccessFile& Database, uint32_t PageSize) {
  TRollbackResult Result;
  uint8_t Header[kJournalHeaderSize];
  // The writer of the change knows its header, even when a failed write damaged it in the file.
  const bool Own = FWritten > 0 && FPageSize == PageSize;
  const bool HeaderValid =
      Own || (FFile->ReadAt(0, Header, sizeof Header) == sizeof Header &&
              std::memcmp(Header, kJournalMagic, sizeof kJournalMagic) == 0 && GetLE32(Header + 8) == PageSize &&
              GetLE32(Header + 24) == ~Crc32Update(0xFFFFFFFFu, Header, 24));
  if (HeaderValid) {
    Result.Found = true;
    const uint32_t Salt = Own ? FSalt : GetLE32(Header + 12);
    Result.OriginalSize = Own ? FOriginalSize : GetLE64(Header + 16);
    std::vector<uint8_t> Record(kJournalRecordHeaderSize + PageSize);
    std::unordered_set<uint32_t> Restored;
    for (uint64_t Pos = kJournalHeaderSize;; Pos += Record.size()) {
      if (FFile->ReadAt(Pos, Record.data(), Record.size()) != Record.size()) break;
      const uint32_t Address = GetLE32(Record.data());
      const uint8_t* Page = Record.data() + kJournalRecordHeaderSize;
      if (GetLE32(Record.data() + 4) != Salt || GetLE64(Record.data() + 8) != JournalChecksum(Salt, Address, Page, PageSize))
        break;
      // Widened to 64 bits because 0xFFFFF000 + 4096 would wrap to 0 in 32 and pass. With
      // 4096-byte pages and an original size of 8192, address 4096 is accepted and 8192 ends the
      // loop.
      if (Address % PageSize != 0 || uint64_t{Address} + PageSize > Result.OriginalSize) break;
      // The first record of a page holds its state before the change.
      if (!Restored.insert(Address).second) continue;
      Database.WriteAt(Address, Page, PageSize);
      ++Result.PagesRestored;
    }
    if (Database.Size() > Result.OriginalSize) Database.Truncate(Result.OriginalSize);
    // The restored pages must be durable before the journal is cut below, or a crash in between
    // could lose both copies of the old contents.
    Database.Sync();
  }
  // Rare enough to give the space back.
  FFile->Truncate(0);
  FBuffer.clear();
  FWritten = 0;
  FFile->Sync();
  return Result;
}

}  // namespace twk
