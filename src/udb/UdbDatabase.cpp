/*
 * Opens, creates and closes a database file or an in-memory database, and keeps the catalogue of
 * its tables. Table definitions live as text in blobs of two master tables, one for user tables
 * and one for names starting with '$'; memory tables keep theirs in a map. Connecting builds the
 * disk objects, opens the file, checks header and key, opens the master tables and, for a secured
 * file, logs the user on. Changes to the catalogue first hold the tables they touch, then take the
 * header lock, and let go in the reverse order. Settings are mostly fixed while connected, and a
 * failed connect is undone by Disconnect.
 */
#include "udb/UdbDatabase.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/FileUtils.h"
#include "platform/StrUtils.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbDataSet.h"
#include "udb/udbLockMgrUnit.h"

namespace twk {

namespace {

// Handed to both master tables as their DefaultBlobSize; their blobs hold the definition texts.
constexpr int32_t kMasterBlobSize = 1024;

// "XX: " then platform id, major, minor and build numbers, then the release text.
std::string OsText() {
  struct utsname U {};
  if (uname(&U) != 0) return "unknown";
  int Major = 0, Minor = 0, Build = 0;
  // One number is enough; parts that do not parse stay 0, so "6.1-rc3" counts as 6.1.0.
  if (std::sscanf(U.release, "%d.%d.%d", &Major, &Minor, &Build) < 1) return "unknown";
  std::string Text = Format("XX:  %d.%d.%d.%d  %s", 3, Major, Minor, Build, U.sysname);
  // The text is held to 29 characters, the same limit CreateDatabase puts on the database name in
  // the header.
  if (Text.size() > 29) Text.resize(29);
  return Text;
}

// The USER variable can be absent, for instance in a service; the creator is then empty.
std::string DefaultCreator() {
  const char* User = std::getenv("USER");
  std::string Name = User ? User : "";
  if (Name.size() > kMaxCreatorNameLength) Name.resize(kMaxCreatorNameLength);
  return Name;
}

// The leading '$' decides which master table and which definition manager a table belongs to, so
// both sides of a rename must agree on it.
bool IsSystemName(const std::string& Name) { return !Name.empty() && Name[0] == '$'; }

// The name again, scrambled when the table is encrypted; opening compares it with the name.
void StampAltName(TTableDef& Def) {
  Def.AltName = Def.Encrypted ? UdbScrambleName(Def.TableName) : Def.TableName;
}

// Common start of the engine's own definitions. The caller adds fields and indexes and then calls
// Finish.
std::unique_ptr<TTableDef> NewDef(const std::string& Name, bool Encrypted) {
  auto Def = std::make_unique<TTableDef>();
  Def->TableName = Name;
  Def->Version = kUdbEngineVersion;
  Def->InternalTable = true;
  if (Encrypted) {
    Def->Encrypted = true;
    Def->EncryptionLevel = encStrong;
  }
  return Def;
}

// Gives user tables a number that outlives a rename. Both the number and the name are unique, the
// name without regard to case, matching the case-insensitive lookups by ObjectName.
std::unique_ptr<TTableDef> ObjectIdDef(bool Encrypted) {
  auto Def = NewDef(kObjectIdTable, Encrypted);
  Def->InternalFields.AddField("ObjectID", ftInteger);
  Def->InternalFields.AddField("ObjectName", ftString, 40);
  Def->AddIndex({"ixObjectID", "ObjectID", ixUnique, "", ""});
  Def->AddIndex({"ixObjectName", "ObjectName", ixUnique | ixCaseInsensitive, "", ""});
  Def->Finish();
  return Def;
}

// One row per named counter. GeneratorValue is the next number to hand out, not the last one used;
// see GetGeneratorValue.
std::unique_ptr<TTableDef> GeneratorDef(bool Encrypted) {
  auto Def = NewDef(kGeneratorTable, Encrypted);
  Def->InternalFields.AddField("GeneratorName", ftString, 20);
  Def->InternalFields.AddField("GeneratorValue", ftInteger);
  Def->InternalFields.AddField("GeneratorStep", ftInteger);
  Def->InternalFields.AddField("GeneratorResetValue", ftInteger);
  Def->AddIndex({"ixGenName", "GeneratorName", ixUnique | ixCaseInsensitive, "", ""});
  Def->Finish();
  return Def;
}

// Passwords of secured databases: PBKDF2-HMAC-SHA256, 16 random bytes of salt.
constexpr int kPasswordIterations = 100000;
// Stored in Pwd0 with the hash. LogOn refuses a row that names another scheme, so changing this
// text locks out existing users.
constexpr const char* kPasswordScheme = "pbkdf2-sha256";

// Two digits per byte, high half first: 0x3f becomes "3f", and 32 bytes become 64 characters.
std::string HexText(const uint8_t* Bytes, size_t Count) {
  static const char* Digits = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Count; ++I) {
    Out += Digits[Bytes[I] >> 4];
    Out += Digits[Bytes[I] & 15];
  }
  return Out;
}

// The result is twice as long as the count of bytes. A failing generator raises an error, so no
// predictable salt or password is ever returned.
std::string RandomHex(size_t Bytes) {
  std::vector<uint8_t> Buffer(Bytes);
  if (RAND_bytes(Buffer.data(), static_cast<int>(Bytes)) != 1) RaiseUdbError(ueInternal, "No random bytes");
  return HexText(Buffer.data(), Bytes);
}

// The definitions are encrypted in any case, since secured databases are always encrypted. The
// field sizes follow from the hashing: 16 bytes of salt are 32 hex digits, a 32-byte key is 64. A
// longer salt or key needs wider fields here.
std::vector<std::unique_ptr<TTableDef>> SecurityDefs() {
  std::vector<std::unique_ptr<TTableDef>> Defs;
  auto Groups = NewDef(kSecGroupsTable, true);
  Groups->InternalFields.AddField("GroupID", ftInteger);
  Groups->InternalFields.AddField("GroupName", ftString, 40);
  Groups->AddIndex({"ixGroupName", "GroupName", ixUnique | ixCaseInsensitive, "", ""});
  Groups->AddIndex({"ixGroupID", "GroupID", ixUnique, "", ""});
  Defs.push_back(std::move(Groups));
  auto Users = NewDef(kSecUsersTable, true);
  Users->InternalFields.AddField("GroupID", ftInteger);
  Users->InternalFields.AddField("UserID", ftInteger);
  Users->InternalFields.AddField("UserName", ftString, 40);
  Users->InternalFields.AddField("Pwd0", ftString, 16);  // hash scheme
  Users->InternalFields.AddField("Pwd1", ftInteger);     // iterations
  Users->InternalFields.AddField("Pwd2", ftString, 32);  // salt, hex
  Users->InternalFields.AddField("Pwd3", ftString, 64);  // derived key, hex
  Users->InternalFields.AddField("Pwd4", ftInteger);     // reserved, 0
  Users->InternalFields.AddField("DateCreated", ftDateTime);
  Users->InternalFields.AddField("DateLastModified", ftDateTime);
  Users->InternalFields.AddField("DateLastPWordChange", ftDateTime);
  Users->AddIndex({"ixUserName", "UserName", ixUnique | ixCaseInsensitive, "", ""});
  Users->AddIndex({"ixGroupUsers", "GroupID;UserName", ixCaseInsensitive, "", ""});
  Users->AddIndex({"ixPasswordAge", "DateLastPWordChange", 0, "", ""});
  Defs.push_back(std::move(Users));
  auto ObjPriv = NewDef(kSecObjPrivTable, true);
  ObjPriv->InternalFields.AddField("GroupID", ftInteger);
  ObjPriv->InternalFields.AddField("ObjectType", ftInteger);
  ObjPriv->InternalFields.AddField("ObjectID", ftInteger);
  ObjPriv->InternalFields.AddField("PrivilegeID", ftInteger);
  ObjPriv->InternalFields.AddField("FieldsShort", ftString, 255);
  ObjPriv->InternalFields.AddField("FieldsLong", ftMemo);
  ObjPriv->InternalFields.AddField("GrantOption", ftBoolean);
  ObjPriv->AddIndex({"ixGroupPriv", "GroupID;ObjectType;ObjectID;PrivilegeID", 0, "", ""});
  Defs.push_back(std::move(ObjPriv));
  auto SysPriv = NewDef(kSecSysPrivTable, true);
  SysPriv->InternalFields.AddField("GroupID", ftInteger);
  SysPriv->InternalFields.AddField("PrivilegeID", ftInteger);
  SysPriv->AddIndex({"ixGroupSysPriv", "GroupID;PrivilegeID", 0, "", ""});
  Defs.push_back(std::move(SysPriv));
  for (auto& D : Defs) D->Finish();
  return Defs;
}

// The write locks of the database's own tables that a change will touch, taken before the header
// lock and lowest table id first (TUdbTable::HoldForChange), and released after it.
class TTableHolds {
public:
  // Null entries are dropped, so callers can pass tables that this database may not have.
  explicit TTableHolds(std::vector<TUdbTable*> Tables) {
    Tables.erase(std::remove(Tables.begin(), Tables.end(), nullptr), Tables.end());
    // With one order for everybody, two connections that need the same tables cannot each hold one
    // and wait for the other.
    std::sort(Tables.begin(), Tables.end(),
              [](TUdbTable* A, TUdbTable* B) { return A->TableDef().TableID < B->TableDef().TableID; });
    // The destructor does not run for an object whose constructor threw, so the holds already
    // taken must be given back here.
    try {
      for (TUdbTable* T : Tables) {
        T->HoldForChange();
        FHeld.push_back(T);
      }
    } catch (...) {
      ReleaseQuietly();
      throw;
    }
  }
  // Covers the way out by an exception; after Release the list is empty and nothing is left to do.
  // Callers declare the holds before the header scope, so unwinding ends the header scope first.
  ~TTableHolds() { ReleaseQuietly(); }
  TTableHolds(const TTableHolds&) = delete;
  TTableHolds& operator=(const TTableHolds&) = delete;
  // Ends the holds; a table whose changes cannot be stored fails the change.
  void Release() {
    // The table leaves the list before its hold is ended: if that throws, the destructor does not
    // end the same hold twice but still ends the remaining ones.
    while (!FHeld.empty()) {
      TUdbTable* T = FHeld.back();
      FHeld.pop_back();
      T->ReleaseHold();
    }
  }

private:
  // For paths where an error is already under way or cannot be reported. One failing table does
  // not keep the others from being released.
  void ReleaseQuietly() {
    for (; !FHeld.empty(); FHeld.pop_back()) {
      try {
        FHeld.back()->ReleaseHold();
      } catch (...) {
      }
    }
  }
  // Not owned. Holds the tables whose hold succeeded, in rising id order, so releasing from the
  // back reverses the order of taking.
  std::vector<TUdbTable*> FHeld;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TUdbDataBase

TUdbDataBase::TUdbDataBase() : FCreatorName(DefaultCreator()) {}

// An exception leaving a destructor would end the program, so a failure is lost here. Call Close
// first to learn whether rolling back and closing worked.
TUdbDataBase::~TUdbDataBase() {
  try {
    Close();
  } catch (...) {
  }
}

// The shape shared by both master tables; callers fill in name, id and encryption. Connecting
// rebuilds the definition from here and does not read it from a stored text, so a changed field or
// index would no longer match existing files.
std::unique_ptr<TTableDef> TUdbDataBase::MasterTableDef() {
  auto Def = NewDef(kMasterUserTable, false);
  Def->DefaultBlobSize = kMasterBlobSize;
  Def->InternalFields.AddField("AutoID", ftAutoInc);
  Def->InternalFields.AddField("Name", ftString, 40);
  Def->InternalFields.AddField("TableDef", ftBlob);
  Def->AddIndex({"", "Name", ixPrimary | ixUnique | ixCaseInsensitive, "", ""});
  Def->Finish();
  return Def;
}

// Guard of the settings that are used while connecting and would have no effect, or a misleading
// one, afterwards.
void TUdbDataBase::CheckNotConnected() const {
  if (FConnected) RaiseUdbError(ueConnectedDatabase);
}

// The caller tag is passed on to the error, so it can tell which operation was refused.
void TUdbDataBase::CheckConnected(TUdbCaller Caller) const {
  if (!FConnected) RaiseUdbError(ueUnconnectedDatabase, {}, Caller);
}

// A path is split at its last slash: "/data/app.db" sets directory "/data/" and name "app.db". A
// bare name leaves the directory as it was.
void TUdbDataBase::SetDataBaseName(const std::string& Value) {
  CheckNotConnected();
  const size_t Slash = Value.find_last_of('/');
  if (Slash == std::string::npos) {
    FDataBaseName = Value;
    return;
  }
  FDirectory = Value.substr(0, Slash + 1);
  FDataBaseName = Value.substr(Slash + 1);
}

// Kept with a closing slash, the same form SetDataBaseName produces; empty stays empty and does
// not turn into the root directory.
void TUdbDataBase::SetDirectory(const std::string& Value) {
  CheckNotConnected();
  FDirectory = Value;
  if (!FDirectory.empty() && FDirectory.back() != '/') FDirectory += '/';
}

void TUdbDataBase::SetReadOnly(bool Value) {
  CheckNotConnected();
  FReadOnly = Value;
}

void TUdbDataBase::SetExclusive(bool Value) {
  CheckNotConnected();
  FExclusive = Value;
}

void TUdbDataBase::SetDefaultSortOrder(TUdbSortOrder Value) {
  CheckNotConnected();
  FDefaultSortOrder = Value;
}

// Both may change while connected: a program can wait less for the file at some moments (a
// window that must not freeze) than at others.
void TUdbDataBase::SetLockRetryMaximum(int Value) {
  FLockRetryMaximum = Value;
  // Without a disk manager the value is just remembered, and InternalOpenDiskConnections passes it
  // on when connecting.
  if (FDisk) FDisk->SetLockRetryMaximum(Value);
}

void TUdbDataBase::SetLockRetryInterval(int Milliseconds) {
  FLockRetryInterval = Milliseconds;
  if (FDisk) FDisk->SetLockRetryInterval(Milliseconds);
}

// The length counts bytes. An empty key is accepted and means none is set: CreateDatabase then
// refuses an encrypted database, and ConnectDisk asks the login callback.
void TUdbDataBase::SetMasterKey(const std::string& Value) {
  CheckNotConnected();
  if (!Value.empty() && (Value.size() < 4 || Value.size() > 100))
    RaiseUdbError(ueKeySizeTooLarge, Format(UdbText::NotValidLengthFmt, "MasterKey", 4, 100));
  FMasterKey = Value;
}

// Read when a database is created. Connecting goes by the protection level in the file's header
// instead.
void TUdbDataBase::SetUseEncryption(bool Value) {
  CheckNotConnected();
  FUseEncryption = Value;
}

// Longer names are cut without an error.
void TUdbDataBase::SetCreatorName(const std::string& Value) {
  CheckNotConnected();
  FCreatorName = Value.substr(0, kMaxCreatorNameLength);
}

// ConnectDisk calls it when a protected file has no master key set, or a secured one no user name.
// It may fill in user, password and key; a false result ends the connect with ueInvalidPassword.
void TUdbDataBase::SetBeforeLogin(TUdbBeforeLogin Value) { FBeforeLogin = std::move(Value); }

// As with encryption, this matters at creation, where it also implies encryption; an existing file
// says for itself whether it is secured.
void TUdbDataBase::SetSecured(bool Value) {
  CheckNotConnected();
  FSecured = Value;
}

void TUdbDataBase::SetUserName(const std::string& Value) {
  CheckNotConnected();
  FUserName = Value;
}

void TUdbDataBase::SetPassword(const std::string& Value) {
  CheckNotConnected();
  FPassword = Value;
}

// The salt goes in as its hex text, not as the decoded bytes. StorePassword and LogOn both rely on
// that, so decoding it on one side would make stored passwords fail. The same input gives the same
// 64 hex digits.
std::string TUdbDataBase::HashPassword(const std::string& Password, const std::string& Salt, int Iterations) {
  uint8_t Key[32];
  if (PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()),
                        reinterpret_cast<const unsigned char*>(Salt.data()), static_cast<int>(Salt.size()), Iterations,
                        EVP_sha256(), sizeof Key, Key) != 1)
    RaiseUdbError(ueInternal, "The password could not be hashed");
  return HexText(Key, sizeof Key);
}

