/*
 * Keeps the writes of one change as whole pages in memory and moves them into the file behind a
 * journal of the old contents. Write and Append fill FPages through PageFor, and Read lays those
 * pages over the file. SpillIfLarge and Commit share WriteKeptPages, which empties FPages but
 * leaves FJournaled standing, so a page changed again after a spill is not journaled twice. Commit
 * ends by finishing the journal; RollBack drops the kept pages and undoes what was already
 * written.
 */
#include "udb/udbChange.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/DebugLog.h"

namespace twk {

TUdbChange::TUdbChange(TRandomAccessFile& File, TUdbJournal& Journal, uint32_t PageSize, uint64_t FileSize,
                       TUdbDurability Durability, size_t SpillPages)
    : FFile(File),
      FJournal(Journal),
      FPageSize(PageSize),
      FOriginalSize(FileSize),
      FDurability(Durability),
      FSpillPages(SpillPages),
      FSize(FileSize),
      FDiskSize(FileSize) {
  FJournal.Begin(PageSize, FileSize);
}

template <class TVisit>
void TUdbChange::ForEachPagePart(uint64_t Address, size_t Count, TVisit Visit) const {
  // With 4096-byte pages, Address 5000 and Count 8000 give three visits: page 1 at offset 904 for
  // 3192 bytes, page 2 for 4096, page 3 for 712.
  for (uint64_t Pos = Address, End = Address + Count; Pos < End;) {
    const uint64_t PageStart = Pos - Pos % FPageSize;
    const size_t Take = static_cast<size_t>(std::min<uint64_t>(End, PageStart + FPageSize) - Pos);
    Visit(static_cast<uint32_t>(PageStart / FPageSize), static_cast<uint32_t>(Pos - PageStart),
          static_cast<size_t>(Pos - Address), Take);
    Pos += Take;
  }
}

uint8_t* TUdbChange::PageFor(uint32_t PageNo, bool Whole) {
  auto [It, Added] = FPages.try_emplace(PageNo);
  std::vector<uint8_t>& Page = It->second;
  if (!Added) return Page.data();
  Page.assign(FPageSize, 0);
  const uint64_t Address = uint64_t{PageNo} * FPageSize;
  // The limit is FDiskSize, not FOriginalSize: a page past the old end may have been spilled
  // already and must be read back. Beyond it the page stays zero.
  if (!Whole && Address < FDiskSize) {
    try {
      FFile.ReadAt(Address, Page.data(), FPageSize);
    } catch (...) {
      // Left in the map, the zeroed page would pass for real contents and be written out later.
      FPages.erase(It);
      throw;
    }
  }
  return Page.data();
}

void TUdbChange::Read(uint64_t Address, void* Buffer, size_t Count) {
  auto* Out = static_cast<uint8_t*>(Buffer);
  if (FPages.empty()) {
    if (FFile.ReadAt(Address, Out, Count) != Count) throw EFileError("read", FFile.Path(), EIO);
    return;
  }
  ForEachPagePart(Address, Count, [&](uint32_t PageNo, uint32_t InPage, size_t InBuffer, size_t Take) {
    auto It = FPages.find(PageNo);
    if (It != FPages.end())
      std::memcpy(Out + InBuffer, It->second.data() + InPage, Take);
    else if (FFile.ReadAt(Address + InBuffer, Out + InBuffer, Take) != Take)
      throw EFileError("read", FFile.Path(), EIO);
  });
}

void TUdbChange::Write(uint64_t Address, const void* Buffer, size_t Count, bool Structure) {
  const auto* In = static_cast<const uint8_t*>(Buffer);
  ForEachPagePart(Address, Count, [&](uint32_t PageNo, uint32_t InPage, size_t InBuffer, size_t Take) {
    // A part never crosses a page boundary, so a full page's count means every byte is replaced
    // and the old contents need not be read.
    std::memcpy(PageFor(PageNo, Take == FPageSize) + InPage, In + InBuffer, Take);
    if (Structure) FStructure.insert(PageNo);
  });
  FSize = std::max(FSize, Address + Count);
}

uint64_t TUdbChange::Append(const void* Data, size_t Count) {
  const uint64_t Address = FSize;
  Write(Address, Data, Count, false);
  return Address;
}

void TUdbChange::SpillIfLarge() {
  if (FPages.size() > FSpillPages) WriteKeptPages();
}

void TUdbChange::WriteKeptPages() {
  std::vector<uint8_t> Old(FPageSize);
  for (const auto& [PageNo, Page] : FPages) {
    const uint64_t Address = uint64_t{PageNo} * FPageSize;
    // Pages past the old end have no contents to restore. A page journaled before an earlier spill
    // now holds this change's bytes in the file, so only its first copy is the right one.
    if (Address >= FOriginalSize || FJournaled.count(PageNo)) continue;
    if (FFile.ReadAt(Address, Old.data(), FPageSize) != FPageSize) throw EFileError("read", FFile.Path(), EIO);
    FJournal.AddPage(static_cast<uint32_t>(Address), Old.data());
    FJournaled.insert(PageNo);
  }
  // Nothing may reach the file before the journal says how to undo it.
  FJournal.WriteBuffered(FDurability == dbFull);
  WritePages(true);
  WritePages(false);
  FPages.clear();
  FStructure.clear();
}

void TUdbChange::WritePages(bool Structure) {
  // Runs of consecutive pages go out in one gathered write each.
  constexpr size_t kMaxRun = 256;
  std::vector<TRandomAccessFile::TWritePart> Parts;
  auto Wanted = [&](uint32_t PageNo) { return (FStructure.count(PageNo) != 0) == Structure; };
  auto It = FPages.begin();
  while (It != FPages.end()) {
    if (!Wanted(It->first)) {
      ++It;
      continue;
    }
    const uint32_t First = It->first;
    Parts.clear();
    uint32_t Next = First;
    // A gap, a page of the other kind or the 256th part ends a run: wanted pages 4, 5, 6 and 9
    // take two writes.
    while (It != FPages.end() && It->first == Next && Wanted(It->first) && Parts.size() < kMaxRun) {
      Parts.push_back({It->second.data(), FPageSize});
      ++Next;
      ++It;
    }
    const uint64_t Address = uint64_t{First} * FPageSize;
    FFile.WriteGatherAt(Address, Parts.data(), Parts.size());
    FDiskSize = std::max(FDiskSize, Address + uint64_t{Parts.size()} * FPageSize);
  }
}

void TUdbChange::Commit() {
  // Empty() also asks the journal, because a spill clears FPages while the file already holds part
  // of the change.
  if (Empty()) return;
  try {
    WriteKeptPages();
    if (FDurability == dbFull) FFile.Sync();
    FJournal.Finish();
  } catch (...) {
    try {
      RollBack();
    } catch (const std::exception& E) {
      DebugLogFmt("TUdbChange.Commit: the change could not be rolled back, the journal stays: %s", E.what());
    }
    // Raises the error that stopped the commit, as the inner handler has already dealt with a
    // std::exception from the rollback.
    throw;
  }
}

void TUdbChange::RollBack() {
  FPages.clear();
  FStructure.clear();
  if (FJournal.Started()) {
    FJournal.RollBack(FFile, FPageSize);
  } else if (FJournal.Pending()) {
    // A journal write that failed part-way: the file itself was not touched.
    FJournal.Finish();
  }
  // From here PageFor again treats pages past the old end as new and zero-filled.
  FDiskSize = FOriginalSize;
}

}  // namespace twk
