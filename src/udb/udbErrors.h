// Engine errors. Every failure of the engine is an EUdbDatabaseError carrying a numeric code
// from one catalogue (udbErrors.cpp), the name of the failing operation ("TDiskMgr.Open") and an
// optional context text. The message has two lines separated by CR LF:
//   "The Brimvale database engine raised an error"
//   " <catalogue message> (error code #<code>) - <context>"   when there is a context
//   " (error code #<code>). <catalogue message>"              otherwise
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace twk {

// Codes raised by the engine. The catalogue in udbErrors.cpp holds their texts; later layers of
// the engine add their codes here and their texts there.
enum TUdbErrorCode : int {
  ueCannotOpenFile = 8449,
  ueSystemFileIO = 8450,
  ueDataCorruption = 8451,
  ueNotInitialized = 8576,
  ueNotValidOnObject = 8577,
  ueObjectInUse = 8578,
  ueObjectNotFound = 8579,
  ueObjectExists = 8580,
  ueInternal = 8581,
  ueCannotCreateFile = 8582,
  ueRecordDeletedKeyModified = 8708,
  ueRecordNotFound = 8710,
  ueCorruptHeader = 8961,
  ueDiskReadFailure = 9217,
  ueTooManyClients = 9486,
  ueFieldCountInCreate = 9492,
  ueFileSizeLimit = 9600,
  ueTableLimit = 9601,
  ueKeySizeTooLarge = 9602,
  ueTooManyIndexes = 9604,
  ueNameOutOfRange = 9605,
  ueInvalidFieldLength = 9606,
  ueSingleRowMultipleRows = 9650,
  ueSubqueryMultipleColumns = 9656,
  ueKeyViolation = 9729,
  ueFileNotFound = 9988,
  ueIndexDoesNotExist = 9997,
  ueInvalidFieldType = 10000,
  ueInvalidPassword = 10015,
  ueBookmarkMismatch = 10021,
  ueNoSuchTable = 10024,
  ueTableIsOpen = 10031,
  ueBadUserNameOrPassword = 10036,
  ueInvalidFieldName = 10038,
  ueInvalidTableName = 10039,
  ueNameReserved = 10041,
  ueInvalidFilter = 10051,
  ueInvalidProcedure = 10065,
  ueNoEngineConnection = 10112,
  ueUnconnectedDatabase = 10113,
  ueNoSuchField = 10116,
  ueFieldTypeNotIndexable = 10117,
  ueInvalidDatabaseName = 10118,
  ueConnectedDatabase = 10120,
  ueTransactionActive = 10122,
  ueNoPriorLock = 10248,
  ueLockTimeout = 10249,
  ueTransactionAlreadyActive = 10256,
  ueNoActiveTransaction = 10257,
  ueNoPrivilege = 10624,
  ueFieldNotBlob = 10753,
  ueWrongTableType = 10766,
  ueInMemoryDatabase = 10880,
  ueNoSuchFile = 11010,
  ueFileExists = 11043,
  ueHigherLevelRequired = 12041,
  ueTableExists = 13060,
  ueUnknown = 65535,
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

// Logs the error to the debug log and throws EUdbDatabaseError.
[[noreturn]] void RaiseUdbError(int Code, const std::string& Caller, const std::string& Context = std::string(),
                                const std::string& ObjectName = std::string());

}  // namespace twk
