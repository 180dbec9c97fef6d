/*
 * Adds up page use in a connected database file, one map entry at a time, and can then count the
 * rows and free blocks of its user tables. MeasureSpace first builds the list of tables and a
 * lookup from table id to list position, then charges each mapped page to its owner under a header
 * read lock. That lock is given up before the tables are opened for counting. CountTableRows needs
 * the page totals from the map walk, because they bound its walk of the free chains.
 */
#include "udb/udbSpace.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbBytes.h"
#include "udb/udbDataSet.h"
#include "udb/udbMapPages.h"

namespace twk {

namespace {

// The header read lock for the map walk, unless the caller holds a header lock already; given up
// without writing anything when the walk fails.
class THeaderReadHold {
public:
  // Nested use is allowed: if the caller already holds a header lock, FHeld is false and neither
  // Release nor the destructor gives that lock up.
  explicit THeaderReadHold(TDiskMgr& Disk) : FDisk(Disk), FHeld(!Disk.HeaderLocked()) {
    if (FHeld) FDisk.LockHeaderForRead();
  }
  ~THeaderReadHold() {
    if (!FHeld) return;
    // An exception must not leave a destructor, so a failed unlock falls back to abandoning the
    // lock.
    try {
      FDisk.UnlockHeader();
    } catch (const std::exception&) {
      FDisk.AbandonHeaderLock();
    }
  }
  // Called on the normal path so that an unlock error reaches the caller, which the destructor
  // would swallow. FHeld is cleared first, so the destructor does not unlock a second time.
  void Release() {
    if (!FHeld) return;
    FHeld = false;
    FDisk.UnlockHeader();
  }
  THeaderReadHold(const THeaderReadHold&) = delete;
  THeaderReadHold& operator=(const THeaderReadHold&) = delete;

private:
  TDiskMgr& FDisk;
  bool FHeld;
};

// The blocks of a free chain (docs/file-format.md, "Free blocks"): each link heads a run whose
// length it gives. The walk ends at a loop or once it counts more blocks than the pages hold.
uint64_t FreeBlocks(TBaseIOInterface& IO, uint32_t Head, uint64_t Limit) {
  const uint32_t Size = static_cast<uint32_t>(IO.BlockSize());
  std::vector<uint8_t> Block(Size);
  std::set<uint32_t> Seen;
  uint64_t Count = 0;
  // Each run adds its whole length, so Count can pass Limit within one step; the final min brings
  // it back. An address seen before ends the walk, which stops a chain that links to itself.
  while (Head != 0 && Seen.insert(Head).second && Count <= Limit) {
    IO.CheckBlockAddress(Head);
    IO.ReadBlock(Head, Size, Block.data());
    Count += GetLE32(Block.data() + 12);
    Head = GetLE32(Block.data() + 8);
  }
  return std::min(Count, Limit);
}

// Reads every record block of an open table: its live records and the bytes of their blobs; and
// walks its free chains.
void CountTableRows(TUdbTable& Table, TUdbTableSpace& Space, uint32_t PageSize) {
  TTableReadHold Hold(Table);
  const TTableDef& Def = Table.TableDef();
  const TTableHeader& Header = *Def.Header();
  Space.RecordBlockSize = static_cast<uint32_t>(Def.RecordIO()->BlockSize());
  // Three record pages of 4096 bytes with 100-byte blocks give a limit of 12288 / 100 = 122
  // blocks.
  Space.FreeRecordBlocks =
      FreeBlocks(*Def.RecordIO(), Header.RecordFreeHead(), uint64_t{Space.RecordPages} * PageSize / Space.RecordBlockSize);
  if (Def.UsesBlobs && Def.BlobIO() != nullptr) {
    Space.BlobBlockSize = static_cast<uint32_t>(Def.BlobIO()->BlockSize());
    Space.FreeBlobBlocks =
        FreeBlocks(*Def.BlobIO(), Header.BlobFreeHead(), uint64_t{Space.BlobPages} * PageSize / Space.BlobBlockSize);
  }
  const uint32_t Size = static_cast<uint32_t>(Def.RecordSize);
  const uint32_t Signature = AllocationCode(static_cast<uint32_t>(Def.TableID), puRecord);
  std::vector<int32_t> BlobFields;
  for (size_t I = 0; I < Def.InternalFields.Count(); ++I)
    if (Def.InternalFields.Item(I).IsBlob()) BlobFields.push_back(Def.InternalFields.Item(I).FieldIndex);
  std::vector<uint8_t> Record(Size);
  for (const uint32_t Address : Def.RecordIO()->ListAllBlocks()) {
    Def.RecordIO()->ReadBlock(Address, Size, Record.data());
    if (Record[0] != kRecordLive || RecordSignature(Record.data()) != Signature) continue;
    ++Space.Rows;
    for (const int32_t Field : BlobFields) {
      uint32_t BlobAddress = 0, Length = 0;
      // The reference inside the record already gives the blob's length, so no blob block is read.
      Def.InternalFields.GetBlobRef(Record.data(), Field, BlobAddress, Length);
      Space.BlobBytes += Length;
    }
  }
}

}  // namespace

const TUdbTableSpace* TUdbSpaceReport::Find(const std::string& Name) const {
  for (const TUdbTableSpace& T : Tables)
    if (SameText(T.Name, Name)) return &T;
  return nullptr;
}

TUdbSpaceReport MeasureSpace(TUdbDataBase& Db, bool CountRows) {
  Db.CheckConnected();
  if (!Db.HasDisk()) RaiseUdbError(ueInMemoryDatabase, "Only a database file can be measured");
  TDiskMgr& Disk = Db.Disk();
  TUdbSpaceReport Report;

  // Which table each id stands for: the master tables by their fixed ids, the others by their
  // definitions. User ids lie below the system ids, so one map holds both.
  for (const bool System : {false, true}) {
    for (const std::string& Name : Db.TableNames(System)) {
      const auto Def = Db.ReadTableDef(Name);
      if (!Def->Memory) Report.Tables.push_back({Name, static_cast<uint32_t>(Def->TableID), System});
    }
  }
  Report.Tables.push_back({kMasterUserTable, kSystemTableIdBase, true});
  Report.Tables.push_back({kMasterSystemTable, kSystemTableIdBase + 1, true});
  std::stable_sort(Report.Tables.begin(), Report.Tables.end(), [](const TUdbTableSpace& A, const TUdbTableSpace& B) {
    return A.System != B.System ? B.System : A.System && A.TableId < B.TableId;
  });
  // Positions are stored instead of pointers and are taken after the sort, since sorting moves the
  // elements.
  std::map<uint32_t, size_t> ById;
  for (size_t I = 0; I < Report.Tables.size(); ++I) ById[Report.Tables[I].TableId] = I;

  {
    THeaderReadHold Hold(Disk);
    Report.PageSize = Disk.PageSize();
    Report.FileSize = Disk.FileSize();
    Report.PageCount = Disk.PageCount();
    TMapPageMgr& Map = Disk.MapPageMgr();
    const uint32_t PerMapPage = Map.EntriesPerPage();
    uint32_t Described = 0;
    for (const TMapPageMgr::TMapPage& Page : Map.LoadAllMapPages()) {
      for (uint32_t K = 0; K < PerMapPage; ++K) {
        // With 4096-byte pages a map page has (4096 - 20) / 2 = 2038 entries, so entry 5 of map
        // page 1 is page 2043.
        const uint64_t PageNo = uint64_t{Page.Index} * PerMapPage + K;
        if (PageNo >= Report.PageCount) break;
        ++Described;
        const uint16_t Entry = Page.Entry(K);
        // A free entry must be recognised first, because its low bits are a chain offset and not a
        // table id.
        if (Entry & 0x8000) {
          ++Report.FreePages;
          continue;
        }
        const uint32_t TableId = Entry >> 4, Usage = Entry & 15;
        if (TableId == 0 && Usage == puSystem) {
          ++Report.SystemPages;
          continue;
        }
        if (TableId == 0 && Usage == puMapPage) {
          ++Report.MapPages;
          continue;
        }
        const auto Owner = ById.find(TableId);
        if (Entry == 0 || Owner == ById.end()) {
          ++Report.OtherPages;
          continue;
        }
        TUdbTableSpace& Space = Report.Tables[Owner->second];
        if (Usage == puRecord)
          ++Space.RecordPages;
        else if (Usage == puBlob)
          ++Space.BlobPages;
        else if (Usage == puIndex)
          ++Space.IndexPages;
        else
          ++Report.OtherPages;
      }
    }
    // Pages beyond the entries of the last map page were never visited and are counted here as
    // having no known owner.
    Report.OtherPages += Report.PageCount - std::min(Described, Report.PageCount);
    Hold.Release();
  }

  if (CountRows) {
    for (TUdbTableSpace& Space : Report.Tables) {
      if (Space.System) continue;
      TUdbTable Table(&Db);
      Table.SetTableName(Space.Name);
      Table.Open();
      CountTableRows(Table, Space, Report.PageSize);
    }
  }
  return Report;
}

}  // namespace twk
