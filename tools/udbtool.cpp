// udbtool: the database engine's inspector. Opens a database file read-only and prints its header,
// its tables, a table's stored definition or rows, or checks every structure of the file.
// Nothing is ever written to the file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DateTimes.h"
#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbBytes.h"
#include "udb/udbCheck.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbDataSet.h"
#include "udb/udbMapPages.h"
#include "udb/udbSpace.h"
#include "udb/udbTableHeaders.h"

using namespace twk;

namespace {

// Main and Check produce the exit statuses promised at the end of this text, so a change to a
// return value there must be carried over here.
const char* const kHelp =
    "Usage: udbtool COMMAND FILE [ARGUMENTS] [--key MASTERKEY] [--user NAME --password PW]\n"
    "Inspects a database file of the Tarnwick engine without changing it.\n"
    "\n"
    "Commands:\n"
    "  info FILE                 database header fields, protection level, page count, map pages,\n"
    "                            free pages, tables with their ids and the pages each one takes\n"
    "  tables FILE               the user tables, one per line\n"
    "  schema FILE TABLE         the stored definition text of a table\n"
    "  dump FILE TABLE [--index NAME] [--filter EXPR] [--limit N]\n"
    "                            the rows as tab-separated values after a header line of column\n"
    "                            names, in the order of the index (default: the first); blobs and\n"
    "                            memos are shown by size as <N bytes>, nulls as empty fields; tabs,\n"
    "                            line breaks and backslashes in texts are written \\t, \\n, \\r, \\\\\n"
    "  check FILE                checks map pages, table-header maps and headers, the master\n"
    "                            tables' rows and definitions, records, blob chains and index trees\n"
    "                            against each other, then reads every user table as a program does;\n"
    "                            prints each inconsistency found and \"sound\" when there is none\n"
    "\n"
    "Options:\n"
    "  --key MASTERKEY           the master key of an encrypted file\n"
    "  --user NAME --password PW the user of a secured file\n"
    "  --help                    this text\n"
    "\n"
    "Exit status: 0 success (check: the file is sound), 1 check found problems, 2 usage error or\n"
    "the file cannot be read. Errors go to standard error.\n";

// Returns the exit status as well as printing, so a caller can stop with one "return Usage(...)".
int Usage(const std::string& Message) {
  std::fprintf(stderr, "udbtool: %s\nTry 'udbtool --help'.\n", Message.c_str());
  return 2;
}

// Filled completely by main before a command runs. Positional[0] is the file, which main
// guarantees, and Positional[1] is the table, which Schema and Dump have to check for themselves.
struct TArgs {
  std::string Command;
  std::vector<std::string> Positional;
  std::string Index;
  std::string Filter;
  // Tells --filter with an empty expression apart from no --filter at all, which Filter alone
  // cannot do.
  bool HasFilter = false;
  // -1 means no limit. The command line refuses negative numbers, so the marker cannot be typed
  // in; 0 is valid and makes Dump print only the header line.
  long Limit = -1;
  std::string Key;
  std::string User;
  std::string Password;
};

// Every command opens its file through here, with read-only mode, key and user all set before
// Open. Failures leave as exceptions: Check catches them itself, the other commands let them reach
// main.
void OpenDb(TUdbDataBase& Db, const TArgs& Args) {
  Db.SetDataBaseName(Args.Positional.at(0));
  Db.SetReadOnly(true);
  // An empty key counts as no key given, while user and password are passed on even when empty.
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

// Prints as it goes, so if a later step throws, the lines already written stay on standard output
// and main still returns 2.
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
  // Both header items are copied into locals under one read lock, so they belong to the same state
  // of the header, and the lock is released before the rest of the report is made.
  Disk.LockHeaderForRead();
  const uint32_t MapPages = Disk.GlobalHdr().GlobalInterfaceGetHdrItem(ghMapPageCount);
  const uint32_t FirstMap = Disk.GlobalHdr().GlobalInterfaceGetHdrItem(ghFirstMapPage);
  Disk.UnlockHeader();
  std::printf("map pages\t%u (first at %u)\n", MapPages, FirstMap);
  const TUdbSpaceReport Space = MeasureSpace(Db);
  std::printf("file size\t%llu\n", static_cast<unsigned long long>(Space.FileSize));
  std::printf("free pages\t%u\n", Space.FreePages);
  std::printf("free bytes\t%llu\n", static_cast<unsigned long long>(Space.FreeBytes()));
  // False comes first, so the user tables are listed before the system tables.
  for (const bool System : {false, true}) {
    for (const std::string& Name : Db.TableNames(System)) {
      const auto Def = Db.ReadTableDef(Name);
      std::printf("%s table\t%s\tid %d\tobject id %d\n", System ? "system" : "user", Name.c_str(), Def->TableID,
                  Db.ObjectIdOf(Name));
    }
  }
  // Where the pages go: per table its record, blob and index pages; for user tables also its rows,
  // the bytes of their blobs and the bytes on its free-block chains.
  for (const TUdbTableSpace& T : Space.Tables) {
    std::printf("table pages\t%s\t%u (%llu bytes): %u record, %u blob, %u index", T.Name.c_str(), T.Pages(),
                static_cast<unsigned long long>(Space.Bytes(T.Pages())), T.RecordPages, T.BlobPages, T.IndexPages);
    // The line is left open above because user tables get three more columns; the line break after
    // this block ends it for both kinds.
    if (!T.System)
      std::printf("\t%llu rows\t%llu blob bytes\t%llu free block bytes", static_cast<unsigned long long>(T.Rows),
                  static_cast<unsigned long long>(T.BlobBytes), static_cast<unsigned long long>(T.FreeBlockBytes()));
    std::printf("\n");
  }
  std::printf("other pages\t%u system, %u map, %u unowned\n", Space.SystemPages, Space.MapPages, Space.OtherPages);
  return 0;
}

int Tables(const TArgs& Args) {
  TUdbDataBase Db;
  OpenDb(Db, Args);
  for (const std::string& Name : Db.TableNames()) std::printf("%s\n", Name.c_str());
  return 0;
}

int Schema(const TArgs& Args) {
  // Checked before the database is opened, so a missing table name is reported as a usage error
  // whatever the state of the file.
  if (Args.Positional.size() < 2) return Usage("schema needs FILE and TABLE");
  TUdbDataBase Db;
  OpenDb(Db, Args);
  // The definition goes out through fputs because it is data: a percent sign in it would be read
  // as a format by printf.
  std::fputs(Db.ReadTableDef(Args.Positional[1])->ToText().c_str(), stdout);
  return 0;
}

// Header and rows are built from the same field list in the same order, which keeps each value
// under its column name. The index is chosen before the table is opened, the filter is set after
// it and before the first row is fetched.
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
  // Count goes up once per printed row. With --limit 2 the rows at Count 0 and 1 are printed and
  // the loop ends at 2; with -1 only the end of the table stops it.
  for (T.First(); !T.Eof() && (Args.Limit < 0 || Count < Args.Limit); T.Next(), ++Count) {
    Line.clear();
    for (size_t I = 0; I < Fields.size(); ++I) {
      if (I) Line += '\t';
      const TUdbFieldInfo& F = Fields[I];
      // The tab is already written at this point, so a null keeps its column: 7, null and x give
      // "7", two tabs, "x".
      if (T.IsNull(F.Name)) continue;
      // The blob is read in full just to learn its size; its content could hold tabs or line
      // breaks that would break up the row.
      if (IsBlobFieldType(F.DataType))
        Line += Format("<%zu bytes>", T.ReadBlob(F.Name).size());
      else if (F.DataType == ftDate || F.DataType == ftTime || F.DataType == ftDateTime)
        Line += Format("%.10g", T.GetDateTime(F.Name));
      else
        Line += EscapeField(T.GetString(F.Name));
    }
    std::printf("%s\n", Line.c_str());
  }
  return 0;
}

