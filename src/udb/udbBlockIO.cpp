/*
 * Hands out, reads, writes and takes back fixed-size blocks, in the pages of a database file or in
 * memory, and stores byte strings as linked chains of such blocks. The disk variant cuts page runs
 * into blocks and links the unused ones through records kept inside the free blocks; it loads the
 * head of that chain before an allocation or release and stores it afterwards, under the header
 * write scope when the head lives in the global header. The memory variant uses 1-based handles as
 * addresses and takes its blocks from slabs. The blob layer sits on either variant through the
 * common interface and checks old chains and needed room before it writes. Disk and blob
 * interfaces must be opened first, which validates their settings.
 */
#include "udb/udbBlockIO.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "udb/udbBytes.h"

namespace twk {

namespace {

// A free record holds the address of the next free run at byte 8 (0 ends the chain) and, at byte
// 12, how many adjacent blocks the run has, this one included.
constexpr uint32_t kFreeNextOffset = 8;
constexpr uint32_t kFreeCountOffset = 12;
// The smallest block that can hold a free-block record.
constexpr int32_t kMinBlockSize = 16;

// True when the block has the shape of a free-block record (or of an untouched zero block):
// zero outside bytes 8-15.
bool LooksFree(const uint8_t* Block, uint32_t Size) {
  // An untouched zero block passes too, so ReadFreeBlock also tests the count. ReleaseBlock takes
  // a match as "not in use", hence a block in use must hold a nonzero byte outside bytes 8-15.
  for (uint32_t I = 0; I < Size; ++I)
    if ((I < kFreeNextOffset || I >= kFreeCountOffset + 4) && Block[I] != 0) return false;
  return true;
}

// Used for the blocks of a free run after its first: they carry no record of their own and must be
// entirely zero.
bool AllZero(const uint8_t* Block, uint32_t Size) {
  return std::all_of(Block, Block + Size, [](uint8_t B) { return B == 0; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseIOInterface: operations that have no meaning for an interface without storage.

void TBaseIOInterface::Open() { FAllocCode = AllocationCode(FTableId, FUsage); }
void TBaseIOInterface::Close() {}
// Calls that would change storage raise an error, while reads, checks and listings do nothing: a
// read through such an interface leaves the caller's buffer as it was.
void TBaseIOInterface::Empty() { RaiseUdbError(ueInvalidProcedure); }
uint32_t TBaseIOInterface::AllocateNewAddress(uint32_t, const void*) { RaiseUdbError(ueInvalidProcedure); }
void TBaseIOInterface::ReleaseBlock(uint32_t, uint32_t) { RaiseUdbError(ueInvalidProcedure); }
void TBaseIOInterface::WriteBlock(uint32_t, uint32_t, const void*) { RaiseUdbError(ueInvalidProcedure); }
void TBaseIOInterface::ReadBlock(uint32_t, uint32_t, void*) {}
void TBaseIOInterface::WriteBlockHeader(uint32_t, uint32_t, const void*) { RaiseUdbError(ueInvalidProcedure); }
void TBaseIOInterface::ReadBlockHeader(uint32_t, uint32_t, void*) {}
std::vector<uint32_t> TBaseIOInterface::ListAllBlocks() { return {}; }
void TBaseIOInterface::DropCachedPages() {}
void TBaseIOInterface::CheckBlockAddress(uint32_t, TUdbCaller) {}
void TBaseIOInterface::CheckAllocation(uint64_t, TUdbCaller) {}

// ---------------------------------------------------------------------------------------------
// TDiskIOInterface

void TDiskIOInterface::Open() {
  if (FDiskMgr == nullptr) RaiseUdbError(ueInternal, "Unable to open Disk IOInterface - DiskMgr is null");
  if (FUsage == 0) RaiseUdbError(ueInternal, "Unable to open Disk IOInterface - Usage is not set");
  if (FBlockSize == 0) RaiseUdbError(ueInternal, "Unable to open Disk IOInterface - Block size is 0");
  if (FBlockSize < kMinBlockSize)
    RaiseUdbError(ueInternal, Format("Unable to open Disk IOInterface - Block size %d is too small", FBlockSize));
  if (FTableId > kMaxTableId) RaiseUdbError(ueInternal, Format("Invalid table id %u", FTableId));
  // Two blocks wide: ReadFreeBlock and ReleaseBlock work in the first half, AllocateNewAddress
  // reads the follower of a free run into the second.
  if (FWorkBuffer.empty())
    FWorkBuffer.assign(2 * static_cast<size_t>(FBlockSize), 0);
  else
    DebugLogFmt("DiskInterface: Open- BlockSize %d FirstEmpty %u", FBlockSize, FFirstFreeBlock);
  FAllocCode = AllocationCode(FTableId, FUsage);
  FOpened = true;
}

void TDiskIOInterface::CheckOpened(TUdbCaller Caller) const {
  if (!FOpened) RaiseUdbError(ueNotInitialized, "The block interface is not open", Caller);
}

uint32_t TDiskIOInterface::RunBlockCount() const {
  const uint32_t P = FDiskMgr->PageSize();
  // The division drops a tail too short for a block: a run of 4096 bytes holds 4 blocks of 1000
  // bytes, and its last 96 bytes stay unused.
  return TDiskMgr::GetBestPageRequestSize(static_cast<uint32_t>(FBlockSize), P) / static_cast<uint32_t>(FBlockSize);
}

// Proves that Address is the start of a block owned by this table and usage, and returns the
// block's position in its page run, counted from 0. The other disk methods rely on it to reject a
// damaged link before following it.
uint32_t TDiskIOInterface::BlockIndexInRun(uint32_t Address, TUdbCaller Caller) {
  const uint32_t P = FDiskMgr->PageSize();
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t RunSize = TDiskMgr::GetBestPageRequestSize(B, P);
  if (Address == 0) RaiseUdbError(ueDataCorruption, "A block address of 0 was followed", Caller);
  FDiskMgr->CheckOwnedRange(Address, B, FAllocCode, false, Caller);
  uint32_t RunStart = Address - Address % P;
  // With runs of several pages the page alone does not tell where a run begins, so runs are
  // counted from the start of the stretch of pages with the same code. Example with 4096-byte
  // pages, 3-page runs and 3000-byte blocks: address 59248 is in page 14; if the stretch starts at
  // page 10, the run starts at 10 + 4 / 3 * 3 = 13, byte 53248, and the address is block 2 of it.
  if (RunSize > P) {
    const uint32_t RunPages = RunSize / P;
    const uint32_t PageNo = Address / P;
    const uint32_t Stretch = FDiskMgr->FindStretchStart(PageNo, FAllocCode);
    RunStart = (Stretch + (PageNo - Stretch) / RunPages * RunPages) * P;
  }
  const uint32_t InRun = Address - RunStart;
  // The second test refuses the unused tail of a run: with 1000-byte blocks in a 4096-byte run,
  // offset 4000 is a multiple of the size but would be block 4 where the last is 3.
  if (InRun % B != 0 || InRun / B >= RunSize / B)
    RaiseUdbError(ueDataCorruption, Format("Address %u is not the start of a %u-byte block", Address, B), Caller);
  return InRun / B;
}

void TDiskIOInterface::CheckBlockAddress(uint32_t Address, TUdbCaller Caller) { BlockIndexInRun(Address, Caller); }

// A head kept in the global header is read again for each operation, replacing the copy in the
// member. Without a global item the member itself is the head and must have been set beforehand;
// Empty makes it invalid again.
void TDiskIOInterface::LoadHead(TUdbCaller Caller) {
  if (FGlobalItemOffset != 0) {
    FFirstFreeBlock = FDiskMgr->GlobalHdr().GlobalInterfaceGetHdrItem(FGlobalItemOffset);
    FFirstFreeValid = true;
  } else if (!FFirstFreeValid) {
    RaiseUdbError(ueInternal, "DiskIOInterface - non global first empty not set", Caller);
  }
}

void TDiskIOInterface::StoreHead(TUdbCaller Caller) {
  // Without a global item the new head stays in FFirstFreeBlock and nothing is written here.
  if (FGlobalItemOffset == 0) return;
  if (!FFirstFreeValid)
    RaiseUdbError(ueInternal, "Attempt to write non validated first empty to global header", Caller);
  FDiskMgr->GlobalHdr().GlobalInterfaceSetHdrItem(FGlobalItemOffset, FFirstFreeBlock);
}

// Reads the record at Address and checks it fully before a caller acts on it: block position,
// shape, count, link and ownership of the whole run. It overwrites the first half of FWorkBuffer.
void TDiskIOInterface::ReadFreeBlock(uint32_t Address, uint32_t& Next, uint32_t& Count, TUdbCaller Caller) {
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t Index = BlockIndexInRun(Address, Caller);
  uint8_t* Block = FWorkBuffer.data();
  FDiskMgr->ReadData(FTableId, FIOFlags, Address, B, Block);
  Next = GetLE32(Block + kFreeNextOffset);
  Count = GetLE32(Block + kFreeCountOffset);
  // A free run never reaches past the page run it was cut from.
  if (!LooksFree(Block, B) || Count == 0 || Count > RunBlockCount() - Index)
    RaiseUdbError(ueDataCorruption, Format("The free-block chain leads to %u, which is not a free block", Address),
                  Caller);
  // A link to itself is caught here; longer loops are found by the visited set in CheckAllocation.
  if (Next == Address)
    RaiseUdbError(ueDataCorruption, Format("The free-block chain at %u points at itself", Address), Caller);
  if (Next != 0 && Next >= FDiskMgr->FileSize())
    RaiseUdbError(ueDataCorruption, Format("The free block at %u links to %u, outside the file", Address, Next),
                  Caller);
  // Count was limited to the rest of the page run above, so the product cannot exceed the size of
  // one run.
  FDiskMgr->CheckOwnedRange(Address, Count * B, FAllocCode, false, Caller);
}

// A rehearsal of the next Blocks allocations: it walks the free chain as AllocateNewAddress would,
// but changes nothing. A write of several blocks calls it first, so that a damaged chain is
// reported before the first block is written.
void TDiskIOInterface::CheckAllocation(uint64_t Blocks, TUdbCaller Caller) {
  CheckOpened();
  if (Blocks == 0) return;
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  std::optional<THeaderWriteScope> Scope;
  if (FGlobalItemOffset != 0) Scope.emplace(*FDiskMgr);
  // LoadHead overwrites the members, so they are put back once the head is copied and the check
  // leaves no trace in the object.
  const uint32_t SavedHead = FFirstFreeBlock;
  const bool SavedValid = FFirstFreeValid;
  LoadHead(Caller);
  uint32_t Head = FFirstFreeBlock;
  FFirstFreeBlock = SavedHead;
  FFirstFreeValid = SavedValid;
  std::unordered_set<uint32_t> Visited;
  uint64_t Covered = 0;
  // A separate buffer, because ReadFreeBlock uses the work buffer on every turn of the loop.
  std::vector<uint8_t> Follower(B);
  while (Head != 0 && Covered < Blocks) {
    if (!Visited.insert(Head).second)
      RaiseUdbError(ueDataCorruption, Format("The free-block chain loops back to %u", Head), Caller);
    uint32_t Next = 0, Count = 0;
    ReadFreeBlock(Head, Next, Count, Caller);
    // The blocks of the run that will be taken after the first must still be empty.
    const uint64_t Taken = std::min<uint64_t>(Count, Blocks - Covered);
    // When the run is not used up, one block more is checked, since the last allocation moves the
    // free record into it. With a run of 5 and 3 blocks wanted, Taken is 3 and blocks 1, 2 and 3
    // are read; with 5 wanted, blocks 1 to 4.
    for (uint64_t I = 1; I < Taken + (Taken < Count ? 1 : 0); ++I) {
      FDiskMgr->ReadData(FTableId, FIOFlags, static_cast<uint32_t>(Head + I * B), B, Follower.data());
      if (!AllZero(Follower.data(), B))
        RaiseUdbError(ueDataCorruption, Format("The free run at %u holds a block that is not empty", Head), Caller);
    }
    Covered += Count;
    Head = Next;
  }
  // The chain cannot serve the request alone, so new pages will be needed and the map pages are
  // checked as well.
  if (Covered < Blocks) FDiskMgr->CheckMapPages(Caller);
  if (Scope) Scope->Release();
}

// Stores Data in a block and returns its address. The block comes from the head of the free chain
// if there is one, otherwise from a new page or page run, whose remaining blocks become the new
// free chain.
uint32_t TDiskIOInterface::AllocateNewAddress(uint32_t Size, const void* Data) {
  CheckOpened();
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t P = FDiskMgr->PageSize();
  if (Size > B) RaiseUdbError(ueInternal, "Block request sizes < block size");
  std::optional<THeaderWriteScope> Scope;
  if (FGlobalItemOffset != 0) Scope.emplace(*FDiskMgr);
  LoadHead();

  // Data shorter than the block is padded with zeros, so nothing of an earlier use or of the free
  // record survives in it.
  std::vector<uint8_t> Block(B, 0);
  if (Size > 0) std::copy_n(static_cast<const uint8_t*>(Data), Size, Block.begin());
  uint32_t Result;
  const uint32_t Head = FFirstFreeBlock;
  if (Head != 0) {
    uint32_t Next = 0, Count = 0;
    ReadFreeBlock(Head, Next, Count);
    // The follower is about to receive the free record; if it holds data, the chain is damaged,
    // and the check comes before either block is written.
    if (Count > 1) {
      uint8_t* Follower = FWorkBuffer.data() + B;
      FDiskMgr->ReadData(FTableId, FIOFlags, Head + B, B, Follower);
      if (!AllZero(Follower, B))
        RaiseUdbError(ueDataCorruption, Format("The free run at %u holds a block that is not empty", Head));
    }
    FDiskMgr->WriteData(FTableId, FIOFlags, Head, B, Block.data());
    if (Count > 1) {
      // The rest of the run moves up by one block. With head 8192, 512-byte blocks, count 4 and
      // next 20480, the data goes to 8192, the record (20480, 3) to 8704, and 8704 becomes the
      // head.
      std::vector<uint8_t> Free(B, 0);
      PutLE32(Free.data() + kFreeNextOffset, Next);
      PutLE32(Free.data() + kFreeCountOffset, Count - 1);
      FDiskMgr->WriteData(FTableId, FIOFlags, Head + B, B, Free.data());
      FFirstFreeBlock = Head + B;
    } else {
      FFirstFreeBlock = Next;
    }
    Result = Head;
  } else if (B == P) {
    // A block as large as a page leaves no remainder, so the free chain stays empty.
    Result = FDiskMgr->AllocatePages(FTableId, FUsage, Block.data(), 1, FIOFlags);
  } else {
    const uint32_t RunSize = TDiskMgr::GetBestPageRequestSize(B, P);
    std::vector<uint8_t> Run(RunSize, 0);
    std::copy(Block.begin(), Block.end(), Run.begin());
    // A 4096-byte run with 512-byte blocks leaves (4096 - 512) / 512 = 7 free blocks, recorded in
    // the second block. The record's next link stays 0, because this branch is reached with an
    // empty chain.
    const uint32_t FreeCount = (RunSize - B) / B;
    if (FreeCount > 0) PutLE32(Run.data() + B + kFreeCountOffset, FreeCount);
    // Data and free record are passed to the disk manager together in one buffer, zeros included,
    // so the followers meet the rule that they are empty.
    Result = FDiskMgr->AllocatePages(FTableId, FUsage, Run.data(), RunSize / P, FIOFlags);
    if (FreeCount > 0) FFirstFreeBlock = Result + B;
  }
  StoreHead();
  if (Scope) Scope->Release();
  return Result;
}

// Gives Size bytes at Address back: whole aligned pages to the disk manager, anything else as a
// new run at the front of the free chain. Adjacent free runs are not merged.
void TDiskIOInterface::ReleaseBlock(uint32_t Address, uint32_t Size) {
  CheckOpened();
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t P = FDiskMgr->PageSize();
  std::optional<THeaderWriteScope> Scope;
  if (FGlobalItemOffset != 0) Scope.emplace(*FDiskMgr);
  LoadHead();
  if (Size >= P && Address % P == 0 && Size % P == 0) {
    FDiskMgr->CheckOwnedRange(Address, Size, FAllocCode);
    FDiskMgr->ReleasePages(Address, Size / P);
  } else {
    // Rounds up to whole blocks, with at least one: 1300 bytes in 512-byte blocks are (1300 + 511)
    // / 512 = 3 blocks, and a size of 0 releases one.
    const uint32_t Count = std::max<uint32_t>(1, (Size + B - 1) / B);
    CheckBlockAddress(Address);
    // The address check above covers the first block; this one makes sure the whole range belongs
    // to the same owner.
    FDiskMgr->CheckOwnedRange(Address, Count * B, FAllocCode);
    // This catches a second release of the current head by address; a block deeper in the chain is
    // caught by its shape below.
    if (Address == FFirstFreeBlock) RaiseUdbError(ueDataCorruption, Format("Block %u is released twice", Address));
    uint8_t* Block = FWorkBuffer.data();
    FDiskMgr->ReadData(FTableId, FIOFlags, Address, B, Block);
    if (LooksFree(Block, B)) RaiseUdbError(ueDataCorruption, Format("Block %u is not in use", Address));
    std::vector<uint8_t> Free(B, 0);
    PutLE32(Free.data() + kFreeNextOffset, FFirstFreeBlock);
    PutLE32(Free.data() + kFreeCountOffset, Count);
    FDiskMgr->WriteData(FTableId, FIOFlags, Address, B, Free.data());
    const std::vector<uint8_t> Zero(B, 0);
    // Followers are cleared because AllocateNewAddress and CheckAllocation treat a nonzero
    // follower as corruption.
    for (uint32_t I = 1; I < Count; ++I) FDiskMgr->WriteData(FTableId, FIOFlags, Address + I * B, B, Zero.data());
    FFirstFreeBlock = Address;
  }
  StoreHead();
  if (Scope) Scope->Release();
}

// A Size below the block size replaces the front of the block and leaves the rest as it was.
// Address must be the start of a block, not a place inside one.
void TDiskIOInterface::WriteBlock(uint32_t Address, uint32_t Size, const void* Data) {
  CheckOpened();
  if (Size > static_cast<uint32_t>(FBlockSize)) RaiseUdbError(ueInternal, "Block write larger than the block size");
  CheckBlockAddress(Address);
  FDiskMgr->WriteData(FTableId, FIOFlags, Address, Size, Data);
}

// The address is not tested here for being the start of a block; ReadBlob calls CheckBlockAddress
// itself before reading.
void TDiskIOInterface::ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) {
  CheckOpened();
  if (Address == 0) RaiseUdbError(ueDataCorruption, "A block address of 0 was followed");
  FDiskMgr->ReadData(FTableId, FIOFlags, Address, Size, Buffer);
}

// Header reads and writes cover fixed structures such as the table-header maps, which lie in the
// reserved pages; they are checked against the owner's pages, reserved pages included.
void TDiskIOInterface::WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data) {
  CheckOpened();
  FDiskMgr->CheckOwnedRange(Address, Size, FAllocCode, true);
  FDiskMgr->WriteData(FTableId, FIOFlags, Address, Size, Data);
}

void TDiskIOInterface::ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) {
  CheckOpened();
  if (Address == 0) RaiseUdbError(ueDataCorruption, "A block address of 0 was followed");
  FDiskMgr->ReadData(FTableId, FIOFlags, Address, Size, Buffer);
}

void TDiskIOInterface::Empty() {
  CheckOpened();
  FDiskMgr->ReleaseTablePages(FTableId, FUsage, false);
  // The old head may point into released pages. A global head is loaded again by the next
  // operation, while a head kept in the member must be set anew before the next allocation.
  FFirstFreeValid = false;
}

std::vector<uint32_t> TDiskIOInterface::ListAllBlocks() {
  CheckOpened();
  return FDiskMgr->ListAllocatedFixedBlocks(static_cast<uint32_t>(FBlockSize), FTableId, FUsage);
}

void TDiskIOInterface::DropCachedPages() {
  // Goes by the table id alone, so cached pages of the table's other usages are dropped too. It
  // also works before Open, and does nothing without a disk manager.
  if (FDiskMgr) FDiskMgr->UdbFile().DropTablePages(FTableId);
}

// ---------------------------------------------------------------------------------------------
// TMemoryIOInterface

namespace {
// Blocks handed out are pointers into slabs, so a slab must not be moved or resized while they are
// in use.
constexpr size_t kBlocksPerSlab = 64;
}

void TMemoryIOInterface::Open() { FAllocCode = AllocationCode(FTableId, FUsage); }

void TMemoryIOInterface::Empty() {
  // The handles handed out stay spent; the memory serves the blocks to come.
  for (uint8_t*& B : FBlocks)
    if (B) FSpare.push_back(std::exchange(B, nullptr));
  FLiveBlocks = 0;
}

uint8_t* TMemoryIOInterface::Find(uint32_t Address) const {
  // Handle N lives in entry N - 1. Handle 0, a handle not yet given out and a released one all
  // give null.
  return Address != 0 && Address <= FBlocks.size() ? FBlocks[Address - 1] : nullptr;
}

uint8_t* TMemoryIOInterface::Block(uint32_t Address, const char* Message, TUdbCaller Caller) {
  uint8_t* B = Find(Address);
  if (!B) RaiseUdbError(ueInternal, Format("%s %u", Message, Address), Caller);
  return B;
}

// Serves released blocks first, then the next piece of the newest slab. The memory may still hold
// old contents; AllocateNewAddress clears it.
uint8_t* TMemoryIOInterface::NewBlockMemory() {
  const size_t Size = static_cast<size_t>(FBlockSize);
  if (Size != FSlabBlockSize) {
    // Every block of an interface has its size: the checks of reads and writes rely on it.
    if (FLiveBlocks > 0) RaiseUdbError(ueInternal, "The block size changed while blocks exist");
    // Spare blocks have the old size and cannot be reused. Marking the slab as full forces a new
    // one of the right size below.
    FSpare.clear();
    FSlabBlockSize = Size;
    FSlabUsed = kBlocksPerSlab;
  }
  if (!FSpare.empty()) {
    uint8_t* B = FSpare.back();
    FSpare.pop_back();
    return B;
  }
  if (FSlabUsed == kBlocksPerSlab) {
    FSlabs.push_back(std::make_unique<uint8_t[]>(Size * kBlocksPerSlab));
    FSlabUsed = 0;
  }
  // The third block of a slab with 512-byte blocks starts at 512 * 2 = 1024, after which FSlabUsed
  // is 3.
  return FSlabs.back().get() + Size * FSlabUsed++;
}

uint32_t TMemoryIOInterface::AllocateNewAddress(uint32_t Size, const void* Data) {
  if (FBlockSize <= 0) RaiseUdbError(ueInternal, "Block size is 0");
  if (Size > static_cast<uint32_t>(FBlockSize)) RaiseUdbError(ueInternal, "Block request sizes < block size");
  // A counter of 0 means it has wrapped around; 0 is reserved for "no block", and going on would
  // give out handles already spent.
  if (FNextHandle == 0) RaiseUdbError(ueInternal, "No more memory block handles");
  if (Size > 0 && Data == nullptr) RaiseUdbError(ueInternal, "Unassigned memory pointer");
  uint8_t* Fresh = NewBlockMemory();
  std::fill_n(Fresh, static_cast<size_t>(FBlockSize), uint8_t{0});
  if (Size > 0) std::copy_n(static_cast<const uint8_t*>(Data), Size, Fresh);
  // The counter and the table must advance together: the handle returned here has to match the
  // entry pushed next, since Find looks up Address - 1.
  const uint32_t Handle = FNextHandle++;
  FBlocks.push_back(Fresh);
  ++FLiveBlocks;
  return Handle;
}

void TMemoryIOInterface::ReleaseBlock(uint32_t Address, uint32_t) {
  // Unlike on disk, releasing an unknown or already released handle is ignored. The size is
  // ignored as well: one call frees one block, and its handle is not given out again.
  if (!Find(Address)) return;
  FSpare.push_back(std::exchange(FBlocks[Address - 1], nullptr));
  --FLiveBlocks;
}

void TMemoryIOInterface::ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) {
  if (Buffer == nullptr) RaiseUdbError(ueInternal, "Unassigned memory pointer");
  const uint8_t* B = Block(Address, "Read page error - block address not found");
  if (B == Buffer) RaiseUdbError(ueInternal, "Read page error - buffers equal");
  // Live blocks all have the slab's block size, so this one limit keeps the copy inside the block.
  if (Size > FSlabBlockSize) RaiseUdbError(ueInternal, "Read page error - read beyond the block");
  std::copy_n(B, Size, static_cast<uint8_t*>(Buffer));
}

void TMemoryIOInterface::ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) {
  if (Buffer == nullptr) RaiseUdbError(ueInternal, "Read header error - nil pointer");
  const uint8_t* B = Block(Address, "Read page error - block address not found");
  if (Size > FSlabBlockSize) RaiseUdbError(ueInternal, "Read page error - read beyond the block");
  std::copy_n(B, Size, static_cast<uint8_t*>(Buffer));
}

