// Block interfaces, free-block chains and blob chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Draws each byte from a generator seeded by the caller. The output of mt19937 is fixed by the C++
// standard, so a given size and seed yield the same bytes on every run. The bytes can include
// zeros, so values are compared as whole strings with their length.
std::string RandomBytesOf(size_t Size, uint32_t Seed) {
  std::mt19937 Gen(Seed);
  std::string S(Size, '\0');
  for (char& C : S) C = static_cast<char>(Gen() & 0xFF);
  return S;
}

TEST(udbBlocks, SmallBlocksAreCutFromOnePageInAddressOrder) {
  TTempDir Dir;
  const std::string Path = Dir.File("blocks.udb");
  TTestDb Db(Path);
  auto IO = Db.TableInterface(1, puRecord, 256);
  const uint8_t Data[3] = {1, 2, 3};
  const uint32_t First = IO->AllocateNewAddress(3, Data);
  EXPECT_EQ(First, 6 * P);
  // The rest of the new page becomes one free run whose record sits in its first block: the next
  // link at offset 8 and the block count at offset 12. Here 16 blocks of 256 bytes fill the page,
  // one is used, and the run counts 15 with no successor.
  EXPECT_EQ(IO->FirstFreeBlock(), 6 * P + 256);
  std::vector<uint8_t> B = ReadFileBytes(Path);
  EXPECT_EQ(B[First + 2], 3);
  EXPECT_EQ(FileLE32(B, First + 256 + 8), 0u);
  EXPECT_EQ(FileLE32(B, First + 256 + 12), 15u);

  // The page was entered in the map when it was taken, so using up its other 15 blocks must leave
  // the map page byte for byte the same. Only the free run shrinks, until the head becomes 0.
  const std::vector<uint8_t> MapBefore(B.begin() + kFirstMap, B.begin() + kFirstMap + P);
  for (uint32_t I = 1; I < 16; ++I) EXPECT_EQ(IO->AllocateNewAddress(3, Data), First + I * 256);
  B = ReadFileBytes(Path);
  EXPECT_EQ(std::vector<uint8_t>(B.begin() + kFirstMap, B.begin() + kFirstMap + P), MapBefore);
  EXPECT_EQ(IO->FirstFreeBlock(), 0u);
  // With an empty chain the next allocation has to take another page.
  EXPECT_EQ(IO->AllocateNewAddress(3, Data), 7 * P);
  // The list covers free blocks as well as used ones: 17 are in use by now, yet both pages count
  // in full, 2 * 16 = 32.
  EXPECT_EQ(IO->ListAllBlocks().size(), 32u);
}

TEST(udbBlocks, AReleasedBlockIsTheNextOneHandedOut) {
  TTempDir Dir;
  const std::string Path = Dir.File("reuse.udb");
  TTestDb Db(Path);
  auto IO = Db.TableInterface(1, puRecord, 256);
  const uint8_t Data[4] = {9, 9, 9, 9};
  std::vector<uint32_t> Blocks;
  for (int I = 0; I < 5; ++I) Blocks.push_back(IO->AllocateNewAddress(4, Data));
  // Five blocks are taken, so the head is the run of 11 that starts right after Blocks[4].
  const uint32_t HeadBefore = IO->FirstFreeBlock();
  IO->ReleaseBlock(Blocks[2], 256);
  EXPECT_EQ(IO->FirstFreeBlock(), Blocks[2]);
  const std::vector<uint8_t> B = ReadFileBytes(Path);
  // The released block goes in front of the chain as a run of one and links to the old head. It
  // isn't merged with a neighbour, and its first data byte is cleared.
  EXPECT_EQ(FileLE32(B, Blocks[2] + 8), HeadBefore);
  EXPECT_EQ(FileLE32(B, Blocks[2] + 12), 1u);
  EXPECT_EQ(B[Blocks[2]], 0);
  EXPECT_EQ(IO->AllocateNewAddress(4, Data), Blocks[2]);
  EXPECT_EQ(IO->FirstFreeBlock(), HeadBefore);
  // Releasing a block that is already free is refused.
  IO->ReleaseBlock(Blocks[3], 256);
  ExpectUdbError(ueDataCorruption, [&] { IO->ReleaseBlock(Blocks[3], 256); });
}

