/*
 * Stores one header block per table and the map that finds it from a table id. TTableHeader works
 * on a byte buffer: getters and setters use the buffer, while ReadHeader and WriteHeader move it
 * from and to the block. TTableHeaderMgr keeps the map in slot order and one counted header object
 * per open table, so callers that open the same table share one buffer. The map is read again
 * before a table is added, deleted or first opened, and Open must run before these. Changes stay
 * in memory until WriteHeader, which CloseTable and CloseAll call for dirty headers.
 */
#include "udb/udbTableHeaders.h"

#include <exception>
#include <set>

#include "platform/StrUtils.h"
#include "udb/udbBytes.h"

namespace twk {

uint32_t TableHeaderSize(uint32_t IndexCount) {
  // 34 indexes give 48 + 204 = 252, rounded up to 256, so 34 is the largest count that fits; 35
  // give 258, which rounds to 512 and is refused.
  const uint64_t Raw = 48 + uint64_t{6} * IndexCount;
  const uint64_t Size = (Raw + 255) / 256 * 256;
  if (Size != kTableHeaderSize) RaiseUdbError(ueInternal, "Debug check -  header size <> 256");
  return kTableHeaderSize;
}

// ---------------------------------------------------------------------------------------------
// TTableHeader

TTableHeader::TTableHeader(TBaseIOInterface& HeaderInterface, uint32_t Address, uint32_t TableId)
    : FHeaderInterface(HeaderInterface), FAddress(Address), FExpectedTableId(TableId), FBuffer(kTableHeaderSize, 0) {}

void TTableHeader::CheckRange(uint32_t Offset, uint32_t Size, TUdbCaller Caller) const {
  // The sum is made in 64 bits so that a large offset cannot wrap. A 4-byte item at 252 just fits;
  // at 254 it would end at 258 and is refused.
  if (uint64_t{Offset} + Size > FSize)
    RaiseUdbError(ueInternal, std::string("Table header: ") + UdbText::OffsetOutOfRange, Caller);
}

uint32_t TTableHeader::InternalGetHdrItemDWord(uint32_t Offset) const {
  CheckRange(Offset, 4);
  return GetLE32(FBuffer.data() + Offset);
}

uint16_t TTableHeader::InternalGetHdrItemWord(uint32_t Offset) const {
  CheckRange(Offset, 2);
  return GetLE16(FBuffer.data() + Offset);
}

void TTableHeader::InternalSetHdrItemDWord(uint32_t Offset, uint32_t Value) {
  CheckRange(Offset, 4);
  // An unchanged value does not set FDirty, so it does not cause a write when the table is closed.
  if (GetLE32(FBuffer.data() + Offset) == Value) return;
  PutLE32(FBuffer.data() + Offset, Value);
  FDirty = true;
}

void TTableHeader::InternalSetHdrItemWord(uint32_t Offset, uint16_t Value) {
  CheckRange(Offset, 2);
  if (GetLE16(FBuffer.data() + Offset) == Value) return;
  PutLE16(FBuffer.data() + Offset, Value);
  FDirty = true;
}

uint32_t TTableHeader::InternalGetIndexOffset(uint32_t Index) const {
  if (Index >= IndexCount()) RaiseUdbError(ueInternal, std::string("Table header: ") + UdbText::OffsetOutOfRange);
  // Slot 2 starts at 48 + 12 = 60: its root address is at 60 and its depth at 64.
  return thIndexSlots + 6 * Index;
}

void TTableHeader::InitializeNew(uint32_t IndexCount) {
  std::fill(FBuffer.begin(), FBuffer.end(), 0);
  PutLE32(FBuffer.data() + thHeaderSize, TableHeaderSize(IndexCount));
  PutLE32(FBuffer.data() + thIndexCount, IndexCount);
  PutLE32(FBuffer.data() + thTableId, FExpectedTableId);
  // The write counter stays 0 here and becomes 1 at the first WriteHeader, so ReadHeader can take
  // 0 to mean that nothing was read before.
  FDirty = true;
}

void TTableHeader::ReadHeader() {
  if (FBuffer.empty()) RaiseUdbError(ueNotInitialized);
  const uint32_t Remembered = GetLE32(FBuffer.data() + thWriteCounter);
  // The block is read into a separate buffer and checked first, so a damaged header leaves the
  // current contents in place.
  std::vector<uint8_t> Fresh(kTableHeaderSize);
  FHeaderInterface.ReadBlock(FAddress, kTableHeaderSize, Fresh.data());
  const uint32_t Id = GetLE32(Fresh.data() + thTableId);
  const uint32_t Size = GetLE32(Fresh.data() + thHeaderSize);
  const uint32_t Indexes = GetLE32(Fresh.data() + thIndexCount);
  if (Id != FExpectedTableId || Size != kTableHeaderSize || Indexes > kMaxIndexSlots)
    RaiseUdbError(ueDataCorruption,
                  Format("The table header at %u is damaged (table id %u, size %u, %u indexes) for table %u", FAddress,
                         Id, Size, Indexes, FExpectedTableId));
  FBuffer = std::move(Fresh);
  FDirty = false;
  // WriteHeader advances the counter in this buffer as well, so a header this object wrote last
  // matches and the cached pages are kept.
  if (Remembered != 0 && Remembered == WriteCounter()) return;
  if (FHeaderInterface.DiskMgr()) FHeaderInterface.DiskMgr()->UdbFile().DropTablePages(FExpectedTableId);
}

void TTableHeader::WriteHeader() {
  if (FBuffer.empty()) RaiseUdbError(ueNotInitialized);
  PutLE32(FBuffer.data() + thWriteCounter, WriteCounter() + 1);
  FHeaderInterface.WriteBlock(FAddress, kTableHeaderSize, FBuffer.data());
  FDirty = false;
}

// ---------------------------------------------------------------------------------------------
// TTableHeaderMgr

void TTableHeaderMgr::CheckOpened(TUdbCaller Caller) const {
  if (FHeaderInterface == nullptr) RaiseUdbError(ueNotInitialized, "The table-header map is not open", Caller);
}

void TTableHeaderMgr::Open(TBaseIOInterface* HeaderInterface) {
  if (FMapAddress == 0) RaiseUdbError(ueInternal, "Base address of table header mapper has not been set");
  if (HeaderInterface == nullptr) RaiseUdbError(ueNotInitialized, "The header interface is not set");
  FHeaderInterface = HeaderInterface;
  ReadMap();
}

void TTableHeaderMgr::Close() {
  if (FHeaderInterface) CloseAll();
  FHeaderInterface = nullptr;
  FMap.clear();
}

void TTableHeaderMgr::ReadMap() {
  CheckOpened();
  std::vector<uint8_t> Bytes(kHdrMapSize);
  // The map's own pages are checked here too, since the map is written right after it is read.
  if (TDiskMgr* Disk = FHeaderInterface->DiskMgr())
    Disk->CheckOwnedRange(FMapAddress, kHdrMapSize, FHeaderInterface->AllocCode(), true);
  FHeaderInterface->ReadBlockHeader(FMapAddress, kHdrMapSize, Bytes.data());
  // The pairs are gathered in a local list and replace FMap at the end, so a damaged map leaves
  // the earlier one in place.
  std::vector<std::pair<uint32_t, uint32_t>> Map;
  std::set<uint32_t> Ids;
  bool SeenEmpty = false;
  for (uint32_t I = 0; I < kTableHeaderMapPairs; ++I) {
    const uint32_t Id = GetLE32(Bytes.data() + 8 * I);
    const uint32_t Address = GetLE32(Bytes.data() + 8 * I + 4);
    if (Id == 0) {
      SeenEmpty = true;
      continue;
    }
    if (SeenEmpty)
      RaiseUdbError(ueDataCorruption,
                    Format("Table-header map at %u: slot %u is used after an empty slot", FMapAddress, I));
    if (Id < FBaseTableId || Id > FBaseTableId + kTableHeaderMapPairs || Id > kMaxTableId || !Ids.insert(Id).second)
      RaiseUdbError(ueDataCorruption,
                    Format("Table-header map at %u: table id %u in slot %u is invalid", FMapAddress, Id, I));
    // Only the shape is checked here; the header's owner is checked when the table is opened.
    TDiskMgr* Disk = FHeaderInterface->DiskMgr();
    if (Address == 0 || (Disk && (Address % kTableHeaderSize != 0 || Address < kUdbReservedPages * Disk->PageSize() ||
                                  uint64_t{Address} + kTableHeaderSize > Disk->FileSize())))
      RaiseUdbError(ueDataCorruption,
                    Format("Table-header map at %u: the header of table %u at %u lies outside the file", FMapAddress,
                           Id, Address));
    Map.emplace_back(Id, Address);
  }
  FMap = std::move(Map);
}

void TTableHeaderMgr::WriteMap() {
  std::vector<uint8_t> Bytes(kHdrMapSize, 0);
  // FMap has no gaps, so the used pairs come out contiguous from slot 0 and the rest stays zero,
  // as ReadMap requires.
  for (size_t I = 0; I < FMap.size(); ++I) {
    PutLE32(Bytes.data() + 8 * I, FMap[I].first);
    PutLE32(Bytes.data() + 8 * I + 4, FMap[I].second);
  }
  FHeaderInterface->WriteBlockHeader(FMapAddress, kHdrMapSize, Bytes.data());
}

uint32_t TTableHeaderMgr::FindAddress(uint32_t TableId) const {
  for (const auto& [Id, Address] : FMap)
    if (Id == TableId) return Address;
  return 0;
}

uint32_t TTableHeaderMgr::AddTable(uint32_t IndexCount) {
  CheckOpened();
  // Read again, as another connection may have added or deleted tables.
  ReadMap();
  if (FMap.size() >= kTableHeaderMapPairs) RaiseUdbError(ueTableLimit);
  const uint32_t Size = TableHeaderSize(IndexCount);
  std::set<uint32_t> Used;
  for (const auto& Pair : FMap) Used.insert(Pair.first);
  // The lowest unused id is taken: with base 1 and ids 1, 2 and 4 in use the new table gets 3. Its
  // pair still goes to the end of the map, so slots need not be in id order.
  uint32_t TableId = FBaseTableId;
  while (Used.count(TableId) != 0) ++TableId;
  if (TableId > FBaseTableId + kTableHeaderMapPairs || TableId > kMaxTableId)
    RaiseUdbError(ueInternal, "TableID out of range");

  const std::vector<uint8_t> Zero(Size, 0);
  const uint32_t Address = FHeaderInterface->AllocateNewAddress(Size, Zero.data());
  if (Address == 0) RaiseUdbError(ueInternal, "HeaderMgr. AddTable allocate = 0");
  FMap.emplace_back(TableId, Address);
  WriteMap();

  TTableHeader Header(*FHeaderInterface, Address, TableId);
  Header.InitializeNew(IndexCount);
  Header.WriteHeader();
  return TableId;
}

TTableHeader* TTableHeaderMgr::OpenTable(uint32_t TableId) {
  CheckOpened();
  auto It = FOpenHeaders.find(TableId);
  if (It != FOpenHeaders.end()) {
    It->second->SetOpenCount(It->second->OpenCount() + 1);
    return It->second.get();
  }
  ReadMap();
  const uint32_t Address = FindAddress(TableId);
  if (Address == 0) RaiseUdbError(ueInternal, Format("The TableID could not be found: %u", TableId));
  FHeaderInterface->CheckBlockAddress(Address);
  auto Header = std::make_unique<TTableHeader>(*FHeaderInterface, Address, TableId);
  // ReadHeader also proves that the block belongs to this table, since it compares the stored id
  // with the expected one.
  Header->ReadHeader();
  Header->SetOpenCount(1);
  TTableHeader* Result = Header.get();
  FOpenHeaders.emplace(TableId, std::move(Header));
  return Result;
}

void TTableHeaderMgr::CloseTable(TTableHeader* Header) {
  auto It = FOpenHeaders.end();
  // Matched by pointer, so a header that this manager did not hand out, or has already forgotten,
  // is refused.
  for (auto I = FOpenHeaders.begin(); I != FOpenHeaders.end(); ++I)
    if (I->second.get() == Header) It = I;
  if (Header == nullptr || It == FOpenHeaders.end()) RaiseUdbError(ueInternal, UdbText::ObjectNotAssigned);
  Header->SetOpenCount(Header->OpenCount() - 1);
  if (Header->OpenCount() > 0) return;
  // The header is forgotten even when its last write fails; the error still reaches the caller.
  std::unique_ptr<TTableHeader> Owned = std::move(It->second);
  FOpenHeaders.erase(It);
  if (Owned->Dirty()) Owned->WriteHeader();
}

void TTableHeaderMgr::DeleteTable(uint32_t TableId) {
  CheckOpened();
  ReadMap();
  size_t Slot = FMap.size();
  for (size_t I = 0; I < FMap.size(); ++I)
    if (FMap[I].first == TableId) Slot = I;
  if (Slot == FMap.size()) RaiseUdbError(ueObjectNotFound, "Delete table");
  if (FOpenHeaders.count(TableId) != 0) RaiseUdbError(ueTableIsOpen, Format("Table %u", TableId));
  const uint32_t Address = FMap[Slot].second;
  TTableHeader Header(*FHeaderInterface, Address, TableId);
  // Checks the stored table id before the block is released. Since this object starts with write
  // counter 0, the read also drops the table's pages from the cache.
  Header.ReadHeader();
  FHeaderInterface->ReleaseBlock(Address, Header.Size());
  FMap.erase(FMap.begin() + static_cast<std::ptrdiff_t>(Slot));
  WriteMap();
}

void TTableHeaderMgr::CloseAll() {
  std::exception_ptr Failure;
  for (auto& [Id, Header] : FOpenHeaders) {
    try {
      if (Header->Dirty()) Header->WriteHeader();
    } catch (...) {
      // The first error is kept while the remaining headers are still written, and is raised once
      // the list is empty. Pointers from OpenTable are dead after this, whatever their open count.
      if (!Failure) Failure = std::current_exception();
    }
  }
  FOpenHeaders.clear();
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace twk
