#include "udb/udbBlockIO.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "udb/udbBytes.h"

namespace twk {

namespace {

constexpr uint32_t kFreeNextOffset = 8;
constexpr uint32_t kFreeCountOffset = 12;
// The smallest block that can hold a free-block record.
constexpr int32_t kMinBlockSize = 16;

// True when the block has the shape of a free-block record (or of an untouched zero block):
// zero outside bytes 8-15.
bool LooksFree(const uint8_t* Block, uint32_t Size) {
  for (uint32_t I = 0; I < Size; ++I)
    if ((I < kFreeNextOffset || I >= kFreeCountOffset + 4) && Block[I] != 0) return false;
  return true;
}

bool AllZero(const uint8_t* Block, uint32_t Size) {
  return std::all_of(Block, Block + Size, [](uint8_t B) { return B == 0; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseIOInterface: operations that have no meaning for an interface without storage.

void TBaseIOInterface::Open() { FAllocCode = AllocationCode(FTableId, FUsage); }
void TBaseIOInterface::Close() {}
void TBaseIOInterface::Empty() { RaiseUdbError(ueInvalidProcedure, "TBaseIOInterface.Empty"); }
uint32_t TBaseIOInterface::AllocateNewAddress(uint32_t, const void*) {
  RaiseUdbError(ueInvalidProcedure, "TBaseIOInterface.AllocateNewAddress");
}
void TBaseIOInterface::ReleaseBlock(uint32_t, uint32_t) {
  RaiseUdbError(ueInvalidProcedure, "TBaseIOInterface.ReleaseBlock");
}
void TBaseIOInterface::WriteBlock(uint32_t, uint32_t, const void*) {
  RaiseUdbError(ueInvalidProcedure, "TBaseIOInterface.WriteBlock");
}
void TBaseIOInterface::ReadBlock(uint32_t, uint32_t, void*) {}
void TBaseIOInterface::WriteBlockHeader(uint32_t, uint32_t, const void*) {
  RaiseUdbError(ueInvalidProcedure, "TBaseIOInterface.WriteBlockHeader");
}
void TBaseIOInterface::ReadBlockHeader(uint32_t, uint32_t, void*) {}
std::vector<uint32_t> TBaseIOInterface::ListAllBlocks() { return {}; }
void TBaseIOInterface::DropCachedPages() {}
void TBaseIOInterface::CheckBlockAddress(uint32_t, const std::string&) {}
void TBaseIOInterface::CheckAllocation(uint64_t, const std::string&) {}

// ---------------------------------------------------------------------------------------------
// TDiskIOInterface

void TDiskIOInterface::Open() {
  const char* Caller = "TDiskIOInterface.Open";
  if (FDiskMgr == nullptr) RaiseUdbError(ueInternal, Caller, "Unable to open Disk IOInterface - DiskMgr is null");
  if (FUsage == 0) RaiseUdbError(ueInternal, Caller, "Unable to open Disk IOInterface - Usage is not set");
  if (FBlockSize == 0) RaiseUdbError(ueInternal, Caller, "Unable to open Disk IOInterface - Block size is 0");
  if (FBlockSize < kMinBlockSize)
    RaiseUdbError(ueInternal, Caller, Format("Unable to open Disk IOInterface - Block size %d is too small", FBlockSize));
  if (FTableId > kMaxTableId) RaiseUdbError(ueInternal, Caller, Format("Invalid table id %u", FTableId));
  if (FWorkBuffer.empty())
    FWorkBuffer.assign(2 * static_cast<size_t>(FBlockSize), 0);
  else
    DebugLogFmt("DiskInterface: Open- BlockSize %d FirstEmpty %u", FBlockSize, FFirstFreeBlock);
  FAllocCode = AllocationCode(FTableId, FUsage);
  FOpened = true;
}

void TDiskIOInterface::CheckOpened(const char* Caller) const {
  if (!FOpened) RaiseUdbError(ueNotInitialized, Caller, "The block interface is not open");
}

uint32_t TDiskIOInterface::RunBlockCount() const {
  const uint32_t P = FDiskMgr->PageSize();
  return TDiskMgr::GetBestPageRequestSize(static_cast<uint32_t>(FBlockSize), P) / static_cast<uint32_t>(FBlockSize);
}

uint32_t TDiskIOInterface::BlockIndexInRun(uint32_t Address, const std::string& Caller) {
  const uint32_t P = FDiskMgr->PageSize();
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t RunSize = TDiskMgr::GetBestPageRequestSize(B, P);
  if (Address == 0) RaiseUdbError(ueDataCorruption, Caller, "A block address of 0 was followed");
  FDiskMgr->CheckOwnedRange(Address, B, FAllocCode, Caller);
  uint32_t RunStart = Address - Address % P;
  if (RunSize > P) {
    const uint32_t RunPages = RunSize / P;
    const uint32_t PageNo = Address / P;
    const uint32_t Stretch = FDiskMgr->FindStretchStart(PageNo, FAllocCode);
    RunStart = (Stretch + (PageNo - Stretch) / RunPages * RunPages) * P;
  }
  const uint32_t InRun = Address - RunStart;
  if (InRun % B != 0 || InRun / B >= RunSize / B)
    RaiseUdbError(ueDataCorruption, Caller, Format("Address %u is not the start of a %u-byte block", Address, B));
  return InRun / B;
}

void TDiskIOInterface::CheckBlockAddress(uint32_t Address, const std::string& Caller) {
  BlockIndexInRun(Address, Caller);
}

void TDiskIOInterface::LoadHead(const char* Caller) {
  if (FGlobalItemOffset != 0) {
    FFirstFreeBlock = FDiskMgr->GlobalHdr().GlobalInterfaceGetHdrItem(FGlobalItemOffset);
    FFirstFreeValid = true;
  } else if (!FFirstFreeValid) {
    RaiseUdbError(ueInternal, Caller, "DiskIOInterface - non global first empty not set");
  }
}

void TDiskIOInterface::StoreHead(const char* Caller) {
  if (FGlobalItemOffset == 0) return;
  if (!FFirstFreeValid) RaiseUdbError(ueInternal, Caller, "Attempt to write non validated first empty to global header");
  FDiskMgr->GlobalHdr().GlobalInterfaceSetHdrItem(FGlobalItemOffset, FFirstFreeBlock);
}

void TDiskIOInterface::ReadFreeBlock(uint32_t Address, uint32_t& Next, uint32_t& Count, const std::string& Caller) {
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t Index = BlockIndexInRun(Address, Caller);
  uint8_t* Block = FWorkBuffer.data();
  FDiskMgr->ReadData(FTableId, FIOFlags, Address, B, Block);
  Next = GetLE32(Block + kFreeNextOffset);
  Count = GetLE32(Block + kFreeCountOffset);
  // A free run never reaches past the page run it was cut from.
  if (!LooksFree(Block, B) || Count == 0 || Count > RunBlockCount() - Index)
    RaiseUdbError(ueDataCorruption, Caller, Format("The free-block chain leads to %u, which is not a free block", Address));
  if (Next == Address)
    RaiseUdbError(ueDataCorruption, Caller, Format("The free-block chain at %u points at itself", Address));
  if (Next != 0 && Next >= FDiskMgr->FileSize())
    RaiseUdbError(ueDataCorruption, Caller, Format("The free block at %u links to %u, outside the file", Address, Next));
  FDiskMgr->CheckOwnedRange(Address, Count * B, FAllocCode, Caller);
}

void TDiskIOInterface::CheckAllocation(uint64_t Blocks, const std::string& Caller) {
  CheckOpened("TDiskIOInterface.CheckAllocation");
  if (Blocks == 0) return;
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  std::optional<THeaderWriteScope> Scope;
  if (FGlobalItemOffset != 0) Scope.emplace(*FDiskMgr);
  const uint32_t SavedHead = FFirstFreeBlock;
  const bool SavedValid = FFirstFreeValid;
  LoadHead(Caller.c_str());
  uint32_t Head = FFirstFreeBlock;
  FFirstFreeBlock = SavedHead;
  FFirstFreeValid = SavedValid;
  std::unordered_set<uint32_t> Visited;
  uint64_t Covered = 0;
  std::vector<uint8_t> Follower(B);
  while (Head != 0 && Covered < Blocks) {
    if (!Visited.insert(Head).second)
      RaiseUdbError(ueDataCorruption, Caller, Format("The free-block chain loops back to %u", Head));
    uint32_t Next = 0, Count = 0;
    ReadFreeBlock(Head, Next, Count, Caller);
    // The blocks of the run that will be taken after the first must still be empty.
    const uint64_t Taken = std::min<uint64_t>(Count, Blocks - Covered);
    for (uint64_t I = 1; I < Taken + (Taken < Count ? 1 : 0); ++I) {
      FDiskMgr->ReadData(FTableId, FIOFlags, static_cast<uint32_t>(Head + I * B), B, Follower.data());
      if (!AllZero(Follower.data(), B))
        RaiseUdbError(ueDataCorruption, Caller, Format("The free run at %u holds a block that is not empty", Head));
    }
    Covered += Count;
    Head = Next;
  }
  if (Covered < Blocks) FDiskMgr->CheckMapPages(Caller);
  if (Scope) Scope->Release();
}

uint32_t TDiskIOInterface::AllocateNewAddress(uint32_t Size, const void* Data) {
  const char* Caller = "TDiskIOInterface.AllocateNewAddress";
  CheckOpened(Caller);
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t P = FDiskMgr->PageSize();
  if (Size > B) RaiseUdbError(ueInternal, Caller, "Block request sizes < block size");
  std::optional<THeaderWriteScope> Scope;
  if (FGlobalItemOffset != 0) Scope.emplace(*FDiskMgr);
  LoadHead(Caller);

  std::vector<uint8_t> Block(B, 0);
  if (Size > 0) std::copy_n(static_cast<const uint8_t*>(Data), Size, Block.begin());
  uint32_t Result;
  const uint32_t Head = FFirstFreeBlock;
  if (Head != 0) {
    uint32_t Next = 0, Count = 0;
    ReadFreeBlock(Head, Next, Count, Caller);
    if (Count > 1) {
      uint8_t* Follower = FWorkBuffer.data() + B;
      FDiskMgr->ReadData(FTableId, FIOFlags, Head + B, B, Follower);
      if (!AllZero(Follower, B))
        RaiseUdbError(ueDataCorruption, Caller, Format("The free run at %u holds a block that is not empty", Head));
    }
    FDiskMgr->WriteData(FTableId, FIOFlags, Head, B, Block.data());
    if (Count > 1) {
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
    Result = FDiskMgr->AllocatePages(FTableId, FUsage, Block.data(), 1, FIOFlags);
  } else {
    const uint32_t RunSize = TDiskMgr::GetBestPageRequestSize(B, P);
    std::vector<uint8_t> Run(RunSize, 0);
    std::copy(Block.begin(), Block.end(), Run.begin());
    const uint32_t FreeCount = (RunSize - B) / B;
    if (FreeCount > 0) PutLE32(Run.data() + B + kFreeCountOffset, FreeCount);
    Result = FDiskMgr->AllocatePages(FTableId, FUsage, Run.data(), RunSize / P, FIOFlags);
    if (FreeCount > 0) FFirstFreeBlock = Result + B;
  }
  StoreHead(Caller);
  if (Scope) Scope->Release();
  return Result;
}

void TDiskIOInterface::ReleaseBlock(uint32_t Address, uint32_t Size) {
  const char* Caller = "TDiskIOInterface.ReleaseBlock";
  CheckOpened(Caller);
  const uint32_t B = static_cast<uint32_t>(FBlockSize);
  const uint32_t P = FDiskMgr->PageSize();
  std::optional<THeaderWriteScope> Scope;
  if (FGlobalItemOffset != 0) Scope.emplace(*FDiskMgr);
  LoadHead(Caller);
  if (Size >= P && Address % P == 0 && Size % P == 0) {
    FDiskMgr->CheckOwnedRange(Address, Size, FAllocCode, Caller);
    FDiskMgr->ReleasePages(Address, Size / P);
  } else {
    const uint32_t Count = std::max<uint32_t>(1, (Size + B - 1) / B);
    CheckBlockAddress(Address, Caller);
    FDiskMgr->CheckOwnedRange(Address, Count * B, FAllocCode, Caller);
    if (Address == FFirstFreeBlock)
      RaiseUdbError(ueDataCorruption, Caller, Format("Block %u is released twice", Address));
    uint8_t* Block = FWorkBuffer.data();
    FDiskMgr->ReadData(FTableId, FIOFlags, Address, B, Block);
    if (LooksFree(Block, B)) RaiseUdbError(ueDataCorruption, Caller, Format("Block %u is not in use", Address));
    std::vector<uint8_t> Free(B, 0);
    PutLE32(Free.data() + kFreeNextOffset, FFirstFreeBlock);
    PutLE32(Free.data() + kFreeCountOffset, Count);
    FDiskMgr->WriteData(FTableId, FIOFlags, Address, B, Free.data());
    const std::vector<uint8_t> Zero(B, 0);
    for (uint32_t I = 1; I < Count; ++I) FDiskMgr->WriteData(FTableId, FIOFlags, Address + I * B, B, Zero.data());
    FFirstFreeBlock = Address;
  }
  StoreHead(Caller);
  if (Scope) Scope->Release();
}

void TDiskIOInterface::WriteBlock(uint32_t Address, uint32_t Size, const void* Data) {
  const char* Caller = "TDiskIOInterface.WriteBlock";
  CheckOpened(Caller);
  if (Size > static_cast<uint32_t>(FBlockSize)) RaiseUdbError(ueInternal, Caller, "Block write larger than the block size");
  CheckBlockAddress(Address, Caller);
  FDiskMgr->WriteData(FTableId, FIOFlags, Address, Size, Data);
}

void TDiskIOInterface::ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) {
  const char* Caller = "TDiskIOInterface.ReadBlock";
  CheckOpened(Caller);
  if (Address == 0) RaiseUdbError(ueDataCorruption, Caller, "A block address of 0 was followed");
  FDiskMgr->ReadData(FTableId, FIOFlags, Address, Size, Buffer);
}

// Header reads and writes cover fixed structures such as the table-header maps, which lie in the
// reserved pages; they are checked against the owner's pages, reserved pages included.
void TDiskIOInterface::WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data) {
  const char* Caller = "TDiskIOInterface.WriteBlockHeader";
  CheckOpened(Caller);
  FDiskMgr->CheckOwnedRange(Address, Size, FAllocCode, Caller, true);
  FDiskMgr->WriteData(FTableId, FIOFlags, Address, Size, Data);
}

void TDiskIOInterface::ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) {
  const char* Caller = "TDiskIOInterface.ReadBlockHeader";
  CheckOpened(Caller);
  if (Address == 0) RaiseUdbError(ueDataCorruption, Caller, "A block address of 0 was followed");
  FDiskMgr->ReadData(FTableId, FIOFlags, Address, Size, Buffer);
}

void TDiskIOInterface::Empty() {
  CheckOpened("TDiskIOInterface.Empty");
  FDiskMgr->ReleaseTablePages(FTableId, FUsage, false);
  FFirstFreeValid = false;
}

std::vector<uint32_t> TDiskIOInterface::ListAllBlocks() {
  CheckOpened("TDiskIOInterface.ListAllBlocks");
  return FDiskMgr->ListAllocatedFixedBlocks(static_cast<uint32_t>(FBlockSize), FTableId, FUsage);
}

void TDiskIOInterface::DropCachedPages() {
  if (FDiskMgr) FDiskMgr->UdbFile().DropTablePages(FTableId);
}

// ---------------------------------------------------------------------------------------------
// TMemoryIOInterface

void TMemoryIOInterface::Open() { FAllocCode = AllocationCode(FTableId, FUsage); }

void TMemoryIOInterface::Empty() { FBlocks.clear(); }

std::vector<uint8_t>& TMemoryIOInterface::Block(uint32_t Address, const char* Caller, const char* Message) {
  auto It = FBlocks.find(Address);
  if (It == FBlocks.end()) RaiseUdbError(ueInternal, Caller, Format("%s %u", Message, Address));
  return It->second;
}

uint32_t TMemoryIOInterface::AllocateNewAddress(uint32_t Size, const void* Data) {
  const char* Caller = "TMemoryIOInterface.AllocateNewAddress";
  if (FBlockSize <= 0) RaiseUdbError(ueInternal, Caller, "Block size is 0");
  if (Size > static_cast<uint32_t>(FBlockSize)) RaiseUdbError(ueInternal, Caller, "Block request sizes < block size");
  if (FNextHandle == 0) RaiseUdbError(ueInternal, Caller, "No more memory block handles");
  std::vector<uint8_t> Fresh(static_cast<size_t>(FBlockSize), 0);
  if (Size > 0) {
    if (Data == nullptr) RaiseUdbError(ueInternal, Caller, "Unassigned memory pointer");
    std::copy_n(static_cast<const uint8_t*>(Data), Size, Fresh.begin());
  }
  const uint32_t Handle = FNextHandle++;
  FBlocks.emplace(Handle, std::move(Fresh));
  return Handle;
}

void TMemoryIOInterface::ReleaseBlock(uint32_t Address, uint32_t) { FBlocks.erase(Address); }

void TMemoryIOInterface::ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) {
  const char* Caller = "TMemoryIOInterface.ReadBlock";
  if (Buffer == nullptr) RaiseUdbError(ueInternal, Caller, "Unassigned memory pointer");
  auto& B = Block(Address, Caller, "Read page error - block address not found");
  if (B.data() == Buffer) RaiseUdbError(ueInternal, Caller, "Read page error - buffers equal");
  if (Size > B.size()) RaiseUdbError(ueInternal, Caller, "Read page error - read beyond the block");
  std::copy_n(B.begin(), Size, static_cast<uint8_t*>(Buffer));
}

void TMemoryIOInterface::ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) {
  const char* Caller = "TMemoryIOInterface.ReadBlockHeader";
  if (Buffer == nullptr) RaiseUdbError(ueInternal, Caller, "Read header error - nil pointer");
  auto& B = Block(Address, Caller, "Read page error - block address not found");
  if (Size > B.size()) RaiseUdbError(ueInternal, Caller, "Read page error - read beyond the block");
  std::copy_n(B.begin(), Size, static_cast<uint8_t*>(Buffer));
}

void TMemoryIOInterface::WriteBlock(uint32_t Address, uint32_t Size, const void* Data) {
  const char* Caller = "TMemoryIOInterface.WriteBlock";
  if (Data == nullptr) RaiseUdbError(ueInternal, Caller, "Write page error - nil pointer");
  auto& B = Block(Address, Caller, "Write page error - block address not found");
  if (Size > B.size()) RaiseUdbError(ueInternal, Caller, "Write page error - write beyond the block");
  std::copy_n(static_cast<const uint8_t*>(Data), Size, B.begin());
}

void TMemoryIOInterface::WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Data) {
  const char* Caller = "TMemoryIOInterface.WriteBlockHeader";
  if (Data == nullptr) RaiseUdbError(ueInternal, Caller, "Write header error - nil pointer");
  auto& B = Block(Address, Caller, "Write page error - block address not found");
  if (Size > B.size()) RaiseUdbError(ueInternal, Caller, "Write page error - write beyond the block");
  std::copy_n(static_cast<const uint8_t*>(Data), Size, B.begin());
}

