// The integrity checker (udbCheck.h). It reads every structure of the file the way the engine reads
// it, through the engine's own classes, and compares what it finds against what the other
// structures say:
//
//   map pages         their chains and free lists; every page of the file owned by a known table
//   table-header maps every pair's header is a 256-byte block of the system pages and names the
//                     pair's table; every pair belongs to a table named in a master table
//   header blocks     each is a table's header or lies on one of the two free-block chains
//   master tables     read as tables ($MSTRTBLUSER, $MSTRTBLSYSTEM); each row names one table whose
//                     definition parses and whose id and index count match the map and the header
//   every table       records (fields readable and well formed), blob chains, free-block chains,
//                     every index against every record, and the bytes the format keeps zero
//   the program's way every user table opened and walked as a program does
//
// An engine error met on the way is a problem of the file like any other.
#include "udb/udbCheck.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbBytes.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbDataSet.h"
#include "udb/udbMapPages.h"
#include "udb/udbTableHeaders.h"

namespace twk {

namespace {

bool IsSystemName(const std::string& Name) { return !Name.empty() && Name[0] == '$'; }

bool AllZero(const uint8_t* Bytes, size_t Count) {
  return std::all_of(Bytes, Bytes + Count, [](uint8_t B) { return B == 0; });
}

// Free blocks are zero except the link at 8 and the run length at 12.
constexpr uint32_t kFreeNextOffset = 8;
constexpr uint32_t kFreeCountOffset = 12;

bool LooksFree(const std::vector<uint8_t>& Block) {
  return AllZero(Block.data(), kFreeNextOffset) &&
         AllZero(Block.data() + kFreeCountOffset + 4, Block.size() - kFreeCountOffset - 4);
}

const char* const kMasterNames[2] = {kMasterUserTable, kMasterSystemTable};
const char* const kMapNames[2] = {"user table-header map", "system table-header map"};

class TChecker {
public:
  explicit TChecker(TUdbDataBase& Db) : FDb(Db), FDisk(Db.Disk()) {}

  TUdbCheckReport Run() {
    // Each step reports what it finds itself; anything that still escapes one is a problem too.
    Try("map pages", [&] { FDisk.CheckMapPages(); });
    for (const bool System : {false, true}) Try(kMapNames[System], [&] { ReadHeaderMap(System); });
    Try("map pages", [&] { CheckPageOwners(); });
    Try("table-header blocks", [&] { CheckHeaderBlocks(); });
    for (const bool System : {false, true}) Try(kMasterNames[System], [&] { CheckMaster(System); });
    Try("tables", [&] { CheckNamedTables(); });
    Try("tables", [&] { ReadAsTheProgramDoes(); });
    FReport.Tables = FTables;
    return std::move(FReport);
  }

private:
  // A pair of a table-header map with what its header block says.
  struct TMapPair {
    uint32_t Id = 0;
    uint32_t Address = 0;
    bool HeaderRead = false;
    uint32_t IndexCount = 0;
  };
  // A row of a master table.
  struct TRow {
    uint32_t Address = 0;
    std::string Name;
    std::unique_ptr<TTableDef> Def;
  };

  void Problem(const std::string& Where, const std::string& What) { FReport.Problems.push_back({Where, What}); }

  template <typename TStep>
  bool Try(const std::string& Where, TStep&& Step) {
    try {
      Step();
      return true;
    } catch (const EUdbDatabaseError& E) {
      Problem(Where, Format("error %d: %s%s%s", E.ErrorCode(), E.CatalogueMessage().c_str(),
                            E.Context().empty() ? "" : " - ", E.Context().c_str()));
    } catch (const std::exception& E) {
      Problem(Where, E.what());
    }
    return false;
  }

  // Holds the database header's read lock for one step, so that the global header and the map
  // pages it reads are current.
  class THeaderRead {
  public:
    explicit THeaderRead(TDiskMgr& Disk) : FDisk(Disk) { FDisk.LockHeaderForRead(); }
    ~THeaderRead() {
      try {
        FDisk.UnlockHeader();
      } catch (const std::exception&) {
        FDisk.AbandonHeaderLock();
      }
    }
    THeaderRead(const THeaderRead&) = delete;
    THeaderRead& operator=(const THeaderRead&) = delete;

  private:
    TDiskMgr& FDisk;
  };

  uint32_t GlobalItem(uint32_t Offset) {
    THeaderRead Lock(FDisk);
    return FDisk.GlobalHdr().GlobalInterfaceGetHdrItem(Offset);
  }

  // The interface of the system or user table-header blocks, made as the database makes it.
  std::unique_ptr<TDiskIOInterface> HeaderInterface(bool System) {
    auto IO = std::make_unique<TDiskIOInterface>();
    IO->SetDiskMgr(&FDisk);
    IO->SetBlockSize(static_cast<int32_t>(kTableHeaderSize));
    IO->SetGlobalItemOffset(System ? ghSystemHdrFreeHead : ghUserHdrFreeHead);
    IO->SetTableId(0);
    IO->SetUsage(puSystem);
    IO->SetIOFlags(0);
    IO->Open();
    return IO;
  }