// Only the opening is guarded here. An exception thrown later, by CheckDatabase itself, goes on to
// main and ends with status 2, not 1.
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
  } catch (const std::exception& E) {
    std::printf("%s: cannot open: %s\n", Args.Positional[0].c_str(), E.what());
    std::printf("1 problem found\n");
    return 1;
  }
  const TUdbCheckReport Report = CheckDatabase(Db);
  for (const TUdbCheckProblem& P : Report.Problems) std::printf("%s: %s\n", P.Where.c_str(), P.What.c_str());
  if (Report.Sound()) {
    std::printf("sound: %zu tables\n", Report.Tables);
    return 0;
  }
  const size_t Problems = Report.Problems.size();
  // Gives "1 problem found" but "3 problems found".
  std::printf("%zu problem%s found\n", Problems, Problems == 1 ? "" : "s");
  return 1;
}

}  // namespace

// Reads all arguments first and then runs one command, so options may stand before or after the
// command and file. A repeated option keeps its last value, and an option the command does not use
// is accepted without effect.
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
        // For "12x" strtol stops at the x, so *End is not 0 and the value is refused. An empty
        // value needs its own test because End then already points at the terminating 0.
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
        // The first argument that is no option is the command; later ones are file and table, in
        // that order.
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
  // Exceptions from opening or reading end here as status 2 with their message on standard error.
  // An unknown command is refused without opening the file.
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
