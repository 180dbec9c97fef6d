// The integrity checker: reads every structure of an open database through the engine's own
// classes and compares each with what the others say about it (docs/udbtool.md, "check", lists
// the steps). It only reads; a database opened for reading only is the usual subject.
//
// Every inconsistency is one problem, "<where>: <what is wrong>" with where a table
// ("Bookmarks: index ParentId", "$MSTRTBLUSER: row 'Contents'") or a structure ("map pages",
// "user table-header map"). An engine error met on the way is a problem of the file like any
// other, so a file the engine refuses is never called sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace twk {

class TTableDef;
class TUdbDataBase;

struct TUdbCheckProblem {
  std::string Where;
  std::string What;
};

struct TUdbCheckReport {
  // In the order they were found.
  std::vector<TUdbCheckProblem> Problems;
  // Tables checked, the two master tables included.
  size_t Tables = 0;
  bool Sound() const { return Problems.empty(); }
};

// Checks the connected database Db (a disk database; error 10880 for the in-memory one).
TUdbCheckReport CheckDatabase(TUdbDataBase& Db);

// The definition of master table Name with table id Id as the engine builds it for Db (master
// tables' definitions are stored nowhere), so that tools can read them like any other table.
std::unique_ptr<TTableDef> MasterTableDefOf(const TUdbDataBase& Db, const char* Name, uint32_t Id);

}  // namespace twk
