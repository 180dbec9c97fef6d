// The database file: its layout when created, page allocation through the map pages, and the
// rules around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "udb/udbDbHeader.h"
#include "udb/udbMapPages.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Tests the file layer below the database component by calling the disk manager and then reading
// the raw file back, so that the stored bytes are checked as well as the return values. Pages are
// allocated and released through map pages, where each page has a 16-bit entry and the free
// entries form a chain. This helper walks that chain from its head and returns the offsets in
// order. Later tests add failing writes, a second connection and size limits, and the last ones
// check error texts and caller names.
std::vector<uint16_t> FreeChainOffsets(const std::vector<uint8_t>& Bytes, uint32_t MapAddress) {
  std::vector<uint16_t> Chain;
  // The chain's head is stored 8 bytes into the map page, and all offsets in the chain are
  // relative to the start of that page.
  uint16_t Offset = FileLE16(Bytes, MapAddress + 8);
  // Offset 0 ends the chain. The limit of 4096 stops the walk if a damaged chain runs in a circle.
  while (Offset != 0 && Chain.size() < 4096) {
    Chain.push_back(Offset);
    // The top bit marks an entry as free, and the lower 15 bits hold the offset of the next free
    // entry.
    Offset = FileLE16(Bytes, MapAddress + Offset) & 0x7FFF;
  }
  return Chain;
}

// Checks the range from From up to but not including To; both must lie within Bytes.
bool AllZero(const std::vector<uint8_t>& Bytes, size_t From, size_t To) {
  return std::all_of(Bytes.begin() + static_cast<std::ptrdiff_t>(From), Bytes.begin() + static_cast<std::ptrdiff_t>(To),
                     [](uint8_t B) { return B == 0; });
}

TEST(udbDiskFile, CreatedFileHasTheDocumentedLayout) {
  TTempDir Dir;
  const std::string Path = Dir.File("Bookmarks.twk");
  {
    // The inner block ends the life of Db before the file is read back.
    TTestDb Db(Path);
    // The database component writes the database header right after creating the file.
    TUdbDatabaseHeader Header;
    Header.DatabaseName = "Bookmarks";
    Header.OsText = "XX:  0.6.1.0  ";
    Header.CreationTime = 46000.25;
    Header.CreatorName = "tester";
    Header.SortOrder = soASCII;
    Db.Disk.WriteDatabaseHeaderBytes(Header.Encode().data());
    Db.UserTables.AddTable(1);
    Db.SystemTables.AddTable(1);
  }
  const std::vector<uint8_t> B = ReadFileBytes(Path);
  ASSERT_EQ(B.size() % 4096, 0u);
  // Six created pages, then one page of header blocks for each map: each has its own free chain.
  EXPECT_EQ(B.size(), 8u * P);

  EXPECT_EQ(FileLE16(B, 0), 1);
  EXPECT_EQ(FileLE16(B, 2), 'B');
  EXPECT_EQ(FileLE16(B, 2 + 2 * 9), 0);  // name ends after 9 units
  double Created = GetLEDouble(B.data() + 126);
  EXPECT_EQ(Created, 46000.25);
  EXPECT_EQ(FileLE16(B, 134), 't');
  EXPECT_EQ(FileLE32(B, 200), 1u);
  EXPECT_EQ(FileLE16(B, 204), '1');
  // Two bytes for a character put the last digit, index 6, at 204 + 12.
  EXPECT_EQ(FileLE16(B, 204 + 12), '2');  // "1.41.02"
  EXPECT_EQ(FileLE32(B, 246), 0u);
  EXPECT_EQ(FileLE32(B, 250), TUdbDatabaseHeader::ComputeCheckValue(B.data()));
  EXPECT_NO_THROW(TUdbDatabaseHeader::Decode(B.data(), true));

  EXPECT_TRUE(AllZero(B, 254, 768));
  EXPECT_TRUE(AllZero(B, 768, 808));  // no security header on a plain file
  EXPECT_TRUE(AllZero(B, 808, 1024));
  // The global header begins at offset 1024 and takes 128 bytes, so the page is zero again from
  // 1152 on.
  EXPECT_TRUE(AllZero(B, 1024, 1024 + 0x10));
  EXPECT_EQ(FileLE32(B, 1024 + 0x14), kFirstMap);
  EXPECT_EQ(FileLE32(B, 1024 + 0x18), 1u);
  EXPECT_TRUE(AllZero(B, 1152, 4096));

  // The maps: one user table (id 1) with its header in page 6, one system table (id 1024) in page 7.
  EXPECT_EQ(FileLE32(B, 4096), 1024u);
  // User table ids start at 1 and system table ids at 1024. A map entry is 8 bytes long, the id
  // followed by the address of the table's header, so everything after the first entry is still
  // zero.
  EXPECT_EQ(FileLE32(B, 12288), 1u);
  const uint32_t SystemHeader = FileLE32(B, 4096 + 4);
  const uint32_t UserHeader = FileLE32(B, 12288 + 4);
  // The user table has the lower page because it was added first, although the system map comes
  // first in the file.
  EXPECT_EQ(UserHeader / P, 6u);
  EXPECT_EQ(SystemHeader / P, 7u);
  EXPECT_TRUE(AllZero(B, 4096 + 8, 12288));
  EXPECT_TRUE(AllZero(B, 12288 + 8, 20480));
  EXPECT_EQ(FileLE32(B, UserHeader + 0x00), 1u);
  EXPECT_EQ(FileLE32(B, UserHeader + 0x04), 1u);  // written once
  EXPECT_EQ(FileLE32(B, UserHeader + 0x08), 256u);
  EXPECT_EQ(FileLE32(B, UserHeader + 0x24), 1u);

  // The first map page: pages 0-4 system, page 5 itself, pages 6 and 7 header blocks.
  EXPECT_EQ(FileLE32(B, kFirstMap), 0u);
  EXPECT_EQ(FileLE32(B, kFirstMap + 4), 0u);
  EXPECT_EQ(FileLE16(B, kFirstMap + 8), 0u);
  for (uint32_t Page = 0; Page < 5; ++Page) EXPECT_EQ(FileLE16(B, MapEntryPos(Page)), 1u) << Page;
  EXPECT_EQ(FileLE16(B, MapEntryPos(5)), 2u);
  EXPECT_EQ(FileLE16(B, MapEntryPos(6)), 1u);
  EXPECT_EQ(FileLE16(B, MapEntryPos(7)), 1u);
  // The file ends with page 7, so page 8 has no entry yet.
  EXPECT_EQ(FileLE16(B, MapEntryPos(8)), 0u);
}