std::vector<uint32_t> TMemoryIOInterface::ListAllBlocks() {
  std::vector<uint32_t> Result;
  for (const auto& [Address, Data] : FBlocks) Result.push_back(Address);
  return Result;
}

void TMemoryIOInterface::CheckBlockAddress(uint32_t Address, const std::string& Caller) {
  if (FBlocks.count(Address) == 0)
    RaiseUdbError(ueDataCorruption, Caller, Format("Memory block %u does not exist", Address));
}

// ---------------------------------------------------------------------------------------------
// TBlobInterface

void TBlobInterface::Open() {
  const char* Caller = "TBlobInterface.Open";
  if (FIOInterface == nullptr) RaiseUdbError(ueInternal, Caller, "Unable to create blob interface - IOInterface is null");
  if (FBlockSize == 0) RaiseUdbError(ueInternal, Caller, "Unable to create blob interface - Block size is 0");
  if (FBlockSize <= 8 || FBlockSize > static_cast<uint32_t>(FIOInterface->BlockSize()))
    RaiseUdbError(ueInternal, Caller,
                  Format("Unable to create blob interface - Block size %u does not fit the block interface", FBlockSize));
  FOpened = true;
}

void TBlobInterface::CheckOpened(const char* Caller) const {
  if (!FOpened) RaiseUdbError(ueNotInitialized, Caller, "The blob interface is not open");
}