  // Every allocated page belongs to the system, to the map or to a table that has a header.
  void CheckPageOwners() {
    std::vector<TMapPageMgr::TMapPage> Pages;
    if (!Try("map pages", [&] {
          THeaderRead Lock(FDisk);
          Pages = FDisk.MapPageMgr().LoadAllMapPages();
        }))
      return;
    // Without both maps every page of the missing one's tables would look ownerless.
    if (!FMapRead[false] || !FMapRead[true]) return;
    std::set<uint32_t> Known;
    for (const bool System : {false, true})
      for (const TMapPair& Pair : FMaps[System]) Known.insert(Pair.Id);
    const uint32_t PageCount = FDisk.PageCount();
    const uint32_t PerMapPage = FDisk.MapPageMgr().EntriesPerPage();
    // Pages of one owner are reported together: (code) -> (count, first page).
    std::map<uint16_t, std::pair<uint32_t, uint32_t>> Unknown;
    for (const auto& Page : Pages) {
      for (uint32_t K = 0; K < PerMapPage; ++K) {
        const uint32_t PageNo = Page.Index * PerMapPage + K;
        const uint16_t Entry = Page.Entry(K);
        if (Entry == 0 || (Entry & 0x8000) != 0) continue;
        if (PageNo >= PageCount) {
          Problem("map pages", Format("page %u lies beyond the end of the file (%u pages) but has the allocation code %u",
                                      PageNo, PageCount, Entry));
          continue;
        }
        const uint32_t TableId = Entry >> 4, Usage = Entry & 15;
        const bool Sound = TableId == 0 ? (Usage == puSystem || Usage == puMapPage)
                                        : (Usage == puIndex || Usage == puRecord || Usage == puBlob) && Known.count(TableId);
        if (Sound) continue;
        auto& Seen = Unknown[Entry];
        if (Seen.first++ == 0) Seen.second = PageNo;
      }
    }
    for (const auto& [Code, Seen] : Unknown)
      Problem("map pages", Format("%u page%s from page %u on carry the allocation code %u (table %u, usage %u), which "
                                  "belongs to no table of the table-header maps",
                                  Seen.first, Seen.first == 1 ? "" : "s", Seen.second, Code, Code >> 4, Code & 15));
  }

  // Each pair's header: a block of the system pages whose id, size and index count are sound.
  void ReadHeaderMap(bool System) {
    const char* Where = kMapNames[System];
    std::vector<std::pair<uint32_t, uint32_t>> Map;
    if (!Try(Where, [&] {
          TTableHeaderMgr& Headers = FDb.TableDefMgr(false, System).HeaderMgr();
          Headers.ReadMap();
          Map = Headers.Map();
        }))
      return;
    auto IO = HeaderInterface(System);
    std::vector<uint8_t> Header(kTableHeaderSize);
    for (const auto& [Id, Address] : Map) {
      TMapPair Pair{Id, Address, false, 0};
      const std::string At = Format("%s: the header of table %u at %u", Where, Id, Address);
      const auto Shared = FHeaderOwners.emplace(Address, Id);
      if (!Shared.second)
        Problem(Where, Format("tables %u and %u share the header at %u", Shared.first->second, Id, Address));
      const uint32_t HeaderAddress = Address;  // clang before 16 cannot capture a structured binding
      if (Try(At, [&] {
            IO->CheckBlockAddress(HeaderAddress);
            IO->ReadBlock(HeaderAddress, kTableHeaderSize, Header.data());
          })) {
        const uint32_t NamedId = GetLE32(Header.data() + thTableId);
        const uint32_t Size = GetLE32(Header.data() + thHeaderSize);
        const uint32_t Indexes = GetLE32(Header.data() + thIndexCount);
        if (NamedId != Id) Problem(At, Format("it names table %u", NamedId));
        if (Size != kTableHeaderSize) Problem(At, Format("its size is %u, not %u", Size, kTableHeaderSize));
        if (Indexes > kMaxIndexSlots) Problem(At, Format("it gives %u indexes, more than %u", Indexes, kMaxIndexSlots));
        Pair.HeaderRead = NamedId == Id && Size == kTableHeaderSize && Indexes <= kMaxIndexSlots;
        Pair.IndexCount = Indexes;
      }
      FMaps[System].push_back(Pair);
    }
    FMapRead[System] = true;
  }