TEST(udbDiskFile, FreshFileHeaderValues) {
  TTempDir Dir;
  const std::string Path = Dir.File("fresh.udb");
  TDiskMgr Disk;
  Disk.SetFileName(Path);
  Disk.CreateNewFile(false);
  const std::vector<uint8_t> B = ReadFileBytes(Path);
  // Pages 0 to 5 only: without a table there are no header blocks.
  EXPECT_EQ(B.size(), 6u * P);
  // Both fields hold the address of the first map page, 5 * 4096 = 20480.
  EXPECT_EQ(FileLE32(B, 1024 + 0x10), 20480u);
  EXPECT_EQ(FileLE32(B, 1024 + 0x14), 20480u);
  EXPECT_EQ(FileLE32(B, 1024 + 0x18), 1u);
  // With false an existing file is kept and reported; with true it is replaced.
  ExpectUdbError(ueFileExists, [&] { Disk.CreateNewFile(false); });
  EXPECT_NO_THROW(Disk.CreateNewFile(true));
}

TEST(udbDiskFile, AllocatingAndFreeingOnePage) {
  TTempDir Dir;
  const std::string Path = Dir.File("one.udb");
  TTestDb Db(Path);
  std::vector<uint8_t> Data(P, 0xAB);
  const uint32_t Address = Db.Disk.AllocatePages(3, puRecord, Data.data(), 1);
  // Pages 0 to 5 belong to the file itself, so the first page handed out is page 6.
  EXPECT_EQ(Address, 6 * P);
  std::vector<uint8_t> B = ReadFileBytes(Path);
  EXPECT_EQ(B.size(), 7u * P);
  // An entry in use holds the table id times 16 plus the usage, here 3 * 16 + 9 = 57 for a record
  // page.
  EXPECT_EQ(FileLE16(B, MapEntryPos(6)), 3 * 16 + 9);
  // The hint is 0 while no map page has a free page to offer.
  EXPECT_EQ(FileLE32(B, 1024 + 0x10), 0u);
  EXPECT_EQ(B[6 * P + 100], 0xAB);

  Db.Disk.ReleasePages(Address, 1);
  B = ReadFileBytes(Path);
  // The head now points to the entry of page 6: 20 bytes of map header plus 2 * 6 = 32.
  EXPECT_EQ(FileLE16(B, kFirstMap + 8), 32u);
  // The free bit is set and the next offset is 0, so this is the only free entry and also the end
  // of the chain.
  EXPECT_EQ(FileLE16(B, MapEntryPos(6)), 0x8000u);
  EXPECT_EQ(FileLE32(B, 1024 + 0x10), kFirstMap);
  // A released page is overwritten with zeros, so its old content does not stay in the file.
  EXPECT_TRUE(AllZero(B, 6 * P, 7 * P));
}