void TMemoryIOInterface::WriteBlock(uint32_t Address, uint32_t Size, const void* Data) {
  if (Data == nullptr) RaiseUdbError(ueInternal, "Write page error - nil pointer");
  uint8_t* B = Block(Address, "Write page error - block address not found");
  if (Size > FSlabBlockSize) RaiseUdbError(ueInternal, "Write page error - write beyond the block");
  std::copy_n(static_cast<const uint8_t*>(Data), Size, B);
}

void TMemoryIOInterface::WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data) {
  if (Data == nullptr) RaiseUdbError(ueInternal, "Write header error - nil pointer");
  uint8_t* B = Block(Address, "Write page error - block address not found");
  if (Size > FSlabBlockSize) RaiseUdbError(ueInternal, "Write page error - write beyond the block");
  std::copy_n(static_cast<const uint8_t*>(Data), Size, B);
}

std::vector<uint32_t> TMemoryIOInterface::ListAllBlocks() {
  std::vector<uint32_t> Result;
  Result.reserve(FLiveBlocks);
  for (size_t I = 0; I < FBlocks.size(); ++I)
    if (FBlocks[I]) Result.push_back(static_cast<uint32_t>(I + 1));
  return Result;
}

// Raises the corruption error, where Block raises an internal one, so a blob chain with a bad link
// is reported the same way in memory as on disk.
void TMemoryIOInterface::CheckBlockAddress(uint32_t Address, TUdbCaller Caller) {
  if (!Find(Address)) RaiseUdbError(ueDataCorruption, Format("Memory block %u does not exist", Address), Caller);
}