  // Every 256-byte block of the system pages is a table's header or lies on one of the two free
  // chains of header blocks.
  void CheckHeaderBlocks() {
    const char* Where = "table-header blocks";
    auto SystemIO = HeaderInterface(true);
    auto UserIO = HeaderInterface(false);
    std::vector<uint32_t> Blocks;
    if (!Try(Where, [&] { Blocks = SystemIO->ListAllBlocks(); })) return;
    // The reserved pages carry the same code; they hold the headers of the file, not blocks.
    const uint32_t Reserved = kUdbReservedPages * FDisk.PageSize();
    Blocks.erase(std::remove_if(Blocks.begin(), Blocks.end(), [&](uint32_t A) { return A < Reserved; }), Blocks.end());
    uint32_t SystemHead = 0, UserHead = 0;
    if (!Try(Where, [&] {
          SystemHead = GlobalItem(ghSystemHdrFreeHead);
          UserHead = GlobalItem(ghUserHdrFreeHead);
        }))
      return;
    const auto SystemFree = WalkFreeChain(*SystemIO, SystemHead, Blocks, "system table-header blocks");
    const auto UserFree = WalkFreeChain(*UserIO, UserHead, Blocks, "user table-header blocks");
    if (!SystemFree || !UserFree) return;
    std::vector<uint32_t> Stray;
    for (const uint32_t Address : Blocks) {
      const bool InUse = FHeaderOwners.count(Address) != 0;
      const int Chains = static_cast<int>(SystemFree->count(Address) + UserFree->count(Address));
      if (Chains > 1) Problem(Where, Format("the block at %u lies on both free chains", Address));
      if (InUse && Chains > 0)
        Problem(Where, Format("the header of table %u at %u lies on a free chain", FHeaderOwners[Address], Address));
      if (!InUse && Chains == 0) Stray.push_back(Address);
    }
    ReportStray(Where, Stray, "is neither a table's header nor free", "are neither tables' headers nor free");
  }

  // Blocks with the same fault (say, neither in use nor free) are reported together, by their
  // number and the first.
  void ReportStray(const std::string& Where, const std::vector<uint32_t>& Stray, const char* One, const char* Many,
                   const char* Noun = "block") {
    if (Stray.size() == 1) Problem(Where, Format("the %s at %u %s", Noun, Stray[0], One));
    if (Stray.size() > 1) Problem(Where, Format("%zu %ss, the first at %u, %s", Stray.size(), Noun, Stray[0], Many));
  }

  // Walks a free-block chain over the blocks of one owner (in the order ListAllBlocks gives them,
  // run after run) and returns the blocks it covers; nothing when the chain is damaged, which is
  // then reported.
  std::optional<std::set<uint32_t>> WalkFreeChain(TBaseIOInterface& IO, uint32_t Head,
                                                  const std::vector<uint32_t>& Blocks, const std::string& Where) {
    const uint32_t B = static_cast<uint32_t>(IO.BlockSize());
    const size_t PerRun = TDiskMgr::GetBestPageRequestSize(B, FDisk.PageSize()) / B;
    std::unordered_map<uint32_t, size_t> Position;
    for (size_t I = 0; I < Blocks.size(); ++I) Position.emplace(Blocks[I], I);
    std::set<uint32_t> Free, Heads;
    std::vector<uint8_t> Block(B);
    while (Head != 0) {
      if (!Heads.insert(Head).second) {
        Problem(Where, Format("the free-block chain loops back to %u", Head));
        return std::nullopt;
      }
      const auto It = Position.find(Head);
      if (It == Position.end()) {
        Problem(Where, Format("the free-block chain leads to %u, which is not a block of its pages", Head));
        return std::nullopt;
      }
      if (!Try(Where, [&] { IO.ReadBlock(Head, B, Block.data()); })) return std::nullopt;
      const uint32_t Next = GetLE32(Block.data() + kFreeNextOffset);
      const uint32_t Count = GetLE32(Block.data() + kFreeCountOffset);
      // A free run never reaches past the page run it was cut from.
      if (!LooksFree(Block) || Count == 0 || Count > PerRun - It->second % PerRun) {
        Problem(Where, Format("the free-block chain leads to %u, which is not a free block", Head));
        return std::nullopt;
      }
      for (uint32_t I = 0; I < Count; ++I) {
        const uint32_t Address = Blocks[It->second + I];
        if (I > 0) {
          if (!Try(Where, [&] { IO.ReadBlock(Address, B, Block.data()); })) return std::nullopt;
          if (!AllZero(Block.data(), B)) {
            Problem(Where, Format("the free run at %u holds the block at %u, which is not empty", Head, Address));
            return std::nullopt;
          }
        }
        if (!Free.insert(Address).second) {
          Problem(Where, Format("two free runs hold the block at %u", Address));
          return std::nullopt;
        }
      }
      Head = Next;
    }
    return Free;
  }

  // The tail of each page run that holds no whole block stays as the run was written: zero.
  void CheckRunTails(TBaseIOInterface& IO, const std::vector<uint32_t>& Blocks, const std::string& Where) {
    const uint32_t B = static_cast<uint32_t>(IO.BlockSize());
    const uint32_t RunSize = TDiskMgr::GetBestPageRequestSize(B, FDisk.PageSize());
    const size_t PerRun = RunSize / B;
    const uint32_t Tail = RunSize - static_cast<uint32_t>(PerRun) * B;
    if (Tail == 0) return;
    std::vector<uint8_t> Bytes(Tail);
    std::vector<uint32_t> Unclean;
    for (size_t I = 0; I < Blocks.size(); I += PerRun) {
      const uint32_t Start = Blocks[I] + static_cast<uint32_t>(PerRun) * B;
      if (!Try(Where, [&] { IO.ReadBlock(Start, Tail, Bytes.data()); })) return;
      if (!AllZero(Bytes.data(), Tail)) Unclean.push_back(Blocks[I]);
    }
    ReportStray(Where, Unclean, "holds bytes in its unused tail", "hold bytes in their unused tails", "page run");
  }

