// Opening a collection file made of arbitrary bytes: the bytes are written to a file, the engine
// opens it read-only, lists the user and system tables, opens each and reads every field of
// every record in the file's order (forwards and backwards) and in the order of every index.
//
// A damaged file must end in EUdbDatabaseError with a clear message (or another of the
// program's own exceptions); a crash, a hang, a leak, a sanitizer report or any other exception
// is a fault. A walk over the records that goes on longer than the file has bytes has run into
// a cycle and is reported as one.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udb/udbDataUnit.h"
#include "udb/udbErrors.h"

using namespace twk;

namespace {

void ReadRecord(TUdbTable& T, const std::vector<TUdbFieldInfo>& Fields) {
  for (const TUdbFieldInfo& F : Fields) {
    if (T.IsNull(F.Name)) continue;
    if (IsBlobFieldType(F.DataType))
      T.ReadBlob(F.Name);
    else
      T.GetString(F.Name);
  }
}

// Steps through the table until the end; Limit bounds the number of records any file can hold.
void Walk(TUdbTable& T, const std::vector<TUdbFieldInfo>& Fields, bool Forward, size_t Limit, const std::string& Where) {
  size_t Steps = 0;
  for (Forward ? T.First() : T.Last(); !(Forward ? T.Eof() : T.Bof()); Forward ? T.Next() : T.Prior()) {
    if (++Steps > Limit) fuzz::Broken("a walk over the records does not end", Where);
    ReadRecord(T, Fields);
  }
}

void ReadTable(TUdbDataBase& Db, const std::string& Name, size_t Limit) {
  TUdbTable T(&Db);
  T.SetTableName(Name);
  T.SetReadOnly(true);
  T.Open();
  const std::vector<TUdbFieldInfo> Fields = T.Fields();
  T.RecordCount();
  Walk(T, Fields, true, Limit, Name);
  Walk(T, Fields, false, Limit, Name);
  for (const std::string& Index : T.IndexNames()) {
    T.SetIndexName(Index);
    Walk(T, Fields, true, Limit, Name + " by " + Index);
  }
  T.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::TFuzzScratch::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Path = fuzz::TFuzzScratch::Instance().File("Fuzzed.twk");
  fuzz::WriteInput(Path, Data, Size);
  const size_t Limit = Size + 1;
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetReadOnly(true);
  Db.SetLockRetryMaximum(1);
  Db.SetLockRetryInterval(1);
  try {
    Db.Open();
    for (const bool System : {true, false}) {
      for (const std::string& Name : Db.TableNames(System)) {
        try {
          Db.ReadTableDef(Name);
          ReadTable(Db, Name, Limit);
        } catch (const EUdbDatabaseError&) {
          // One damaged table: the others are still read.
        }
      }
    }
    Db.Close();
  } catch (const ETwkException&) {
    // A file that is not a collection or is damaged: the expected end for most inputs.
  }
  return 0;
}