std::vector<TBlobInterface::TChainBlock> TBlobInterface::CollectChain(uint32_t Address, int64_t ExpectedLength) {
  const char* Caller = "TBlobInterface.CollectChain";
  CheckOpened(Caller);
  std::vector<TChainBlock> Chain;
  std::unordered_set<uint32_t> Visited;
  uint64_t Total = 0;
  uint8_t Header[8];
  while (Address != 0) {
    if (!Visited.insert(Address).second)
      RaiseUdbError(ueDataCorruption, Caller, Format("The blob chain loops back to block %u", Address));
    FIOInterface->CheckBlockAddress(Address, Caller);
    FIOInterface->ReadBlockHeader(Address, sizeof Header, Header);
    const uint32_t Next = GetLE32(Header);
    const uint32_t Count = GetLE32(Header + 4);
    if (Count == 0 || Count > DataPerBlock())
      RaiseUdbError(ueDataCorruption, Caller, Format("Blob block %u claims %u data bytes", Address, Count));
    Total += Count;
    if (ExpectedLength >= 0 && Total > static_cast<uint64_t>(ExpectedLength))
      RaiseUdbError(ueDataCorruption, Caller,
                    Format("The blob chain holds more than the %lld bytes its record gives", static_cast<long long>(ExpectedLength)));
    Chain.push_back({Address, Next, Count});
    Address = Next;
  }
  if (ExpectedLength >= 0 && Total != static_cast<uint64_t>(ExpectedLength))
    RaiseUdbError(ueDataCorruption, Caller,
                  Format("The blob chain holds %llu bytes where its record gives %lld", static_cast<unsigned long long>(Total),
                         static_cast<long long>(ExpectedLength)));
  return Chain;
}