  // The fields of a live record as the format defines them: null flags 0 or 1, null fields
  // without data, string lengths below their field's size with zeros after them, Booleans 0 or 1,
  // blob values never empty.
  void CheckFields(const TTableDef& Def, const uint8_t* Rec, const std::string& Where) {
    const TInternalFields& Fields = Def.InternalFields;
    if (Rec[1] != 0) Problem(Where, Format("byte 1 of the record is %u, not 0", Rec[1]));
    for (size_t I = 0; I < Fields.Count(); ++I) {
      const TInternalFieldItem& F = Fields.Item(I);
      const char* Name = F.FieldName.c_str();
      const uint8_t Flag = Rec[F.NullFlagOffset];
      const uint8_t* Data = Rec + F.DataOffset;
      if (Flag > 1) {
        Problem(Where, Format("the null flag of field %s is %u", Name, Flag));
        continue;
      }
      if (Flag == 0) {
        if (!AllZero(Data, F.FieldSize) || (F.SizeMarkerOffset != 0 && GetLE16(Rec + F.SizeMarkerOffset) != 0))
          Problem(Where, Format("field %s is null but holds data", Name));
        continue;
      }
      if (F.IsBlob()) {
        if (GetLE32(Data + 4) == 0) Problem(Where, Format("blob field %s has a value of no bytes", Name));
      } else if (F.SizeMarkerOffset != 0) {
        const uint32_t Length = GetLE16(Rec + F.SizeMarkerOffset);
        if (Length >= F.FieldSize)
          Problem(Where, Format("the length marker of field %s (%u) is not below its size %u", Name, Length, F.FieldSize));
        else if (!AllZero(Data + Length, F.FieldSize - Length))
          Problem(Where, Format("field %s holds bytes beyond its length %u", Name, Length));
      } else if (F.DataType() == ftBoolean && Data[0] > 1) {
        Problem(Where, Format("Boolean field %s holds %u", Name, Data[0]));
      }
    }
  }

  // One open table: its header, its records and their fields, its blob chains and free chains,
  // and every index against every record. Returns the live records by address.
  std::map<uint32_t, std::vector<uint8_t>> CheckTable(TUdbTable& T, const std::string& Name) {
    std::map<uint32_t, std::vector<uint8_t>> Live;
    const TTableDef& Def = T.TableDef();
    const uint32_t RecordSize = static_cast<uint32_t>(Def.RecordSize);
    const uint16_t Code = AllocationCode(static_cast<uint32_t>(Def.TableID), puRecord);
    ++FTables;
    if (!Try(Name + ": table header", [&] { Def.Header()->ReadHeader(); })) return Live;
    const TTableHeader& Header = *Def.Header();

    // Records: every block of the table's record pages is a live record or free.
    std::vector<uint32_t> Blocks;
    if (!Try(Name + ": record blocks", [&] { Blocks = Def.RecordIO()->ListAllBlocks(); })) return Live;
    const std::set<uint32_t> RecordBlocks(Blocks.begin(), Blocks.end());
    std::vector<uint32_t> NotLive;
    std::map<uint32_t, uint32_t> Sequences;
    std::vector<uint8_t> Rec(RecordSize);
    for (const uint32_t Address : Blocks) {
      const std::string Where = Format("%s: record at %u", Name.c_str(), Address);
      if (!Try(Where, [&] { Def.RecordIO()->ReadBlock(Address, RecordSize, Rec.data()); })) continue;
      if (Rec[0] != kRecordLive) {
        NotLive.push_back(Address);
        continue;
      }
      if (RecordSignature(Rec.data()) != Code) {
        Problem(Where, Format("signature %u is not this table's %u", RecordSignature(Rec.data()), Code));
        continue;
      }
      Live.emplace(Address, Rec);
      CheckFields(Def, Rec.data(), Where);
      const uint32_t Sequence = RecordSequenceNo(Rec.data());
      if (Sequence == 0 || Sequence > Header.LastSequenceNo())
        Problem(Where, Format("its sequence number %u was never given (the last one given is %u)", Sequence,
                              Header.LastSequenceNo()));
      const auto Taken = Sequences.emplace(Sequence, Address);
      if (!Taken.second)
        Problem(Where, Format("the record at %u has the same sequence number %u", Taken.first->second, Sequence));
    }
    const auto FreeRecords = WalkFreeChain(*Def.RecordIO(), Header.RecordFreeHead(), Blocks, Name + ": record blocks");
    if (FreeRecords) {
      std::vector<uint32_t> Stray;
      for (const uint32_t Address : NotLive)
        if (!FreeRecords->count(Address)) Stray.push_back(Address);
      ReportStray(Name + ": record blocks", Stray, "is neither a live record nor free",
                  "are neither live records nor free");
    }
    CheckRunTails(*Def.RecordIO(), Blocks, Name + ": record blocks");

    CheckBlobs(Def, Header, Live, Name);
    CheckIndexes(Def, Live, RecordBlocks, Name);
    return Live;
  }

