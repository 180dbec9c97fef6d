// One change of a database file in progress: everything written under one header write lock (or
// one transaction) reaches the file completely or not at all.
//
// While a change is open, writes to the file land in whole pages kept in memory (the file's
// length grows only in memory too), and reads see those pages over the file. Committing writes
// the previous contents of every kept page that lies within the file's old length to the journal
// (udbJournal.h) and makes it durable, then writes the pages, makes the file durable and cuts the
// journal to 0 bytes. A change that keeps more than kSpillPages pages writes them early the same
// way (journal first) and goes on; rolling back restores what reached the file from the journal.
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
  // Pages kept in memory before they go to the file early (16 MiB of 4 KiB pages).
  static constexpr size_t kDefaultSpillPages = 4096;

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
  void Write(uint64_t Address, const void* Buffer, size_t Count);
  // Whole pages at the end; returns their address.
  uint64_t Append(const void* Data, size_t Count);

  // Makes the change part of the file; on failure the file is rolled back before the error is
  // raised again (if that fails too, the journal stays and the next connection rolls it back).
  void Commit();
  // Forgets the kept pages and restores from the journal what reached the file.
  void RollBack();

private:
  uint8_t* PageFor(uint32_t PageNo, bool Whole);
  // Journals the kept pages not journaled yet, syncs the journal (dbFull) and writes the pages.
  void WriteKeptPages();
  void SpillIfLarge();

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
};

}  // namespace twk