TEST(udbDiskFile, AllocationTakesTheFirstRunLongEnough) {
  TTempDir Dir;
  const std::string Path = Dir.File("runs.udb");
  TTestDb Db(Path);
  std::vector<uint8_t> Page(P, 1);
  for (int I = 0; I < 7; ++I) Db.Disk.AllocatePages(2, puBlob, Page.data(), 1);  // pages 6-12
  // Pages 8 and 9 stay in use, which splits the free pages into a run of two, 6 and 7, and a run
  // of three, 10 to 12.
  for (uint32_t PageNo : {6u, 7u, 10u, 11u, 12u}) Db.Disk.ReleasePages(PageNo * P, 1);
  // Each offset is 20 + 2 * page number: 32 and 34 for pages 6 and 7, then 40, 42 and 44 for pages
  // 10 to 12.
  EXPECT_EQ(FreeChainOffsets(ReadFileBytes(Path), kFirstMap), (std::vector<uint16_t>{32, 34, 40, 42, 44}));

  std::vector<uint8_t> Three(3 * P, 2);
  // The run at page 6 is too short for three pages and is passed over. The run at page 10 fits
  // exactly, so the file keeps its 13 pages.
  EXPECT_EQ(Db.Disk.AllocatePages(2, puBlob, Three.data(), 3), 10 * P);
  const std::vector<uint8_t> B = ReadFileBytes(Path);
  EXPECT_EQ(FreeChainOffsets(B, kFirstMap), (std::vector<uint16_t>{32, 34}));
  EXPECT_EQ(B.size(), 13u * P);
}

TEST(udbDiskFile, FreeingKeepsEachFreeChainAscending) {
  // The orders are descending, alternating from both ends, and mixed, so entries get linked at the
  // head, at the tail and in the middle of the chain.
  const std::vector<std::vector<uint32_t>> Orders = {
      {15, 14, 13, 12, 11, 10, 9, 8, 7, 6},
      {6, 15, 7, 14, 8, 13, 9, 12, 10, 11},
      {11, 6, 13, 8, 15, 10, 7, 12, 9, 14},
  };
  for (const auto& Order : Orders) {
    TTempDir Dir;
    const std::string Path = Dir.File("order.udb");
    TTestDb Db(Path);
    std::vector<uint8_t> Page(P, 7);
    for (int I = 0; I < 10; ++I) Db.Disk.AllocatePages(4, puIndex, Page.data(), 1);
    for (uint32_t PageNo : Order) {
      Db.Disk.ReleasePages(PageNo * P, 1);
      // Checked after each release, because a later one could hide an order that was wrong for a
      // while.
      const std::vector<uint16_t> Chain = FreeChainOffsets(ReadFileBytes(Path), kFirstMap);
      EXPECT_TRUE(std::is_sorted(Chain.begin(), Chain.end())) << "after freeing page " << PageNo;
      // is_sorted accepts equal neighbours, so an entry linked twice has to be looked for
      // separately.
      EXPECT_TRUE(std::adjacent_find(Chain.begin(), Chain.end()) == Chain.end());
    }
    EXPECT_EQ(FreeChainOffsets(ReadFileBytes(Path), kFirstMap).size(), 10u);
  }
}