  // Every blob chain holds exactly the length its record gives, in full blocks but the last, whose
  // unused bytes are zero; every blob block belongs to one chain or lies on the free chain.
  void CheckBlobs(const TTableDef& Def, const TTableHeader& Header, const std::map<uint32_t, std::vector<uint8_t>>& Live,
                  const std::string& Name) {
    if (!Def.UsesBlobs || Def.Blob() == nullptr) return;
    const TInternalFields& Fields = Def.InternalFields;
    std::map<uint32_t, uint32_t> Owner;  // blob block -> record
    const uint32_t B = static_cast<uint32_t>(Def.DefaultBlobSize);
    std::vector<uint8_t> Last(B);
    bool AllRead = true;
    for (const auto& [Address, Rec] : Live) {
      for (size_t I = 0; I < Fields.Count(); ++I) {
        const TInternalFieldItem& F = Fields.Item(I);
        if (!F.IsBlob() || Fields.IsFieldNull(Rec.data(), F.FieldIndex)) continue;
        uint32_t BlobAddress = 0, Length = 0;
        Fields.GetBlobRef(Rec.data(), F.FieldIndex, BlobAddress, Length);
        if (Length == 0) continue;
        std::vector<TBlobInterface::TChainBlock> Chain;
        const std::string Where = Format("%s: record at %u, blob %s", Name.c_str(), Address, F.FieldName.c_str());
        if (!Try(Where, [&] { Chain = Def.Blob()->CollectChain(BlobAddress, Length); })) {
          AllRead = false;
          continue;
        }
        for (const auto& Block : Chain) {
          const auto Taken = Owner.emplace(Block.Address, Address);
          if (!Taken.second)
            Problem(Where, Format("its block at %u belongs to the record at %u as well", Block.Address, Taken.first->second));
          if (&Block != &Chain.back() && Block.Count != B - 8)
            Problem(Where, Format("its block at %u holds %u bytes, not a full block's %u", Block.Address, Block.Count, B - 8));
        }
        const TBlobInterface::TChainBlock& End = Chain.back();
        if (Try(Where, [&] { Def.BlobIO()->ReadBlock(End.Address, B, Last.data()); }) &&
            !AllZero(Last.data() + 8 + End.Count, B - 8 - End.Count))
          Problem(Where, Format("its last block at %u holds bytes after its %u data bytes", End.Address, End.Count));
      }
    }
    std::vector<uint32_t> Blocks;
    if (!Try(Name + ": blob blocks", [&] { Blocks = Def.BlobIO()->ListAllBlocks(); })) return;
    CheckRunTails(*Def.BlobIO(), Blocks, Name + ": blob blocks");
    const auto Free = WalkFreeChain(*Def.BlobIO(), Header.BlobFreeHead(), Blocks, Name + ": blob blocks");
    // A broken chain leaves its tail unowned; that is reported once, above.
    if (!Free || !AllRead) return;
    std::vector<uint32_t> Stray;
    for (const uint32_t Address : Blocks)
      if (!Owner.count(Address) && !Free->count(Address)) Stray.push_back(Address);
    ReportStray(Name + ": blob blocks", Stray, "belongs to no record and is not free",
                "belong to no record and are not free");
  }