// ---------------------------------------------------------------------------------------------
// TBlobInterface

void TBlobInterface::Open() {
  if (FIOInterface == nullptr) RaiseUdbError(ueInternal, "Unable to create blob interface - IOInterface is null");
  if (FBlockSize == 0) RaiseUdbError(ueInternal, "Unable to create blob interface - Block size is 0");
  // The first 8 bytes of a blob block hold the next address and the byte count, so a block must be
  // larger than that to carry data. It may be smaller than the blocks of the interface below.
  if (FBlockSize <= 8 || FBlockSize > static_cast<uint32_t>(FIOInterface->BlockSize()))
    RaiseUdbError(ueInternal, Format("Unable to create blob interface - Block size %u does not fit the block interface",
                                     FBlockSize));
  FOpened = true;
}

void TBlobInterface::CheckOpened(TUdbCaller Caller) const {
  if (!FOpened) RaiseUdbError(ueNotInitialized, "The blob interface is not open", Caller);
}

// Walks a chain and returns its blocks in order, changing nothing. A negative ExpectedLength means
// the length is unknown; otherwise the counts must add up to it exactly. Address 0 gives an empty
// chain.
std::vector<TBlobInterface::TChainBlock> TBlobInterface::CollectChain(uint32_t Address, int64_t ExpectedLength) {
  CheckOpened();
  std::vector<TChainBlock> Chain;
  // With the length known, a chain that loops runs past it (every block holds a byte at least),
  // so only a walk of unknown length keeps the blocks it visited.
  std::unordered_set<uint32_t> Visited;
  if (ExpectedLength > 0)  // room at once, up to a bound: a damaged record may claim any length
    Chain.reserve(static_cast<size_t>(std::min<uint64_t>(BlocksFor(static_cast<size_t>(ExpectedLength)), 4096)));
  uint64_t Total = 0;
  uint8_t Header[8];
  while (Address != 0) {
    if (ExpectedLength < 0 && !Visited.insert(Address).second)
      RaiseUdbError(ueDataCorruption, Format("The blob chain loops back to block %u", Address));
    FIOInterface->CheckBlockAddress(Address);
    // Reading just the link and count lets a long blob be checked without copying its data.
    FIOInterface->ReadBlockHeader(Address, sizeof Header, Header);
    const uint32_t Next = GetLE32(Header);
    const uint32_t Count = GetLE32(Header + 4);
    if (Count == 0 || Count > DataPerBlock())
      RaiseUdbError(ueDataCorruption, Format("Blob block %u claims %u data bytes", Address, Count));
    Total += Count;
    // Testing after each block also ends a loop: with 504 data bytes per block and 1000 expected,
    // blocks of 504 and 496 fit, and a link back to the first brings the total to 1504.
    if (ExpectedLength >= 0 && Total > static_cast<uint64_t>(ExpectedLength))
      RaiseUdbError(ueDataCorruption, Format("The blob chain holds more than the %lld bytes its record gives",
                                             static_cast<long long>(ExpectedLength)));
    Chain.push_back({Address, Next, Count});
    Address = Next;
  }
  if (ExpectedLength >= 0 && Total != static_cast<uint64_t>(ExpectedLength))
    RaiseUdbError(ueDataCorruption,
                  Format("The blob chain holds %llu bytes where its record gives %lld",
                         static_cast<unsigned long long>(Total), static_cast<long long>(ExpectedLength)));
  return Chain;
}