TEST(udbDiskFile, SecondMapPageIsAppendedChainedAndCounted) {
  TTempDir Dir;
  const std::string Path = Dir.File("big.udb");
  TTestDb Db(Path);
  // Pages 6-2038: the last of them is the first page the first map page cannot describe.
  const uint32_t Count = 2038 - 6 + 1;
  std::vector<uint8_t> Data(size_t{Count} * P, 0x5A);
  EXPECT_EQ(Db.Disk.AllocatePages(7, puBlob, Data.data(), Count), 6 * P);
  const std::vector<uint8_t> B = ReadFileBytes(Path);
  // The new map page follows the allocated pages as page 2039, which makes 2040 pages in all.
  const uint32_t SecondMap = 2039 * P;
  ASSERT_EQ(B.size(), 2040u * P);
  EXPECT_EQ(FileLE32(B, 1024 + 0x18), 2u);
  // The map pages are linked forward at offset 4. Offset 0 holds a page's place in the sequence,
  // so the second one has 1 there and 0 as its link.
  EXPECT_EQ(FileLE32(B, kFirstMap + 4), SecondMap);
  EXPECT_EQ(FileLE32(B, SecondMap), 1u);
  EXPECT_EQ(FileLE32(B, SecondMap + 4), 0u);
  EXPECT_EQ(FileLE16(B, MapEntryPos(2037)), 7 * 16 + 10);
  EXPECT_EQ(FileLE16(B, SecondMap + 20 + 2 * 0), 7 * 16 + 10);  // page 2038
  EXPECT_EQ(FileLE16(B, SecondMap + 20 + 2 * 1), 2u);           // page 2039, the map page itself

  // Freeing a page described by the second map page links it there and moves the hint to it.
  Db.Disk.ReleasePages(2038 * P, 1);
  const std::vector<uint8_t> After = ReadFileBytes(Path);
  // Page 2038 has the first entry of the second map page, so its offset is 20 + 2 * 0.
  EXPECT_EQ(FileLE16(After, SecondMap + 8), 20u);
  EXPECT_EQ(FileLE32(After, 1024 + 0x10), SecondMap);
  // 2033 pages were allocated and one was freed, which leaves 2032.
  EXPECT_EQ(Db.Disk.ListAllocatedFixedBlocks(P, 7, puBlob).size(), Count - 1);
}

TEST(udbDiskFile, ReleasingATableFreesItsPagesOnly) {
  TTempDir Dir;
  const std::string Path = Dir.File("tables.udb");
  TTestDb Db(Path);
  std::vector<uint8_t> Page(P, 3);
  // Interleaves the three kinds: records of table 8 get pages 6, 9 and 12, its blobs 7, 10 and 13,
  // and table 9 gets 8, 11 and 14. Releasing a table therefore has to pick out scattered pages.
  for (int I = 0; I < 3; ++I) {
    Db.Disk.AllocatePages(8, puRecord, Page.data(), 1);
    Db.Disk.AllocatePages(8, puBlob, Page.data(), 1);
    Db.Disk.AllocatePages(9, puRecord, Page.data(), 1);
  }
  // With false only pages of the given usage are freed, so the blobs of the same table survive.
  Db.Disk.ReleaseTablePages(8, puRecord, false);
  EXPECT_TRUE(Db.Disk.ListAllocatedFixedBlocks(P, 8, puRecord).empty());
  EXPECT_EQ(Db.Disk.ListAllocatedFixedBlocks(P, 8, puBlob).size(), 3u);
  // With true the usage does not count, and what is left of table 8 goes.
  Db.Disk.ReleaseTablePages(8, 0, true);
  EXPECT_TRUE(Db.Disk.ListAllocatedFixedBlocks(P, 8, puBlob).empty());
  EXPECT_EQ(Db.Disk.ListAllocatedFixedBlocks(P, 9, puRecord).size(), 3u);
  const std::vector<uint8_t> B = ReadFileBytes(Path);
  const std::vector<uint16_t> Chain = FreeChainOffsets(B, kFirstMap);
  // Three record pages and three blob pages were freed; the pages of table 9 must not be in the
  // chain.
  EXPECT_EQ(Chain.size(), 6u);
  EXPECT_TRUE(std::is_sorted(Chain.begin(), Chain.end()));
  EXPECT_TRUE(AllZero(B, 6 * P, 7 * P));
  EXPECT_EQ(FileLE32(B, 1024 + 0x10), kFirstMap);
}

TEST(udbDiskFile, BestPageRequestSize) {
  // The size is always whole pages, and it grows when blocks fit badly into one. A block of 3000
  // bytes would waste 1096 bytes of a single page, but four of them fill three pages, 12288 bytes,
  // up to the last 288.
  const std::vector<std::pair<uint32_t, uint32_t>> Cases = {
      {256, 4096}, {1000, 4096}, {4096, 4096}, {3000, 12288}, {1500, 28672}, {5000, 45056}, {181, 4096},
  };
  for (const auto& [Block, Expected] : Cases)
    EXPECT_EQ(TDiskMgr::GetBestPageRequestSize(Block, 4096), Expected) << Block;
}

