// The database component: opens, creates and closes one database file (or the in-memory
// database "MEMORY"), owns the disk manager, the two table-header interfaces, the system and
// user table-definition managers, and keeps the master tables.
//
// Master tables hold one row per table: "$MSTRTBLUSER" for user tables, "$MSTRTBLSYSTEM" for the
// system tables (names beginning with "$"); each row is (AutoID, Name, TableDef) with the
// definition in its stored text form. The two master tables themselves are defined by the
// engine (ids 1024 and 1025 in the system map) and are not stored. "$SYSTBL_OBJECTIDREF" maps
// object ids to table names and "$SYSTBL_INTGENERATOR" holds named counters; the counter
// "$INTGEN_OBJID" numbers user tables.
//
// Every change of the master or system tables happens under the database header write lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbBlockIO.h"
#include "udb/udbDbHeader.h"
#include "udb/udbDisk.h"
#include "udb/udbTableMgrUnit.h"

namespace twk {

class TUdbTable;

inline constexpr const char* kMemoryDatabaseName = "MEMORY";
inline constexpr const char* kMasterUserTable = "$MSTRTBLUSER";
inline constexpr const char* kMasterSystemTable = "$MSTRTBLSYSTEM";
inline constexpr const char* kObjectIdTable = "$SYSTBL_OBJECTIDREF";
inline constexpr const char* kGeneratorTable = "$SYSTBL_INTGENERATOR";
inline constexpr const char* kObjectIdGenerator = "$INTGEN_OBJID";
inline constexpr const char* kSecGroupsTable = "$SYSTBL_SECGROUPS";
inline constexpr const char* kSecUsersTable = "$SYSTBL_SECUSERS";
inline constexpr const char* kSecObjPrivTable = "$SYSTBL_SECOBJPRIV";
inline constexpr const char* kSecSysPrivTable = "$SYSTBL_SECSYSPRIV";
inline constexpr const char* kAdministrators = "administrators";
inline constexpr const char* kAdministrator = "administrator";
inline constexpr uint32_t kMaxCreatorNameLength = 30;

// Asked for what a connection needs: the master key of an encrypted file. Answers false to
// cancel (error 10015).
using TUdbBeforeLogin =
    std::function<bool(std::string& UserName, std::string& Password, std::string& MasterKey)>;

class TUdbDataBase {
public:
  TUdbDataBase();
  ~TUdbDataBase();
  TUdbDataBase(const TUdbDataBase&) = delete;
  TUdbDataBase& operator=(const TUdbDataBase&) = delete;