uint32_t TBlobInterface::WriteNewBlob(const std::string& Stream) {
  CheckOpened();
  // An empty string takes no block; address 0 stands for it, and the readers treat 0 as the end of
  // a chain.
  if (Stream.empty()) return 0;
  const uint32_t D = DataPerBlock();
  // Rounds up: 1200 bytes at 504 per block are (1200 + 503) / 504 = 3 chunks, of 504, 504 and 192
  // bytes.
  const size_t Chunks = (Stream.size() + D - 1) / D;
  FIOInterface->CheckAllocation(Chunks);
  std::vector<uint8_t> Block(FBlockSize);
  uint32_t Next = 0;
  // From the last chunk backwards, so each block can name the one after it.
  for (size_t I = Chunks; I-- > 0;) {
    const size_t Start = I * D;
    const uint32_t Count = static_cast<uint32_t>(std::min<size_t>(D, Stream.size() - Start));
    std::fill(Block.begin(), Block.end(), 0);
    PutLE32(Block.data(), Next);
    PutLE32(Block.data() + 4, Count);
    std::copy_n(Stream.data() + Start, Count, Block.begin() + 8);
    Next = FIOInterface->AllocateNewAddress(FBlockSize, Block.data());
  }
  // The loop ended with chunk 0, so Next now holds the address of the blob's first block.
  return Next;
}

