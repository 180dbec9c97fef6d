// Fixed-size blocks carved out of pages, and blob chains built from them.
//
// A block interface hands out blocks of one size for one owner (table id and usage, which form
// the allocation code of the pages that hold the blocks). Blocks are cut from page runs of
// TDiskMgr::GetBestPageRequestSize bytes, from the start of the run; a run's tail that holds no
// whole block stays unused.
//
// Free blocks form a chain whose head lives in the global header or in a table header. A free
// block is all zero except:
//   8   u32  address of the next free run's first block (0 = end)
//   12  u32  number of free blocks in this run, this one included; the others follow it
//            contiguously and are all zero
//
// A blob is a chain of blocks in stream order:
//   0   u32  address of the next block of this blob (0 = last)
//   4   u32  number of data bytes in this block (1 .. block size - 8)
//   8   ...  data; unused bytes are zero
//
// Addresses taken from stored data (chain heads, next links) are checked against the file and the
// map before they are used, a free block must look like one before it is handed out, and every
// chain walk keeps a visited set, so a damaged file ends in EUdbDatabaseError without a write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbDisk.h"

namespace twk {

enum TIOInterfaceKind : uint8_t { ikMemory = 1, ikDisk = 2 };

class TBaseIOInterface {
public:
  virtual ~TBaseIOInterface() = default;

  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  int32_t BlockSize() const { return FBlockSize; }
  uint8_t Kind() const { return FKind; }
  void SetUsage(uint16_t Value) { FUsage = Value; }
  uint16_t Usage() const { return FUsage; }
  void SetTableId(uint16_t Value) { FTableId = Value; }
  uint16_t TableId() const { return FTableId; }
  uint16_t AllocCode() const { return FAllocCode; }
  void SetDiskMgr(TDiskMgr* Value) { FDiskMgr = Value; }
  TDiskMgr* DiskMgr() const { return FDiskMgr; }
  // The global-header item that keeps the chain head, or 0 when the owner keeps it.
  void SetGlobalItemOffset(uint32_t Value) { FGlobalItemOffset = Value; }
  uint32_t GlobalItemOffset() const { return FGlobalItemOffset; }
  void SetIOFlags(uint32_t Value) { FIOFlags = Value; }
  uint32_t IOFlags() const { return FIOFlags; }

  // The owner loads the chain head before a series of allocations and reads it back afterwards.
  void SetFirstFreeBlock(uint32_t Address) {
    FFirstFreeBlock = Address;
    FFirstFreeValid = true;
  }
  uint32_t FirstFreeBlock() const { return FFirstFreeBlock; }
  bool FirstFreeValid() const { return FFirstFreeValid; }
  void InvalidateFirstFree() { FFirstFreeValid = false; }

  virtual void Open();
  virtual void Close();
  virtual void Empty();
  virtual uint32_t AllocateNewAddress(uint32_t Size, const void* Data);
  virtual void ReleaseBlock(uint32_t Address, uint32_t Size);
  virtual void WriteBlock(uint32_t Address, uint32_t Size, const void* Data);
  virtual void ReadBlock(uint32_t Address, uint32_t Size, void* Buffer);
  virtual void WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data);
  virtual void ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer);
  virtual std::vector<uint32_t> ListAllBlocks();
  virtual void DropCachedPages();
  // Checks, without writing, everything the next Blocks allocations will read: the free blocks
  // they will take and, when those do not suffice, the map pages. An operation that allocates
  // after writing something calls this first, so damage stops it before its first write.
  virtual void CheckAllocation(uint64_t Blocks, TUdbCaller Caller = TUdbCaller::current());
  // Checks that Address is the start of a block this interface handed out (or could hand out),
  // before a stored address is followed. Error 8451 naming Caller.
  virtual void CheckBlockAddress(uint32_t Address, TUdbCaller Caller = TUdbCaller::current());

protected:
  explicit TBaseIOInterface(uint8_t Kind) : FKind(Kind) {}
  int32_t FBlockSize = 0;
  uint8_t FKind;
  uint16_t FUsage = 0;
  uint16_t FTableId = 0;
  uint16_t FAllocCode = 0;
  uint32_t FFirstFreeBlock = 0;
  TDiskMgr* FDiskMgr = nullptr;
  uint32_t FGlobalItemOffset = 0;
  bool FFirstFreeValid = false;
  uint32_t FIOFlags = 0;
};

class TDiskIOInterface final : public TBaseIOInterface {
public:
  TDiskIOInterface() : TBaseIOInterface(ikDisk) {}
  void Open() override;
  void Empty() override;
  uint32_t AllocateNewAddress(uint32_t Size, const void* Data) override;
  void ReleaseBlock(uint32_t Address, uint32_t Size) override;
  void WriteBlock(uint32_t Address, uint32_t Size, const void* Data) override;
  void ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) override;
  void WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data) override;
  void ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) override;
  std::vector<uint32_t> ListAllBlocks() override;
  void DropCachedPages() override;
  void CheckBlockAddress(uint32_t Address, TUdbCaller Caller = TUdbCaller::current()) override;
  void CheckAllocation(uint64_t Blocks, TUdbCaller Caller = TUdbCaller::current()) override;

