// The rollback journal beside a database file ("Bookmarks.twk" gives "Bookmarks_twk.jnl", the name
// rule of the lock file). Before the pages of a change overwrite the database file, their previous
// contents and the file's previous length are written here (and made durable); once every page of
// the change is in the file, the journal's header is overwritten with zeros (the file keeps its
// length, so the next change rewrites blocks it already has; beyond 1 MiB it is cut to 0 bytes).
// A journal with a header when no writer holds the header lock belongs to a writer that died:
// rolling it back restores the file as it was before that change. docs/file-format.md ("Crashes")
// has the whole protocol.
//
// Journal bytes (little-endian):
//
//   header, 32 bytes at 0
//     0   8   magic "TWKJRNL1"
//     8   4   page size P of the database file
//     12  4   salt: a random number chosen for each change
//     16  8   length of the database file before the change
//     24  4   CRC-32 of bytes 0-23
//     28  4   zero
//   records, 16 + P bytes each, from 32 on
//     0   4   page address in the database file (a multiple of P, below the length at 16)
//     4   4   salt again
//     8   8   checksum of the salt, the address and the P bytes (JournalChecksum)
//     16  P   the page as it was before the change
//
// A reader takes records in order up to the first that is short or whose salt or checksum does
// not match: a writer killed while appending records has overwritten nothing yet. Each page
// appears at most once per change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PosixFile.h"

namespace twk {

constexpr uint32_t kJournalHeaderSize = 32;
constexpr uint32_t kJournalRecordHeaderSize = 16;
// A journal that grew beyond this is cut to 0 bytes when its change ends.
constexpr uint64_t kJournalKeepLimit = 1 << 20;

// The checksum of a journal record: a 64-bit multiply-and-shift mix over the salt, the address
// and the page, eight bytes at a time in four lanes (a page takes well under a microsecond).
uint64_t JournalChecksum(uint32_t Salt, uint32_t Address, const uint8_t* Page, uint32_t PageSize);

class TUdbJournal {
public:
  // "x/Data.udb" gives "x/Data.jnl", "x/Bookmarks.twk" gives "x/Bookmarks_twk.jnl".
  static std::string FileNameFor(const std::string& DatabasePath);

  explicit TUdbJournal(std::unique_ptr<TRandomAccessFile> File);
  TRandomAccessFile& File() { return *FFile; }
  // The journal starts with a header: a change is being written, or its writer died. One read.
  bool Pending();
  // The same for a journal this connection does not keep open (a missing file has none).
  static bool PendingAt(const std::string& Path);

  // Writing one change. Begin starts a new change whose records are buffered by AddPage until
  // WriteBuffered appends them (with the header, the first time) and, when Sync, makes them
  // durable. Finish overwrites the header (or cuts a large journal to 0 bytes).
  void Begin(uint32_t PageSize, uint64_t OriginalSize);
  void AddPage(uint32_t Address, const uint8_t* Page);
  bool HasBuffered() const { return !FBuffer.empty(); }
  // Something of this change is in the journal file.
  bool Started() const { return FWritten > 0; }
  void WriteBuffered(bool Sync);
  void Finish();

  struct TRollbackResult {
    bool Found = false;         // the journal held a valid header
    uint32_t PagesRestored = 0;
    uint64_t OriginalSize = 0;
  };
  // Restores every valid record's page into Database and cuts it to its length before the change,
  // syncs it, then cuts the journal to 0 bytes and syncs that too. A journal without a valid header
  // (a writer killed before it overwrote anything) is only cut. PageSize must match the header.
  TRollbackResult RollBack(TRandomAccessFile& Database, uint32_t PageSize);

private:
  std::unique_ptr<TRandomAccessFile> FFile;
  uint32_t FPageSize = 0;
  uint32_t FSalt = 0;
  uint64_t FOriginalSize = 0;
  uint64_t FWritten = 0;  // bytes of this change in the journal file
  std::vector<uint8_t> FBuffer;
};

}  // namespace twk