uint32_t TBlobInterface::RewriteBlob(uint32_t Address, const std::string& Stream) {
  CheckOpened();
  if (Address == 0) return WriteNewBlob(Stream);
  // The old chain is checked whole before its first block is overwritten.
  return RewriteChain(CollectChain(Address), Stream);
}

// Writes Stream over an existing chain, taking new blocks for what does not fit and releasing
// those left over. Chain must be the current result of CollectChain: its addresses and links are
// used without walking the chain again.
uint32_t TBlobInterface::RewriteChain(const std::vector<TChainBlock>& Chain, const std::string& Stream) {
  CheckOpened();
  if (Chain.empty()) RaiseUdbError(ueInternal, "RewriteChain: no chain to rewrite");
  if (Stream.empty()) {
    for (const TChainBlock& B : Chain) FIOInterface->ReleaseBlock(B.Address, FBlockSize);
    return 0;
  }
  // The old blocks are reused, so room is checked just for the blocks beyond them.
  if (BlocksFor(Stream.size()) > Chain.size()) FIOInterface->CheckAllocation(BlocksFor(Stream.size()) - Chain.size());
  const uint32_t D = DataPerBlock();
  std::vector<uint8_t> Block(FBlockSize);
  size_t Pos = 0;
  for (size_t I = 0; I < Chain.size(); ++I) {
    const uint32_t Count = static_cast<uint32_t>(std::min<size_t>(D, Stream.size() - Pos));
    const size_t After = Pos + Count;
    // With 504 bytes per block, 600 bytes over a chain of 3 put 504 in the first block, which
    // keeps its link, and 96 in the second, whose link becomes 0; the third is released. If the
    // chain is too short, the rest is stored as a new chain first, so that the last old block can
    // link to it.
    uint32_t Next;
    if (After == Stream.size())
      Next = 0;
    else if (I + 1 < Chain.size())
      Next = Chain[I].Next;
    else
      Next = WriteNewBlob(Stream.substr(After));
    std::fill(Block.begin(), Block.end(), 0);
    PutLE32(Block.data(), Next);
    PutLE32(Block.data() + 4, Count);
    std::copy_n(Stream.data() + Pos, Count, Block.begin() + 8);
    FIOInterface->WriteBlock(Chain[I].Address, FBlockSize, Block.data());
    Pos = After;
    if (Pos == Stream.size()) {
      // Done after the block that ends the blob has been written with link 0, so the blob no
      // longer leads to the blocks being released.
      for (size_t J = I + 1; J < Chain.size(); ++J) FIOInterface->ReleaseBlock(Chain[J].Address, FBlockSize);
      break;
    }
  }
  // Content that is not empty keeps its first address, so a record pointing to the blob stays
  // valid.
  return Chain.front().Address;
}