// Fills fields of the current row, which the caller must have put into append or edit mode and
// must post afterwards. A fresh salt each time makes equal passwords hash differently.
void TUdbDataBase::StorePassword(TUdbTable& Users, const std::string& Password) {
  const std::string Salt = RandomHex(16);
  Users.SetString("Pwd0", kPasswordScheme);
  Users.SetInteger("Pwd1", kPasswordIterations);
  Users.SetString("Pwd2", Salt);
  Users.SetString("Pwd3", HashPassword(Password, Salt, kPasswordIterations));
  Users.SetInteger("Pwd4", 0);
  Users.SetDateTime("DateLastPWordChange", Now());
}

// Needs the master tables open and the header lock held by the caller. First the tables are
// created and registered, then the first group and two users are written.
void TUdbDataBase::CreateSecurityTables() {
  for (auto& Def : SecurityDefs()) {
    const std::string Name = Def->TableName;
    Def->CreationDate = Def->LastModDate = Now();
    Def->CreatedBy = FCreatorName;
    Def->OS = FHeader.OsText;
    Def->SortOrder = FDefaultSortOrder;
    // Creation comes before storing: no table id is set here, yet later opening and deleting take
    // the id from the stored text.
    FSystemTableMgr->CreateTableDef(Name, *Def);
    StoreDef(Name, *Def, true);
  }
  TUdbTable Groups(this);
  // The definition is read back from the master table, so these rows are written through the same
  // definition a later connection will use.
  Groups.OpenInternal(ReadStoredDef(*FMasterSystem, kSecGroupsTable));
  Groups.Append();
  Groups.SetInteger("GroupID", 1);
  Groups.SetString("GroupName", kAdministrators);
  Groups.Post();
  Groups.Close();
  TUdbTable Users(this);
  Users.OpenInternal(ReadStoredDef(*FMasterSystem, kSecUsersTable));
  int32_t UserId = 0;
  // The administrator gets the password set on this connection. The "system" user gets 64 random
  // hex digits of which just the hash is stored, so nobody knows its password. Their UserIDs
  // become 1 and 2.
  for (const auto& [Name, Password] : {std::pair<std::string, std::string>{kAdministrator, FPassword},
                                       std::pair<std::string, std::string>{"system", RandomHex(32)}}) {
    Users.Append();
    Users.SetInteger("GroupID", 1);
    Users.SetInteger("UserID", ++UserId);
    Users.SetString("UserName", Name);
    Users.SetDateTime("DateCreated", Now());
    Users.SetDateTime("DateLastModified", Now());
    StorePassword(Users, Password);
    Users.Post();
  }
}