  // Settings, accepted only while disconnected (error 10120).
  // A name with a folder stores the folder in Directory and the file name here. Only the bare
  // name "MEMORY" means the in-memory database; a path ending in MEMORY is a file.
  void SetDataBaseName(const std::string& Value);
  const std::string& DataBaseName() const { return FDataBaseName; }
  void SetDirectory(const std::string& Value);
  const std::string& Directory() const { return FDirectory; }
  std::string FullPath() const { return FDirectory + FDataBaseName; }
  bool IsMemory() const { return FDirectory.empty() && FDataBaseName == kMemoryDatabaseName; }
  void SetReadOnly(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetExclusive(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetDefaultSortOrder(TUdbSortOrder Value);
  TUdbSortOrder DefaultSortOrder() const { return FDefaultSortOrder; }
  void SetLockRetryMaximum(int Value);
  int LockRetryMaximum() const { return FLockRetryMaximum; }
  void SetLockRetryInterval(int Milliseconds);
  int LockRetryInterval() const { return FLockRetryInterval; }
  // Opens the database file through this function (tests put failing files here).
  void SetFileOpener(TUdbFileOpener Value) { FFileOpener = std::move(Value); }
  void SetJournalWrapper(TUdbFileWrapper Value) { FJournalWrapper = std::move(Value); }
  // 4 to 100 characters, or empty (error 9602).
  void SetMasterKey(const std::string& Value);
  void SetUseEncryption(bool Value);
  bool UseEncryption() const { return FUseEncryption; }
  void SetCreatorName(const std::string& Value);
  const std::string& CreatorName() const { return FCreatorName; }
  void SetBeforeLogin(TUdbBeforeLogin Value);
  // A secured database (protection level 2, always encrypted) keeps users with passwords; the
  // program itself never creates one. Creating it makes the group "administrators" with the
  // users "administrator" (password: Password()) and "system" (a random password nobody knows).
  // Connecting logs on with UserName and Password, asked through BeforeLogin when not set.
  void SetSecured(bool Value);
  bool Secured() const { return FSecured; }
  void SetUserName(const std::string& Value);
  const std::string& UserName() const { return FUserName; }
  void SetPassword(const std::string& Value);
  // The user logged on to a secured database, empty otherwise.
  const std::string& LoggedOnUser() const { return FLoggedOnUser; }
  // Adds a user to the administrators of a secured database (error 8580 when the name is taken).
  void AddUser(const std::string& UserName, const std::string& Password);
  // The stored form of a password: PBKDF2-HMAC-SHA256 of the password with the salt, as hex.
  static std::string HashPassword(const std::string& Password, const std::string& Salt, int Iterations);
  std::string Version() const { return kUdbEngineVersion; }

  // Creates the file named by Directory + DataBaseName and leaves it closed.
  void CreateDatabase();
  void Open();
  void Close();
  void SetConnected(bool Value);
  bool Connected() const { return FConnected; }
  void FlushBuffers();

  // Every change of the file is all or nothing (udbChange.h). A transaction makes a group of
  // dataset changes one change: nothing of it reaches the file before Commit, and Rollback (or a
  // failing Commit) leaves the file and every attached dataset as before StartTransaction. Errors
  // 10256 "Transaction already active" and 10257 "There are no active transactions"; creating,
  // renaming and deleting tables inside one is error 10122. Closing rolls an open one back. The
  // in-memory database has nothing to roll back: its transactions only bracket the work.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }
  // Counts the transactions committed on this connection.
  uint64_t CommitCount() const { return FCommitCount; }
  // Counts the rollbacks on this connection (TDiskMgr::RollbackGeneration); 0 in memory.
  uint64_t RollbackGeneration() const { return FDisk ? FDisk->RollbackGeneration() : 0; }
  // dbFull (the default) syncs every commit; dbJournalOnly survives a killed process, not a
  // power cut. May be set at any time.
  void SetDurability(TUdbDurability Value);
  TUdbDurability Durability() const { return FDurability; }
  // Error 12041 when the file's minor version is below MinorVersion.
  void CheckMinorVersion(int MinorVersion) const;

  // The database header as read on connecting (or written on creating).
  const TUdbDatabaseHeader& Header() const { return FHeader; }
  int MajorVersion() const { return FMajorVersion; }
  int MinorVersion() const { return FMinorVersion; }
  int FormatLevel() const { return FFormatLevel; }

  // Tables. CreateTable stores a finished definition under Name; ReadTableDef returns a copy of
  // a stored one (error 10024 "No such table").
  void CreateTable(const std::string& Name, TTableDef& Def);
  std::unique_ptr<TTableDef> ReadTableDef(const std::string& Name);
  bool TableExists(const std::string& Name);
  // Names of user tables (or system tables) in the order of their master rows.
  std::vector<std::string> TableNames(bool System = false);
  void RenameTable(const std::string& OldName, const std::string& NewName);
  void DeleteTable(const std::string& Name);
  // Generators: returns the value and advances it by its step; a missing one is created (value
  // 1 returned, 2 stored) or, without AllowCreate, error 8579.
  int32_t GetGeneratorValue(const std::string& Name, bool AllowCreate = true);
  // The object id recorded for a table, 0 for none.
  int32_t ObjectIdOf(const std::string& Name);

  // For datasets and tools.
  TDiskMgr& Disk();
  bool HasDisk() const { return static_cast<bool>(FDisk); }
  // The entries of the connections that have the file open now, this one's included, in the
  // order of their slots in the lock file; empty when not connected to a file.
  std::vector<std::string> ActiveUsers();
  // The manager that keeps tables of this kind: memory, system (names with "$") or user.
  TBaseTableDefMgr& TableDefMgr(bool Memory, bool System);
  void CheckConnected(TUdbCaller Caller = TUdbCaller::current()) const;
  // Datasets attached to this database are closed when it disconnects.
  void AttachDataSet(TUdbTable* Table);
  void DetachDataSet(TUdbTable* Table);
  // The engine's definitions of the two master tables.
  static std::unique_ptr<TTableDef> MasterTableDef();

private:
  void CheckNotConnected() const;
  void InternalCreateDiskInterfaces();
  void InternalOpenDiskConnections();
  void FreeDiskObjects();
  void ConnectDisk();
  void ConnectMemory();
  void Disconnect();
  void ParseVersion(const std::string& Version);
  void OpenMasterTables();
  void CloseMasterTables();
  void CreateSystemTables();
  TUdbTable& MasterFor(const std::string& Name);
  std::unique_ptr<TTableDef> ReadStoredDef(TUdbTable& Master, const std::string& Name);
  void CreateSecurityTables();
  void StorePassword(TUdbTable& Users, const std::string& Password);
  void LogOn();
  void StoreDef(const std::string& Name, TTableDef& Def, bool System);
  void CheckNoTransaction(TUdbCaller Caller = TUdbCaller::current()) const;

  std::string FDataBaseName;
  std::string FDirectory;
  bool FReadOnly = false;
  bool FExclusive = false;
  TUdbSortOrder FDefaultSortOrder = soANSI;
  int FLockRetryMaximum = 10;
  int FLockRetryInterval = 200;
  TUdbFileOpener FFileOpener;
  TUdbFileWrapper FJournalWrapper;
  TUdbDurability FDurability = dbFull;
  bool FInTransaction = false;
  uint64_t FCommitCount = 0;
  std::string FMasterKey;
  bool FUseEncryption = false;
  std::string FCreatorName;
  TUdbBeforeLogin FBeforeLogin;
  bool FSecured = false;
  std::string FUserName;
  std::string FPassword;
  std::string FLoggedOnUser;
  bool FConnected = false;

  TUdbDatabaseHeader FHeader;
  int FMajorVersion = 1;
  int FMinorVersion = 41;
  int FFormatLevel = 2;

  std::unique_ptr<TDiskMgr> FDisk;
  std::unique_ptr<TDiskIOInterface> FSystemHdrIO;
  std::unique_ptr<TDiskIOInterface> FTableHdrIO;
  std::unique_ptr<TDiskTableDefMgr> FSystemTableMgr;
  std::unique_ptr<TDiskTableDefMgr> FUserTableMgr;
  std::unique_ptr<TMemoryTableDefMgr> FMemoryTableMgr;
  std::unique_ptr<TUdbTable> FMasterUser;
  std::unique_ptr<TUdbTable> FMasterSystem;
  std::unique_ptr<TUdbTable> FObjectIds;
  std::unique_ptr<TUdbTable> FGenerators;
  std::unique_ptr<TUdbTable> FSecUsers;
  std::vector<TUdbTable*> FDataSets;
  // Definitions of in-memory tables by upper-case name, in their text form.
  std::map<std::string, std::string> FMemoryDefs;
};

}  // namespace twk
