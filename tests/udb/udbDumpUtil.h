// A database as text, for comparing two files that must hold the same database: the database
// header, then every table (user tables, then the engine's) with its stored definition, object
// id, counters and, for each of its indexes, every row in that index's order with every field
// value exactly (floating-point values by their bits, blobs whole), its record sequence number
// and its update counter left out. Two files whose dumps are equal answer every read alike.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"

namespace twk::test {

struct TDumpOptions {
  std::string MasterKey;
  std::string UserName, Password;
  // Table ids (and the owner flags made of them) out of the definitions, for files whose ids may
  // differ.
  bool WithTableIds = true;
};

inline std::string DumpBytes(const std::string& Bytes) {
  std::string Out;
  for (const unsigned char C : Bytes) {
    if (C >= 32 && C < 127 && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
      Out += Hex;
    }
  }
  return Out;
}

inline std::string DumpDouble(double Value) {
  uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof Bits);
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.17g/%016" PRIx64, Value, Bits);
  return Text;
}

// One row: every field of the table, then its record sequence number.
inline std::string DumpRow(TUdbTable& T) {
  const TTableDef& Def = T.TableDef();
  std::string Line;
  for (size_t I = 0; I < Def.InternalFields.Count(); ++I) {
    const TInternalFieldItem& F = Def.InternalFields.Item(I);
    if (F.Hidden) continue;
    Line += F.FieldName + "=";
    if (F.IsBlob()) {
      Line += "<" + DumpBytes(T.ReadBlob(F.FieldName)) + ">";
    } else if (T.IsNull(F.FieldName)) {
      Line += "null";
    } else {
      switch (F.DataType()) {
        case ftFloat:
        case ftCurrency:
        case ftDate:
        case ftTime:
        case ftDateTime: Line += DumpDouble(T.GetFloat(F.FieldName)); break;
        case ftString:
        case ftFixedChar:
        case ftWideString: Line += "'" + DumpBytes(T.GetString(F.FieldName)) + "'"; break;
        default: Line += T.GetString(F.FieldName); break;
      }
    }
    Line += " ";
  }
  std::vector<uint8_t> Raw(static_cast<size_t>(Def.RecordSize));
  Def.RecordIO()->ReadBlock(T.RecordAddress(), static_cast<uint32_t>(Raw.size()), Raw.data());
  Line += "seq=" + std::to_string(RecordSequenceNo(Raw.data()));
  return Line;
}

inline std::string DumpDatabase(const std::string& Path, const TDumpOptions& Options = {}) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetReadOnly(true);
  Db.SetMasterKey(Options.MasterKey);
  Db.SetUserName(Options.UserName);
  Db.SetPassword(Options.Password);
  Db.Open();
  const TUdbDatabaseHeader& H = Db.Header();
  std::string Out = "header name=" + H.DatabaseName + " os=" + H.OsText + " created=" + DumpDouble(H.CreationTime) +
                    " creator=" + H.CreatorName + " sort=" + std::to_string(H.SortOrder) + " version=" + H.Version +
                    " protection=" + std::to_string(H.ProtectionLevel) + "\n";
  for (const bool System : {false, true}) {
    for (const std::string& Name : Db.TableNames(System)) {
      auto Def = Db.ReadTableDef(Name);
      if (!Options.WithTableIds) Def->TableID = 0, Def->OwnerFlag = 0;
      Out += "table " + Name + " object id " + std::to_string(Db.ObjectIdOf(Name)) + "\n" + Def->ToText();
      TUdbTable T(&Db);
      T.SetTableName(Name);
      T.Open();
      TTableReadHold Hold(T);
      const TTableHeader& Header = *T.TableDef().Header();
      Out += "last autoinc " + std::to_string(Header.LastAutoInc()) + " last sequence " +
             std::to_string(Header.LastSequenceNo()) + " rows " + std::to_string(T.RecordCount()) + "\n";
      std::vector<std::string> Indexes = T.IndexNames();
      if (Indexes.empty()) Indexes.push_back("");  // the hidden index of a table without indexes
      for (const std::string& Index : Indexes) {
        T.SetIndexName(Index);
        Out += "index '" + Index + "'\n";
        for (T.First(); !T.Eof(); T.Next()) Out += DumpRow(T) + "\n";
      }
    }
  }
  Db.Close();
  return Out;
}

}  // namespace twk::test