uint32_t TBlobInterface::WriteNewBlob(const std::string& Stream) {
  CheckOpened("TBlobInterface.WriteNewBlob");
  if (Stream.empty()) return 0;
  const uint32_t D = DataPerBlock();
  const size_t Chunks = (Stream.size() + D - 1) / D;
  FIOInterface->CheckAllocation(Chunks, "TBlobInterface.WriteNewBlob");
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
  return Next;
}

uint32_t TBlobInterface::RewriteBlob(uint32_t Address, const std::string& Stream) {
  CheckOpened("TBlobInterface.RewriteBlob");
  if (Address == 0) return WriteNewBlob(Stream);
  // The old chain is checked whole before its first block is overwritten.
  const std::vector<TChainBlock> Chain = CollectChain(Address);
  if (Stream.empty()) {
    for (const TChainBlock& B : Chain) FIOInterface->ReleaseBlock(B.Address, FBlockSize);
    return 0;
  }
  if (BlocksFor(Stream.size()) > Chain.size())
    FIOInterface->CheckAllocation(BlocksFor(Stream.size()) - Chain.size(), "TBlobInterface.RewriteBlob");
  const uint32_t D = DataPerBlock();
  std::vector<uint8_t> Block(FBlockSize);
  size_t Pos = 0;
  for (size_t I = 0; I < Chain.size(); ++I) {
    const uint32_t Count = static_cast<uint32_t>(std::min<size_t>(D, Stream.size() - Pos));
    const size_t After = Pos + Count;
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
      for (size_t J = I + 1; J < Chain.size(); ++J) FIOInterface->ReleaseBlock(Chain[J].Address, FBlockSize);
      break;
    }
  }
  return Address;
}