TEST(udbDiskFile, GlobalHeaderItemOffsetsAreChecked) {
  TGlobalHdr Hdr;
  Hdr.Initialize();
  // An item is four bytes wide and the header 128 long, so 125 would reach past the end and 128
  // starts there. Offset 0 is refused as well.
  for (uint32_t Offset : {0u, 125u, 128u}) {
    ExpectUdbError(ueInternal, [&] { Hdr.GlobalInterfaceGetHdrItem(Offset); });
    ExpectUdbError(ueInternal, [&] { Hdr.GlobalInterfaceSetHdrItem(Offset, 1); });
  }
  Hdr.GlobalInterfaceSetHdrItem(0x14, 0);
  EXPECT_FALSE(Hdr.Dirty());  // same value
  Hdr.GlobalInterfaceSetHdrItem(0x14, 20480);
  EXPECT_TRUE(Hdr.Dirty());
  // A header without a size can't be initialized.
  Hdr.SetSize(0);
  ExpectUdbError(ueInternal, [&] { Hdr.Initialize(); });
}

TEST(udbDiskFile, LockFileNameUsesTheFileNameOnly) {
  // Dots in the file name become underscores, but a final .udb is dropped in either case. Folder
  // names keep their dots, as in my.docs.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"Bookmarks.twk", "Bookmarks_twk.lck"},
      {"/home/u/my.docs/Bookmarks.twk", "/home/u/my.docs/Bookmarks_twk.lck"},
      {"/data/Store.udb", "/data/Store.lck"},
      {"/data/STORE.UDB", "/data/STORE.lck"},
      {"/data/a.b.twk", "/data/a_b_twk.lck"},
      {"/data/NoExtension", "/data/NoExtension.lck"},
  };
  for (const auto& [Database, Lock] : Cases) EXPECT_EQ(UdbLockFileName(Database), Lock) << Database;
}

TEST(udbDiskFile, OpenAndCreateErrors) {
  TTempDir Dir;
  TDiskMgr Disk;
  Disk.SetFileName(Dir.File("missing.udb"));
  // The disk manager reports ueNoSuchFile here, while the database component reports
  // ueFileNotFound for a missing file.
  ExpectUdbError(ueNoSuchFile, [&] { Disk.Open(); });
  Disk.SetPageSize(100);
  ExpectUdbError(ueInternal, [&] { Disk.CreateNewFile(false); });
  // A valid page size is set again so that the next failure comes from the missing folder.
  Disk.SetPageSize(4096);
  Disk.SetFileName(Dir.File("no-such-folder/x.udb"));
  ExpectUdbError(ueCannotCreateFile, [&] { Disk.CreateNewFile(false); });
}

TEST(udbDiskFile, ReadOnlyOpenChangesNothing) {
  TTempDir Dir;
  const std::string Path = Dir.File("ro.udb");
  { TTestDb Create(Path); }
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  TDiskMgr Disk;
  Disk.SetFileName(Path);
  // The mode has to be set before Open, which uses it to open the file.
  Disk.SetOpenMode(omReadOnly);
  Disk.Open();
  EXPECT_TRUE(Disk.ReadOnly());
  std::vector<uint8_t> Page(P, 1);
  ExpectUdbError(ueNotValidOnObject, [&] { Disk.AllocatePages(1, puRecord, Page.data(), 1); });
  Disk.Close();
  EXPECT_EQ(ReadFileBytes(Path), Before);
}

TEST(udbDiskFile, TableIdsBeyondTheAllocationCodeAreRefused) {
  TTempDir Dir;
  TTestDb Db(Dir.File("ids.udb"));
  std::vector<uint8_t> Page(P, 1);
  // An entry has 16 bits, with the free mark on top and the usage in the lowest four, which leaves
  // 11 for the table id. 2047 * 16 + 9 is 0x7FF9 and still fits, but 2048 * 16 is 0x8000, the same
  // as the mark of a free entry.
  ExpectUdbError(ueInternal, [&] { Db.Disk.AllocatePages(2048, puRecord, Page.data(), 1); });
  ExpectUdbError(ueInternal, [&] { Db.Disk.ReadData(2048, 0, 0, 4, Page.data()); });
  EXPECT_NO_THROW(Db.Disk.AllocatePages(2047, puRecord, Page.data(), 1));
  auto IO = std::make_unique<TDiskIOInterface>();
  IO->SetDiskMgr(&Db.Disk);
  IO->SetBlockSize(256);
  IO->SetUsage(puRecord);
  IO->SetTableId(2048);
  // The id is accepted by the setter and refused only when the interface is opened.
  ExpectUdbError(ueInternal, [&] { IO->Open(); });
}