TEST(udbBlocks, BlocksThatDoNotDivideAPageUseLongerRuns) {
  TTempDir Dir;
  TTestDb Db(Dir.File("runs.udb"));
  auto IO = Db.TableInterface(2, puRecord, 1500);
  std::vector<uint8_t> Data(1500, 0x11);
  // One 4096-byte page would hold two 1500-byte blocks and waste 1096 bytes. Seven pages are 28672
  // bytes and hold 19 blocks (28500), which wastes only 172. Blocks may therefore cross page
  // borders inside a run.
  const uint32_t First = IO->AllocateNewAddress(1500, Data.data());
  EXPECT_EQ(First, 6 * P);
  EXPECT_EQ(Db.Disk.PageCount(), 13u);  // seven pages at a time
  EXPECT_EQ(IO->FirstFreeBlock(), First + 1500);
  const std::vector<uint8_t> B = ReadFileBytes(Db.Disk.FileName());
  EXPECT_EQ(FileLE32(B, First + 1500 + 12), 18u);
  const std::vector<uint32_t> All = IO->ListAllBlocks();
  ASSERT_EQ(All.size(), 19u);
  EXPECT_EQ(All.back(), First + 18 * 1500);
  for (int I = 1; I < 19; ++I) EXPECT_EQ(IO->AllocateNewAddress(1500, Data.data()), First + I * 1500u);
  // The 172 spare bytes are never handed out; the next block opens a new run at page 13.
  EXPECT_EQ(IO->AllocateNewAddress(1500, Data.data()), 13 * P);
}

TEST(udbBlocks, AForgedFreeBlockBetweenBlockStartsIsRefused) {
  TTempDir Dir;
  const std::string Path = Dir.File("forged.udb");
  TTestDb Db(Path);
  auto IO = Db.TableInterface(2, puRecord, 1500);
  std::vector<uint8_t> Data(1500, 0x11);
  const uint32_t First = IO->AllocateNewAddress(1500, Data.data());
  // A well-formed free record at the start of the run's second page, which is inside block 2.
  const uint32_t Forged = First + P;
  PokeLE32(Path, Forged + 12, 1);
  // The snapshot is taken after the forged count is poked in, so the comparison at the end shows
  // only what the refused allocations changed.
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  IO->SetFirstFreeBlock(Forged);
  ExpectUdbError(ueDataCorruption, [&] { IO->AllocateNewAddress(1500, Data.data()); });
  // So is a free run that claims more blocks than its page run has left.
  IO->SetFirstFreeBlock(First + 1500);
  // The run holds 19 blocks and the first is in use, so 18 is the largest count that can follow
  // it; 19 would reach past the end of the run.
  PokeLE32(Path, First + 1500 + 12, 19);
  ExpectUdbError(ueDataCorruption, [&] { IO->AllocateNewAddress(1500, Data.data()); });
  // The count is put back so that the file must equal the snapshot: a refused allocation writes
  // nothing.
  PokeLE32(Path, First + 1500 + 12, 18);
  EXPECT_EQ(ReadFileBytes(Path), Before);
}

TEST(udbBlocks, GlobalChainHeadLivesInTheGlobalHeader) {
  TTempDir Dir;
  const std::string Path = Dir.File("global.udb");
  TTestDb Db(Path);
  const uint8_t Data[1] = {5};
  const uint32_t A = Db.UserHdrIO.AllocateNewAddress(1, Data);
  // This interface was set up with a global item offset, so its chain head is read from the file
  // itself, not from the interface.
  EXPECT_EQ(FileLE32(ReadFileBytes(Path), 1024 + ghUserHdrFreeHead), A + 256);
  Db.UserHdrIO.ReleaseBlock(A, 256);
  EXPECT_EQ(FileLE32(ReadFileBytes(Path), 1024 + ghUserHdrFreeHead), A);
  // Both calls change the shared header, and neither may leave it locked.
  EXPECT_FALSE(Db.Disk.HeaderLocked());
}

TEST(udbBlocks, PageSizedBlocksGoBackToTheMap) {
  TTempDir Dir;
  const std::string Path = Dir.File("pages.udb");
  TTestDb Db(Path);
  auto IO = Db.TableInterface(3, puIndex, P);
  std::vector<uint8_t> Node(P, 1);
  const uint32_t A = IO->AllocateNewAddress(P, Node.data());
  // A block as large as the page leaves no remainder to chain, so the head stays 0 and a release
  // shows up in the page's map entry instead.
  EXPECT_EQ(IO->FirstFreeBlock(), 0u);
  IO->ReleaseBlock(A, P);
  EXPECT_EQ(IO->FirstFreeBlock(), 0u);
  EXPECT_EQ(FileLE16(ReadFileBytes(Path), MapEntryPos(A / P)), 0x8000u);
}

class udbBlobSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(udbBlobSizes, WrittenReadBackAndFreed) {
  TTempDir Dir;
  TTestDb Db(Dir.File("blob.udb"));
  auto IO = Db.TableInterface(1, puBlob, 512);
  TBlobInterface Blob;
  Blob.SetIOInterface(IO.get());
  Blob.SetBlockSize(512);
  Blob.Open();
  const size_t Size = GetParam();
  const std::string Value = RandomBytesOf(Size, static_cast<uint32_t>(Size));
  const uint32_t Address = Blob.WriteNewBlob(Value);
  if (Size == 0) {
    EXPECT_EQ(Address, 0u);
    return;
  }
  const auto Chain = Blob.CollectChain(Address, static_cast<int64_t>(Size));
  // Of each 512-byte block 504 bytes carry data, so the block count is the size divided by 504,
  // rounded up. 505 bytes take two blocks, the last holding 1; 1008 bytes fill two exactly, so the
  // last holds 504, not 0.
  EXPECT_EQ(Chain.size(), (Size + 503) / 504);
  EXPECT_EQ(Chain.back().Next, 0u);
  EXPECT_EQ(Chain.back().Count, Size % 504 == 0 ? 504u : Size % 504);
  std::string Back;
  EXPECT_EQ(Blob.ReadBlob(Address, Back, static_cast<int64_t>(Size)), Size);
  EXPECT_EQ(Back, Value);

  Blob.FreeBlob(Address);
  // Every block is free again: a new blob of the same size takes no new page.
  const uint32_t Pages = Db.Disk.PageCount();
  const uint32_t Again = Blob.WriteNewBlob(Value);
  EXPECT_EQ(Db.Disk.PageCount(), Pages);
  Back.clear();
  Blob.ReadBlob(Again, Back);
  EXPECT_EQ(Back, Value);
}

// Size 0 must give address 0 and no chain. 503, 504 and 505 surround the one-block limit, and the
// largest size needs 10403 blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, udbBlobSizes,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{503}, size_t{504}, size_t{505}, size_t{1008},
                                           size_t{100000}, size_t{5} * 1024 * 1024 + 17));

TEST(udbBlobs, RewriteShrinksAndGrowsInPlace) {
  TTempDir Dir;
  const std::string Path = Dir.File("rewrite.udb");
  TTestDb Db(Path);
  auto IO = Db.TableInterface(1, puBlob, 512);
  TBlobInterface Blob;
  Blob.SetIOInterface(IO.get());
  Blob.SetBlockSize(512);
  Blob.Open();
  const std::string Three = RandomBytesOf(3 * 504, 1);
  const uint32_t A = Blob.WriteNewBlob(Three);
  const auto Old = Blob.CollectChain(A);
  ASSERT_EQ(Old.size(), 3u);

  // The first block is kept, so an address stored elsewhere stays valid after a rewrite to a value
  // that isn't empty.
  EXPECT_EQ(Blob.RewriteBlob(A, "x"), A);
  const auto One = Blob.CollectChain(A, 1);
  ASSERT_EQ(One.size(), 1u);
  EXPECT_EQ(One[0].Next, 0u);
  // The two dropped blocks are now at the front of the free chain.
  EXPECT_EQ(IO->FirstFreeBlock(), Old[2].Address);
  // The dropped blocks are released in chain order, each in front of the last, so Old[2] ends up
  // as head and links to Old[1].
  EXPECT_EQ(FileLE32(ReadFileBytes(Path), Old[2].Address + 8), Old[1].Address);

  const std::string Grown = RandomBytesOf(4 * 504 + 3, 2);
  EXPECT_EQ(Blob.RewriteBlob(A, Grown), A);
  std::string Back;
  Blob.ReadBlob(A, Back, static_cast<int64_t>(Grown.size()));
  EXPECT_EQ(Back, Grown);
  EXPECT_EQ(Blob.CollectChain(A).size(), 5u);

  // An empty value has no blocks, so the rewrite returns 0 and a caller must replace the address
  // it kept.
  EXPECT_EQ(Blob.RewriteBlob(A, ""), 0u);
  EXPECT_EQ(IO->FirstFreeBlock() != 0, true);
}