// Adds a user to group 1, the administrators' group made with the database. The name is compared
// without regard to case, so "Ann" and "ann" cannot both exist.
void TUdbDataBase::AddUser(const std::string& UserName, const std::string& Password) {
  CheckConnected();
  // FSecUsers is set by LogOn, so it is null for a database that is not secured.
  if (!FSecUsers) RaiseUdbError(ueWrongTableType, "This operation can not be performed on this database/table");
  if (UserName.empty() || UserName.size() > 40)
    RaiseUdbError(ueNameOutOfRange, Format(UdbText::NotValidLengthFmt, UserName.c_str(), 1, 40));
  // Taken before the name is looked up and the highest id is searched, so no other connection can
  // add the same name or id between the check and the post.
  TTableHolds Holds({FSecUsers.get()});
  THeaderWriteScope Scope(*FDisk);
  TUdbTable& Users = *FSecUsers;
  if (Users.Locate("UserName", {UserName}, loCaseInsensitive)) RaiseUdbError(ueObjectExists, UserName);
  int32_t Last = 0;
  // UserID has no index, so the rows are scanned: with ids 1, 2 and 5 the new user gets 6.
  for (Users.First(); !Users.Eof(); Users.Next()) Last = std::max(Last, Users.GetInteger("UserID"));
  Users.Append();
  Users.SetInteger("GroupID", 1);
  Users.SetInteger("UserID", Last + 1);
  Users.SetString("UserName", UserName);
  Users.SetDateTime("DateCreated", Now());
  Users.SetDateTime("DateLastModified", Now());
  StorePassword(Users, Password);
  Users.Post();
  // The header lock goes first, then the table holds, whose release can still fail and so fail the
  // whole call.
  Scope.Release();
  Holds.Release();
}

