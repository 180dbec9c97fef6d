/*
 * Splits byte ranges into whole pages and serves each one through FetchPage, which finds it by
 * address or takes a buffer and fills it with the read routine. A buffer in use sits in the hash
 * and in one of two recency lists; MakeEmpty takes it out of both and puts it on the empty list.
 * Writes pass through PageWritten, which writes the page at once or, while deferring, queues it in
 * the changed list. MakeEmpty never writes, so its callers first write or deliberately discard
 * changed pages. Page size and I/O routines must be set before Open, and Open must precede reads
 * and writes.
 */
#include "udb/udbCacheUnit.h"

#include <algorithm>

#include "platform/StrUtils.h"
#include "udb/udbErrors.h"

namespace twk {

namespace {
constexpr uint32_t kMinCachePages = 50;
constexpr uint32_t kMaxCachePages = 4096;
}  // namespace

// ---------------------------------------------------------------------------------------------
// TCachePage

void TCachePage::Open() {
  if (FPageSize == 0) RaiseUdbError(ueInternal, "Page size = 0");
  FBuffer.assign(FPageSize, 0);
}

// An allocated buffer keeps its length, so a different size is refused once Open has run; setting
// the same size again is harmless.
void TCachePage::SetPageSize(uint32_t Value) {
  if (!FBuffer.empty() && Value != FPageSize) RaiseUdbError(ueInternal, "Cannot set page size on opened cache page");
  FPageSize = Value;
}

// ---------------------------------------------------------------------------------------------
// TCacheMgr

TCacheMgr::TCacheMgr() = default;
// Pages still waiting to be written are lost here, as in Close, so deferred writes must be ended
// before the cache is destroyed.
TCacheMgr::~TCacheMgr() = default;

// With 4096-byte pages, a 4 MiB file has 1024 pages and gets 256; a 400 KiB file has 100, whose
// quarter of 25 is raised to 50.
uint32_t TCacheMgr::PageCountForFile(uint64_t FileSize, uint32_t PageSize) {
  if (PageSize == 0) return kMinCachePages;
  const uint64_t Quarter = FileSize / PageSize / 4;
  return static_cast<uint32_t>(std::clamp<uint64_t>(Quarter, kMinCachePages, kMaxCachePages));
}

void TCacheMgr::SetPageSize(uint32_t Value) {
  if (FOpen && Value != FPageSize) RaiseUdbError(ueInternal, "Cannot set page size on an open cache");
  FPageSize = Value;
}

void TCacheMgr::SetPageCount(uint32_t Value) {
  FPageCount = std::max<uint32_t>(Value, 1);
  // Victims are emptied without a write below, so waiting changes must reach the file first.
  if (FPages.size() > FPageCount) WriteChangedPages();
  // Give back buffers beyond the new count, least recently used first.
  while (FPages.size() > FPageCount) {
    TCachePage* Victim = nullptr;
    if (!FEmpty.empty()) {
      Victim = FEmpty.back();
      FEmpty.pop_back();
    } else {
      Victim = &LeastRecentToReuse(false);
      MakeEmpty(*Victim);
      // MakeEmpty has just pushed the victim on the empty list; it must come off again before the
      // buffer is destroyed, or the list would keep a dangling pointer.
      FEmpty.pop_back();
    }
    auto It = std::find_if(FPages.begin(), FPages.end(), [&](const auto& P) { return P.get() == Victim; });
    FPages.erase(It);
  }
}

void TCacheMgr::Open() {
  if (!FReadIO) RaiseUdbError(ueInvalidProcedure, "ReadIO");
  if (!FWriteIO) RaiseUdbError(ueInvalidProcedure, "WriteIO");
  if (FPageSize == 0) RaiseUdbError(ueInternal, "Page size = 0");
  Clear();
  // The mask keeps the bits above log2 of the page size; page sizes are powers of two.
  FAddressMask = ~(FPageSize - 1);
  FOpen = true;
}

void TCacheMgr::Close() {
  // The owner writes changed pages before closing; whatever is left has nowhere to go.
  DiscardChangedPages();
  FDeferring = false;
  Clear();
  FPages.clear();
  FEmpty.clear();
  FOpen = false;
}

void TCacheMgr::CheckOpen(TUdbCaller Caller) const {
  if (!FOpen) RaiseUdbError(ueNotInitialized, "The page cache is not open", Caller);
}

// Returns null on a miss. An entry whose page disagrees with its key means the cache's own
// bookkeeping is broken, so that raises an error instead of counting as a miss.
TCachePage* TCacheMgr::FindPage(uint32_t PageAddress) {
  const auto It = FHash.find(PageAddress);
  if (It == FHash.end()) return nullptr;
  TCachePage* Page = It->second;
  if (Page->Address != PageAddress || Page->SecondKey != 0)
    RaiseUdbError(ueInternal, Format("Cache hash incorrect %u %u", Page->Address, PageAddress));
  return Page;
}

void TCacheMgr::MakeEmpty(TCachePage& Page) {
  if (Page.State == cpsEmpty) return;
  if (Page.State == cpsChanged) FChanged.erase(std::find(FChanged.begin(), FChanged.end(), &Page));
  FHash.erase(Page.Address);
  // FKept must still hold the value the page was queued under, because it selects the list that
  // owns this iterator.
  OrderOf(Page).erase(Page.FUsePosition);
  Page.State = cpsEmpty;
  FEmpty.push_back(&Page);
}

void TCacheMgr::Touch(TCachePage& Page) {
  Page.Stamp = ++FStamp;
  std::list<TCachePage*>& Order = OrderOf(Page);
  // Splicing moves the list node itself, so FUsePosition stays valid and needs no update.
  Order.splice(Order.begin(), Order, Page.FUsePosition);
}

TCachePage& TCacheMgr::LeastRecentToReuse(bool ForKept) {
  // Kept pages may fill three quarters of the cache; beyond that they make room among themselves.
  const size_t KeptLimit = size_t{FPageCount} * 3 / 4;
  const bool TakeKept = FUseOrder.empty() || FKeptOrder.size() > KeptLimit ||
                        (ForKept && FKeptOrder.size() >= KeptLimit && !FKeptOrder.empty());
  return *(TakeKept ? FKeptOrder : FUseOrder).back();
}

TCachePage& TCacheMgr::GetNextEmptyPage(bool ForKept) {
  if (!FEmpty.empty()) {
    TCachePage* Page = FEmpty.back();
    FEmpty.pop_back();
    return *Page;
  }
  if (FPages.size() < FPageCount) {
    auto Page = std::make_unique<TCachePage>();
    Page->SetPageSize(FPageSize);
    Page->Open();
    FPages.push_back(std::move(Page));
    return *FPages.back();
  }
  // Every buffer holds a page: reuse the least recently used one, writing waiting pages first.
  TCachePage& Oldest = LeastRecentToReuse(ForKept);
  // This writes every waiting page, not just the oldest, so neighbouring pages can still go out
  // together. If it fails, nothing has been reused yet.
  if (Oldest.State == cpsChanged) WriteChangedPages();
  MakeEmpty(Oldest);
  FEmpty.pop_back();
  return Oldest;
}

TCachePage& TCacheMgr::FetchPage(uint32_t PageAddress, uint32_t TableId, uint32_t Flags, bool Whole) {
  TCachePage* Found = FindPage(PageAddress);
  // The hash is keyed by address alone, so a page cached for another table or other flags is a
  // miss and is replaced below; two copies of one address never coexist.
  if (Found != nullptr && Found->TableId == TableId && Found->Flags == Flags && Found->State != cpsEmpty) {
    ++FHits;
    Touch(*Found);
    return *Found;
  }
  ++FMisses;
  if (Found != nullptr && Found->State == cpsChanged) WriteChangedPages();
  if (Found != nullptr) MakeEmpty(*Found);
  const bool Kept = FKeptFlag != 0 && (Flags & FKeptFlag) != 0;
  TCachePage& Page = GetNextEmptyPage(Kept);
  // A caller that overwrites the whole page needs no read; until it does, the buffer still holds
  // old bytes.
  if (!Whole) {
    try {
      FReadIO(TableId, Flags, PageAddress, Page.Buffer());
    } catch (...) {
      // The buffer is in neither the hash nor a recency list at this point, so without this a
      // failed read would leave it unusable until the cache closes.
      FEmpty.push_back(&Page);
      throw;
    }
  }
  Page.Address = PageAddress;
  Page.TableId = TableId;
  Page.Flags = Flags;
  Page.SecondKey = 0;
  Page.State = cpsValid;
  Page.FKept = Kept;
  std::list<TCachePage*>& Order = OrderOf(Page);
  Order.push_front(&Page);
  Page.FUsePosition = Order.begin();
  Page.Stamp = ++FStamp;
  FHash.emplace(PageAddress, &Page);
  return Page;
}

void TCacheMgr::WritePage(TCachePage& Page) {
  Page.State = cpsChanged;
  try {
    FWriteIO(Page.TableId, Page.Flags, Page.Address, Page.Buffer());
  } catch (...) {
    // The file may hold the old page, the new one or neither: only the file may answer next time.
    Page.State = cpsValid;
    MakeEmpty(Page);
    throw;
  }
  Page.State = cpsValid;
}

void TCacheMgr::Read(void* Buffer, uint32_t TableId, uint32_t Count, uint32_t Address, uint32_t Flags) {
  CheckOpen();
  auto* Out = static_cast<uint8_t*>(Buffer);
  uint64_t Pos = Address;
  // The end is kept in 64 bits, so a range reaching the top of the 32-bit address space does not
  // wrap to a small number.
  const uint64_t End = uint64_t{Address} + Count;
  while (Pos < End) {
    const uint32_t PageAddress = static_cast<uint32_t>(Pos) & FAddressMask;
    // With 4096-byte pages, 200 bytes at address 4000 become 96 from page 0 and then 104 from page
    // 4096.
    const uint64_t Take = std::min<uint64_t>(End, uint64_t{PageAddress} + FPageSize) - Pos;
    TCachePage& Page = FetchPage(PageAddress, TableId, Flags, false);
    std::copy_n(Page.Buffer() + (Pos - PageAddress), Take, Out + (Pos - Address));
    Pos += Take;
  }
}

void TCacheMgr::Write(const void* Buffer, uint32_t TableId, uint32_t Count, uint32_t Address, uint32_t Flags) {
  CheckOpen();
  const auto* In = static_cast<const uint8_t*>(Buffer);
  uint64_t Pos = Address;
  const uint64_t End = uint64_t{Address} + Count;
  while (Pos < End) {
    const uint32_t PageAddress = static_cast<uint32_t>(Pos) & FAddressMask;
    const uint64_t Take = std::min<uint64_t>(End, uint64_t{PageAddress} + FPageSize) - Pos;
    TCachePage& Page = FetchPage(PageAddress, TableId, Flags, Take == FPageSize);
    std::copy_n(In + (Pos - Address), Take, Page.Buffer() + (Pos - PageAddress));
    // Outside a deferred stretch each page goes out before the next is fetched, so an error midway
    // leaves the earlier pages written.
    PageWritten(Page);
    Pos += Take;
  }
}

uint8_t* TCacheMgr::ReadCacheByRef(uint32_t TableId, uint32_t Flags, uint32_t Count, uint32_t Address) {
  CheckOpen();
  const uint32_t PageAddress = Address & FAddressMask;
  // The returned pointer covers a single buffer: 200 bytes at 4000 would cross the 4096 boundary
  // and are refused, as is a count of zero.
  if (Count == 0 || uint64_t{Address} + Count > uint64_t{PageAddress} + FPageSize)
    RaiseUdbError(ueInternal, "ReadCacheByRef failed");
  TCachePage& Page = FetchPage(PageAddress, TableId, Flags, false);
  return Page.Buffer() + (Address - PageAddress);
}

void TCacheMgr::WriteCacheByRef(uint32_t TableId, uint32_t Count, uint32_t Address, uint32_t Flags) {
  CheckOpen();
  if (Count != FPageSize) RaiseUdbError(ueInternal, "WriteCacheByRef - error in write size");
  // The page is looked up, not fetched: reading it again would lose the bytes the caller changed
  // through the pointer. It must therefore still be cached under the same table and flags.
  TCachePage* Page = FindPage(Address & FAddressMask);
  if (Page == nullptr || Page->State == cpsEmpty || Page->TableId != TableId || Page->Flags != Flags)
    RaiseUdbError(ueInternal, "WriteCacheByRef - page not found");
  Touch(*Page);
  PageWritten(*Page);
}

void TCacheMgr::PageWritten(TCachePage& Page) {
  if (!FDeferring) {
    WritePage(Page);
    return;
  }
  // A page already in the changed state is in FChanged; adding it twice would leave a stale entry
  // after MakeEmpty removes one.
  if (Page.State == cpsChanged) return;
  Page.State = cpsChanged;
  FChanged.push_back(&Page);
}

void TCacheMgr::BeginDeferredWrites() {
  CheckOpen();
  FDeferring = true;
}

void TCacheMgr::EndDeferredWrites() {
  // Cleared before writing, so deferring is over even when the write raises an error.
  FDeferring = false;
  WriteChangedPages();
}

void TCacheMgr::WriteChangedPages() {
  if (FChanged.empty()) return;
  std::sort(FChanged.begin(), FChanged.end(),
            [](const TCachePage* A, const TCachePage* B) { return A->Address < B->Address; });
  // A run of pages with consecutive addresses goes out in one write; runs stay well below the
  // system's limit on the parts of one gathered write.
  constexpr size_t kMaxRun = 256;
  try {
    size_t Start = 0;
    while (Start < FChanged.size()) {
      size_t End = Start + 1;
      // With 4096-byte pages, addresses 8192, 12288 and 20480 form a run of two and a run of one.
      // The 64-bit sum keeps the last page below 4 GiB from matching address 0.
      while (End < FChanged.size() && End - Start < kMaxRun &&
             uint64_t{FChanged[End]->Address} == uint64_t{FChanged[End - 1]->Address} + FPageSize)
        ++End;
      if (FWriteRunIO) {
        FWriteRunIO(FChanged.data() + Start, End - Start);
      } else {
        for (size_t I = Start; I < End; ++I)
          FWriteIO(FChanged[I]->TableId, FChanged[I]->Flags, FChanged[I]->Address, FChanged[I]->Buffer());
      }
      for (size_t I = Start; I < End; ++I) FChanged[I]->State = cpsValid;
      Start = End;
    }
  } catch (...) {
    // The file may hold old pages, new ones or neither: only the file may answer next time.
    DiscardChangedPages();
    throw;
  }
  FChanged.clear();
}

// One overlapping page is enough to write the whole changed list. The loop must return right after
// that, since the write clears the list it iterates over.
void TCacheMgr::WriteChangedPagesIn(uint64_t Address, uint64_t Count) {
  const uint64_t End = Address + Count;
  for (const TCachePage* Page : FChanged)
    if (Page->Address < End && uint64_t{Page->Address} + FPageSize > Address) {
      WriteChangedPages();
      return;
    }
}

void TCacheMgr::DiscardChangedPages() {
  // Pages of an interrupted run that were written go too: the error says nothing about them.
  const std::vector<TCachePage*> Changed = std::move(FChanged);
  FChanged.clear();
  for (TCachePage* Page : Changed) {
    if (Page->State == cpsChanged) Page->State = cpsValid;
    MakeEmpty(*Page);
  }
}

void TCacheMgr::DropTable(uint32_t TableId) {
  // Writes the waiting pages of other tables too; afterwards the drop loses no change.
  WriteChangedPages();
  // Pages are collected first because MakeEmpty erases from the hash, which would invalidate the
  // loop's iterator.
  std::vector<TCachePage*> Drop;
  for (const auto& [Address, Page] : FHash)
    if (Page->TableId == TableId) Drop.push_back(Page);
  for (TCachePage* Page : Drop) MakeEmpty(*Page);
}

void TCacheMgr::DropPage(uint32_t Address) {
  WriteChangedPagesIn(Address & FAddressMask, FPageSize);
  if (TCachePage* Page = FindPage(Address & FAddressMask)) MakeEmpty(*Page);
}

void TCacheMgr::DropRange(uint64_t Address, uint64_t Count) {
  if (FHash.empty() || Count == 0 || FPageSize == 0) return;
  WriteChangedPagesIn(Address, Count);
  const uint64_t First = Address / FPageSize;
  // With 4096-byte pages, 4000 bytes at 5000 end at byte 8999, so pages 1 and 2 are dropped.
  const uint64_t Last = (Address + Count - 1) / FPageSize;
  // When the range spans more pages than are cached, scanning the hash is cheaper than probing
  // each page number.
  if (Last - First >= FHash.size()) {
    std::vector<TCachePage*> Drop;
    for (const auto& [PageAddress, Page] : FHash)
      if (PageAddress >= First * FPageSize && PageAddress <= Last * FPageSize) Drop.push_back(Page);
    for (TCachePage* Page : Drop) MakeEmpty(*Page);
    return;
  }
  // The second bound keeps the page address within 32 bits, so the cast cannot wrap round to a low
  // page.
  for (uint64_t PageNo = First; PageNo <= Last && PageNo <= 0xFFFFFFFFu / FPageSize; ++PageNo)
    DropPage(static_cast<uint32_t>(PageNo * FPageSize));
}

void TCacheMgr::Forget() {
  // Discarding first is what sets this apart from Clear, which writes the waiting pages. Buffers
  // stay allocated in both.
  DiscardChangedPages();
  std::vector<TCachePage*> Drop;
  for (const auto& [Address, Page] : FHash) Drop.push_back(Page);
  for (TCachePage* Page : Drop) MakeEmpty(*Page);
}

void TCacheMgr::Clear() {
  WriteChangedPages();
  std::vector<TCachePage*> Drop;
  for (const auto& [Address, Page] : FHash) Drop.push_back(Page);
  for (TCachePage* Page : Drop) MakeEmpty(*Page);
}

}  // namespace twk