TEST(udbBlobs, MemoryInterfaceKeepsBlocksInProcess) {
  TMemoryIOInterface IO;
  IO.SetBlockSize(64);
  IO.SetUsage(puBlob);
  IO.Open();
  TBlobInterface Blob;
  Blob.SetIOInterface(&IO);
  Blob.SetBlockSize(64);
  Blob.Open();
  const std::string Value = RandomBytesOf(1000, 3);
  const uint32_t A = Blob.WriteNewBlob(Value);
  // A 64-byte block carries 56 bytes of data here, so 1000 bytes need 18 blocks.
  EXPECT_EQ(IO.BlockCount(), (1000 + 55) / 56);
  std::string Back;
  Blob.ReadBlob(A, Back);
  EXPECT_EQ(Back, Value);
  Blob.RewriteBlob(A, "short");
  EXPECT_EQ(IO.BlockCount(), 1u);
  Blob.FreeBlob(A);
  EXPECT_EQ(IO.BlockCount(), 0u);
  uint8_t Buffer[64];
  ExpectUdbError(ueInternal, [&] { IO.ReadBlock(A, 64, Buffer); });
  ExpectUdbError(ueInternal, [&] { IO.WriteBlock(A, 64, Buffer); });
  ExpectUdbError(ueInternal, [&] { IO.ReadBlock(A, 64, nullptr); });
}

// Released memory is reused, handles never are: a stale handle must fail, not read the block that
// took its memory, and a reused block starts as zeros like a fresh one.
TEST(udbBlobs, MemoryBlocksReuseMemoryButNeverHandles) {
  TMemoryIOInterface IO;
  IO.SetBlockSize(32);
  IO.SetUsage(puRecord);
  IO.Open();
  std::vector<uint32_t> Handles;
  for (uint8_t I = 0; I < 150; ++I) {  // more than one slab
    const std::vector<uint8_t> Data(32, I);
    Handles.push_back(IO.AllocateNewAddress(32, Data.data()));
  }
  // Indexes 0, 3, up to 147 are released, 50 of 150. Handles[149] is not among them and must keep
  // its content.
  for (size_t I = 0; I < Handles.size(); I += 3) IO.ReleaseBlock(Handles[I], 32);
  EXPECT_EQ(IO.BlockCount(), 100u);
  const uint8_t Two[2] = {7, 7};
  const uint32_t Fresh = IO.AllocateNewAddress(2, Two);
  EXPECT_GT(Fresh, Handles.back());
  uint8_t Back[32];
  IO.ReadBlock(Fresh, 32, Back);
  EXPECT_EQ(std::vector<uint8_t>(Back, Back + 32), [] {
    std::vector<uint8_t> V(32, 0);
    V[0] = V[1] = 7;
    return V;
  }());
  // The same kind of stale handle fails with a different code by call: data corruption from the
  // address check, an internal error from a read.
  ExpectUdbError(ueDataCorruption, [&] { IO.CheckBlockAddress(Handles[0]); });
  ExpectUdbError(ueInternal, [&] { IO.ReadBlock(Handles[3], 32, Back); });
  IO.ReadBlock(Handles[149], 32, Back);
  EXPECT_EQ(Back[31], 149);
  const std::vector<uint32_t> Live = IO.ListAllBlocks();
  ASSERT_EQ(Live.size(), 101u);
  EXPECT_TRUE(std::is_sorted(Live.begin(), Live.end()));
  EXPECT_EQ(Live.back(), Fresh);

  // The size change itself is accepted; it is the next allocation that fails while blocks of 32
  // bytes exist.
  IO.SetBlockSize(64);  // blocks of the old size are still there
  ExpectUdbError(ueInternal, [&] { IO.AllocateNewAddress(0, nullptr); });
  IO.SetBlockSize(32);
  IO.Empty();
  EXPECT_EQ(IO.BlockCount(), 0u);
  EXPECT_TRUE(IO.ListAllBlocks().empty());
  ExpectUdbError(ueInternal, [&] { IO.ReadBlock(Fresh, 32, Back); });
  // Emptying the store doesn't restart the numbering, so handles from before it can't match a new
  // block.
  EXPECT_GT(IO.AllocateNewAddress(0, nullptr), Fresh);
}

TEST(udbBlocks, InterfaceAndBlobSetUpErrors) {
  TDiskIOInterface IO;
  ExpectUdbError(ueInternal, [&] { IO.Open(); });  // no disk manager
  TBlobInterface Blob;
  ExpectUdbError(ueInternal, [&] { Blob.Open(); });
  Blob.SetIOInterface(&IO);
  ExpectUdbError(ueInternal, [&] { Blob.Open(); });  // block size 0
  // Overrides nothing, so the calls below reach the base class versions, which refuse with an
  // invalid procedure error.
  struct TBare : TBaseIOInterface {
    TBare() : TBaseIOInterface(ikMemory) {}
  } Bare;
  ExpectUdbError(ueInvalidProcedure, [&] { Bare.AllocateNewAddress(0, nullptr); });
  ExpectUdbError(ueInvalidProcedure, [&] { Bare.Empty(); });
}

}  // namespace
}  // namespace twk::test
