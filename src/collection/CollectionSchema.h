// The tables of a collection file: columns (in stored order, with their types and sizes) and
// indexes. The schema is part of the file format: files created by the program have exactly
// these tables, and the program opens files that have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "udb/Udb.h"

namespace twk {

struct TColumnDef {
  std::string Name;
  TFieldType Type;
  uint32_t Size = 0;  // string columns: the byte limit
};

struct TIndexSpec {
  std::string Name;
  std::string Fields;  // ";"-separated
  bool Descending = false;
};

struct TTableSchema {
  std::string Name;
  std::vector<TColumnDef> Columns;
  std::vector<TIndexSpec> Indexes;
  const TColumnDef* FindColumn(const std::string& Column) const;
};

const TTableSchema& BookmarksTableSchema();
const TTableSchema& SnapshotsTableSchema();
const TTableSchema& ContentsTableSchema();

}  // namespace twk