// Checks the user's password against its stored hash; any mismatch is the same error, whether
// the name or the password was wrong.
void TUdbDataBase::LogOn() {
  // The system master table is null in files of minor version 1 or below.
  auto Def = FMasterSystem ? ReadStoredDef(*FMasterSystem, kSecUsersTable) : nullptr;
  if (!Def) RaiseUdbError(ueCorruptHeader, "The security tables are missing");
  FSecUsers = std::make_unique<TUdbTable>(this);
  FSecUsers->OpenInternal(std::move(Def));
  TUdbTable& Users = *FSecUsers;
  bool Good = false;
  if (Users.Locate("UserName", {FUserName}, loCaseInsensitive) && Users.GetString("Pwd0") == kPasswordScheme) {
    const int Iterations = Users.GetInteger("Pwd1");
    // Zero or less is no valid count, and the upper bound keeps a damaged row from tying up the
    // log-on for a very long time.
    if (Iterations > 0 && Iterations <= 10000000) {
      const std::string Stored = Users.GetString("Pwd3");
      const std::string Given = HashPassword(FPassword, Users.GetString("Pwd2"), Iterations);
      // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from
      // both. Its running time does not depend on where the texts differ.
      Good = Stored.size() == Given.size() && CRYPTO_memcmp(Stored.data(), Given.data(), Given.size()) == 0;
    }
  }
  if (!Good) RaiseUdbError(ueBadUserNameOrPassword);
  // Takes the spelling stored in the table, which may differ in case from the one given.
  FLoggedOnUser = Users.GetString("UserName");
}