  // Each index tree is sound and holds exactly one entry per live record, with exactly the key
  // bytes the record gives; the trees together use every index page of the table.
  void CheckIndexes(const TTableDef& Def, const std::map<uint32_t, std::vector<uint8_t>>& Live,
                    const std::set<uint32_t>& RecordBlocks, const std::string& Name) {
    std::unique_ptr<TIndexManager> Indexes;
    if (!Try(Name + ": indexes", [&] { Indexes = Def.CreateIndexManager(); })) return;
    uint64_t Nodes = 0;
    bool AllTrees = true;
    for (size_t I = 0; I < Indexes->Count(); ++I) {
      TIndexItem& Index = Indexes->Item(I);
      const std::string Where = Name + ": index " + (Index.IndexName.empty() ? "(primary)" : Index.IndexName);
      TTreeCheck Tree;
      if (!Try(Where, [&] { Tree = Index.Tree().CheckTree(); })) {
        AllTrees = false;
        continue;
      }
      Nodes += Tree.Nodes;
      if (Tree.Records != Live.size())
        Problem(Where, Format("%llu entries for %zu records", static_cast<unsigned long long>(Tree.Records), Live.size()));
      std::set<uint32_t> Seen;
      const size_t Slot = static_cast<size_t>(Index.MaximumKeySize);
      Try(Where, [&] {
        // The tree was found sound, so the walk ends; the bound only guards against the unforeseen.
        uint64_t Steps = 0;
        for (bool Ok = Index.First(); Ok && Steps <= Tree.Records; Ok = Index.Next(), ++Steps) {
          const uint32_t Address = Index.RecordAddress();
          const auto Record = Live.find(Address);
          if (Record == Live.end()) {
            Problem(Where, RecordBlocks.count(Address)
                               ? Format("entry for %u, which is not a live record of the table", Address)
                               : Format("entry for %u, which lies outside the table's record blocks", Address));
            continue;
          }
          if (!Seen.insert(Address).second) Problem(Where, Format("second entry for the record at %u", Address));
          std::vector<uint8_t> Key;
          if (!Try(Format("%s: record at %u", Name.c_str(), Address),
                   [&] { Key = Index.KeyFromRecord(Record->second.data(), Address); }))
            continue;
          if (!std::equal(Key.begin() + kKeySlotHeader, Key.begin() + static_cast<std::ptrdiff_t>(Slot),
                          Index.CurrentKey() + kKeySlotHeader))
            Problem(Where, Format("the key of the record at %u differs from its entry", Address));
        }
      });
      for (const auto& [Address, Rec] : Live)
        if (!Seen.count(Address)) Problem(Where, Format("no entry for the record at %u", Address));
    }
    std::vector<uint32_t> Pages;
    if (!AllTrees || !Try(Name + ": index pages", [&] { Pages = Def.IndexIO()->ListAllBlocks(); })) return;
    if (Pages.size() != Nodes)
      Problem(Name + ": index pages", Format("%zu pages hold index nodes of the table, its trees use %llu", Pages.size(),
                                             static_cast<unsigned long long>(Nodes)));
    // A node is zero beyond its entries, and an inner node has no leaf links.
    std::vector<uint8_t> Node(kIndexPageSize);
    std::vector<uint32_t> Unclean;
    for (const uint32_t Address : Pages) {
      if (!Try(Name + ": index pages", [&] { Def.IndexIO()->ReadBlock(Address, kIndexPageSize, Node.data()); })) return;
      const uint32_t Used = std::min(GetLE32(Node.data() + 4), kIndexPageSize - kNodeHeaderSize);
      if (!AllZero(Node.data() + kNodeHeaderSize + Used, kIndexPageSize - kNodeHeaderSize - Used) ||
          (GetLE32(Node.data()) == 0 && !AllZero(Node.data() + 8, 8)))
        Unclean.push_back(Address);
    }
    ReportStray(Name + ": index pages", Unclean, "holds bytes beyond its entries", "hold bytes beyond their entries",
                "page");
  }

  // A master table as a table, then its rows: each names one table whose definition parses and
  // matches its entry in the table-header map.
  void CheckMaster(bool System) {
    const char* Master = kMasterNames[System];
    const uint32_t Id = kSystemTableIdBase + (System ? 1 : 0);
    const auto Pair = std::find_if(FMaps[true].begin(), FMaps[true].end(), [&](const TMapPair& P) { return P.Id == Id; });
    if (Pair == FMaps[true].end()) {
      Problem(Master, Format("its table id %u has no entry in the system table-header map", Id));
      return;
    }
    if (Pair->HeaderRead && Pair->IndexCount != 1)
      Problem(Master, Format("its table header gives %u indexes, the table has 1", Pair->IndexCount));
    TUdbTable T(&FDb);
    if (!Try(Master, [&] { T.OpenInternal(MasterTableDefOf(FDb, Master, Id)); })) return;
    const auto Live = CheckTable(T, Master);
    const TInternalFields& Fields = T.TableDef().InternalFields;
    const TInternalFieldItem& NameField = *Fields.FindField("Name");
    const TInternalFieldItem& DefField = *Fields.FindField("TableDef");
    for (const auto& [Address, Rec] : Live) {
      const std::string Where = Format("%s: row at %u", Master, Address);
      TRow Row;
      Row.Address = Address;
      std::vector<char> Text(NameField.FieldSize + 1, 0);
      uint32_t Length = 0;
      const std::vector<uint8_t>& Record = Rec;  // clang before 16 cannot capture a structured binding
      if (!Try(Where, [&] { Fields.GetFieldData(Record.data(), NameField.FieldIndex, Text.data(), &Length); })) continue;
      Row.Name.assign(Text.data(), Length);
      const std::string Named = Format("%s: row '%s'", Master, Row.Name.c_str());
      if (Row.Name.empty()) {
        Problem(Where, "it names no table");
        continue;
      }
      if (IsSystemName(Row.Name) != System)
        Problem(Named, Format("a %s table is named in the %s master table", System ? "user" : "system",
                              System ? "system" : "user"));
      uint32_t BlobAddress = 0, BlobLength = 0;
      Fields.GetBlobRef(Rec.data(), DefField.FieldIndex, BlobAddress, BlobLength);
      if (BlobLength == 0) {
        Problem(Named, "it holds no table definition");
        continue;
      }
      std::string Definition;
      if (!Try(Named, [&] { T.TableDef().Blob()->ReadBlob(BlobAddress, Definition, BlobLength); })) continue;
      if (!Try(Named + ": definition", [&] { Row.Def = TTableDef::FromText(Definition); })) continue;
      if (!SameText(Row.Def->TableName, Row.Name))
        Problem(Named, "its definition describes the table '" + Row.Def->TableName + "'");
      CheckDefinition(*Row.Def, Row.Name, Definition, Named + ": definition");
      CheckRow(Row, System, Named);
      FRows.push_back(std::move(Row));
    }
  }

