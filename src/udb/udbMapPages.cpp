/*
 * Records in a chain of map pages which database pages are free and which table and usage own the
 * others, one 16-bit entry per page. Reads pass through PageBytes, which checks each map page and
 * keeps it in FCache while the header is locked. A change works on a TMapPage copy:
 * CollectFreeChain reads its list of free entries, SortFreeChain relinks it, WriteMapPage stores
 * it, and then the header's hint to the first map page with free entries is brought up to date.
 * Searching for empty pages reserves nothing; SetMapEntryFlags does that.
 */
#include "udb/udbMapPages.h"

#include <algorithm>
#include <set>

#include "platform/StrUtils.h"
#include "udb/udbBytes.h"

namespace twk {

namespace {
// An entry with this bit set is free, and its low 15 bits give the byte offset in the map page of
// the next free entry, 0 ending the chain. Otherwise a nonzero entry is an allocation code, with
// the usage in the low four bits and the table id above them.
constexpr uint16_t kFreeBit = 0x8000;
constexpr uint32_t kChainHeadOffset = 8;
}  // namespace

uint16_t TMapPageMgr::TMapPage::Entry(uint32_t K) const { return GetLE16(Data.data() + EntryOffset(K)); }
void TMapPageMgr::TMapPage::SetEntry(uint32_t K, uint16_t Value) { PutLE16(Data.data() + EntryOffset(K), Value); }
uint32_t TMapPageMgr::TMapPage::Next() const { return GetLE32(Data.data() + 4); }
uint16_t TMapPageMgr::TMapPage::ChainHead() const { return GetLE16(Data.data() + kChainHeadOffset); }

TMapPageMgr::TMapPageMgr(TDiskMgr& DiskMgr, TGlobalHdr& GlobalHdr)
    : FDiskMgr(DiskMgr), FGlobalHdr(GlobalHdr), FPageSize(DiskMgr.PageSize()) {
  // Finds the smallest exponent whose power of two reaches the page size: 4096 gives 12.
  FLog2PageSize = 0;
  while ((1u << FLog2PageSize) < FPageSize) ++FLog2PageSize;
  // Entries of two bytes follow a 20-byte head, so a page size of 4096 gives 2038 entries.
  FEntriesPerPage = (FPageSize - 20) / 2;
}

// The result refers to the cache while the header is locked, and otherwise to FScratch, which the
// next call overwrites. Callers must therefore copy the bytes or finish reading them before they
// load another map page.
const std::vector<uint8_t>& TMapPageMgr::PageBytes(uint32_t Address, uint32_t ExpectedIndex) {
  if (Address == 0) RaiseUdbError(ueInternal, "Illegal map page address");
  const bool Keep = FDiskMgr.HeaderLocked();
  if (Keep) {
    const auto Cached = FCache.find(Address);
    if (Cached != FCache.end()) {
      CheckIndex(Address, Cached->second, ExpectedIndex);
      return Cached->second;
    }
  }
  const uint64_t FileSize = FDiskMgr.FileSize();
  // The sum is widened to 64 bits because an address near 4 GB plus the page size would wrap
  // around and pass the check.
  if (Address % FPageSize != 0 || Address < kUdbReservedPages * FPageSize || Address + uint64_t{FPageSize} > FileSize)
    RaiseUdbError(ueDataCorruption, Format("Map page address %u lies outside the file's pages", Address));
  std::vector<uint8_t> Data(FPageSize, 0);
  FDiskMgr.UdbFile().InternalRead(Address, FPageSize, Data.data());
  CheckIndex(Address, Data, ExpectedIndex);
  if (!Keep) {
    FScratch = std::move(Data);
    return FScratch;
  }
  return FCache[Address] = std::move(Data);
}

// Each map page carries its own position in the chain in its first four bytes. Comparing it on
// cached and fresh pages alike catches an address or link that leads to a different page.
void TMapPageMgr::CheckIndex(uint32_t Address, const std::vector<uint8_t>& Data, uint32_t ExpectedIndex) {
  const uint32_t Index = GetLE32(Data.data());
  if (Index != ExpectedIndex)
    RaiseUdbError(ueDataCorruption,
                  Format("Map page at %u has sequence number %u where %u was expected", Address, Index, ExpectedIndex));
}

void TMapPageMgr::LoadMapPage(uint32_t Address, uint32_t ExpectedIndex, TMapPage& Page) {
  Page.Data = PageBytes(Address, ExpectedIndex);
  Page.Address = Address;
  Page.Index = ExpectedIndex;
}

void TMapPageMgr::DropCache() {
  FCache.clear();
  FAddresses.clear();
}

// The cached copy goes before the write and returns only after it, so a write that throws leaves
// no entry and the next read goes to the file.
void TMapPageMgr::WriteMapPage(const TMapPage& Page) {
  FCache.erase(Page.Address);
  FDiskMgr.NoteAllocationChange();
  FDiskMgr.UdbFile().InternalWrite(Page.Address, FPageSize, Page.Data.data());
  if (FDiskMgr.HeaderLocked()) FCache[Page.Address] = Page.Data;
}

// Follows the links from the chain head and returns the byte offsets in chain order, checking each
// link before using it. With the head at 26, entry 3 is free; if it holds 0x801E, the next offset
// is 30, which is entry 5. Since an entry may be seen only once, a damaged chain cannot keep the
// loop running.
std::vector<uint16_t> TMapPageMgr::CollectFreeChain(const TMapPage& Page) {
  const uint64_t PageCount = FDiskMgr.FileSize() / FPageSize;
  const uint32_t LastOffset = EntryOffset(FEntriesPerPage - 1);
  std::vector<uint16_t> Chain;
  std::vector<bool> Seen(FEntriesPerPage, false);
  uint32_t Offset = Page.ChainHead();
  while (Offset != 0) {
    if (Offset < 20 || Offset > LastOffset || (Offset - 20) % 2 != 0)
      RaiseUdbError(ueInternal,
                    Format("Empty segment found is invalid (offset %u in map page %u)", Offset, Page.Index));
    const uint32_t K = (Offset - 20) / 2;
    if (Seen[K])
      RaiseUdbError(ueDataCorruption, Format("The free chain of map page %u loops at offset %u", Page.Index, Offset));
    Seen[K] = true;
    const uint16_t Value = Page.Entry(K);
    if ((Value & kFreeBit) == 0)
      RaiseUdbError(ueDataCorruption,
                    Format("The free chain of map page %u links entry %u, which is not free", Page.Index, K));
    const uint64_t PageNo = uint64_t{Page.Index} * FEntriesPerPage + K;
    if (PageNo < kUdbReservedPages || PageNo >= PageCount)
      RaiseUdbError(ueDataCorruption, Format("The free chain of map page %u names page %llu, which is outside the file",
                                             Page.Index, static_cast<unsigned long long>(PageNo)));
    Chain.push_back(static_cast<uint16_t>(Offset));
    Offset = Value & 0x7FFF;
  }
  return Chain;
}

// Links the given entries in ascending order and overwrites each with the free bit and its
// successor, which is also how an allocated entry becomes free. Offsets 30 and 26 give a head of
// 26, 0x801E at 26 and 0x8000 at 30. FindEmptyPagesInMap depends on this order, as it sees
// neighbouring pages only when they are neighbours in the chain.
void TMapPageMgr::SortFreeChain(TMapPage& Page, std::vector<uint16_t> Offsets) {
  std::sort(Offsets.begin(), Offsets.end());
  PutLE16(Page.Data.data() + kChainHeadOffset, Offsets.empty() ? 0 : Offsets.front());
  for (size_t I = 0; I < Offsets.size(); ++I) {
    const uint16_t Next = I + 1 < Offsets.size() ? Offsets[I + 1] : 0;
    PutLE16(Page.Data.data() + Offsets[I], static_cast<uint16_t>(kFreeBit | Next));
  }
}

uint32_t TMapPageMgr::SearchMapsForMapPage(uint32_t Index) {
  const uint32_t Count = FGlobalHdr.GlobalInterfaceGetHdrItem(ghMapPageCount);
  if (Index >= Count) RaiseUdbError(ueInternal, "Map Page pageno invalid");
  // The chain only ever grows at its end, so the addresses found while the map pages are kept
  // stay right for as long as they are.
  const bool Keep = FDiskMgr.HeaderLocked();
  // Addresses found under an earlier header lock may be outdated, so without the lock the walk
  // starts again from the first map page.
  if (!Keep) FAddresses.clear();
  if (Index < FAddresses.size()) return FAddresses[Index];
  if (FAddresses.empty()) FAddresses.push_back(FGlobalHdr.GlobalInterfaceGetHdrItem(ghFirstMapPage));
  while (FAddresses.size() <= Index) {
    const uint32_t I = static_cast<uint32_t>(FAddresses.size() - 1);
    // The position in FAddresses is also the sequence number the page must carry, so each step of
    // the walk is checked.
    const uint32_t Next = GetLE32(PageBytes(FAddresses[I], I).data() + 4);
    if (Next == 0) RaiseUdbError(ueInternal, "Map Page address invalid");
    FAddresses.push_back(Next);
  }
  const uint32_t Address = FAddresses[Index];
  if (!Keep) FAddresses.clear();
  return Address;
}

// Walks the whole chain and insists that it ends exactly where the header's count says: a zero
// link too early or a further link after the last page is an error.
std::vector<uint32_t> TMapPageMgr::MapPageAddresses() {
  const uint32_t Count = FGlobalHdr.GlobalInterfaceGetHdrItem(ghMapPageCount);
  std::vector<uint32_t> Addresses;
  Addresses.reserve(Count);
  uint32_t Address = FGlobalHdr.GlobalInterfaceGetHdrItem(ghFirstMapPage);
  for (uint32_t I = 0; I < Count; ++I) {
    if (Address == 0) RaiseUdbError(ueInternal, "Illegal map page address");
    if (std::find(Addresses.begin(), Addresses.end(), Address) != Addresses.end())
      RaiseUdbError(ueDataCorruption, Format("The chain of map pages loops at %u", Address));
    Addresses.push_back(Address);
    Address = GetLE32(PageBytes(Address, I).data() + 4);
  }
  if (Address != 0)
    RaiseUdbError(ueDataCorruption, "The last map page links to a further page beyond the map page count");
  return Addresses;
}

std::vector<TMapPageMgr::TMapPage> TMapPageMgr::LoadAllMapPages() {
  const std::vector<uint32_t> Addresses = MapPageAddresses();
  std::vector<TMapPage> Pages(Addresses.size());
  for (uint32_t I = 0; I < Addresses.size(); ++I) LoadMapPage(Addresses[I], I, Pages[I]);
  return Pages;
}

// Returns the number of the first page of the first run of Count free pages, or -1. Offsets 26,
// 28, 30 with Count 3 complete a run at the third link, whose start is offset 26, entry 3; in map
// page 1 with 2038 entries per page that is page 2041. Runs that continue into the next map page
// are not joined.
int64_t TMapPageMgr::FindEmptyPagesInMap(const TMapPage& Page, uint32_t Count) {
  if (Count == 0 || Count > FEntriesPerPage) return -1;
  const std::vector<uint16_t> Chain = CollectFreeChain(Page);
  uint32_t RunLength = 0;
  for (size_t I = 0; I < Chain.size(); ++I) {
    RunLength = (I > 0 && Chain[I] == Chain[I - 1] + 2) ? RunLength + 1 : 1;
    if (RunLength == Count) {
      const uint32_t FirstK = (Chain[I + 1 - Count] - 20) / 2;
      return int64_t{Page.Index} * FEntriesPerPage + FirstK;
    }
  }
  return -1;
}

int64_t TMapPageMgr::SearchMapsForEmptyPages(uint32_t Count) {
  // All map pages are read (and so checked) before any run is handed out.
  for (const TMapPage& Page : LoadAllMapPages()) {
    const int64_t Found = FindEmptyPagesInMap(Page, Count);
    if (Found >= 0) return Found;
  }
  return -1;
}

uint32_t TMapPageMgr::SearchMapsForFirstEmptyMapPage() {
  for (const TMapPage& Page : LoadAllMapPages())
    if (Page.ChainHead() != 0) return Page.Address;
  return 0;
}

// Appends an empty map page and returns its address. The page's own map entry is not set here;
// SetMapEntryFlags does so afterwards. With a count of 0, Count - 1 wraps and SearchMapsForMapPage
// raises an error.
uint32_t TMapPageMgr::AddMapPage() {
  const uint32_t Count = FGlobalHdr.GlobalInterfaceGetHdrItem(ghMapPageCount);
  TMapPage Last;
  LoadMapPage(SearchMapsForMapPage(Count - 1), Count - 1, Last);
  if (Last.Next() != 0) RaiseUdbError(ueDataCorruption, "The last map page already links to a further page");
  std::vector<uint8_t> Fresh(FPageSize, 0);
  PutLE32(Fresh.data(), Count);
  // The page must be appended first because its address is what the previous last page has to link
  // to.
  const uint32_t Address = FDiskMgr.AppendPages(Fresh.data(), 1);
  PutLE32(Last.Data.data() + 4, Address);
  WriteMapPage(Last);
  FGlobalHdr.GlobalInterfaceSetHdrItem(ghMapPageCount, Count + 1);
  return Address;
}

// Must follow WriteMapPage: when the page has no free entry left, the search reloads all map pages
// and would otherwise still find the old chain.
void TMapPageMgr::UpdateFreeHint(const TMapPage& Page) {
  const uint32_t Hint = FGlobalHdr.GlobalInterfaceGetHdrItem(ghFirstFreeMapPage);
  if (Page.ChainHead() == 0)
    FGlobalHdr.GlobalInterfaceSetHdrItem(ghFirstFreeMapPage, SearchMapsForFirstEmptyMapPage());
  else if (Hint == 0 || Page.Address < Hint)
    // Map pages are appended at the end of the file, so a lower address is an earlier map page.
    FGlobalHdr.GlobalInterfaceSetHdrItem(ghFirstFreeMapPage, Page.Address);
}

// A negative code frees the run, any other is stored as its owner. With 4096-byte pages, address
// 8359936 is page 2041, so map page 1 from entry 3. All entries are checked and changed in a copy,
// so an error midway leaves that map page unwritten.
void TMapPageMgr::SetMapEntryFlags(int32_t Code, uint32_t Address, uint32_t Count) {
  if (Count == 0) return;
  const bool Freeing = Code < 0;
  const uint32_t PageNo = Address / FPageSize;
  const uint32_t MapIndex = PageNo / FEntriesPerPage;
  const uint32_t FirstK = PageNo % FEntriesPerPage;
  if (Address % FPageSize != 0 || FirstK + Count > FEntriesPerPage)
    RaiseUdbError(ueInternal, "Error in setting map flags - run crosses a map page");
  const uint32_t MapCount = FGlobalHdr.GlobalInterfaceGetHdrItem(ghMapPageCount);
  // An allocation may lie one map page beyond the last, which is then added below; a freed page
  // must already be covered by the map.
  if ((Freeing && MapIndex >= MapCount) || (!Freeing && MapIndex > MapCount))
    RaiseUdbError(ueInternal, "Error in setting map flags - mapping corrupted");

  uint32_t AddedMapPage = 0;
  if (MapIndex == MapCount) AddedMapPage = AddMapPage();

  TMapPage Page;
  LoadMapPage(SearchMapsForMapPage(MapIndex), MapIndex, Page);
  std::vector<uint16_t> Chain = CollectFreeChain(Page);
  std::set<uint16_t> Free(Chain.begin(), Chain.end());
  for (uint32_t I = 0; I < Count; ++I) {
    const uint32_t K = FirstK + I;
    const uint16_t Offset = static_cast<uint16_t>(EntryOffset(K));
    const uint16_t Value = Page.Entry(K);
    const uint32_t ThisPage = PageNo + I;
    if (ThisPage < kUdbReservedPages)
      RaiseUdbError(ueInternal, Format("Page %u is reserved and cannot change owner", ThisPage));
    if (Freeing) {
      if (Value == 0 || (Value & kFreeBit) != 0)
        RaiseUdbError(ueDataCorruption, Format("Page %u is freed but is not allocated", ThisPage));
      if ((Value & 0xF) == puMapPage)
        RaiseUdbError(ueInternal, Format("Page %u is a map page and cannot be freed", ThisPage));
      // The entry itself stays as it is until SortFreeChain overwrites it with a free link.
      Free.insert(Offset);
    } else {
      if (Value != 0 && (Value & kFreeBit) == 0)
        RaiseUdbError(ueDataCorruption, Format("Page %u is allocated twice", ThisPage));
      // A zero entry is neither owned nor free, so it may be allocated without being in the chain;
      // an entry marked free must be in it.
      if ((Value & kFreeBit) != 0 && Free.count(Offset) == 0)
        RaiseUdbError(ueDataCorruption, Format("Free page %u is missing from its map page's chain", ThisPage));
      Free.erase(Offset);
      Page.SetEntry(K, static_cast<uint16_t>(Code));
    }
  }
  SortFreeChain(Page, std::vector<uint16_t>(Free.begin(), Free.end()));
  WriteMapPage(Page);
  UpdateFreeHint(Page);

  // The added map page occupies a page that needs an entry too. This call loads its own copy, so
  // it must not come between the load and the write above: if both entries share a map page, the
  // older copy would erase the mark.
  if (AddedMapPage != 0) SetMapEntryFlags(AllocationCode(0, puMapPage), AddedMapPage, 1);
}

// Pages beyond the last map page give 0, the same as an entry that was never set.
uint16_t TMapPageMgr::GetPageEntry(uint32_t PageNo) {
  const uint32_t MapIndex = PageNo / FEntriesPerPage;
  if (MapIndex >= FGlobalHdr.GlobalInterfaceGetHdrItem(ghMapPageCount)) return 0;
  const std::vector<uint8_t>& Data = PageBytes(SearchMapsForMapPage(MapIndex), MapIndex);
  return GetLE16(Data.data() + EntryOffset(PageNo % FEntriesPerPage));
}

// Answers from memory alone, without touching the file. False means only that the address or bytes
// of the map page are not kept, and says nothing about the page's state.
bool TMapPageMgr::GetKeptPageEntry(uint32_t PageNo, uint16_t& Entry) const {
  const uint32_t MapIndex = PageNo / FEntriesPerPage;
  if (MapIndex >= FAddresses.size()) return false;
  const auto Kept = FCache.find(FAddresses[MapIndex]);
  if (Kept == FCache.end()) return false;
  Entry = GetLE16(Kept->second.data() + EntryOffset(PageNo % FEntriesPerPage));
  return true;
}

// Steps back while the preceding entry equals Code; the entry of PageNo itself is not compared.
// With 2038 entries per map page, a stretch over pages 2037 to 2039 is followed from 2039 back
// into map page 0 and gives 2037.
uint32_t TMapPageMgr::FindStretchStart(uint32_t PageNo, uint16_t Code) {
  uint32_t MapIndex = PageNo / FEntriesPerPage;
  TMapPage Page;
  LoadMapPage(SearchMapsForMapPage(MapIndex), MapIndex, Page);
  uint32_t Start = PageNo;
  while (Start > 0) {
    const uint32_t Previous = Start - 1;
    if (Previous / FEntriesPerPage != MapIndex) {
      MapIndex = Previous / FEntriesPerPage;
      LoadMapPage(SearchMapsForMapPage(MapIndex), MapIndex, Page);
    }
    if (Page.Entry(Previous % FEntriesPerPage) != Code) break;
    Start = Previous;
  }
  return Start;
}

namespace {
bool EntryMatches(uint16_t Value, uint16_t Code, uint32_t TableId, bool WholeTable) {
  if (Value == 0 || (Value & kFreeBit) != 0) return false;
  // Shifting drops the usage, so table 5 matches 0x50 to 0x5F, while the other case needs the
  // exact code.
  return WholeTable ? (Value >> 4) == TableId : Value == Code;
}
}  // namespace

// Frees the table's pages of one usage, or of all usages when WholeTable is set, and returns their
// numbers in ascending order.
std::vector<uint32_t> TMapPageMgr::ReleaseTableEntries(uint32_t TableId, uint32_t Usage, bool WholeTable) {
  if (TableId == 0 || TableId > kMaxTableId)
    RaiseUdbError(ueInternal, Format("The pages of table id %u cannot be released", TableId));
  const uint16_t Code = AllocationCode(TableId, Usage);
  const uint64_t PageCount = FDiskMgr.FileSize() / FPageSize;
  // Everything is read and checked first; only then is anything written.
  std::vector<TMapPage> Pages = LoadAllMapPages();
  std::vector<std::vector<uint16_t>> Chains;
  std::vector<uint32_t> Released;
  for (const TMapPage& Page : Pages) {
    Chains.push_back(CollectFreeChain(Page));
    for (uint32_t K = 0; K < FEntriesPerPage; ++K) {
      if (!EntryMatches(Page.Entry(K), Code, TableId, WholeTable)) continue;
      const uint64_t PageNo = uint64_t{Page.Index} * FEntriesPerPage + K;
      if (PageNo < kUdbReservedPages || PageNo >= PageCount)
        RaiseUdbError(ueDataCorruption, Format("Map page %u assigns page %llu, which is outside the file, to table %u",
                                               Page.Index, static_cast<unsigned long long>(PageNo), TableId));
      Released.push_back(static_cast<uint32_t>(PageNo));
    }
  }
  for (size_t I = 0; I < Pages.size(); ++I) {
    bool Changed = false;
    for (uint32_t K = 0; K < FEntriesPerPage; ++K) {
      if (!EntryMatches(Pages[I].Entry(K), Code, TableId, WholeTable)) continue;
      // A matching entry is not free and so cannot be in the chain already.
      Chains[I].push_back(static_cast<uint16_t>(EntryOffset(K)));
      Changed = true;
    }
    if (!Changed) continue;
    SortFreeChain(Pages[I], Chains[I]);
    WriteMapPage(Pages[I]);
  }
  uint32_t FirstFree = 0;
  for (const TMapPage& Page : Pages)
    if (Page.ChainHead() != 0) {
      FirstFree = Page.Address;
      break;
    }
  // The copies in Pages already hold the new chains, so the hint is taken from them without
  // another read.
  FGlobalHdr.GlobalInterfaceSetHdrItem(ghFirstFreeMapPage, FirstFree);
  return Released;
}

// Lists the pages whose entry equals Code exactly, in ascending order, and raises an error if one
// lies past the end of the file.
std::vector<uint32_t> TMapPageMgr::PagesWithCode(uint16_t Code) {
  const uint64_t PageCount = FDiskMgr.FileSize() / FPageSize;
  std::vector<uint32_t> Result;
  for (const TMapPage& Page : LoadAllMapPages())
    for (uint32_t K = 0; K < FEntriesPerPage; ++K) {
      if (Page.Entry(K) != Code) continue;
      const uint64_t PageNo = uint64_t{Page.Index} * FEntriesPerPage + K;
      if (PageNo >= PageCount)
        RaiseUdbError(ueDataCorruption, Format("Map page %u assigns page %llu, which is outside the file", Page.Index,
                                               static_cast<unsigned long long>(PageNo)));
      Result.push_back(static_cast<uint32_t>(PageNo));
    }
  return Result;
}

}  // namespace twk
