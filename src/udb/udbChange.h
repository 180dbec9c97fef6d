// One change of a database file in progress: everything written under one header write lock (or
// one transaction) reaches the file completely or not at all.
//
// While a change is open, writes to the file land in whole pages kept in memory (the file's
// length grows only in memory too), and reads see those pages over the file. Committing writes
// the previous contents of every kept page that lies within the file's old length to the journal
// (udbJournal.h) and makes it durable, then writes the pages, makes the file durable and takes the
// journal's header away. Between two operations of a transaction, a change that keeps more than
// its spill limit writes its pages early the same way (journal first) and goes on; rolling back
// restores what reached the file from the journal.
//
// Structure pages (table headers, maps, the global header: everything written around the page
// cache) go out before table pages. A reader that trusts what it kept while a table's header says
// the table is unchanged relies on it: a writer that died after writing any page of a table had
// written that table's header first (spills wait for the end of an operation, when the headers of
// the tables it changed are among the kept pages).
//
// Durability: dbFull syncs the journal before the file is overwritten and the file before the
// journal is cut (two syncs per commit, none per page): a power cut loses at most the change being
// committed. dbJournalOnly syncs nothing: a killed process still loses nothing, a power cut may.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "platform/PosixFile.h"
#include "udb/udbJournal.h"

namespace twk {

enum TUdbDurability { dbFull, dbJournalOnly };

class TUdbChange {
public:
  // Pages kept in memory before they go to the file early (8 MiB of 4 KiB pages).
  static constexpr size_t kDefaultSpillPages = 2048;

  TUdbChange(TRandomAccessFile& File, TUdbJournal& Journal, uint32_t PageSize, uint64_t FileSize,
             TUdbDurability Durability, size_t SpillPages = kDefaultSpillPages);
  TUdbChange(const TUdbChange&) = delete;
  TUdbChange& operator=(const TUdbChange&) = delete;

  // The file's length as the change sees it.
  uint64_t Size() const { return FSize; }
  uint64_t OriginalSize() const { return FOriginalSize; }
  size_t KeptPages() const { return FPages.size(); }
  // Nothing was written since the change began.
  bool Empty() const { return FPages.empty() && !FJournal.Started(); }

  // Exactly Count bytes inside Size(); callers check the range.
  void Read(uint64_t Address, void* Buffer, size_t Count);
  void Write(uint64_t Address, const void* Buffer, size_t Count, bool Structure);
  // Whole pages at the end; returns their address.
  uint64_t Append(const void* Data, size_t Count);

  // Writes the kept pages early when there are more than the spill limit (journal first).
  void SpillIfLarge();
  // Makes the change part of the file; on failure the file is rolled back before the error is
  // raised again (if that fails too, the journal stays and the next connection rolls it back).
  void Commit();
  // Forgets the kept pages and restores from the journal what reached the file.
  void RollBack();

private:
  uint8_t* PageFor(uint32_t PageNo, bool Whole);
  // Calls Visit(page number, offset in the page, offset in the caller's buffer, byte count) for
  // each page that [Address, Address + Count) touches.
  template <class TVisit>
  void ForEachPagePart(uint64_t Address, size_t Count, TVisit Visit) const;
  // Journals the kept pages not journaled yet, syncs the journal (dbFull) and writes the pages,
  // structure pages first.
  void WriteKeptPages();
  void WritePages(bool Structure);

  TRandomAccessFile& FFile;
  TUdbJournal& FJournal;
  const uint32_t FPageSize;
  const uint64_t FOriginalSize;
  const TUdbDurability FDurability;
  const size_t FSpillPages;
  uint64_t FSize;
  // Length of the file on disk: grows when kept pages beyond the old end are written.
  uint64_t FDiskSize;
  std::map<uint32_t, std::vector<uint8_t>> FPages;  // by page number
  std::unordered_set<uint32_t> FJournaled;          // page numbers whose old contents are journaled
  std::unordered_set<uint32_t> FStructure;          // kept pages written around the page cache
};

}  // namespace twk