// Appends the blob to Stream and returns the number of bytes added. Address 0 adds nothing, and is
// an error when a positive length is expected.
uint32_t TBlobInterface::ReadBlob(uint32_t Address, std::string& Stream, int64_t ExpectedLength) {
  CheckOpened();
  const size_t OldSize = Stream.size();
  try {
    // With the length known, a chain that loops runs past it (every block holds a byte at least),
    // so only a read of unknown length keeps the blocks it visited.
    std::unordered_set<uint32_t> Visited;
    // The room is taken at once, up to a bound: a damaged record may claim any length.
    constexpr int64_t kReserveAtMost = 16 << 20;
    if (ExpectedLength > 0) Stream.reserve(OldSize + static_cast<size_t>(std::min(ExpectedLength, kReserveAtMost)));
    std::vector<uint8_t> Block(FBlockSize);
    uint64_t Total = 0;
    while (Address != 0) {
      if (ExpectedLength < 0 && !Visited.insert(Address).second)
        RaiseUdbError(ueDataCorruption, Format("The blob chain loops back to block %u", Address));
      FIOInterface->CheckBlockAddress(Address);
      FIOInterface->ReadBlock(Address, FBlockSize, Block.data());
      const uint32_t Next = GetLE32(Block.data());
      const uint32_t Count = GetLE32(Block.data() + 4);
      if (Count == 0 || Count > DataPerBlock())
        RaiseUdbError(ueDataCorruption, Format("Blob block %u claims %u data bytes", Address, Count));
      Total += Count;
      if (ExpectedLength >= 0 && Total > static_cast<uint64_t>(ExpectedLength))
        RaiseUdbError(ueDataCorruption, Format("The blob chain holds more than the %lld bytes its record gives",
                                               static_cast<long long>(ExpectedLength)));
      Stream.append(reinterpret_cast<const char*>(Block.data() + 8), Count);
      Address = Next;
    }
    // The loop catches a chain that is too long; this catches one that ends too early.
    if (ExpectedLength >= 0 && Total != static_cast<uint64_t>(ExpectedLength))
      RaiseUdbError(ueDataCorruption,
                    Format("The blob chain holds %llu bytes where its record gives %lld",
                           static_cast<unsigned long long>(Total), static_cast<long long>(ExpectedLength)));
    return static_cast<uint32_t>(Total);
  } catch (...) {
    // Takes back the part already appended, so after an error the caller's string holds what it
    // held before.
    Stream.resize(OldSize);
    throw;
  }
}

void TBlobInterface::FreeBlob(uint32_t Address) {
  CheckOpened();
  // The chain is collected whole before the first release, because a disk release overwrites the
  // block's link, and so that a damaged chain raises an error with nothing released. Address 0
  // releases nothing.
  for (const TChainBlock& B : CollectChain(Address)) FIOInterface->ReleaseBlock(B.Address, FBlockSize);
}

}  // namespace twk
