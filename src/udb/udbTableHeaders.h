// Table headers and the table-header maps.
//
// A table header is one 256-byte block of a header interface (u32 items unless noted):
//   0x00 table id                     0x14 last record sequence number
//   0x04 write counter (+1 per write)  0x18 head of the blob blocks' free chain
//   0x08 header size, 256              0x1C, 0x20 reserved items kept by restructuring
//   0x0C head of the record free chain 0x24 number of indexes
//   0x10 last auto-increment value     0x28-0x2F zero
//   0x30 + 6 * i  u32 root node address of index i, then u16 depth of its tree (1 = root is a leaf)
//
// A table-header map is 8192 bytes at a fixed address (4096 for system tables, 12288 for user
// tables): 1000 pairs of u32 (table id, header address), used pairs contiguous from the first,
// a pair with table id 0 empty, then 192 zero bytes. System ids start at 1024, user ids at 1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "udb/udbBlockIO.h"

namespace twk {

constexpr uint32_t kTableHeaderSize = 256;
constexpr uint32_t kTableHeaderMapPairs = 1000;
constexpr uint32_t kSystemTableIdBase = 1024;
constexpr uint32_t kUserTableIdBase = 1;
constexpr uint32_t kMaxIndexSlots = 34;

enum TTableHeaderItem : uint32_t {
  thTableId = 0x00,
  thWriteCounter = 0x04,
  thHeaderSize = 0x08,
  thRecordFreeHead = 0x0C,
  thLastAutoInc = 0x10,
  thLastSequenceNo = 0x14,
  thBlobFreeHead = 0x18,
  thReserved1C = 0x1C,
  thReserved20 = 0x20,
  thIndexCount = 0x24,
  thIndexSlots = 0x30,
};

// 48 + 6 * IndexCount rounded up to 256; anything but 256 is refused.
uint32_t TableHeaderSize(uint32_t IndexCount);

class TTableHeader {
public:
  TTableHeader(TBaseIOInterface& HeaderInterface, uint32_t Address, uint32_t TableId);

  uint32_t Address() const { return FAddress; }
  uint32_t Size() const { return FSize; }
  bool Dirty() const { return FDirty; }
  void SetDirty(bool Value) { FDirty = Value; }
  int OpenCount() const { return FOpenCount; }
  void SetOpenCount(int Value) { FOpenCount = Value; }
  const std::vector<uint8_t>& Buffer() const { return FBuffer; }

  // Reads the header; when its write counter changed since the last read (or on the first
  // read), the table's cached pages are dropped because another connection may have changed it.
  void ReadHeader();
  void WriteHeader();

  uint32_t InternalGetHdrItemDWord(uint32_t Offset) const;
  uint16_t InternalGetHdrItemWord(uint32_t Offset) const;
  void InternalSetHdrItemDWord(uint32_t Offset, uint32_t Value);
  void InternalSetHdrItemWord(uint32_t Offset, uint16_t Value);
  uint32_t InternalGetIndexOffset(uint32_t Index) const;

  uint32_t TableId() const { return InternalGetHdrItemDWord(thTableId); }
  uint32_t WriteCounter() const { return InternalGetHdrItemDWord(thWriteCounter); }
  uint32_t RecordFreeHead() const { return InternalGetHdrItemDWord(thRecordFreeHead); }
  void SetRecordFreeHead(uint32_t V) { InternalSetHdrItemDWord(thRecordFreeHead, V); }
  uint32_t LastAutoInc() const { return InternalGetHdrItemDWord(thLastAutoInc); }
  void SetLastAutoInc(uint32_t V) { InternalSetHdrItemDWord(thLastAutoInc, V); }
  uint32_t LastSequenceNo() const { return InternalGetHdrItemDWord(thLastSequenceNo); }
  void SetLastSequenceNo(uint32_t V) { InternalSetHdrItemDWord(thLastSequenceNo, V); }
  uint32_t BlobFreeHead() const { return InternalGetHdrItemDWord(thBlobFreeHead); }
  void SetBlobFreeHead(uint32_t V) { InternalSetHdrItemDWord(thBlobFreeHead, V); }
  uint32_t IndexCount() const { return InternalGetHdrItemDWord(thIndexCount); }
  uint32_t IndexRoot(uint32_t Index) const { return InternalGetHdrItemDWord(InternalGetIndexOffset(Index)); }
  void SetIndexRoot(uint32_t Index, uint32_t V) { InternalSetHdrItemDWord(InternalGetIndexOffset(Index), V); }
  uint16_t IndexDepth(uint32_t Index) const { return InternalGetHdrItemWord(InternalGetIndexOffset(Index) + 4); }
  void SetIndexDepth(uint32_t Index, uint16_t V) { InternalSetHdrItemWord(InternalGetIndexOffset(Index) + 4, V); }

  // Fills a fresh header for a new table.
  void InitializeNew(uint32_t IndexCount);

private:
  void CheckRange(uint32_t Offset, uint32_t Size, TUdbCaller Caller = TUdbCaller::current()) const;
  TBaseIOInterface& FHeaderInterface;
  uint32_t FAddress;
  uint32_t FExpectedTableId;
  uint32_t FSize = kTableHeaderSize;
  bool FDirty = false;
  int FOpenCount = 0;
  std::vector<uint8_t> FBuffer;
};

class TTableHeaderMgr {
public:
  void SetMapAddress(uint32_t Value) { FMapAddress = Value; }
  uint32_t MapAddress() const { return FMapAddress; }
  void SetBaseTableId(uint32_t Value) { FBaseTableId = Value; }
  uint32_t BaseTableId() const { return FBaseTableId; }

  void Open(TBaseIOInterface* HeaderInterface);
  void Close();

  uint32_t AddTable(uint32_t IndexCount);
  TTableHeader* OpenTable(uint32_t TableId);
  void CloseTable(TTableHeader* Header);
  void DeleteTable(uint32_t TableId);
  void CloseAll();

  // The map as last read: (table id, header address) pairs in slot order.
  const std::vector<std::pair<uint32_t, uint32_t>>& Map() const { return FMap; }
  void ReadMap();

private:
  void WriteMap();
  void CheckOpened(TUdbCaller Caller = TUdbCaller::current()) const;
  uint32_t FindAddress(uint32_t TableId) const;
  TBaseIOInterface* FHeaderInterface = nullptr;
  uint32_t FMapAddress = 0;
  uint32_t FBaseTableId = kUserTableIdBase;
  std::vector<std::pair<uint32_t, uint32_t>> FMap;
  std::map<uint32_t, std::unique_ptr<TTableHeader>> FOpenHeaders;
};

}  // namespace twk
