// udbtool: the database engine's inspector. Opens a database file read-only and prints its header,
// its tables, a table's stored definition or rows, or checks every structure of the file.
// Nothing is ever written to the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/DateTimes.h"
#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udb/udbTableHeaders.h"

using namespace twk;

namespace {

const char* const kHelp =
    "Usage: udbtool COMMAND FILE [ARGUMENTS] [--key MASTERKEY] [--user NAME --password PW]\n"
    "Inspects a database file of the Tarnwick engine without changing it.\n"
    "\n"
    "Commands:\n"
    "  info FILE                 database header fields, protection level, page count, map pages\n"
    "                            and tables with their ids\n"
    "  tables FILE               the user tables, one per line\n"
    "  schema FILE TABLE         the stored definition text of a table\n"
    "  dump FILE TABLE [--index NAME] [--filter EXPR] [--limit N]\n"
    "                            the rows as tab-separated values after a header line of column\n"
    "                            names, in the order of the index (default: the first); blobs and\n"
    "                            memos are shown by size as <N bytes>, nulls as empty fields; tabs,\n"
    "                            line breaks and backslashes in texts are written \\t, \\n, \\r, \\\\\n"
    "  check FILE                walks every map page, table header, record, blob chain and index\n"
    "                            tree; prints each inconsistency found and \"sound\" when there is\n"
    "                            none\n"
    "\n"
    "Options:\n"
    "  --key MASTERKEY           the master key of an encrypted file\n"
    "  --user NAME --password PW the user of a secured file\n"
    "  --help                    this text\n"
    "\n"
    "Exit status: 0 success (check: the file is sound), 1 check found problems, 2 usage error or\n"
    "the file cannot be read. Errors go to standard error.\n";

int Usage(const std::string& Message) {
  std::fprintf(stderr, "udbtool: %s\nTry 'udbtool --help'.\n", Message.c_str());
  return 2;
}

struct TArgs {
  std::string Command;
  std::vector<std::string> Positional;
  std::string Index;
  std::string Filter;
  bool HasFilter = false;
  long Limit = -1;
  std::string Key;
  std::string User;
  std::string Password;
};

std::string Escape(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '\t': Out += "\\t"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\\': Out += "\\\\"; break;
      default: Out += C;
    }
  }
  return Out;
}

void OpenDb(TUdbDataBase& Db, const TArgs& Args) {
  Db.SetDataBaseName(Args.Positional.at(0));
  Db.SetReadOnly(true);
  if (!Args.Key.empty()) Db.SetMasterKey(Args.Key);
  Db.SetUserName(Args.User);
  Db.SetPassword(Args.Password);
  Db.Open();
}

const char* ProtectionText(uint32_t Level) {
  switch (Level) {
    case plPlain: return "0 (plain)";
    case plEncrypted: return "1 (encrypted with a master key)";
    case plSecured: return "2 (secured)";
    default: return "unknown";
  }
}

int Info(const TArgs& Args) {
  TUdbDataBase Db;
  OpenDb(Db, Args);
  const TUdbDatabaseHeader& H = Db.Header();
  TDiskMgr& Disk = Db.Disk();
  std::printf("file\t%s\n", Db.FullPath().c_str());
  std::printf("format number\t%u\n", H.FormatNumber);
  std::printf("database name\t%s\n", H.DatabaseName.c_str());
  std::printf("operating system\t%s\n", H.OsText.c_str());
  std::printf("created\t%s\n", FormatLongDateTime(H.CreationTime).c_str());
  std::printf("creator\t%s\n", H.CreatorName.c_str());
  std::printf("sort order\t%s\n", H.SortOrder == soASCII ? "ASCII" : "ANSI");
  std::printf("version\t%s\n", H.Version.c_str());
  std::printf("protection level\t%s\n", ProtectionText(H.ProtectionLevel));
  std::printf("check value\t%08X\n", H.CheckValue);
  std::printf("page size\t%u\n", Disk.PageSize());
  std::printf("page count\t%u\n", Disk.PageCount());
  Disk.LockHeaderForRead();
  const uint32_t MapPages = Disk.GlobalHdr().GlobalInterfaceGetHdrItem(ghMapPageCount);
  const uint32_t FirstMap = Disk.GlobalHdr().GlobalInterfaceGetHdrItem(ghFirstMapPage);
  Disk.UnlockHeader();
  std::printf("map pages\t%u (first at %u)\n", MapPages, FirstMap);
  for (const bool System : {false, true}) {
    for (const std::string& Name : Db.TableNames(System)) {
      const auto Def = Db.ReadTableDef(Name);
      std::printf("%s table\t%s\tid %d\tobject id %d\n", System ? "system" : "user", Name.c_str(), Def->TableID,
                  Db.ObjectIdOf(Name));
    }
  }
  return 0;
}

