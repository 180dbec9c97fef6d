// Engine errors. Every failure of the engine is an EUdbDatabaseError carrying a numeric code
// from one catalogue (TWK_UDB_ERRORS below), the name of the failing operation ("TDiskMgr.Open")
// and an optional context text. The message has two lines separated by CR LF:
//   "The Brimvale database engine raised an error"
//   " <catalogue message> (error code #<code>) - <context>"   when there is a context
//   " (error code #<code>). <catalogue message>"              otherwise
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "platform/Exceptions.h"

namespace twk {

// The catalogue of engine errors: enumerator, code, text. It generates both the enum below and
// the texts that UdbErrorMessage answers (udbErrors.cpp). The texts are kept byte for byte as
// the messages show them, trailing spaces included. ueUnknown is the text of every code that is
// not in the table.
#define TWK_UDB_ERRORS(X)                                                                              \
  X(ueCannotOpenFile, 8449, "Cannot open the requested file")                                          \
  X(ueSystemFileIO, 8450, "I/O error on a system file")                                                \
  X(ueDataCorruption, 8451, "Data structure corruption")                                               \
  X(ueNotInitialized, 8576, "System object is not initialized")                                        \
  X(ueNotValidOnObject, 8577, "Operation is not valid on this object")                                 \
  X(ueObjectInUse, 8578, "The requested object is in use")                                             \
  X(ueObjectNotFound, 8579, "The requested object could not be found")                                 \
  X(ueObjectExists, 8580, "The requested object already exists")                                       \
  X(ueInternal, 8581, "There was an unexpected internal error in the database engine")                 \
  X(ueCannotCreateFile, 8582, "Cannot create the requested file")                                      \
  X(ueRecordDeletedKeyModified, 8708, "Record Deleted/Key Modified")                                   \
  X(ueRecordNotFound, 8710, "Record was not found")                                                    \
  X(ueCorruptHeader, 8961, "Corrupt Header")                                                           \
  X(ueDiskReadFailure, 9217, "Disk read failure")                                                      \
  X(ueTooManyClients, 9486, "Too many clients ")                                                       \
  X(ueFieldCountInCreate, 9492, "None or too many Fields in Table Create ")                            \
  X(ueFileSizeLimit, 9600, "The database file size limit has been reached")                            \
  X(ueTableLimit, 9601, "The database table limit has been reached")                                   \
  X(ueKeySizeTooLarge, 9602, "Key size too large")                                                     \
  X(ueTooManyIndexes, 9604, "Too many indexes")                                                        \
  X(ueNameOutOfRange, 9605, "The object name is out of range")                                         \
  X(ueInvalidFieldLength, 9606, "The field length is invalid")                                         \
  X(ueKeyViolation, 9729, "Key violation ")                                                            \
  X(ueFileNotFound, 9988, "File not found")                                                            \
  X(ueIndexDoesNotExist, 9997, "Index does not exist")                                                 \
  X(ueInvalidFieldType, 10000, "Invalid field type")                                                   \
  X(ueInvalidPassword, 10015, "Invalid password/username given")                                       \
  X(ueNoSuchTable, 10024, "No such table")                                                             \
  X(ueTableIsOpen, 10031, "Table is open")                                                             \
  X(ueBadUserNameOrPassword, 10036, "Bad user name or password")                                       \
  X(ueInvalidFieldName, 10038, "Invalid field name")                                                   \
  X(ueInvalidTableName, 10039, "Invalid table name")                                                   \
  X(ueNameReserved, 10041, "Name is reserved")                                                         \
  X(ueInvalidFilter, 10051, "Invalid filter/filter expression")                                        \
  X(ueInvalidProcedure, 10065, "Invalid procedure name")                                               \
  X(ueNoEngineConnection, 10112, "There is no connection to a database engine")                        \
  X(ueUnconnectedDatabase, 10113, "Cannot perform this operation on an unconnected database")          \
  X(ueNoSuchField, 10116, "No such field")                                                             \
  X(ueFieldTypeNotIndexable, 10117, "Field type cannot be indexed")                                    \
  X(ueInvalidDatabaseName, 10118, "Database name is invalid")                                          \
  X(ueConnectedDatabase, 10120, "Cannot perform this operation on a connected database")               \
  X(ueTransactionActive, 10122, "Cannot perform this operation while a transaction is active")         \
  X(ueNoPriorLock, 10248, "This operation cannot be performed without a prior lock")                   \
  X(ueLockTimeout, 10249, "The requested lock could not be obtained. The request timed out")           \
  X(ueTransactionAlreadyActive, 10256, "Transaction already active")                                   \
  X(ueNoActiveTransaction, 10257, "There are no active transactions")                                  \
  X(ueFieldNotBlob, 10753, "Field is not a blob")                                                      \
  X(ueWrongTableType, 10766, "The requested operation cannot be performed on this table type")         \
  X(ueInMemoryDatabase, 10880, "The requested operation cannot be performed on an in-memory database") \
  X(ueNoSuchFile, 11010, "No such file or directory")                                                  \
  X(ueFileExists, 11043, "The file already exists")                                                    \
  X(ueHigherLevelRequired, 12041, "Higher database level required")                                    \
  X(ueTableExists, 13060, "Table already exsits")                                                      \
  X(ueUnknown, 65535, "Error code unknown")

enum TUdbErrorCode : int {
#define TWK_UDB_ERROR_ENUMERATOR(Name, Code, Text) Name = Code,
  TWK_UDB_ERRORS(TWK_UDB_ERROR_ENUMERATOR)
#undef TWK_UDB_ERROR_ENUMERATOR
};

// Context texts that are fixed strings of the engine (used with Format where they hold %).
namespace UdbText {
inline constexpr const char* IndexFmt = "Index %s";
inline constexpr const char* Table = "Table";
inline constexpr const char* Field = "Field";
inline constexpr const char* NotSetOrOutOfRangeFmt = "%s has not been set or is out of range";
inline constexpr const char* NotValidValueFmt = "%d is not a valid value (min. %d, max. %d)";
inline constexpr const char* NotValidLengthFmt = "%s is not a valid value (min. length %d, max. length %d)";
inline constexpr const char* OffsetOutOfRange = "The offset value is out of range";
inline constexpr const char* ObjectNotAssigned = "The requested object has not been assigned";
}  // namespace UdbText

class EUdbDatabaseError : public ETwkException {
public:
  EUdbDatabaseError(int Code, std::string Caller, std::string Context);
  int ErrorCode() const { return FCode; }
  const std::string& Caller() const { return FCaller; }
  const std::string& Context() const { return FContext; }
  // The catalogue text of the code.
  const std::string& CatalogueMessage() const { return FCatalogueMessage; }

private:
  int FCode;
  std::string FCaller;
  std::string FContext;
  std::string FCatalogueMessage;
};

// True for the error of a lock that another connection held for longer than the retries waited.
bool IsLockTimeout(const std::exception& E);

// The catalogue text for Code; an unknown code gets the text of 65535, "Error code unknown".
const std::string& UdbErrorMessage(int Code);
bool UdbErrorCodeKnown(int Code);

// The function that raises an engine error, as the compiler names it. RaiseUdbError takes one
// after the context with the default TUdbCaller::current(), which the compiler fills in where the
// call is written, so that no call names its function by hand. A helper that checks on behalf of
// its caller (CheckOpened and the like) takes one as its last parameter the same way and passes it
// on: the error then names the operation that was asked for, not the helper.
#if defined(__cpp_lib_source_location)
using TUdbCaller = std::source_location;
#else
// A standard library without std::source_location (libstdc++ 12 under clang 14, which the fuzzing
// build uses): the compiler's builtin gives the bare function name, without its class.
class TUdbCaller {
public:
  static constexpr TUdbCaller current(const char* Function = __builtin_FUNCTION()) noexcept {
    TUdbCaller Caller;
    Caller.FFunction = Function;
    return Caller;
  }
  constexpr const char* function_name() const noexcept { return FFunction; }

private:
  const char* FFunction = "";
};
#endif

// The caller's name in the form "Class.Method", made from the compiler's name of the function
// ("void twk::TUdbTable::LockTable(bool, bool)" gives "TUdbTable.LockTable"): without the return
// type, the parameters, template arguments and namespaces (the lower-case scopes such as twk:: and
// the anonymous namespace), with "::" turned into ".". A free function gives its name alone; a
// lambda gives the function it is written in.
std::string UdbCallerName(std::string_view FunctionName);

// Logs the error to the debug log and throws EUdbDatabaseError naming the calling function.
[[noreturn]] void RaiseUdbError(int Code, const std::string& Context = std::string(),
                                TUdbCaller Caller = TUdbCaller::current(),
                                const std::string& ObjectName = std::string());

}  // namespace twk