TEST(udbDiskFile, DatabaseHeaderCheckValueAndTexts) {
  TUdbDatabaseHeader Header;
  Header.DatabaseName = std::string(40, 'x');  // longer than 29 units: cut
  // Letters outside ASCII must survive the change to two-byte units and back.
  Header.CreatorName = "Jürgen ✓";
  auto Bytes = Header.Encode();
  TUdbDatabaseHeader Back = TUdbDatabaseHeader::Decode(Bytes.data(), true);
  EXPECT_EQ(Back.DatabaseName, std::string(29, 'x'));
  EXPECT_EQ(Back.CreatorName, "Jürgen ✓");
  EXPECT_EQ(Back.Version, "1.41.02");
  // The creator name starts at offset 134, so this flips one bit in its fourth character and
  // leaves the check value as it was.
  Bytes[140] ^= 0x01;
  ExpectUdbError(ueCorruptHeader, [&] { TUdbDatabaseHeader::Decode(Bytes.data(), true); });
}

// A file whose writes fail once the budget is spent, after writing half of the bytes, the way a
// full disk fails an append.
class TFailingFile final : public TPassThroughFile {
public:
  // The budget is taken by reference, because the disk manager owns the file and the test still
  // needs to change the number while it is open. The variable must outlive the file.
  TFailingFile(std::unique_ptr<TRandomAccessFile> Inner, int& Budget) : TPassThroughFile(std::move(Inner)), FBudget(Budget) {}
  void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) override {
    // A budget of n lets n writes through. After that each write fails, since the count just goes
    // on below zero.
    if (FBudget-- <= 0) {
      Inner().WriteAt(Offset, Buffer, Count / 2);
      throw EFileError("write", Path(), ENOSPC);
    }
    Inner().WriteAt(Offset, Buffer, Count);
  }
  uint64_t Size() override { return ReportedSize != 0 ? ReportedSize : Inner().Size(); }
  uint64_t ReportedSize = 0;  // a size to claim instead of the real one

private:
  int& FBudget;
};

TEST(udbDiskFile, AFailedAppendLeavesTheFileAsItWas) {
  TTempDir Dir;
  const std::string Path = Dir.File("full.udb");
  { TTestDb Create(Path); }
  // Declared before Disk, so it still exists when the disk manager destroys the file that refers
  // to it.
  int Budget = 1000;
  TDiskMgr Disk;
  Disk.SetFileName(Path);
  // Must be installed before Open, which calls it to get the file object.
  Disk.UdbFile().SetOpener([&](const std::string& Name, bool ReadWrite) -> std::unique_ptr<TRandomAccessFile> {
    return std::make_unique<TFailingFile>(
        TPosixFile::Open(Name, ReadWrite ? TFileAccess::faReadWrite : TFileAccess::faReadOnly), Budget);
  });
  Disk.Open();
  std::vector<uint8_t> Pages(3 * P, 0x77);
  // Uses page 6 with a working disk, so that the failed call has earlier data that it could harm.
  Disk.AllocatePages(4, puBlob, Pages.data(), 1);
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  // From here the very next write stops after half of its bytes.
  Budget = 0;
  // The file layer throws EFileError, but the caller sees an engine error with this code.
  ExpectUdbError(ueDiskReadFailure, [&] { Disk.AllocatePages(4, puBlob, Pages.data(), 3); });
  // The half-written bytes must be gone again, so both the length and the content are compared.
  EXPECT_EQ(ReadFileBytes(Path), Before);
  EXPECT_FALSE(Disk.HeaderLocked());
  Budget = 1000;
  // The same request now gets page 7, directly after the first one, so the failed attempt has kept
  // no pages. With the earlier page that makes four.
  EXPECT_EQ(Disk.AllocatePages(4, puBlob, Pages.data(), 3), 7 * P);
  EXPECT_EQ(Disk.ListAllocatedFixedBlocks(P, 4, puBlob).size(), 4u);
}