int Tables(const TArgs& Args) {
  TUdbDataBase Db;
  OpenDb(Db, Args);
  for (const std::string& Name : Db.TableNames()) std::printf("%s\n", Name.c_str());
  return 0;
}

int Schema(const TArgs& Args) {
  if (Args.Positional.size() < 2) return Usage("schema needs FILE and TABLE");
  TUdbDataBase Db;
  OpenDb(Db, Args);
  std::fputs(Db.ReadTableDef(Args.Positional[1])->ToText().c_str(), stdout);
  return 0;
}

int Dump(const TArgs& Args) {
  if (Args.Positional.size() < 2) return Usage("dump needs FILE and TABLE");
  TUdbDataBase Db;
  OpenDb(Db, Args);
  TUdbTable T(&Db);
  T.SetTableName(Args.Positional[1]);
  if (!Args.Index.empty()) T.SetIndexName(Args.Index);
  T.Open();
  if (Args.HasFilter) {
    T.SetFilterOptions(foNoPartialCompare);
    T.SetFilter(Args.Filter);
    T.SetFiltered(true);
  }
  const std::vector<TUdbFieldInfo> Fields = T.Fields();
  std::string Line;
  for (size_t I = 0; I < Fields.size(); ++I) {
    if (I) Line += '\t';
    Line += Fields[I].Name;
  }
  std::printf("%s\n", Line.c_str());
  long Count = 0;
  for (T.First(); !T.Eof() && (Args.Limit < 0 || Count < Args.Limit); T.Next(), ++Count) {
    Line.clear();
    for (size_t I = 0; I < Fields.size(); ++I) {
      if (I) Line += '\t';
      const TUdbFieldInfo& F = Fields[I];
      if (T.IsNull(F.Name)) continue;
      if (IsBlobFieldType(F.DataType))
        Line += Format("<%zu bytes>", T.ReadBlob(F.Name).size());
      else if (F.DataType == ftDate || F.DataType == ftTime || F.DataType == ftDateTime)
        Line += Format("%.10g", T.GetDateTime(F.Name));
      else
        Line += Escape(T.GetString(F.Name));
    }
    std::printf("%s\n", Line.c_str());
  }
  return 0;
}

// Collects the problems of one check run.
class TChecker {
public:
  explicit TChecker(TUdbDataBase& Db) : FDb(Db) {}

  void Problem(const std::string& Where, const std::string& What) {
    std::printf("%s: %s\n", Where.c_str(), What.c_str());
    ++FProblems;
  }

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

  void CheckTable(const std::string& Name) {
    TUdbTable T(&FDb);
    T.SetTableName(Name);
    if (!Try(Name, [&] { T.Open(); })) return;
    const TTableDef& Def = T.TableDef();
    const TInternalFields& Fields = Def.InternalFields;
    const uint32_t RecordSize = static_cast<uint32_t>(Def.RecordSize);
    const uint16_t Code = AllocationCode(static_cast<uint32_t>(Def.TableID), puRecord);
    Try(Name + ": table header", [&] { Def.Header()->ReadHeader(); });

    // Records: every block of the table's record pages is a live record or a free block.
    std::set<uint32_t> Live;
    std::vector<uint32_t> Blocks;
    if (!Try(Name + ": record blocks", [&] { Blocks = Def.RecordIO()->ListAllBlocks(); })) return;
    std::vector<uint8_t> Rec(RecordSize);
    for (const uint32_t Address : Blocks) {
      const std::string Where = Format("%s: record at %u", Name.c_str(), Address);
      if (!Try(Where, [&] { Def.RecordIO()->ReadBlock(Address, RecordSize, Rec.data()); })) continue;
      if (Rec[0] != kRecordLive) continue;
      if (RecordSignature(Rec.data()) != Code) {
        Problem(Where, Format("signature %u is not this table's %u", RecordSignature(Rec.data()), Code));
        continue;
      }
      Live.insert(Address);
      for (size_t I = 0; I < Fields.Count(); ++I) {
        const TInternalFieldItem& F = Fields.Item(I);
        if (!F.IsBlob() || Fields.IsFieldNull(Rec.data(), F.FieldIndex)) continue;
        uint32_t BlobAddress = 0, Length = 0;
        Fields.GetBlobRef(Rec.data(), F.FieldIndex, BlobAddress, Length);
        if (Length == 0) continue;
        Try(Where + ", blob " + F.FieldName, [&] {
          std::string Value;
          Def.Blob()->ReadBlob(BlobAddress, Value, Length);
        });
      }
    }

    // Indexes: each tree is sound and holds exactly one entry, with the right key, per record.
    std::unique_ptr<TIndexManager> Indexes;
    if (!Try(Name + ": indexes", [&] { Indexes = Def.CreateIndexManager(); })) return;
    for (size_t I = 0; I < Indexes->Count(); ++I) {
      TIndexItem& Index = Indexes->Item(I);
      const std::string Where = Name + ": index " + (Index.IndexName.empty() ? "(primary)" : Index.IndexName);
      TTreeCheck Tree;
      if (!Try(Where, [&] { Tree = Index.Tree().CheckTree(); })) continue;
      if (Tree.Records != Live.size())
        Problem(Where, Format("%llu entries for %zu records", static_cast<unsigned long long>(Tree.Records), Live.size()));
      std::set<uint32_t> Seen;
      Try(Where, [&] {
        for (bool Ok = Index.First(); Ok; Ok = Index.Next()) {
          const uint32_t Address = Index.RecordAddress();
          if (!Live.count(Address)) {
            Problem(Where, Format("entry for %u, which is not a record of the table", Address));
            continue;
          }
          if (!Seen.insert(Address).second) Problem(Where, Format("second entry for the record at %u", Address));
          Def.RecordIO()->ReadBlock(Address, RecordSize, Rec.data());
          const std::vector<uint8_t> Key = Index.KeyFromRecord(Rec.data(), Address);
          if (Index.CompareToCurrentKey(Key, kAllKeyFields) != 0)
            Problem(Where, Format("the key of the record at %u differs from its entry", Address));
        }
      });
    }
    ++FTables;
  }