uint32_t TBlobInterface::ReadBlob(uint32_t Address, std::string& Stream, int64_t ExpectedLength) {
  const char* Caller = "TBlobInterface.ReadBlob";
  CheckOpened(Caller);
  const size_t OldSize = Stream.size();
  try {
    std::unordered_set<uint32_t> Visited;
    std::vector<uint8_t> Block(FBlockSize);
    uint64_t Total = 0;
    while (Address != 0) {
      if (!Visited.insert(Address).second)
        RaiseUdbError(ueDataCorruption, Caller, Format("The blob chain loops back to block %u", Address));
      FIOInterface->CheckBlockAddress(Address, Caller);
      FIOInterface->ReadBlock(Address, FBlockSize, Block.data());
      const uint32_t Next = GetLE32(Block.data());
      const uint32_t Count = GetLE32(Block.data() + 4);
      if (Count == 0 || Count > DataPerBlock())
        RaiseUdbError(ueDataCorruption, Caller, Format("Blob block %u claims %u data bytes", Address, Count));
      Total += Count;
      if (ExpectedLength >= 0 && Total > static_cast<uint64_t>(ExpectedLength))
        RaiseUdbError(ueDataCorruption, Caller,
                      Format("The blob chain holds more than the %lld bytes its record gives",
                             static_cast<long long>(ExpectedLength)));
      Stream.append(reinterpret_cast<const char*>(Block.data() + 8), Count);
      Address = Next;
    }
    if (ExpectedLength >= 0 && Total != static_cast<uint64_t>(ExpectedLength))
      RaiseUdbError(ueDataCorruption, Caller,
                    Format("The blob chain holds %llu bytes where its record gives %lld",
                           static_cast<unsigned long long>(Total), static_cast<long long>(ExpectedLength)));
    return static_cast<uint32_t>(Total);
  } catch (...) {
    Stream.resize(OldSize);
    throw;
  }
}

void TBlobInterface::FreeBlob(uint32_t Address) {
  CheckOpened("TBlobInterface.FreeBlob");
  for (const TChainBlock& B : CollectChain(Address)) FIOInterface->ReleaseBlock(B.Address, FBlockSize);
}

}  // namespace twk