  // What the engine's reader leaves open: a definition's text is exactly the one the engine writes
  // for it (so no byte of it changed unseen), its alternative name is empty (older files) or the
  // table's name (scrambled when encrypted), every key field is the field it names, and names of
  // fields and of indexes are unique, as lookups by name find the first.
  void CheckDefinition(const TTableDef& Def, const std::string& Name, const std::string& Text, const std::string& Where) {
    const std::string Written = Def.ToText();
    if (Written != Text) {
      const auto Differ = std::mismatch(Text.begin(), Text.end(), Written.begin(), Written.end());
      Problem(Where, Format("its text is not the one the engine writes for it (they differ from byte %zu on)",
                            static_cast<size_t>(Differ.first - Text.begin())));
    }
    if (!Def.AltName.empty() && !SameText(Def.Encrypted ? UdbScrambleName(Def.AltName) : Def.AltName, Name))
      Problem(Where, "its alternative name is not the table's name");
    const TInternalFields& Fields = Def.InternalFields;
    std::set<std::string> Names;
    for (size_t I = 0; I < Fields.Count(); ++I)
      if (!Names.insert(UpperCase(Fields.Item(I).FieldName)).second)
        Problem(Where, "two fields are named " + Fields.Item(I).FieldName);
    Names.clear();
    for (const TInternalIndexDef& Index : Def.InternalIndexDefs)
      if (!Names.insert(UpperCase(Index.IndexName)).second) Problem(Where, "two indexes are named " + Index.IndexName);
    for (const TKeyFieldItem& K : Def.KeyFields) {
      const std::string Key = Format("key field %d of index %s", K.KeyIndex, K.IndexName.c_str());
      if (K.Hidden) {
        if (K.PhysicalFieldNo != -1 || K.RecBufOffset != static_cast<int32_t>(kSequenceNoOffset) ||
            K.NullFlagOffset != static_cast<int32_t>(kRecordStatusOffset) || K.DataType != ftInteger)
          Problem(Where, Key + " is hidden but is not the record's sequence number");
        continue;
      }
      if (K.PhysicalFieldNo < 1 || static_cast<size_t>(K.PhysicalFieldNo) > Fields.Count()) {
        Problem(Where, Format("%s names field number %d, which does not exist", Key.c_str(), K.PhysicalFieldNo));
        continue;
      }
      const TInternalFieldItem& F = Fields.Item(static_cast<size_t>(K.PhysicalFieldNo) - 1);
      if (K.FieldName != F.FieldName || K.DataType != F.DataType() || K.FieldSize != static_cast<int32_t>(F.FieldSize) ||
          K.RecBufOffset != static_cast<int32_t>(F.DataOffset) ||
          K.NullFlagOffset != static_cast<int32_t>(F.NullFlagOffset) ||
          K.SizeMarkerOffset != static_cast<int32_t>(F.SizeMarkerOffset))
        Problem(Where, Format("%s (%s) does not agree with field %d (%s)", Key.c_str(), K.FieldName.c_str(),
                              K.PhysicalFieldNo, F.FieldName.c_str()));
    }
  }

  // A row against the other rows and the table-header maps.
  void CheckRow(const TRow& Row, bool System, const std::string& Where) {
    const bool MapOfName = IsSystemName(Row.Name);
    const uint32_t Id = static_cast<uint32_t>(Row.Def->TableID);
    for (const char* Master : kMasterNames)
      if (SameText(Row.Name, Master)) Problem(Where, "it names a master table, which no row describes");
    const auto Name = FNamed.emplace(UpperCase(Row.Name), Row.Address);
    if (!Name.second) Problem(Where, Format("the row at %u names the same table", Name.first->second));
    if (MapOfName != System) return;
    if (!FIds[System].insert(Id).second || (System && Id < kSystemTableIdBase + 2)) {
      Problem(Where, Format("another table has its table id %u", Id));
      return;
    }
    const auto& Map = FMaps[System];
    const auto Pair = std::find_if(Map.begin(), Map.end(), [&](const TMapPair& P) { return P.Id == Id; });
    if (Pair == Map.end()) {
      Problem(Where, Format("its table id %u has no entry in the %s", Id, kMapNames[System]));
      return;
    }
    if (Pair->HeaderRead && Pair->IndexCount != Row.Def->InternalIndexDefs.size())
      Problem(Where, Format("its table header at %u gives %u indexes, its definition %zu", Pair->Address,
                            Pair->IndexCount, Row.Def->InternalIndexDefs.size()));
  }