  int Run() {
    Try("map pages", [&] { FDb.Disk().CheckMapPages("udbtool.check"); });
    std::vector<std::string> Names;
    for (const bool System : {true, false}) {
      std::vector<std::string> Part;
      if (Try(System ? "system master table" : "user master table", [&] { Part = FDb.TableNames(System); }))
        Names.insert(Names.end(), Part.begin(), Part.end());
    }
    for (const std::string& Name : Names) CheckTable(Name);
    if (FProblems == 0) {
      std::printf("sound: %zu tables\n", FTables);
      return 0;
    }
    std::printf("%d problem%s found\n", FProblems, FProblems == 1 ? "" : "s");
    return 1;
  }

private:
  TUdbDataBase& FDb;
  int FProblems = 0;
  size_t FTables = 0;
};

int Check(const TArgs& Args) {
  TUdbDataBase Db;
  try {
    OpenDb(Db, Args);
  } catch (const EUdbDatabaseError& E) {
    // A file that cannot even be opened is reported as a problem of the file.
    std::printf("%s: cannot open: error %d: %s%s%s\n", Args.Positional[0].c_str(), E.ErrorCode(),
                E.CatalogueMessage().c_str(), E.Context().empty() ? "" : " - ", E.Context().c_str());
    std::printf("1 problem found\n");
    return 1;
  }
  return TChecker(Db).Run();
}

}  // namespace

int main(int argc, char** argv) {
  TArgs Args;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Value = [&](const char* Option) -> std::string {
      if (I + 1 >= argc) throw std::runtime_error(std::string(Option) + " needs a value");
      return argv[++I];
    };
    try {
      if (A == "--help" || A == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (A == "--index") {
        Args.Index = Value("--index");
      } else if (A == "--filter") {
        Args.Filter = Value("--filter");
        Args.HasFilter = true;
      } else if (A == "--limit") {
        const std::string V = Value("--limit");
        char* End = nullptr;
        Args.Limit = std::strtol(V.c_str(), &End, 10);
        if (V.empty() || *End != 0 || Args.Limit < 0) return Usage("--limit needs a number of rows");
      } else if (A == "--key") {
        Args.Key = Value("--key");
      } else if (A == "--user") {
        Args.User = Value("--user");
      } else if (A == "--password") {
        Args.Password = Value("--password");
      } else if (A.size() > 1 && A[0] == '-') {
        return Usage("unknown option " + A);
      } else if (Args.Command.empty()) {
        Args.Command = A;
      } else {
        Args.Positional.push_back(A);
      }
    } catch (const std::exception& E) {
      return Usage(E.what());
    }
  }
  if (Args.Command.empty()) return Usage("no command given");
  if (Args.Positional.empty()) return Usage(Args.Command + " needs a FILE");
  try {
    if (Args.Command == "info") return Info(Args);
    if (Args.Command == "tables") return Tables(Args);
    if (Args.Command == "schema") return Schema(Args);
    if (Args.Command == "dump") return Dump(Args);
    if (Args.Command == "check") return Check(Args);
    return Usage("unknown command " + Args.Command);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "udbtool: %s\n", E.what());
    return 2;
  }
}