TEST(udbDiskFile, AFailedHeaderReadLeavesNoLockBehind) {
  TTempDir Dir;
  const std::string Path = Dir.File("relock.udb");
  TTestDb Db(Path);
  std::vector<uint8_t> Page(P, 1);
  // A copy of the sound file, used below to undo the damage while the connection stays open.
  const std::vector<uint8_t> Good = ReadFileBytes(Path);
  // Another writer damages the global header while this connection has the file open.
  PokeLE32(Path, 1024 + ghMapPageCount, 0);
  ExpectUdbError(ueDataCorruption, [&] { Db.Disk.AllocatePages(4, puBlob, Page.data(), 1); });
  // A lock left behind by the failed read would block the allocation that follows.
  EXPECT_FALSE(Db.Disk.HeaderLocked());
  WriteFileBytes(Path, Good);
  // The connection recovers without being reopened, and page 6 shows that the failed attempt used
  // nothing up.
  EXPECT_EQ(Db.Disk.AllocatePages(4, puBlob, Page.data(), 1), 6 * P);
}

TEST(udbDiskFile, TwoConnectionsTakeTurnsOnOneFile) {
  TTempDir Dir;
  const std::string Path = Dir.File("shared.udb");
  TTestDb A(Path);
  // The second connection opens the file that A has just created.
  TTestDb B(Path, false);
  std::vector<uint8_t> PageA(P, 0xAA), PageB(P, 0xBB);
  // Each allocation re-reads the global header and the file size the other connection changed.
  EXPECT_EQ(A.Disk.AllocatePages(4, puBlob, PageA.data(), 1), 6 * P);
  EXPECT_EQ(B.Disk.AllocatePages(5, puBlob, PageB.data(), 1), 7 * P);
  // A frees the page and B gets it next, so the free chain is taken from the file and not from
  // what each connection remembers.
  A.Disk.ReleasePages(6 * P, 1);
  EXPECT_EQ(B.Disk.AllocatePages(5, puBlob, PageB.data(), 1), 6 * P);
  EXPECT_EQ(A.UserTables.AddTable(1), 1u);
  // The ids continue across the connections, because B finds the entry that A wrote to the user
  // table map.
  EXPECT_EQ(B.UserTables.AddTable(1), 2u);
  const std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  EXPECT_EQ(Bytes[6 * P], 0xBB);
  EXPECT_EQ(Bytes[7 * P], 0xBB);
  EXPECT_EQ(FileLE32(Bytes, 12288 + 8), 2u);
  // The second table's header block lies 256 bytes after the first, in the same page, so the two
  // connections also share header blocks.
  EXPECT_EQ(FileLE32(Bytes, 12288 + 12), FileLE32(Bytes, 12288 + 4) + 256);
}

TEST(udbDiskFile, TheFileStaysBelowTwoGibibytes) {
  TTempDir Dir;
  const std::string Path = Dir.File("limit.udb");
  { TTestDb Create(Path); }
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  int Budget = 1000;
  TDiskMgr Disk;
  Disk.SetFileName(Path);
  Disk.UdbFile().SetOpener([&](const std::string& Name, bool) -> std::unique_ptr<TRandomAccessFile> {
    auto File = std::make_unique<TFailingFile>(TPosixFile::Open(Name, TFileAccess::faReadWrite), Budget);
    // One more page would end at 0x7FFFF000 + 0x1000 = 0x80000000, which is exactly 2 GiB and
    // already too much. Only the reported size is changed, so the test needs no huge file.
    File->ReportedSize = 0x7FFFF000;  // the last page below 2 GiB ends the file
    return File;
  });
  Disk.Open();
  std::vector<uint8_t> Page(P, 1);
  ExpectUdbError(ueFileSizeLimit, [&] { Disk.AllocatePages(4, puBlob, Page.data(), 1); });
  Disk.Close();
  // The limit is checked before anything is written.
  EXPECT_EQ(ReadFileBytes(Path), Before);
}

TEST(udbErrors, MessageFormsAndUnknownCodes) {
  // The message has two forms. With a context the code follows the error text and the context
  // comes last; without one the code comes first. The caller's name is in neither.
  const EUdbDatabaseError WithContext(8581, "TDiskMgr.Open", "PageSize is 0");
  EXPECT_STREQ(WithContext.what(),
               "The Brimvale database engine raised an error\r\n There was an unexpected internal error in the "
               "database engine (error code #8581) - PageSize is 0");
  const EUdbDatabaseError Plain(9601, "TTableHeaderMgr.AddTable", "");
  EXPECT_STREQ(Plain.what(),
               "The Brimvale database engine raised an error\r\n (error code #9601). The database table limit has "
               "been reached");
  // The trailing blank belongs to the text and is compared too.
  EXPECT_EQ(UdbErrorMessage(9729), "Key violation ");
  EXPECT_EQ(UdbErrorMessage(ueTooManyClients), "Too many clients ");
  EXPECT_TRUE(UdbErrorCodeKnown(ueTableExists));
  // Codes outside the table, among them those the engine no longer raises, answer the text of 65535.
  for (int Code : {4242, 9650, 10624, 0, -1}) {
    EXPECT_FALSE(UdbErrorCodeKnown(Code)) << Code;
    EXPECT_EQ(UdbErrorMessage(Code), "Error code unknown") << Code;
  }
  // The code whose text the unknown ones borrow is itself a known one.
  EXPECT_TRUE(UdbErrorCodeKnown(ueUnknown));
}

