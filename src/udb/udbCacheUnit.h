// The page cache of a database file.
//
// Table data (records, blobs, index nodes) is read and written through it by whole pages. A cached
// page is always plain: pages are decrypted right after they are read and encrypted into a
// separate buffer just before they are written, so the cipher never touches a cached copy.
//
// Writes reach the file before the operation that made them ends. Outside a deferred stretch a
// write changes the cached page and writes the whole page before it returns. Inside one (the
// database header's write lock, held for a whole change of a table) changed pages are kept and
// written together when it ends, in address order with neighbouring pages in one system call: a
// change that touches an index root and a leaf several times writes each page once. Other
// connections cannot look before the locks are released, so they see the same file either way.
// A page whose write fails is dropped, so the cache never holds a page the file does not.
//
// A cached page counts as found only for the table id and I/O flags it was read with; another
// table asking for the same address reads it again. Coherency between connections is kept by the
// callers: when a table header shows that another connection changed a table, that table's pages
// are dropped, and every write around the cache drops the pages it touched (the file writes
// changed pages of a range before it reads or writes the range around the cache).
//
// The cache is bounded: it holds at most PageCount() pages (one per four pages of the file, at
// least 50 and at most 4096, so 200 KiB to 16 MiB of page buffers), allocated as they are first
// needed. When all are in use, a page used least recently is reused; if that page waits to be
// written, every waiting page is written first.
//
// Pages read with the kept flag (SetKeptFlag: the index nodes) are kept ahead of the others: they
// have a recency order of their own, and while they hold at most three quarters of the cache a new
// page takes the place of the least recent other page. A lookup walks a few index nodes and then
// reads one record and its blob, each somewhere else in a large file; in one plain recency order
// those record pages, used once, push out the nodes that the next lookup needs again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "udb/udbErrors.h"

namespace twk {

enum TCachePageState : uint8_t { cpsEmpty = 0, cpsValid = 1, cpsChanged = 2 };

class TCachePage {
public:
  // Allocates the zeroed buffer (error 8581 "Page size = 0" without a page size).
  void Open();
  void SetPageSize(uint32_t Value);
  uint32_t PageSize() const { return FPageSize; }
  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }

  uint32_t Address = 0;
  uint32_t TableId = 0;
  uint64_t Stamp = 0;
  TCachePageState State = cpsEmpty;
  uint32_t Flags = 0;
  uint32_t SecondKey = 0;

private:
  friend class TCacheMgr;
  std::vector<uint8_t> FBuffer;
  uint32_t FPageSize = 0;
  std::list<TCachePage*>::iterator FUsePosition;
  bool FKept = false;
};

// Reads or writes one whole page of the file for a table with I/O flags (decrypting or encrypting).
using TCacheReadIO = std::function<void(uint32_t TableId, uint32_t Flags, uint32_t Address, uint8_t* Page)>;
using TCacheWriteIO = std::function<void(uint32_t TableId, uint32_t Flags, uint32_t Address, const uint8_t* Page)>;
// Writes Count pages of consecutive addresses, starting at Pages[0]->Address, each with its own
// table id and flags. Optional: without it pages are written one by one.
using TCacheWriteRunIO = std::function<void(const TCachePage* const* Pages, size_t Count)>;

class TCacheMgr {
public:
  TCacheMgr();
  ~TCacheMgr();
  TCacheMgr(const TCacheMgr&) = delete;
  TCacheMgr& operator=(const TCacheMgr&) = delete;

  // The page count for a file of FileSize bytes: a quarter of its pages, 50 to 4096.
  static uint32_t PageCountForFile(uint64_t FileSize, uint32_t PageSize);

  void SetPageSize(uint32_t Value);
  uint32_t PageSize() const { return FPageSize; }
  // The most pages held at once. Lowering it below the pages in use drops the least recent.
  void SetPageCount(uint32_t Value);
  uint32_t PageCount() const { return FPageCount; }
  // The I/O flag that marks pages to keep ahead of the others (0, the default: none).
  void SetKeptFlag(uint32_t Value) { FKeptFlag = Value; }
  void SetReadIO(TCacheReadIO Value) { FReadIO = std::move(Value); }
  void SetWriteIO(TCacheWriteIO Value) { FWriteIO = std::move(Value); }
  void SetWriteRunIO(TCacheWriteRunIO Value) { FWriteRunIO = std::move(Value); }
  // Error 10065 naming the missing routine.
  void Open();
  bool IsOpen() const { return FOpen; }
  void Close();

