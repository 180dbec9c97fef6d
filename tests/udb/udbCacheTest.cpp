// The page cache: sizing, whole-page reads and write-through, the bound and its eviction, table ids,
// dropping, failed writes, and coherency between connections that share a file.
#include <gtest/gtest.h>

#include <map>

#include "UdbTestUtil.h"
#include "udb/udbCacheUnit.h"

namespace twk::test {
namespace {

// A file of pages in memory that counts the page reads and writes the cache makes.
struct TFakePages {
  std::map<uint32_t, std::vector<uint8_t>> Pages;
  std::vector<std::pair<uint32_t, uint32_t>> Reads;  // (address, table id)
  int Writes = 0;
  std::vector<std::pair<uint32_t, size_t>> Runs;  // (first address, pages) of gathered writes
  bool FailWrites = false;

  std::vector<uint8_t>& Page(uint32_t Address) {
    auto& Bytes = Pages[Address];
    if (Bytes.empty()) Bytes.assign(P, static_cast<uint8_t>(Address / P));
    return Bytes;
  }
  void Attach(TCacheMgr& Cache, uint32_t PageCount = 50) {
    Cache.SetPageSize(P);
    Cache.SetPageCount(PageCount);
    Cache.SetReadIO([this](uint32_t TableId, uint32_t, uint32_t Address, uint8_t* Out) {
      Reads.emplace_back(Address, TableId);
      std::copy_n(Page(Address).begin(), P, Out);
    });
    Cache.SetWriteIO([this](uint32_t, uint32_t, uint32_t Address, const uint8_t* In) {
      if (FailWrites) RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation");
      ++Writes;
      std::copy_n(In, P, Page(Address).begin());
    });
    Cache.SetWriteRunIO([this](const TCachePage* const* Run, size_t Count) {
      if (FailWrites) RaiseUdbError(ueDiskReadFailure, "Unable to complete file write operation");
      Runs.emplace_back(Run[0]->Address, Count);
      for (size_t I = 0; I < Count; ++I) std::copy_n(Run[I]->Buffer(), P, Page(Run[0]->Address + I * P).begin());
    });
    Cache.Open();
  }
};

TEST(udbCache, SizeFollowsTheFile) {
  const struct {
    uint64_t Pages;
    uint32_t Cached;
  } Cases[] = {{6, 50}, {100, 50}, {200, 50}, {203, 50}, {204, 51}, {1000, 250}, {4000, 1000}, {16384, 4096},
               {20000, 4096}, {524287, 4096}};
  for (const auto& C : Cases) EXPECT_EQ(TCacheMgr::PageCountForFile(C.Pages * P, P), C.Cached) << C.Pages;
}

TEST(udbCache, RoutinesAndPageSizeMustBeSetBeforeOpening) {
  TCacheMgr Cache;
  Cache.SetPageSize(P);
  ExpectUdbError(ueInvalidProcedure, [&] { Cache.Open(); });
  TCachePage Page;
  ExpectUdbError(ueInternal, [&] { Page.Open(); });
  Page.SetPageSize(P);
  Page.Open();
  ExpectUdbError(ueInternal, [&] { Page.SetPageSize(2 * P); });
}

TEST(udbCache, ReadsWholePagesOnceAndWritesThrough) {
  TFakePages File;
  TCacheMgr Cache;
  File.Attach(Cache);
  // A range that straddles two pages reads both, once.
  std::vector<uint8_t> Buffer(200);
  Cache.Read(Buffer.data(), 5, 200, 7 * P - 100, ioCache);
  EXPECT_EQ(File.Reads, (std::vector<std::pair<uint32_t, uint32_t>>{{6 * P, 5}, {7 * P, 5}}));
  EXPECT_EQ(Buffer[0], 6);
  EXPECT_EQ(Buffer[199], 7);
  Cache.Read(Buffer.data(), 5, 200, 7 * P - 100, ioCache);
  EXPECT_EQ(File.Reads.size(), 2u);
  EXPECT_EQ(Cache.Hits(), 2u);
  EXPECT_EQ(Cache.Misses(), 2u);

  // Another table asking for the same address reads the page again.
  Cache.Read(Buffer.data(), 6, 10, 6 * P, ioCache);
  EXPECT_EQ(File.Reads.back(), std::make_pair(6 * P, 6u));

  // A write reaches the file before it returns; a partial page is read first, a whole one is not.
  const std::vector<uint8_t> Data(P, 0xAB);
  Cache.Write(Data.data(), 5, 10, 9 * P + 5, ioCache);
  EXPECT_EQ(File.Reads.back(), std::make_pair(9 * P, 5u));
  EXPECT_EQ(File.Writes, 1);
  EXPECT_EQ(File.Page(9 * P)[5], 0xAB);
  EXPECT_EQ(File.Page(9 * P)[15], 9);
  const size_t ReadsBefore = File.Reads.size();
  Cache.Write(Data.data(), 5, P, 10 * P, ioCache);
  EXPECT_EQ(File.Reads.size(), ReadsBefore);
  EXPECT_EQ(File.Page(10 * P), Data);
  Cache.Read(Buffer.data(), 5, 10, 10 * P, ioCache);
  EXPECT_EQ(File.Reads.size(), ReadsBefore);
  EXPECT_EQ(Buffer[0], 0xAB);
}

TEST(udbCache, HoldsAtMostItsPageCountAndReusesTheLeastRecentPage) {
  TFakePages File;
  TCacheMgr Cache;
  File.Attach(Cache, 50);
  uint8_t Byte = 0;
  for (uint32_t Page = 0; Page < 400; ++Page) {
    Cache.Read(&Byte, 1, 1, (100 + Page) * P, ioCache);
    // Page 100 is used all along, so it is never the least recent.
    Cache.Read(&Byte, 1, 1, 100 * P, ioCache);
  }
  EXPECT_EQ(Cache.AllocatedPages(), 50u);
  EXPECT_EQ(Cache.CachedPages(), 50u);
  EXPECT_EQ(Cache.Misses(), 400u);
  // The 49 pages read last and page 100 are cached; page 450 is not.
  File.Reads.clear();
  Cache.Read(&Byte, 1, 1, 100 * P, ioCache);
  for (uint32_t Page = 451; Page < 500; ++Page) Cache.Read(&Byte, 1, 1, Page * P, ioCache);
  EXPECT_TRUE(File.Reads.empty());
  Cache.Read(&Byte, 1, 1, 450 * P, ioCache);
  EXPECT_EQ(File.Reads.size(), 1u);

  // A smaller count gives pages back.
  Cache.SetPageCount(10);
  EXPECT_EQ(Cache.AllocatedPages(), 10u);
  EXPECT_EQ(Cache.CachedPages(), 10u);
}

TEST(udbCache, KeptPagesOutliveOtherPagesUpToThreeQuartersOfTheCache) {
  // Lookups as the tables make them: 30 index pages used again and again, between them record
  // pages each used once. A plain recency order of 40 pages would lose the index pages.
  TFakePages File;
  TCacheMgr Cache;
  Cache.SetKeptFlag(ioIndexPage);
  File.Attach(Cache, 40);
  uint8_t Byte = 0;
  for (uint32_t Round = 0; Round < 3; ++Round)
    for (uint32_t Index = 0; Index < 30; ++Index) {
      Cache.Read(&Byte, 1, 1, Index * P, ioCache | ioIndexPage);
      Cache.Read(&Byte, 1, 1, (1000 + Round * 100 + Index) * P, ioCache);
    }
  EXPECT_EQ(Cache.Misses(), 30u + 90u);
  EXPECT_EQ(Cache.KeptPages(), 30u);
  EXPECT_EQ(Cache.CachedPages(), 40u);

  // Kept pages beyond three quarters of the cache make room among themselves, so other pages
  // always find a quarter of it.
  for (uint32_t Index = 30; Index < 100; ++Index) Cache.Read(&Byte, 1, 1, Index * P, ioCache | ioIndexPage);
  EXPECT_EQ(Cache.KeptPages(), 30u);
  File.Reads.clear();
  for (uint32_t Record = 1220; Record < 1230; ++Record) Cache.Read(&Byte, 1, 1, Record * P, ioCache);
  Cache.Read(&Byte, 1, 1, 99 * P, ioCache | ioIndexPage);
  Cache.Read(&Byte, 1, 1, 70 * P, ioCache | ioIndexPage);
  EXPECT_TRUE(File.Reads.empty());
  Cache.Read(&Byte, 1, 1, 69 * P, ioCache | ioIndexPage);
  EXPECT_EQ(File.Reads.size(), 1u);
}

TEST(udbCache, DroppedAndFailedPagesAreReadAgain) {
  TFakePages File;
  TCacheMgr Cache;
  File.Attach(Cache);
  uint8_t Byte = 0;
  for (uint32_t Page = 6; Page < 12; ++Page) Cache.Read(&Byte, Page < 9 ? 3 : 4, 1, Page * P, ioCache);
  Cache.DropTable(3);
  EXPECT_EQ(Cache.CachedPages(), 3u);
  Cache.DropPage(9 * P + 77);
  Cache.DropRange(10 * P + 4000, 200);
  EXPECT_EQ(Cache.CachedPages(), 0u);

  // A write that fails leaves no page behind: the next read asks the file, which still has the
  // old bytes.
  Cache.Read(&Byte, 3, 1, 6 * P, ioCache);
  File.FailWrites = true;
  const std::vector<uint8_t> Data(100, 0xEE);
  ExpectUdbError(ueDiskReadFailure, [&] { Cache.Write(Data.data(), 3, 100, 6 * P, ioCache); });
  ExpectUdbError(ueDiskReadFailure, [&] { Cache.Write(Data.data(), 3, 100, 7 * P, ioCache); });
  EXPECT_EQ(Cache.CachedPages(), 0u);
  File.FailWrites = false;
  const size_t ReadsBefore = File.Reads.size();
  Cache.Read(&Byte, 3, 1, 6 * P, ioCache);
  EXPECT_EQ(File.Reads.size(), ReadsBefore + 1);
  EXPECT_EQ(Byte, 6);
}

TEST(udbCache, DeferredWritesGoOutOncePerPageInAddressRuns) {
  TFakePages File;
  TCacheMgr Cache;
  File.Attach(Cache, 50);
  const std::vector<uint8_t> A(P, 0xA1), B(2 * P, 0xB2);
  Cache.BeginDeferredWrites();
  // Page 12 is written three times, pages 7-9 once each, by reference too; nothing reaches the
  // file until the stretch ends, and reads see the changed pages.
  for (int I = 0; I < 3; ++I) Cache.Write(A.data(), 1, 8, 12 * P + 8 * I, ioCache);
  Cache.Write(B.data(), 1, 2 * P, 8 * P, ioCache);
  uint8_t* Ref = Cache.ReadCacheByRef(1, ioCache, 4, 7 * P);
  Ref[0] = 0x77;
  Cache.WriteCacheByRef(1, P, 7 * P, ioCache);
  EXPECT_EQ(File.Writes + File.Runs.size(), 0u);
  EXPECT_EQ(Cache.ChangedPages(), 4u);
  uint8_t Byte = 0;
  Cache.Read(&Byte, 1, 1, 12 * P + 16, ioCache);
  EXPECT_EQ(Byte, 0xA1);
  EXPECT_EQ(File.Page(12 * P)[16], 12);
  Cache.EndDeferredWrites();
  EXPECT_EQ(File.Runs, (std::vector<std::pair<uint32_t, size_t>>{{7 * P, 3}, {12 * P, 1}}));
  EXPECT_EQ(File.Page(7 * P)[0], 0x77);
  EXPECT_EQ(File.Page(9 * P)[P - 1], 0xB2);
  EXPECT_EQ(File.Page(12 * P)[23], 0xA1);
  EXPECT_EQ(File.Page(12 * P)[24], 12);
  EXPECT_EQ(Cache.ChangedPages(), 0u);
  // Once the stretch has ended, writes go through again.
  Cache.Write(A.data(), 1, 1, 20 * P, ioCache);
  EXPECT_EQ(File.Writes, 1);
}

TEST(udbCache, ChangedPagesAreWrittenBeforeTheyAreDroppedOrReused) {
  TFakePages File;
  TCacheMgr Cache;
  File.Attach(Cache, 3);
  const std::vector<uint8_t> A(P, 0xA1);
  uint8_t Byte = 0;
  Cache.BeginDeferredWrites();
  Cache.Write(A.data(), 1, 1, 6 * P, ioCache);
  Cache.Write(A.data(), 1, 1, 7 * P, ioCache);
  // Dropping a range that holds a changed page writes the changed pages first.
  Cache.DropRange(7 * P, 1);
  EXPECT_EQ(File.Page(6 * P)[0], 0xA1);
  EXPECT_EQ(File.Page(7 * P)[0], 0xA1);
  // Reusing the least recent page, itself changed, writes first too.
  Cache.Write(A.data(), 1, 1, 10 * P + 1, ioCache);
  for (uint32_t Page = 11; Page < 14; ++Page) Cache.Read(&Byte, 1, 1, Page * P, ioCache);
  EXPECT_EQ(File.Page(10 * P)[1], 0xA1);
  // A page asked for by another table is written before it is read again for that table.
  Cache.Write(A.data(), 1, 1, 13 * P + 2, ioCache);
  Cache.Read(&Byte, 2, 1, 13 * P + 2, ioCache);
  EXPECT_EQ(Byte, 0xA1);

  // A failed write drops every changed page, so the next read asks the file.
  Cache.Write(A.data(), 1, 1, 14 * P + 3, ioCache);
  File.FailWrites = true;
  ExpectUdbError(ueDiskReadFailure, [&] { Cache.EndDeferredWrites(); });
  File.FailWrites = false;
  EXPECT_EQ(Cache.ChangedPages(), 0u);
  Cache.Read(&Byte, 1, 1, 14 * P + 3, ioCache);
  EXPECT_EQ(Byte, 14);
}

TEST(udbCache, ReadsAndWritesByReference) {
  TFakePages File;
  TCacheMgr Cache;
  File.Attach(Cache);
  uint8_t* Node = Cache.ReadCacheByRef(2, ioCache, 64, 8 * P + 128);
  EXPECT_EQ(Node[0], 8);
  Node[0] = 0x55;
  Cache.WriteCacheByRef(2, P, 8 * P, ioCache);
  EXPECT_EQ(File.Page(8 * P)[128], 0x55);
  EXPECT_EQ(File.Reads.size(), 1u);
  const struct {
    uint32_t Count;
    uint32_t Address;
  } Straddling[] = {{64, 9 * P - 32}, {0, 9 * P}, {P + 1, 9 * P}};
  for (const auto& S : Straddling)
    ExpectUdbError(ueInternal, [&] { Cache.ReadCacheByRef(2, ioCache, S.Count, S.Address); });
  ExpectUdbError(ueInternal, [&] { Cache.WriteCacheByRef(2, 100, 8 * P, ioCache); });
  ExpectUdbError(ueInternal, [&] { Cache.WriteCacheByRef(2, P, 12 * P, ioCache); });
  ExpectUdbError(ueInternal, [&] { Cache.WriteCacheByRef(3, P, 8 * P, ioCache); });
}

// ---------------------------------------------------------------------------------------------
// The cache inside a database file

TEST(udbCache, AConnectionSeesAnotherConnectionsChangeAfterReadingTheTableHeader) {
  TTempDir Dir;
  const std::string Path = Dir.File("coherent.udb");
  TTestDb A(Path);
  TTestDb B(Path, false);
  const uint32_t Id = A.UserTables.AddTable(0);
  B.UserTables.ReadMap();
  TInternalFields F;
  F.AddField("Value", ftInteger);
  F.SetDefaultOffsets();
  TTestTable TA(A, F, Id), TB(B, F, Id);
  std::vector<uint8_t> Rec(F.RecordSize(), 0);
  int32_t Value = 1;
  F.SetFieldData(Rec.data(), 0, &Value, -1);
  const uint32_t Address = TA.Insert(Rec);

  TB.Header->ReadHeader();
  int32_t Seen = 0;
  F.GetFieldData(TB.Read(Address).data(), 0, &Seen);
  EXPECT_EQ(Seen, 1);
  const uint64_t Misses = B.Disk.UdbFile().Cache().Misses();
  F.GetFieldData(TB.Read(Address).data(), 0, &Seen);
  EXPECT_EQ(B.Disk.UdbFile().Cache().Misses(), Misses);

  Value = 2;
  F.SetFieldData(Rec.data(), 0, &Value, -1);
  TA.Update(Address, Rec);
  // Every change of a table ends by writing its header, which counts the write.
  TA.Header->WriteHeader();
  // Until B looks at the table header it answers from its cache; the changed write counter then
  // drops the table's pages.
  F.GetFieldData(TB.Read(Address).data(), 0, &Seen);
  EXPECT_EQ(Seen, 1);
  TB.Header->ReadHeader();
  F.GetFieldData(TB.Read(Address).data(), 0, &Seen);
  EXPECT_EQ(Seen, 2);
}

TEST(udbCache, WritesAroundTheCacheDropWhatTheyTouch) {
  TTempDir Dir;
  TTestDb Db(Dir.File("around.udb"));
  std::vector<uint8_t> Page(P, 0x11);
  const uint32_t Address = Db.Disk.AllocatePages(4, puRecord, Page.data(), 1);
  uint8_t Byte = 0;
  Db.Disk.ReadData(4, ioCache, Address + 10, 1, &Byte);
  EXPECT_EQ(Byte, 0x11);
  const uint8_t New = 0x22;
  Db.Disk.WriteData(4, 0, Address + 10, 1, &New);
  Db.Disk.ReadData(4, ioCache, Address + 10, 1, &Byte);
  EXPECT_EQ(Byte, 0x22);
  std::fill(Page.begin(), Page.end(), 0x33);
  Db.Disk.WritePage(4, 0, Address, Page.data());
  Db.Disk.ReadData(4, ioCache, Address + 10, 1, &Byte);
  EXPECT_EQ(Byte, 0x33);
  // Freed pages are zeroed on disk and must not be answered from the cache either.
  Db.Disk.ReleasePages(Address, 1);
  Db.Disk.ReadData(4, ioCache, Address + 10, 1, &Byte);
  EXPECT_EQ(Byte, 0);
}

// Opens Path through a TFailOnDemandFile, which File then points at.
void OpenThroughFailingFile(TDiskMgr& Disk, const std::string& Path, TFailOnDemandFile*& File) {
  Disk.SetFileName(Path);
  Disk.UdbFile().SetOpener(FailOnDemandOpener(File));
  Disk.Open();
}

TEST(udbCache, ChangesUnderTheHeaderWriteLockReachTheFileWhenItEnds) {
  TTempDir Dir;
  const std::string Path = Dir.File("batch.udb");
  { TTestDb Create(Path); }
  TFailOnDemandFile* File = nullptr;
  TDiskMgr Disk;
  OpenThroughFailingFile(Disk, Path, File);
  std::vector<uint8_t> Page(2 * P, 0x44);
  const uint32_t Address = Disk.AllocatePages(4, puBlob, Page.data(), 2);
  Disk.LockHeaderForWrite();
  File->Writes = 0;
  const std::vector<uint8_t> Data(P, 0x66);
  for (uint32_t Offset : {10u, 20u, 30u}) Disk.WriteData(4, ioCache, Address + Offset, 5, Data.data());
  Disk.WriteData(4, ioCache, Address + P, P, Data.data());
  EXPECT_EQ(File->Writes, 0);
  EXPECT_EQ(ReadFileBytes(Path)[Address + 10], 0x44);
  Disk.UnlockHeader();
  // Both pages in one write; nothing of the allocation state changed, so no header write.
  EXPECT_EQ(File->Writes, 1);
  const std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  EXPECT_EQ(Bytes[Address + 34], 0x66);
  EXPECT_EQ(Bytes[Address + 35], 0x44);
  EXPECT_EQ(Bytes[Address + 2 * P - 1], 0x66);
}

TEST(udbCache, AFailedPageWriteIsNotKeptAsValid) {
  TTempDir Dir;
  const std::string Path = Dir.File("fail.udb");
  { TTestDb Create(Path); }
  TFailOnDemandFile* File = nullptr;
  TDiskMgr Disk;
  OpenThroughFailingFile(Disk, Path, File);
  std::vector<uint8_t> Page(P, 0x44);
  const uint32_t Address = Disk.AllocatePages(4, puBlob, Page.data(), 1);
  uint8_t Byte = 0;
  Disk.ReadData(4, ioCache, Address, 1, &Byte);
  File->FailWrites = true;
  const std::vector<uint8_t> Data(300, 0x55);
  ExpectUdbError(ueDiskReadFailure, [&] { Disk.WriteData(4, ioCache, Address + 3000, 300, Data.data()); });
  File->FailWrites = false;
  std::vector<uint8_t> Part(300);
  Disk.ReadData(4, ioCache, Address + 3000, 300, Part.data());
  EXPECT_EQ(Part, std::vector<uint8_t>(300, 0x44));
  Disk.Close();
  EXPECT_EQ(ReadFileBytes(Path)[Address + 3000], 0x44);
}

}  // namespace
}  // namespace twk::test
