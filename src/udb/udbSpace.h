// How a database file uses its pages: how many are free, and per table how many hold its
// records, its blobs and its index nodes, with the table's rows and the bytes of its blob values.
//
// The numbers come from the map pages (docs/file-format.md, "Map pages"): every page of the file
// carries an allocation code, table id * 16 + usage, or is free. Free pages stay in the file
// (it never shrinks); only compacting (udbCompact.h) gives them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

class TUdbDataBase;

struct TUdbTableSpace {
  std::string Name;
  uint32_t TableId = 0;
  bool System = false;  // a table of the engine ("$" names, the master tables among them)
  uint32_t RecordPages = 0;
  uint32_t BlobPages = 0;
  uint32_t IndexPages = 0;
  // Live records and the summed lengths of their blob values, and the blocks on the table's free
  // chains (space inside its pages that only this table can use again); left 0 unless counted.
  uint64_t Rows = 0;
  uint64_t BlobBytes = 0;
  uint64_t FreeRecordBlocks = 0;
  uint64_t FreeBlobBlocks = 0;
  uint32_t RecordBlockSize = 0;
  uint32_t BlobBlockSize = 0;
  uint32_t Pages() const { return RecordPages + BlobPages + IndexPages; }
  uint64_t FreeBlockBytes() const { return FreeRecordBlocks * RecordBlockSize + FreeBlobBlocks * BlobBlockSize; }
};

struct TUdbSpaceReport {
  uint64_t FileSize = 0;
  uint32_t PageSize = 0;
  uint32_t PageCount = 0;
  uint32_t FreePages = 0;
  // The reserved pages 0-4 and the pages of 256-byte table-header blocks (allocation code 1).
  uint32_t SystemPages = 0;
  uint32_t MapPages = 0;
  // Pages whose code names no table the master tables list, or that the map does not describe.
  uint32_t OtherPages = 0;
  // User tables in the order the database lists them, then the engine's tables by id.
  std::vector<TUdbTableSpace> Tables;

  uint64_t FreeBytes() const { return uint64_t{FreePages} * PageSize; }
  uint64_t Bytes(uint32_t Pages) const { return uint64_t{Pages} * PageSize; }
  // The table of that name (compared without regard to case), or null.
  const TUdbTableSpace* Find(const std::string& Name) const;
};

// Measures the connected database file. With CountRows, every user table's records are read
// (not its blobs) to count its rows and blob bytes, and its free chains are walked.
TUdbSpaceReport MeasureSpace(TUdbDataBase& Db, bool CountRows = true);

}  // namespace twk