  void Read(void* Buffer, uint32_t TableId, uint32_t Count, uint32_t Address, uint32_t Flags);
  void Write(const void* Buffer, uint32_t TableId, uint32_t Count, uint32_t Address, uint32_t Flags);
  // A pointer into the cached page holding [Address, Address + Count), which must lie in one page,
  // valid until the next call of this cache. A caller that changes bytes through it writes the
  // page with WriteCacheByRef before anything else uses the cache.
  uint8_t* ReadCacheByRef(uint32_t TableId, uint32_t Flags, uint32_t Count, uint32_t Address);
  // Writes a cached, valid page as it stands in memory; Count must be the page size.
  void WriteCacheByRef(uint32_t TableId, uint32_t Count, uint32_t Address, uint32_t Flags);

  // Deferred writes: from BeginDeferredWrites until EndDeferredWrites, writes leave the pages
  // changed in memory; EndDeferredWrites writes them (and on failure drops every changed page
  // and raises the error). Deferring also ends when the cache closes.
  void BeginDeferredWrites();
  void EndDeferredWrites();
  bool Deferring() const { return FDeferring; }
  // Writes the changed pages now, deferring or not.
  void WriteChangedPages();
  // Writes the changed pages if any of them lies in [Address, Address + Count).
  void WriteChangedPagesIn(uint64_t Address, uint64_t Count);
  // Forgets every changed page without writing it (after a failure, when the file must answer).
  void DiscardChangedPages();
  size_t ChangedPages() const { return FChanged.size(); }
  // Empties the cache without writing anything (after a change was rolled back).
  void Forget();

  // Dropping writes a changed page first.
  void DropTable(uint32_t TableId);
  void DropPage(uint32_t Address);
  // Drops every page that [Address, Address + Count) touches.
  void DropRange(uint64_t Address, uint64_t Count);
  void Clear();

  uint64_t Hits() const { return FHits; }
  uint64_t Misses() const { return FMisses; }
  // Pages holding data now, and page buffers allocated so far.
  size_t CachedPages() const { return FHash.size(); }
  size_t AllocatedPages() const { return FPages.size(); }
  size_t KeptPages() const { return FKeptOrder.size(); }

private:
  TCachePage* FindPage(uint32_t PageAddress);
  // The valid page for the key, reading it on a miss unless Whole says the caller overwrites it.
  TCachePage& FetchPage(uint32_t PageAddress, uint32_t TableId, uint32_t Flags, bool Whole);
  TCachePage& GetNextEmptyPage(bool ForKept);
  void MakeEmpty(TCachePage& Page);
  void Touch(TCachePage& Page);
  std::list<TCachePage*>& OrderOf(const TCachePage& Page) { return Page.FKept ? FKeptOrder : FUseOrder; }
  // The page to reuse when every buffer holds one, for a new page that is kept or not.
  TCachePage& LeastRecentToReuse(bool ForKept);
  void WritePage(TCachePage& Page);
  // Marks a page written by the caller: changed while deferring, else written at once.
  void PageWritten(TCachePage& Page);
  void CheckOpen(TUdbCaller Caller = TUdbCaller::current()) const;

  uint32_t FPageSize = 0;
  uint32_t FPageCount = 50;
  uint32_t FAddressMask = 0;
  bool FOpen = false;
  TCacheReadIO FReadIO;
  TCacheWriteIO FWriteIO;
  TCacheWriteRunIO FWriteRunIO;
  bool FDeferring = false;
  // Pages in the changed state, in the order they were first changed.
  std::vector<TCachePage*> FChanged;
  std::vector<std::unique_ptr<TCachePage>> FPages;
  std::unordered_map<uint32_t, TCachePage*> FHash;
  // Valid pages, most recently used first: those without the kept flag, and those with it.
  std::list<TCachePage*> FUseOrder;
  std::list<TCachePage*> FKeptOrder;
  uint32_t FKeptFlag = 0;
  std::vector<TCachePage*> FEmpty;
  uint64_t FStamp = 0;
  uint64_t FHits = 0;
  uint64_t FMisses = 0;
};

}  // namespace twk
