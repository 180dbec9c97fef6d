#include "udb/udbErrors.h"

#include <map>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"

namespace twk {

namespace {

// The one catalogue of engine messages. Its first entry is the fallback for unknown codes.
struct TUdbErrorEntry {
  int Code;
  const char* Message;
};

const TUdbErrorEntry kCatalogue[] = {
    {65535, "Error code unknown"},
    {8449, "Cannot open the requested file"},
    {8450, "I/O error on a system file"},
    {8451, "Data structure corruption"},
    {8576, "System object is not initialized"},
    {8577, "Operation is not valid on this object"},
    {8578, "The requested object is in use"},
    {8579, "The requested object could not be found"},
    {8580, "The requested object already exists"},
    {8581, "There was an unexpected internal error in the database engine"},
    {8582, "Cannot create the requested file"},
    {8708, "Record Deleted/Key Modified"},
    {8710, "Record was not found"},
    {8961, "Corrupt Header"},
    {9217, "Disk read failure"},
    {9486, "Too many clients "},
    {9492, "None or too many Fields in Table Create "},
    {9600, "The database file size limit has been reached"},
    {9601, "The database table limit has been reached"},
    {9602, "Key size too large"},
    {9604, "Too many indexes"},
    {9605, "The object name is out of range"},
    {9606, "The field length is invalid"},
    {9650, "Single row result set returned multiple rows"},
    {9656, "Subquery result set returned multiple columns"},
    {9729, "Key violation "},
    {9988, "File not found"},
    {9997, "Index does not exist"},
    {10000, "Invalid field type"},
    {10015, "Invalid password/username given"},
    {10021, "Bookmark does not match table or the bookmarked record cannot be found"},
    {10024, "No such table"},
    {10031, "Table is open"},
    {10036, "Bad user name or password"},
    {10038, "Invalid field name"},
    {10039, "Invalid table name"},
    {10041, "Name is reserved"},
    {10051, "Invalid filter/filter expression"},
    {10065, "Invalid procedure name"},
    {10112, "There is no connection to a database engine"},
    {10113, "Cannot perform this operation on an unconnected database"},
    {10116, "No such field"},
    {10117, "Field type cannot be indexed"},
    {10118, "Database name is invalid"},
    {10120, "Cannot perform this operation on a connected database"},
    {10122, "Cannot perform this operation while a transaction is active"},
    {10248, "This operation cannot be performed without a prior lock"},
    {10249, "The requested lock could not be obtained. The request timed out"},
    {10256, "Transaction already active"},
    {10257, "There are no active transactions"},
    {10624, "You do not have the privilege/s required to perform this function"},
    {10753, "Field is not a blob"},
    {10766, "The requested operation cannot be performed on this table type"},
    {10880, "The requested operation cannot be performed on an in-memory database"},
    {11010, "No such file or directory"},
    {11043, "The file already exists"},
    {12041, "Higher database level required"},
    {13060, "Table already exsits"},
};

const std::map<int, std::string>& CatalogueMap() {
  static const std::map<int, std::string> Map = [] {
    std::map<int, std::string> M;
    for (const auto& E : kCatalogue) M.emplace(E.Code, E.Message);
    return M;
  }();
  return Map;
}

std::string BuildMessage(int Code, const std::string& Context) {
  std::string Text = "The Brimvale database engine raised an error\r\n";
  const std::string& Message = UdbErrorMessage(Code);
  if (!Context.empty())
    Text += Format(" %s (error code #%d) - %s", Message.c_str(), Code, Context.c_str());
  else
    Text += Format(" (error code #%d). %s", Code, Message.c_str());
  return Text;
}

}  // namespace

bool UdbErrorCodeKnown(int Code) { return CatalogueMap().count(Code) != 0; }

bool IsLockTimeout(const std::exception& E) {
  const auto* Error = dynamic_cast<const EUdbDatabaseError*>(&E);
  return Error && Error->ErrorCode() == ueLockTimeout;
}

const std::string& UdbErrorMessage(int Code) {
  const auto& Map = CatalogueMap();
  auto It = Map.find(Code);
  if (It == Map.end()) It = Map.find(kCatalogue[0].Code);
  return It->second;
}

EUdbDatabaseError::EUdbDatabaseError(int Code, std::string Caller, std::string Context)
    : ETwkException(BuildMessage(Code, Context)),
      FCode(Code),
      FCaller(std::move(Caller)),
      FContext(std::move(Context)),
      FCatalogueMessage(UdbErrorMessage(Code)) {}

void RaiseUdbError(int Code, const std::string& Caller, const std::string& Context, const std::string& ObjectName) {
  DebugLogFmt("Exception:  Caller %20s ErrCode %5d [ErrContext %s]. CustomMsg %s", ObjectName.c_str(), Code,
              UdbErrorMessage(Code).c_str(), Context.c_str());
  TDBLogger::Instance().Log(Caller, Format("Exception:  Caller %20s ErrCode %5d [ErrContext %s]. CustomMsg %s",
                                           ObjectName.c_str(), Code, UdbErrorMessage(Code).c_str(), Context.c_str()));
  throw EUdbDatabaseError(Code, Caller, Context);
}

}  // namespace twk