private:
  void CheckOpened(TUdbCaller Caller = TUdbCaller::current()) const;
  void LoadHead(TUdbCaller Caller = TUdbCaller::current());
  void StoreHead(TUdbCaller Caller = TUdbCaller::current());
  // Checks that the block at Address is a free-block record heading a run inside owned pages and
  // returns its next link and count.
  void ReadFreeBlock(uint32_t Address, uint32_t& Next, uint32_t& Count, TUdbCaller Caller = TUdbCaller::current());
  uint32_t RunBlockCount() const;
  // Checks Address as CheckBlockAddress does and returns the block's position in its page run.
  uint32_t BlockIndexInRun(uint32_t Address, TUdbCaller Caller = TUdbCaller::current());
  bool FOpened = false;
  std::vector<uint8_t> FWorkBuffer;  // two blocks
};

// Blocks in process memory, for in-memory tables. Addresses are handles: small non-zero numbers
// that are never reused while the interface exists. Handle H is entry H - 1 of a table of block
// pointers; the blocks themselves are carved out of slabs of many blocks, and a released block's
// memory serves the next allocation, so a large scratch table costs neither one heap allocation
// per block nor a tree lookup per access.
class TMemoryIOInterface final : public TBaseIOInterface {
public:
  TMemoryIOInterface() : TBaseIOInterface(ikMemory) {}
  void Open() override;
  void Empty() override;
  uint32_t AllocateNewAddress(uint32_t Size, const void* Data) override;
  void ReleaseBlock(uint32_t Address, uint32_t Size) override;
  void WriteBlock(uint32_t Address, uint32_t Size, const void* Data) override;
  void ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) override;
  void WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data) override;
  void ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) override;
  std::vector<uint32_t> ListAllBlocks() override;
  void CheckBlockAddress(uint32_t Address, TUdbCaller Caller = TUdbCaller::current()) override;
  size_t BlockCount() const { return FLiveBlocks; }

private:
  uint8_t* Find(uint32_t Address) const;  // null for a handle never given or released
  uint8_t* Block(uint32_t Address, const char* Message, TUdbCaller Caller = TUdbCaller::current());
  uint8_t* NewBlockMemory();
  std::vector<uint8_t*> FBlocks;  // by handle - 1; null once released
  size_t FLiveBlocks = 0;
  std::vector<std::unique_ptr<uint8_t[]>> FSlabs;
  size_t FSlabBlockSize = 0;     // the size of every live block: the one the slabs were cut for
  size_t FSlabUsed = 0;          // blocks handed out of the last slab
  std::vector<uint8_t*> FSpare;  // released blocks, reused before the slab is cut further
  uint32_t FNextHandle = 1;
};

// A byte stream of any length as a chain of blocks of one block interface.
class TBlobInterface {
public:
  void SetBlockSize(uint32_t Value) { FBlockSize = Value; }
  uint32_t BlockSize() const { return FBlockSize; }
  void SetIOInterface(TBaseIOInterface* Value) { FIOInterface = Value; }
  TBaseIOInterface* IOInterface() const { return FIOInterface; }
  void Open();

  // The address of the first block, 0 for an empty stream.
  uint32_t WriteNewBlob(const std::string& Stream);
  // Overwrites the chain at Address in place, growing or shrinking it; returns Address (or the
  // new chain's address when Address is 0). An empty stream frees the whole chain.
  uint32_t RewriteBlob(uint32_t Address, const std::string& Stream);
  struct TChainBlock;
  // The same over a chain already walked by CollectChain (not empty), which is not walked again.
  uint32_t RewriteChain(const std::vector<TChainBlock>& Chain, const std::string& Stream);
  // Appends the blob's bytes to Stream and returns their number. ExpectedLength, when not
  // negative, is the length the record says the blob has; a chain that disagrees is damage.
  uint32_t ReadBlob(uint32_t Address, std::string& Stream, int64_t ExpectedLength = -1);
  void FreeBlob(uint32_t Address);

  struct TChainBlock {
    uint32_t Address;
    uint32_t Next;
    uint32_t Count;
  };
  // Walks and checks the whole chain without changing anything.
  std::vector<TChainBlock> CollectChain(uint32_t Address, int64_t ExpectedLength = -1);

  // Blocks a stream of Bytes bytes takes.
  uint64_t BlocksFor(size_t Bytes) const { return (Bytes + DataPerBlock() - 1) / DataPerBlock(); }

private:
  uint32_t DataPerBlock() const { return FBlockSize - 8; }
  void CheckOpened(TUdbCaller Caller = TUdbCaller::current()) const;
  TBaseIOInterface* FIOInterface = nullptr;
  uint32_t FBlockSize = 0;
  bool FOpened = false;
};

}  // namespace twk