  // Every table named in a master table, opened by name as the program opens it; and every pair of
  // the table-header maps belongs to one of them.
  void CheckNamedTables() {
    for (const bool System : {false, true})
      for (const TMapPair& Pair : FMaps[System]) {
        const bool Master = System && Pair.Id < kSystemTableIdBase + 2;
        if (!Master && !FIds[System].count(Pair.Id))
          Problem(kMapNames[System], Format("table %u (header at %u) is named in no master table", Pair.Id, Pair.Address));
      }
    std::vector<const TRow*> Rows;
    for (const TRow& Row : FRows) Rows.push_back(&Row);
    // System tables first, then user tables, each by name, as the masters' indexes order them.
    std::stable_sort(Rows.begin(), Rows.end(), [](const TRow* A, const TRow* B) {
      const bool SA = IsSystemName(A->Name), SB = IsSystemName(B->Name);
      return SA != SB ? SA : UpperCase(A->Name) < UpperCase(B->Name);
    });
    std::set<std::string> Done;
    for (const TRow* Row : Rows) {
      if (!Done.insert(UpperCase(Row->Name)).second) continue;
      TUdbTable T(&FDb);
      T.SetTableName(Row->Name);
      if (!Try(Row->Name, [&] { T.Open(); })) {
        FUnopened.insert(UpperCase(Row->Name));
        continue;
      }
      if (!T.TableDef().SameAs(*Row->Def))
        Problem(Row->Name, Format("the program reads another definition than the row at %u holds", Row->Address));
      FLiveCounts[UpperCase(Row->Name)] = CheckTable(T, Row->Name).size();
    }
  }

  // Last, the user tables as a program sees them: listed by the database, opened by name with
  // their default index, and walked from first to last reading every field and blob.
  void ReadAsTheProgramDoes() {
    std::vector<std::string> Names;
    if (!Try("user master table", [&] { Names = FDb.TableNames(false); })) return;
    std::set<std::string> Listed;
    for (const std::string& Name : Names) Listed.insert(UpperCase(Name));
    for (const TRow& Row : FRows)
      if (!IsSystemName(Row.Name) && !Listed.count(UpperCase(Row.Name)))
        Problem(kMasterUserTable, Format("the row at %u names '%s', which the database does not list", Row.Address,
                                         Row.Name.c_str()));
    for (const std::string& Name : Names) {
      if (FUnopened.count(UpperCase(Name))) continue;
      const auto Counted = FLiveCounts.find(UpperCase(Name));
      const size_t Records = Counted == FLiveCounts.end() ? 0 : Counted->second;
      const std::string Where = Name + ": read as the program reads it";
      TUdbTable T(&FDb);
      T.SetTableName(Name);
      size_t Rows = 0;
      const bool Read = Try(Where, [&] {
        T.Open();
        // Rows are distinct records, so the walk passes no more of them than the table has.
        const size_t Bound = Counted != FLiveCounts.end() ? Records : T.RecordCount();
        const std::vector<TUdbFieldInfo> Fields = T.Fields();
        for (T.First(); !T.Eof(); T.Next()) {
          if (++Rows > Bound + 1) return;
          for (const TUdbFieldInfo& F : Fields) {
            if (T.IsNull(F.Name)) continue;
            if (IsBlobFieldType(F.DataType))
              T.ReadBlob(F.Name);
            else
              T.GetValue(F.Name);
          }
        }
      });
      if (Read && Counted != FLiveCounts.end() && Rows != Records)
        Problem(Where, Rows > Records ? Format("the walk passes more rows than the %zu records", Records)
                                      : Format("%zu rows of %zu records", Rows, Records));
    }
  }

  TUdbDataBase& FDb;
  TDiskMgr& FDisk;
  TUdbCheckReport FReport;
  size_t FTables = 0;
  std::vector<TMapPair> FMaps[2];            // [System]
  bool FMapRead[2] = {false, false};
  std::map<uint32_t, uint32_t> FHeaderOwners;  // header address -> table id
  std::vector<TRow> FRows;                   // rows of both master tables
  std::map<std::string, uint32_t> FNamed;    // upper-case name -> row address
  std::set<uint32_t> FIds[2];                // ids named in the master tables, [System]
  std::set<std::string> FUnopened;           // upper-case names of tables that did not open
  std::map<std::string, size_t> FLiveCounts; // upper-case name -> live records
};

}  // namespace

TUdbCheckReport CheckDatabase(TUdbDataBase& Db) {
  Db.CheckConnected();
  if (!Db.HasDisk()) RaiseUdbError(ueInMemoryDatabase, "Only a database file can be checked");
  return TChecker(Db).Run();
}

std::unique_ptr<TTableDef> MasterTableDefOf(const TUdbDataBase& Db, const char* Name, uint32_t Id) {
  auto Def = TUdbDataBase::MasterTableDef();
  Def->TableName = Name;
  Def->TableID = static_cast<int32_t>(Id);
  Def->OwnerFlag = Id * 16;
  Def->SortOrder = static_cast<TUdbSortOrder>(Db.Header().SortOrder);
  if (Db.Header().ProtectionLevel != plPlain) {
    Def->Encrypted = true;
    Def->EncryptionLevel = encStrong;
  }
  Def->AltName = Def->Encrypted ? UdbScrambleName(Def->TableName) : Def->TableName;
  return Def;
}

}  // namespace twk