TEST(udbErrors, CallerNamesFromCompilerFunctionNames) {
  struct TCase {
    const char* FunctionName;
    const char* Expected;
  };
  // The compilers spell the same function differently, for instance {anonymous} and (anonymous
  // namespace). The return type, namespaces, template arguments, parameters and lambda parts are
  // dropped, while enclosing classes stay, as in TBTree.TOp.Split. Operators need care, because
  // their names can contain a blank, < or parentheses.
  const TCase Cases[] = {
      {"void twk::TUdbTable::LockTable(bool, bool)", "TUdbTable.LockTable"},
      {"static const char* twk::TUdbTable::FieldName(int) const", "TUdbTable.FieldName"},
      {"std::vector<std::__cxx11::basic_string<char> > twk::TUdbDataBase::TableNames() const",
       "TUdbDataBase.TableNames"},
      {"twk::TDiskMgr::TDiskMgr()", "TDiskMgr.TDiskMgr"},
      {"twk::{anonymous}::Foo(int)", "Foo"},
      {"void twk::(anonymous namespace)::TChecker::Walk(const std::string&)", "TChecker.Walk"},
      {"void twk::CheckSecurityHeader(const uint8_t*, const std::string&)", "CheckSecurityHeader"},
      {"twk::TBTree::Seek(const uint8_t*)::<lambda(uint32_t)>", "TBTree.Seek"},
      {"auto twk::TBTree::Seek(const uint8_t*)::(anonymous class)::operator()(uint32_t) const", "TBTree.Seek"},
      {"bool twk::TKeyValue::operator<(const twk::TKeyValue&) const", "TKeyValue.operator<"},
      {"twk::TUdbTable::operator bool() const", "TUdbTable.operator bool"},
      {"int twk::TCompare::operator()(const uint8_t*, const uint8_t*) const", "TCompare.operator()"},
      {"T twk::TCache<T>::Get(uint32_t) [with T = twk::TPage]", "TCache.Get"},
      {"void twk::TBTree::TOp::Split(uint16_t)", "TBTree.TOp.Split"},
      {"LockTable", "LockTable"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(UdbCallerName(C.FunctionName), C.Expected) << C.FunctionName;
}

// What RaiseUdbError records is the function that called it, or the one a checking helper was
// called from when the helper passes its own caller on.
struct TRaiser {
  // A default argument is evaluated where the function is called, so Caller describes the code
  // that called CheckValue. It has to be passed on, or RaiseUdbError would record CheckValue
  // itself.
  static void CheckValue(int Value, TUdbCaller Caller = TUdbCaller::current()) {
    if (Value < 0) RaiseUdbError(ueInvalidFieldLength, "negative", Caller);
  }
  static void Raise() { RaiseUdbError(ueInternal, "direct"); }
  static void Store(int Value) { CheckValue(Value); }
};

TEST(udbErrors, RaisedErrorNamesItsCaller) {
#if defined(__cpp_lib_source_location)
  // With std::source_location the function name comes with its class, so the expected names are
  // TRaiser.Raise and TRaiser.Store.
  const std::string Prefix = "TRaiser.";
#else
  const std::string Prefix;  // the bare function name only
#endif
  try {
    TRaiser::Raise();
    ADD_FAILURE() << "no error";
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.Caller(), Prefix + "Raise");
    EXPECT_EQ(E.Context(), "direct");
  }
  try {
    // The error is raised two calls down, inside CheckValue, and yet Store has to be the name
    // recorded.
    TRaiser::Store(-1);
    ADD_FAILURE() << "no error";
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.Caller(), Prefix + "Store");
    EXPECT_EQ(E.ErrorCode(), ueInvalidFieldLength);
  }
}

}  // namespace
}  // namespace twk::test