void TUdbDataBase::SetConnected(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

// The disk manager exists from connecting to disconnecting; a memory database has none, hence the
// error code.
TDiskMgr& TUdbDataBase::Disk() {
  if (!FDisk) RaiseUdbError(ueInMemoryDatabase);
  return *FDisk;
}

// Empty when there is no disk manager or it has no user monitor.
std::vector<std::string> TUdbDataBase::ActiveUsers() {
  TDBUserMonitor* Monitor = FDisk ? FDisk->UserMonitor() : nullptr;
  return Monitor ? Monitor->ActiveUsers() : std::vector<std::string>{};
}

// "5.3.2" gives major 5, minor 3, format level 2. The three members change together or, when a
// part is missing, not at all.
void TUdbDataBase::ParseVersion(const std::string& Version) {
  int Major = 0, Minor = 0, Level = 0;
  if (std::sscanf(Version.c_str(), "%d.%d.%d", &Major, &Minor, &Level) != 3)
    RaiseUdbError(ueCorruptHeader, "Version " + Version);
  FMajorVersion = Major;
  FMinorVersion = Minor;
  FFormatLevel = Level;
}

// Compares the minor number alone; the number in the message is the minor version needed.
void TUdbDataBase::CheckMinorVersion(int MinorVersion) const {
  if (FMinorVersion < MinorVersion)
    RaiseUdbError(ueHigherLevelRequired,
                  "This database version does not support this operation " + std::to_string(MinorVersion));
}

// Builds and wires the disk objects without opening them, and refuses to replace existing ones.
// The managers and header interfaces keep plain pointers or references to objects owned here,
// which is why FreeDiskObjects takes them down in the opposite order.
void TUdbDataBase::InternalCreateDiskInterfaces() {
  if (FDisk) RaiseUdbError(ueObjectExists, "TDiskMgr");
  if (FSystemHdrIO) RaiseUdbError(ueObjectExists, "FSystemHdrDiskInterface");
  if (FTableHdrIO) RaiseUdbError(ueObjectExists, "FTableHdrDiskInterface");
  if (FSystemTableMgr) RaiseUdbError(ueObjectExists, "FSystemTableMgr");
  if (FUserTableMgr) RaiseUdbError(ueObjectExists, "FUserTableMgr");
  FDisk = std::make_unique<TDiskMgr>();
  FDisk->SetPageSize(kUdbDefaultPageSize);
  // The opener, journal wrapper and durability have to be in place before the file is opened.
  if (FFileOpener) FDisk->UdbFile().SetOpener(FFileOpener);
  if (FJournalWrapper) FDisk->SetJournalWrapper(FJournalWrapper);
  FDisk->SetDurability(FDurability);
  // The two header interfaces differ in one thing, the global item passed in: one is for system
  // table headers, the other for user table headers.
  auto MakeHeaderIO = [&](uint32_t GlobalItem) {
    auto IO = std::make_unique<TDiskIOInterface>();
    IO->SetDiskMgr(FDisk.get());
    IO->SetBlockSize(static_cast<int32_t>(kTableHeaderSize));
    IO->SetGlobalItemOffset(GlobalItem);
    IO->SetTableId(0);
    IO->SetUsage(puSystem);
    IO->SetIOFlags(0);
    return IO;
  };
  FSystemHdrIO = MakeHeaderIO(ghSystemHdrFreeHead);
  FTableHdrIO = MakeHeaderIO(ghUserHdrFreeHead);
  FSystemTableMgr = std::make_unique<TDiskTableDefMgr>(*FDisk, true);
  FSystemTableMgr->SetHeaderInterface(FSystemHdrIO.get());
  FSystemTableMgr->SetMapAddress(kSystemHdrMapAddress);
  FUserTableMgr = std::make_unique<TDiskTableDefMgr>(*FDisk, false);
  FUserTableMgr->SetHeaderInterface(FTableHdrIO.get());
  FUserTableMgr->SetMapAddress(kUserHdrMapAddress);
}

// Opens from the bottom up: the file, the header interfaces on it, then the managers that use
// those. Name, mode and lock settings must be set before the first step.
void TUdbDataBase::InternalOpenDiskConnections() {
  const std::string Path = FullPath();
  // Connecting does not create a file; that is left to CreateDatabase.
  if (!FileExists(Path)) RaiseUdbError(ueFileNotFound, Path);
  FDisk->SetFileName(Path);
  FDisk->SetOpenMode((FReadOnly ? omReadOnly : omReadWrite) | (FExclusive ? omExclusive : omShared));
  FDisk->SetLockRetryMaximum(FLockRetryMaximum);
  FDisk->SetLockRetryInterval(FLockRetryInterval);
  FDisk->Open();
  FSystemHdrIO->Open();
  FTableHdrIO->Open();
  FSystemTableMgr->Open();
  FUserTableMgr->Open();
}

// Works on a half-built set and can be called again, since each step allows for null. Tables go
// before the managers, those before the header interfaces, and the disk manager last, because each
// layer uses the one below it.
void TUdbDataBase::FreeDiskObjects() {
  FSecUsers.reset();
  FMasterUser.reset();
  FMasterSystem.reset();
  FObjectIds.reset();
  FGenerators.reset();
  if (FUserTableMgr) FUserTableMgr->CloseAll();
  if (FSystemTableMgr) FSystemTableMgr->CloseAll();
  FUserTableMgr.reset();
  FSystemTableMgr.reset();
  if (FTableHdrIO) FTableHdrIO->Close();
  if (FSystemHdrIO) FSystemHdrIO->Close();
  FTableHdrIO.reset();
  FSystemHdrIO.reset();
  if (FDisk) FDisk->Close();
  FDisk.reset();
}

// Writes a new file with its header and system tables and closes it again; the caller still has to
// call Open. Secured implies encrypted, so either setting requires a master key.
void TUdbDataBase::CreateDatabase() {
  CheckNotConnected();
  if (FDataBaseName.empty() || IsMemory()) RaiseUdbError(ueInvalidDatabaseName, FullPath());
  const bool Encrypted = FUseEncryption || FSecured;
  if (Encrypted && FMasterKey.size() < 4)
    RaiseUdbError(ueInvalidPassword, Format(UdbText::NotValidLengthFmt, "MasterKey", 4, 100));
  FreeDiskObjects();
  InternalCreateDiskInterfaces();
  try {
    FDisk->SetFileName(FullPath());
    FDisk->CreateNewFile(false);

    FHeader = TUdbDatabaseHeader();
    FHeader.DatabaseName = FDataBaseName.substr(0, 29);
    FHeader.OsText = OsText();
    FHeader.CreationTime = Now();
    FHeader.CreatorName = FCreatorName;
    FHeader.SortOrder = FDefaultSortOrder;
    FHeader.Version = kUdbEngineVersion;
    // Secured wins over encrypted. Later connections go by this value and not by the settings of
    // the program.
    FHeader.ProtectionLevel = FSecured ? plSecured : Encrypted ? plEncrypted : plPlain;
    // Must come before the system tables are made: OpenMasterTables skips the system master table
    // when the minor version is 1 or less.
    ParseVersion(FHeader.Version);

    // Exclusive and writable whatever the connection's own settings are, since no one may see the
    // file half built.
    FDisk->SetOpenMode(omReadWrite | omExclusive);
    FDisk->Open();
    // Set before the security header and the encrypted tables are written.
    FDisk->SetMasterKey(Encrypted ? FMasterKey : std::string());
    FSystemHdrIO->Open();
    FTableHdrIO->Open();
    FSystemTableMgr->Open();
    FUserTableMgr->Open();
    {
      THeaderWriteScope Scope(*FDisk);
      const auto Bytes = FHeader.Encode();
      FDisk->WriteDatabaseHeaderBytes(Bytes.data());
      if (Encrypted) FDisk->WriteSecurityHeader();
      Scope.Release();
    }
    // Temporary: tables are now opened on this connection, and methods such as TableDefMgr refuse
    // an unconnected one.
    FConnected = true;
    CreateSystemTables();
    if (FSecured) {
      // CreateSecurityTables takes no header lock itself, unlike CreateSystemTables.
      THeaderWriteScope Scope(*FDisk);
      CreateSecurityTables();
      Scope.Release();
    }
  } catch (...) {
    FConnected = false;
    // A second failure while cleaning up is dropped so that the caller sees the original one.
    try {
      FreeDiskObjects();
    } catch (...) {
    }
    throw;
  }
  FConnected = false;
  FreeDiskObjects();
}

// The two master tables get ids 1024 and 1025, the generator and object-id tables the next two.
void TUdbDataBase::CreateSystemTables() {
  THeaderWriteScope Scope(*FDisk);
  const bool Encrypted = FUseEncryption || FSecured;
  // The order matters: the user master table must get the lower id, because OpenMasterTables
  // assumes these ids and does not look them up.
  for (const char* Name : {kMasterUserTable, kMasterSystemTable}) {
    auto Def = MasterTableDef();
    Def->TableName = Name;
    if (Encrypted) {
      Def->Encrypted = true;
      Def->EncryptionLevel = encStrong;
    }
    StampAltName(*Def);
    FSystemTableMgr->CreateTableDef(Name, *Def);
  }
  // StoreDef below appends to the system master table, so it has to be open. The object-id and
  // generator tables have no stored definition yet and are passed over.
  OpenMasterTables();
  std::vector<std::unique_ptr<TTableDef>> Defs;
  Defs.push_back(ObjectIdDef(Encrypted));
  Defs.push_back(GeneratorDef(Encrypted));
  for (auto& Def : Defs) {
    const std::string Name = Def->TableName;
    Def->CreationDate = Def->LastModDate = Now();
    Def->CreatedBy = FCreatorName;
    Def->OS = FHeader.OsText;
    Def->SortOrder = FDefaultSortOrder;
    FSystemTableMgr->CreateTableDef(Name, *Def);
    StoreDef(Name, *Def, true);
  }
  // Called again to open the two tables just registered; the master tables are already open and
  // are left alone.
  OpenMasterTables();
  Scope.Release();
}

// Can be called repeatedly, as tables already open are skipped. The master tables are opened from
// a definition made in code, the other two from their text in the system master table.
void TUdbDataBase::OpenMasterTables() {
  const bool Encrypted = FHeader.ProtectionLevel != plPlain;
  auto OpenMaster = [&](std::unique_ptr<TUdbTable>& Table, const char* Name, int32_t Id) {
    if (Table) return;
    auto Def = MasterTableDef();
    Def->TableName = Name;
    Def->TableID = Id;
    // The id times 16: 1024 gives 16384 and 1025 gives 16400.
    Def->OwnerFlag = static_cast<uint32_t>(Id) * 16;
    // Must be the order the file was created with, not this connection's default, or the name
    // index would be searched in the wrong order.
    Def->SortOrder = static_cast<TUdbSortOrder>(FHeader.SortOrder);
    if (Encrypted) {
      Def->Encrypted = true;
      Def->EncryptionLevel = encStrong;
    }
    StampAltName(*Def);
    Table = std::make_unique<TUdbTable>(this);
    Table->OpenInternal(std::move(Def));
  };
  OpenMaster(FMasterUser, kMasterUserTable, static_cast<int32_t>(kSystemTableIdBase));
  // Such files have just the user master table. The other pointers stay null, and the methods
  // using them test for that.
  if (FMinorVersion <= 1) return;
  OpenMaster(FMasterSystem, kMasterSystemTable, static_cast<int32_t>(kSystemTableIdBase) + 1);
  auto OpenSystem = [&](std::unique_ptr<TUdbTable>& Table, const char* Name) {
    if (Table) return;
    auto Def = ReadStoredDef(*FMasterSystem, Name);
    if (!Def) return;
    Table = std::make_unique<TUdbTable>(this);
    Table->OpenInternal(std::move(Def));
  };
  OpenSystem(FObjectIds, kObjectIdTable);
  OpenSystem(FGenerators, kGeneratorTable);
}

void TUdbDataBase::CloseMasterTables() {
  FSecUsers.reset();
  FGenerators.reset();
  FObjectIds.reset();
  FMasterSystem.reset();
  FMasterUser.reset();
}

// Does nothing when already connected. After a failure Disconnect clears what was built, and the
// first error is passed on.
void TUdbDataBase::Open() {
  if (FConnected) return;
  try {
    if (IsMemory())
      ConnectMemory();
    else
      ConnectDisk();
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// There is no file and no disk manager; the version comes from the header's default value, and the
// sort order from this connection.
void TUdbDataBase::ConnectMemory() {
  FMemoryTableMgr = std::make_unique<TMemoryTableDefMgr>();
  FMemoryTableMgr->Open();
  FHeader = TUdbDatabaseHeader();
  FHeader.SortOrder = FDefaultSortOrder;
  ParseVersion(FHeader.Version);
  FConnected = true;
}

void TUdbDataBase::ConnectDisk() {
  if (FDataBaseName.empty()) RaiseUdbError(ueInvalidDatabaseName, FullPath());
  InternalCreateDiskInterfaces();
  InternalOpenDiskConnections();
  std::array<uint8_t, kDatabaseHeaderSize> Bytes{};
  FDisk->ReadDatabaseHeaderBytes(Bytes.data());
  // Decoded first without the check, so that a file of a newer format is reported as such and not
  // as a corrupt header.
  FHeader = TUdbDatabaseHeader::Decode(Bytes.data(), false);
  ParseVersion(FHeader.Version);
  if (FFormatLevel > 2)
    RaiseUdbError(ueHigherLevelRequired, Format("Current database disk format is %s", FHeader.Version.c_str()));
  // The check value is verified before any table of the file is read.
  FHeader = TUdbDatabaseHeader::Decode(Bytes.data(), true);
  if (FHeader.ProtectionLevel > plSecured)
    RaiseUdbError(ueCorruptHeader, Format("Protection level %u", FHeader.ProtectionLevel));
  const bool Secured = FHeader.ProtectionLevel == plSecured;
  if (FHeader.ProtectionLevel != plPlain) {
    if (FMasterKey.empty() || (Secured && FUserName.empty())) {
      // The callback works on copies, so a refused login leaves the connection's own values
      // unchanged.
      std::string User = FUserName, Password = FPassword, Key = FMasterKey;
      if (!FBeforeLogin || !FBeforeLogin(User, Password, Key)) RaiseUdbError(ueInvalidPassword);
      FMasterKey = Key;
      FUserName = User;
      FPassword = Password;
    }
    try {
      FDisk->SetMasterKey(FMasterKey);
      FDisk->ReadSecurityHeader();
    } catch (...) {
      // Forgetting the key makes the next attempt ask the callback again instead of failing on the
      // same key.
      FMasterKey.clear();
      throw;
    }
  }
  // Set before the tables are opened, since that needs a connected database. If opening or the
  // log-on fails, Open resets it through Disconnect.
  FConnected = true;
  OpenMasterTables();
  if (Secured) LogOn();
}

void TUdbDataBase::Close() { Disconnect(); }

// Can run in any state, also after a connect that stopped halfway. It carries on past failures,
// and a failed rollback, or else a failed release of the disk objects, is raised once the
// connection is fully reset.
void TUdbDataBase::Disconnect() {
  std::exception_ptr Failure;
  // The rollback needs the disk manager, so it comes before anything is closed.
  if (FInTransaction) {
    try {
      Rollback();
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  // Closing a dataset detaches it, so walk a copy.
  const std::vector<TUdbTable*> DataSets = FDataSets;
  for (TUdbTable* T : DataSets) {
    try {
      T->Close();
    } catch (...) {
    }
  }
  try {
    CloseMasterTables();
  } catch (...) {
  }
  try {
    FreeDiskObjects();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  FMemoryTableMgr.reset();
  // Memory tables end with the connection; their definitions go with them.
  FMemoryDefs.clear();
  FLoggedOnUser.clear();
  FConnected = false;
  if (Failure) std::rethrow_exception(Failure);
}

// The flag is set last, so a start that fails on disk leaves no transaction open. Without a disk
// manager the flag is the whole transaction.
void TUdbDataBase::StartTransaction() {
  CheckConnected();
  if (FInTransaction) RaiseUdbError(ueTransactionAlreadyActive);
  if (FDisk) FDisk->StartTransaction();
  FInTransaction = true;
}

void TUdbDataBase::Commit() {
  if (!FInTransaction) RaiseUdbError(ueNoActiveTransaction);
  // Cleared before the disk is asked, so after a failed commit the transaction no longer counts as
  // active and a further Commit or Rollback raises ueNoActiveTransaction.
  FInTransaction = false;
  if (FDisk) FDisk->Commit();
  // Not reached when the commit throws; the count covers successful commits.
  ++FCommitCount;
}

void TUdbDataBase::Rollback() {
  if (!FInTransaction) RaiseUdbError(ueNoActiveTransaction);
  FInTransaction = false;
  if (FDisk) FDisk->Rollback();
}

// Used by the methods that create, delete or rename tables, which are not allowed inside a
// transaction.
void TUdbDataBase::CheckNoTransaction(TUdbCaller Caller) const {
  if (FInTransaction) RaiseUdbError(ueTransactionActive, {}, Caller);
}

// May change while connected; otherwise the value waits for InternalCreateDiskInterfaces.
void TUdbDataBase::SetDurability(TUdbDurability Value) {
  FDurability = Value;
  if (FDisk) FDisk->SetDurability(Value);
}

void TUdbDataBase::FlushBuffers() {
  CheckConnected();
  if (FDisk) FDisk->FlushBuffers();
}

// The tables are not owned, and attaching one twice has no effect. Disconnect closes the tables on
// this list.
void TUdbDataBase::AttachDataSet(TUdbTable* Table) {
  if (std::find(FDataSets.begin(), FDataSets.end(), Table) == FDataSets.end()) FDataSets.push_back(Table);
}

void TUdbDataBase::DetachDataSet(TUdbTable* Table) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), Table), FDataSets.end());
}

// A disk database can have memory tables too, so their manager is made on first use. For a memory
// database the System argument makes no difference.
TBaseTableDefMgr& TUdbDataBase::TableDefMgr(bool Memory, bool System) {
  CheckConnected();
  if (Memory || IsMemory()) {
    if (!FMemoryTableMgr) {
      FMemoryTableMgr = std::make_unique<TMemoryTableDefMgr>();
      FMemoryTableMgr->Open();
    }
    return *FMemoryTableMgr;
  }
  if (!FDisk) RaiseUdbError(ueInMemoryDatabase);
  return System ? static_cast<TBaseTableDefMgr&>(*FSystemTableMgr) : *FUserTableMgr;
}

// Raises an error for a '$' name in a file that has no system master table.
TUdbTable& TUdbDataBase::MasterFor(const std::string& Name) {
  TUdbTable* Master = IsSystemName(Name) ? FMasterSystem.get() : FMasterUser.get();
  if (Master == nullptr) RaiseUdbError(ueNotInitialized, Name);
  return *Master;
}

// Null means there is no such table; a row whose text is empty or names another table is an error.
// Moves the cursor of the master table.
std::unique_ptr<TTableDef> TUdbDataBase::ReadStoredDef(TUdbTable& Master, const std::string& Name) {
  if (!Master.Locate("Name", {Name}, loCaseInsensitive)) return nullptr;
  const std::string Text = Master.ReadBlob("TableDef");
  if (Text.empty()) RaiseUdbError(ueInternal, "Internal error - the table definition could not be read");
  auto Def = TTableDef::FromText(Text);
  if (!SameText(Def->TableName, Name))
    RaiseUdbError(ueInternal, "Internal error - the table definition could not be read: " + Def->TableName);
  return Def;
}

// The caller holds the header lock and has already created the table. The alternative name is
// stamped first so that it is part of the stored text.
void TUdbDataBase::StoreDef(const std::string& Name, TTableDef& Def, bool System) {
  StampAltName(Def);
  TUdbTable& Master = System ? *FMasterSystem : *FMasterUser;
  Master.Append();
  Master.SetString("Name", Name);
  Master.WriteBlob("TableDef", Def.ToText());
  Master.Post();
}

bool TUdbDataBase::TableExists(const std::string& Name) {
  CheckConnected();
  if (FMemoryDefs.count(UpperCase(Name))) return true;
  if (!FDisk) return false;
  // The master tables have no rows about themselves, so they are answered by name.
  if (SameText(Name, kMasterUserTable) || SameText(Name, kMasterSystemTable)) return true;
  return MasterFor(Name).Locate("Name", {Name}, loCaseInsensitive);
}

// Memory tables are looked up first and so hide a table of the same name in the file. Unlike
// ReadStoredDef this never returns null.
std::unique_ptr<TTableDef> TUdbDataBase::ReadTableDef(const std::string& Name) {
  CheckConnected();
  auto Memory = FMemoryDefs.find(UpperCase(Name));
  if (Memory != FMemoryDefs.end()) return TTableDef::FromText(Memory->second);
  if (FDisk) {
    if (auto Def = ReadStoredDef(MasterFor(Name), Name)) return Def;
  }
  RaiseUdbError(ueNoSuchTable, Name);
}

std::vector<std::string> TUdbDataBase::TableNames(bool System) {
  CheckConnected();
  std::vector<std::string> Names;
  if (FDisk) {
    TUdbTable* Master = System ? FMasterSystem.get() : FMasterUser.get();
    if (Master)
      for (Master->First(); !Master->Eof(); Master->Next()) Names.push_back(Master->GetString("Name"));
  }
  // The map's keys are in upper case, so the name as it was given is taken from the definition.
  if (!System)
    for (const auto& [Key, Text] : FMemoryDefs) Names.push_back(TTableDef::FromText(Text)->TableName);
  return Names;
}

// Fills in the caller's Def as well as creating the table. A memory table is entered in the map
// and is done; a table in the file gets a master row and, unless its name starts with '$', an
// object id.
void TUdbDataBase::CreateTable(const std::string& Name, TTableDef& Def) {
  CheckConnected();
  CheckNoTransaction();
  if (Name.empty() || Name.size() > kMaxTableNameLength)
    RaiseUdbError(ueInvalidTableName,
                  Format(UdbText::NotValidLengthFmt, Name.c_str(), 1, static_cast<int>(kMaxTableNameLength)));
  if (TableExists(Name)) RaiseUdbError(ueTableExists, Name);
  Def.TableName = Name;
  Def.Version = kUdbEngineVersion;
  Def.OS = FHeader.OsText.empty() ? OsText() : FHeader.OsText;
  Def.CreationDate = Def.LastModDate = Now();
  Def.CreatedBy = FCreatorName;
  const bool Memory = Def.Memory || IsMemory();
  if (Memory) {
    TableDefMgr(true, false).CreateTableDef(Name, Def);
    FMemoryDefs[UpperCase(Name)] = Def.ToText();
    return;
  }
  if (FReadOnly) RaiseUdbError(ueWrongTableType, "This operation can not be performed on this database/table");
  const bool System = IsSystemName(Name);
  // The generator table is held here although GetGeneratorValue holds it again: its lock must be
  // taken before the header lock. It is needed just when an object id will be drawn.
  TTableHolds Holds({&MasterFor(Name), System ? nullptr : FObjectIds.get(),
                     System || !FObjectIds ? nullptr : FGenerators.get()});
  THeaderWriteScope Scope(*FDisk);
  TBaseTableDefMgr& Mgr = TableDefMgr(false, System);
  Mgr.CreateTableDef(Name, Def);
  StoreDef(Name, Def, System);
  if (!System && FObjectIds) {
    const int32_t ObjectId = GetGeneratorValue(kObjectIdGenerator);
    FObjectIds->Append();
    FObjectIds->SetInteger("ObjectID", ObjectId);
    FObjectIds->SetString("ObjectName", Name);
    FObjectIds->Post();
  }
  Scope.Release();
  Holds.Release();
}

void TUdbDataBase::DeleteTable(const std::string& Name) {
  CheckConnected();
  CheckNoTransaction();
  auto Def = ReadTableDef(Name);
  const bool Memory = Def->Memory || IsMemory();
  TBaseTableDefMgr& Mgr = TableDefMgr(Memory, IsSystemName(Name));
  // FindOpen goes by table id, so an open table is refused before anything is changed.
  if (Mgr.FindOpen(static_cast<uint32_t>(Def->TableID))) RaiseUdbError(ueTableIsOpen, Name);
  if (Memory) {
    Mgr.DeleteTableDef(*Def);
    FMemoryDefs.erase(UpperCase(Name));
    return;
  }
  TUdbTable& Master = MasterFor(Name);
  TTableHolds Holds({&Master, FObjectIds.get()});
  THeaderWriteScope Scope(*FDisk);
  const uint32_t Id = static_cast<uint32_t>(Def->TableID);
  if (Master.Locate("Name", {Name}, loCaseInsensitive)) Master.Delete();
  // Tables with a '$' name have no such row, and older files lack the table altogether.
  if (FObjectIds && FObjectIds->Locate("ObjectName", {Name}, loCaseInsensitive)) FObjectIds->Delete();
  Mgr.DeleteTableDef(*Def);
  // Comes after the definition is gone, so no master row points at pages that have been given
  // back.
  FDisk->ReleaseTablePages(Id, 0, true);
  Scope.Release();
  Holds.Release();
}

void TUdbDataBase::RenameTable(const std::string& OldName, const std::string& NewName) {
  CheckConnected();
  CheckNoTransaction();
  if (NewName.empty() || NewName.size() > kMaxTableNameLength)
    RaiseUdbError(ueInvalidTableName,
                  Format(UdbText::NotValidLengthFmt, NewName.c_str(), 1, static_cast<int>(kMaxTableNameLength)));
  auto Def = ReadTableDef(OldName);
  if (Def->Memory || IsMemory())
    RaiseUdbError(ueWrongTableType, "This operation can not be performed on this database/table");
  // A change of case alone, "orders" to "Orders", must pass; TableExists would find the table
  // itself.
  if (!SameText(OldName, NewName) && TableExists(NewName)) RaiseUdbError(ueTableExists, NewName);
  // Crossing over would need the row and header moved to the other master table and manager.
  if (IsSystemName(OldName) != IsSystemName(NewName)) RaiseUdbError(ueInvalidTableName, NewName);
  TBaseTableDefMgr& Mgr = TableDefMgr(false, IsSystemName(OldName));
  if (Mgr.FindOpen(static_cast<uint32_t>(Def->TableID))) RaiseUdbError(ueTableIsOpen, OldName);
  TUdbTable& Master = MasterFor(OldName);
  TTableHolds Holds({&Master, FObjectIds.get()});
  THeaderWriteScope Scope(*FDisk);
  Def->TableName = NewName;
  // The alternative name is derived from the name and is compared with it on opening, so it must
  // follow the rename.
  StampAltName(*Def);
  Def->LastModDate = Now();
  if (!Master.Locate("Name", {OldName}, loCaseInsensitive)) RaiseUdbError(ueNoSuchTable, OldName);
  Master.Edit();
  // Name and text change in the same post, because ReadStoredDef rejects a text whose name differs
  // from the row's.
  Master.SetString("Name", NewName);
  Master.WriteBlob("TableDef", Def->ToText());
  Master.Post();
  if (FObjectIds && FObjectIds->Locate("ObjectName", {OldName}, loCaseInsensitive)) {
    FObjectIds->Edit();
    FObjectIds->SetString("ObjectName", NewName);
    FObjectIds->Post();
  }
  Scope.Release();
  Holds.Release();
}

// Returns the current value and stores the next: with value 5 and step 1 it returns 5 and leaves
// 6. The locks cover reading and writing, so two connections cannot draw the same number.
int32_t TUdbDataBase::GetGeneratorValue(const std::string& Name, bool AllowCreate) {
  CheckConnected();
  if (!FGenerators) RaiseUdbError(ueNotInitialized, kGeneratorTable);
  TTableHolds Holds({FGenerators.get()});
  THeaderWriteScope Scope(*FDisk);
  TUdbTable& G = *FGenerators;
  int32_t Value = 1;
  if (G.Locate("GeneratorName", {Name}, loCaseInsensitive)) {
    Value = G.GetInteger("GeneratorValue");
    G.Edit();
    G.SetInteger("GeneratorValue", Value + G.GetInteger("GeneratorStep"));
    G.Post();
  } else {
    if (!AllowCreate) RaiseUdbError(ueObjectNotFound, Name);
    G.Append();
    G.SetString("GeneratorName", Name);
    // The first call returns 1, so the row starts at 2.
    G.SetInteger("GeneratorValue", 2);
    G.SetInteger("GeneratorStep", 1);
    G.SetInteger("GeneratorResetValue", 2);
    G.Post();
  }
  Scope.Release();
  Holds.Release();
  return Value;
}

// Returns 0 when the name has no object id or the database keeps none; a newly made generator
// counts from 1.
int32_t TUdbDataBase::ObjectIdOf(const std::string& Name) {
  CheckConnected();
  if (!FObjectIds || !FObjectIds->Locate("ObjectName", {Name}, loCaseInsensitive)) return 0;
  return FObjectIds->GetInteger("ObjectID");
}

}  // namespace twk
