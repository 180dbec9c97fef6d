// Map pages: which pages of the file are free and who owns the others.
//
// A map page (one page of P bytes):
//   0   u32  sequence number of this map page, from 0
//   4   u32  address of the next map page (0 = last)
//   8   u16  offset within this page of the first entry of the free chain (0 = none free)
//   10  10 bytes of zero
//   20  u16  entries, E = (P - 20) / 2 of them; entry k of map page m is page m * E + k
//
// An entry is 0 (page never allocated), or has bit 15 set (page free; bits 0-14 give the offset
// of the next free entry in this map page, 0 = end), or is an allocation code (table id * 16 +
// usage). Each map page's free chain is kept in ascending order of entry offset.
//
// Every map page is checked when it is read: its address is page-aligned and inside the file, its
// sequence number is the one expected, and its free chain only links free entries of existing
// pages, each once. Walks along the map pages are bounded by the count in the global header.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "udb/udbDisk.h"

namespace twk {

class TMapPageMgr {
public:
  struct TMapPage {
    uint32_t Address = 0;
    uint32_t Index = 0;
    std::vector<uint8_t> Data;
    uint16_t Entry(uint32_t K) const;
    void SetEntry(uint32_t K, uint16_t Value);
    uint32_t Next() const;
    uint16_t ChainHead() const;
  };

  TMapPageMgr(TDiskMgr& DiskMgr, TGlobalHdr& GlobalHdr);

  uint32_t EntriesPerPage() const { return FEntriesPerPage; }
  uint32_t PageSize() const { return FPageSize; }
  uint32_t Log2PageSize() const { return FLog2PageSize; }
  static uint32_t EntryOffset(uint32_t K) { return 20 + 2 * K; }

  // A run of Count free pages, as the number of its first page; -1 when there is none.
  int64_t FindEmptyPagesInMap(const TMapPage& Page, uint32_t Count);
  int64_t SearchMapsForEmptyPages(uint32_t Count);
  uint32_t SearchMapsForFirstEmptyMapPage();
  uint32_t SearchMapsForMapPage(uint32_t Index);
  // Sets the entries of Count pages from Address, all within one map page, to Code, or frees
  // them when Code is negative, keeping the free chain sorted and the global header's hint current.
  void SetMapEntryFlags(int32_t Code, uint32_t Address, uint32_t Count);
  uint32_t AddMapPage();
  // Re-links the given free entries as the page's chain in ascending order.
  void SortFreeChain(TMapPage& Page, std::vector<uint16_t> Offsets);

  uint16_t GetPageEntry(uint32_t PageNo);
  // The entry from the map pages kept in memory only; false when the page needed is not kept.
  bool GetKeptPageEntry(uint32_t PageNo, uint16_t& Entry) const;
  // The first page of the unbroken stretch of pages whose entries hold Code and that ends with
  // PageNo (whose own entry must hold Code). Runs of one owner are whole and of one length, so a
  // stretch starts where one of its runs starts.
  uint32_t FindStretchStart(uint32_t PageNo, uint16_t Code);
  // Frees every page of the table (the exact allocation code, or any usage of the table id when
  // WholeTable) in the map and returns their numbers; the caller zeroes them.
  std::vector<uint32_t> ReleaseTableEntries(uint32_t TableId, uint32_t Usage, bool WholeTable);
  // Numbers of the pages whose entry holds Code, ascending.
  std::vector<uint32_t> PagesWithCode(uint16_t Code);

  void LoadMapPage(uint32_t Address, uint32_t ExpectedIndex, TMapPage& Page);
  // The free chain of a page, validated.
  std::vector<uint16_t> CollectFreeChain(const TMapPage& Page);
  void WriteMapPage(const TMapPage& Page);
  // The addresses of every map page, in order, with the chain checked (no loop, no page beyond
  // the count in the global header).
  std::vector<uint32_t> MapPageAddresses();
  // Loads every map page, in order.
  std::vector<TMapPage> LoadAllMapPages();
  // Forgets the map pages kept (the global header showed another connection's change).
  void DropCache();

private:
  // Map pages change only under the header write lock, so while this connection holds a header
  // lock the pages it read or wrote stay as they are; they are kept here until the lock ends.
  std::map<uint32_t, std::vector<uint8_t>> FCache;
  // Addresses of map pages 0, 1, ... as far as they were followed; kept with FCache.
  std::vector<uint32_t> FAddresses;
  // The last map page read while no header lock was held.
  std::vector<uint8_t> FScratch;
  // The checked bytes of a map page: kept in FCache under a header lock, else in FScratch (valid
  // until the next read).
  const std::vector<uint8_t>& PageBytes(uint32_t Address, uint32_t ExpectedIndex);
  static void CheckIndex(uint32_t Address, const std::vector<uint8_t>& Data, uint32_t ExpectedIndex);
  void UpdateFreeHint(const TMapPage& Page);
  TDiskMgr& FDiskMgr;
  TGlobalHdr& FGlobalHdr;
  uint32_t FPageSize;
  uint32_t FLog2PageSize;
  uint32_t FEntriesPerPage;
};

}  // namespace twk
