#include "udb/UdbDatabase.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/FileUtils.h"
#include "platform/StrUtils.h"
#include "udb/udbDataSet.h"

namespace twk {

namespace {

constexpr int32_t kMasterBlobSize = 1024;

// "XX: " then platform id, major, minor and build numbers, then the release text.
std::string OsText() {
  struct utsname U {};
  if (uname(&U) != 0) return "unknown";
  int Major = 0, Minor = 0, Build = 0;
  if (std::sscanf(U.release, "%d.%d.%d", &Major, &Minor, &Build) < 1) return "unknown";
  std::string Text = Format("XX:  %d.%d.%d.%d  %s", 3, Major, Minor, Build, U.sysname);
  if (Text.size() > 29) Text.resize(29);
  return Text;
}

std::string DefaultCreator() {
  const char* User = std::getenv("USER");
  std::string Name = User ? User : "";
  if (Name.size() > kMaxCreatorNameLength) Name.resize(kMaxCreatorNameLength);
  return Name;
}

bool IsSystemName(const std::string& Name) { return !Name.empty() && Name[0] == '$'; }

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

std::unique_ptr<TTableDef> ObjectIdDef(bool Encrypted) {
  auto Def = NewDef(kObjectIdTable, Encrypted);
  Def->InternalFields.AddField("ObjectID", ftInteger);
  Def->InternalFields.AddField("ObjectName", ftString, 40);
  Def->AddIndex({"ixObjectID", "ObjectID", ixUnique, "", ""});
  Def->AddIndex({"ixObjectName", "ObjectName", ixUnique | ixCaseInsensitive, "", ""});
  Def->Finish();
  return Def;
}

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

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDBLogger

TDBLogger& TDBLogger::Instance() {
  static TDBLogger Logger;
  return Logger;
}

TDBLogger::~TDBLogger() {
  try {
    WriteFile();
  } catch (...) {
  }
}

void TDBLogger::Log(const std::string& Name, const std::string& Message) {
  const std::string Line = Format("%10s; %30s : %s", FormatLongDateTime(Now()).c_str(), Name.c_str(), Message.c_str());
  std::lock_guard<std::mutex> Guard(FLock);
  FLines.push_back(Line);
  while (FLines.size() > kMaxLines) FLines.pop_front();
}

std::vector<std::string> TDBLogger::Lines() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return {FLines.begin(), FLines.end()};
}

void TDBLogger::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FLines.clear();
  FCounters.clear();
}

void TDBLogger::SetFileName(const std::string& Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  FFileName = Value;
}

void TDBLogger::WriteFile() const {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFileName.empty()) return;
  std::ofstream Out(FFileName, std::ios::binary | std::ios::trunc);
  for (const std::string& Line : FLines) Out << Line << "\n";
}

void TDBLogger::IncCounter(const std::string& Name, int64_t Amount) {
  std::lock_guard<std::mutex> Guard(FLock);
  for (auto& C : FCounters)
    if (C.first == Name) {
      C.second += Amount;
      return;
    }
  FCounters.emplace_back(Name, Amount);
}

int64_t TDBLogger::Counter(const std::string& Name) const {
  std::lock_guard<std::mutex> Guard(FLock);
  for (const auto& C : FCounters)
    if (C.first == Name) return C.second;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TUdbDataBase

TUdbDataBase::TUdbDataBase() : FCreatorName(DefaultCreator()) {}

TUdbDataBase::~TUdbDataBase() {
  try {
    Close();
  } catch (...) {
  }
}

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

void TUdbDataBase::CheckNotConnected() const {
  if (FConnected) RaiseUdbError(ueConnectedDatabase, "TUdbDataBase.CheckNotConnected");
}

void TUdbDataBase::CheckConnected(const char* Caller) const {
  if (!FConnected) RaiseUdbError(ueUnconnectedDatabase, Caller);
}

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

void TUdbDataBase::SetLockRetryMaximum(int Value) {
  CheckNotConnected();
  FLockRetryMaximum = Value;
}

void TUdbDataBase::SetLockRetryInterval(int Milliseconds) {
  CheckNotConnected();
  FLockRetryInterval = Milliseconds;
}

void TUdbDataBase::SetMasterKey(const std::string& Value) {
  CheckNotConnected();
  if (!Value.empty() && (Value.size() < 4 || Value.size() > 100))
    RaiseUdbError(ueKeySizeTooLarge, "TUdbDataBase.SetMasterKey",
                  Format(UdbText::NotValidLengthFmt, "MasterKey", 4, 100));
  FMasterKey = Value;
}

void TUdbDataBase::SetUseEncryption(bool Value) {
  CheckNotConnected();
  FUseEncryption = Value;
}

void TUdbDataBase::SetCreatorName(const std::string& Value) {
  CheckNotConnected();
  FCreatorName = Value.substr(0, kMaxCreatorNameLength);
}

void TUdbDataBase::SetBeforeLogin(TUdbBeforeLogin Value) { FBeforeLogin = std::move(Value); }

void TUdbDataBase::SetConnected(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

TDiskMgr& TUdbDataBase::Disk() {
  if (!FDisk) RaiseUdbError(ueInMemoryDatabase, "TUdbDataBase.Disk");
  return *FDisk;
}

void TUdbDataBase::ParseVersion(const std::string& Version) {
  int Major = 0, Minor = 0, Level = 0;
  if (std::sscanf(Version.c_str(), "%d.%d.%d", &Major, &Minor, &Level) != 3)
    RaiseUdbError(ueCorruptHeader, "TUdbDataBase.InternalConnect", "Version " + Version);
  FMajorVersion = Major;
  FMinorVersion = Minor;
  FFormatLevel = Level;
}

void TUdbDataBase::CheckMinorVersion(int MinorVersion) const {
  if (FMinorVersion < MinorVersion)
    RaiseUdbError(ueHigherLevelRequired, "TUdbDataBase.CheckMinorVersion",
                  "This database version does not support this operation " + std::to_string(MinorVersion));
}

void TUdbDataBase::InternalCreateDiskInterfaces() {
  const char* Caller = "TUdbDataBase.InternalCreateDiskInterfaces";
  if (FDisk) RaiseUdbError(ueObjectExists, Caller, "TDiskMgr");
  if (FSystemHdrIO) RaiseUdbError(ueObjectExists, Caller, "FSystemHdrDiskInterface");
  if (FTableHdrIO) RaiseUdbError(ueObjectExists, Caller, "FTableHdrDiskInterface");
  if (FSystemTableMgr) RaiseUdbError(ueObjectExists, Caller, "FSystemTableMgr");
  if (FUserTableMgr) RaiseUdbError(ueObjectExists, Caller, "FUserTableMgr");
  FDisk = std::make_unique<TDiskMgr>();
  FDisk->SetPageSize(kUdbDefaultPageSize);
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

void TUdbDataBase::InternalOpenDiskConnections() {
  const std::string Path = FullPath();
  if (!FileExists(Path)) RaiseUdbError(ueFileNotFound, "TUdbDataBase.InternalOpenDiskConnections", Path);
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

void TUdbDataBase::FreeDiskObjects() {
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

void TUdbDataBase::CreateDatabase() {
  const char* Caller = "TUdbDataBase.CreateDatabase";
  CheckNotConnected();
  if (FDataBaseName.empty() || IsMemory()) RaiseUdbError(ueInvalidDatabaseName, Caller, FullPath());
  if (FUseEncryption && FMasterKey.size() < 4)
    RaiseUdbError(ueInvalidPassword, Caller, Format(UdbText::NotValidLengthFmt, "MasterKey", 4, 100));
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
    FHeader.ProtectionLevel = FUseEncryption ? plEncrypted : plPlain;
    ParseVersion(FHeader.Version);

    FDisk->SetOpenMode(omReadWrite | omExclusive);
    FDisk->Open();
    FDisk->SetMasterKey(FUseEncryption ? FMasterKey : std::string());
    FSystemHdrIO->Open();
    FTableHdrIO->Open();
    FSystemTableMgr->Open();
    FUserTableMgr->Open();
    {
      THeaderWriteScope Scope(*FDisk);
      const auto Bytes = FHeader.Encode();
      FDisk->WriteDatabaseHeaderBytes(Bytes.data());
      if (FUseEncryption) FDisk->WriteSecurityHeader();
      Scope.Release();
    }
    FConnected = true;
    CreateSystemTables();
  } catch (...) {
    FConnected = false;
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
  const bool Encrypted = FUseEncryption;
  for (const char* Name : {kMasterUserTable, kMasterSystemTable}) {
    auto Def = MasterTableDef();
    Def->TableName = Name;
    if (Encrypted) {
      Def->Encrypted = true;
      Def->EncryptionLevel = encStrong;
    }
    FSystemTableMgr->CreateTableDef(Name, *Def);
  }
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
  OpenMasterTables();
  Scope.Release();
}

void TUdbDataBase::OpenMasterTables() {
  const bool Encrypted = FHeader.ProtectionLevel != plPlain;
  auto OpenMaster = [&](std::unique_ptr<TUdbTable>& Table, const char* Name, int32_t Id) {
    if (Table) return;
    auto Def = MasterTableDef();
    Def->TableName = Name;
    Def->TableID = Id;
    Def->OwnerFlag = static_cast<uint32_t>(Id) * 16;
    Def->SortOrder = static_cast<TUdbSortOrder>(FHeader.SortOrder);
    if (Encrypted) {
      Def->Encrypted = true;
      Def->EncryptionLevel = encStrong;
    }
    Table = std::make_unique<TUdbTable>(this);
    Table->OpenInternal(std::move(Def));
  };
  OpenMaster(FMasterUser, kMasterUserTable, static_cast<int32_t>(kSystemTableIdBase));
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
  FGenerators.reset();
  FObjectIds.reset();
  FMasterSystem.reset();
  FMasterUser.reset();
}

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

void TUdbDataBase::ConnectMemory() {
  FMemoryTableMgr = std::make_unique<TMemoryTableDefMgr>();
  FMemoryTableMgr->Open();
  FHeader = TUdbDatabaseHeader();
  FHeader.SortOrder = FDefaultSortOrder;
  ParseVersion(FHeader.Version);
  FConnected = true;
}

void TUdbDataBase::ConnectDisk() {
  const char* Caller = "TUdbDataBase.InternalConnect";
  if (FDataBaseName.empty()) RaiseUdbError(ueInvalidDatabaseName, Caller, FullPath());
  InternalCreateDiskInterfaces();
  InternalOpenDiskConnections();
  std::array<uint8_t, kDatabaseHeaderSize> Bytes{};
  FDisk->ReadDatabaseHeaderBytes(Bytes.data());
  FHeader = TUdbDatabaseHeader::Decode(Bytes.data(), false, Caller);
  ParseVersion(FHeader.Version);
  if (FFormatLevel > 2)
    RaiseUdbError(ueHigherLevelRequired, Caller, Format("Current database disk format is %s", FHeader.Version.c_str()));
  // The check value is verified before any table of the file is read.
  FHeader = TUdbDatabaseHeader::Decode(Bytes.data(), true, "TUdbTable.DoConnect");
  if (FHeader.ProtectionLevel > plSecured)
    RaiseUdbError(ueCorruptHeader, Caller, Format("Protection level %u", FHeader.ProtectionLevel));
  if (FHeader.ProtectionLevel == plSecured)
    RaiseUdbError(ueWrongTableType, Caller, "This operation can not be performed on this database/table");
  if (FHeader.ProtectionLevel == plEncrypted) {
    if (FMasterKey.empty()) {
      std::string User, Password, Key;
      if (!FBeforeLogin || !FBeforeLogin(User, Password, Key)) RaiseUdbError(ueInvalidPassword, Caller);
      FMasterKey = Key;
    }
    try {
      FDisk->SetMasterKey(FMasterKey);
      FDisk->ReadSecurityHeader();
    } catch (...) {
      FMasterKey.clear();
      throw;
    }
  }
  FConnected = true;
  OpenMasterTables();
}

void TUdbDataBase::Close() { Disconnect(); }

void TUdbDataBase::Disconnect() {
  std::exception_ptr Failure;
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
  FMemoryDefs.clear();
  FConnected = false;
  if (Failure) std::rethrow_exception(Failure);
}

void TUdbDataBase::FlushBuffers() {
  CheckConnected("TUdbDataBase.FlushBuffers");
  if (FDisk) FDisk->FlushBuffers();
}

void TUdbDataBase::AttachDataSet(TUdbTable* Table) {
  if (std::find(FDataSets.begin(), FDataSets.end(), Table) == FDataSets.end()) FDataSets.push_back(Table);
}

void TUdbDataBase::DetachDataSet(TUdbTable* Table) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), Table), FDataSets.end());
}

TBaseTableDefMgr& TUdbDataBase::TableDefMgr(bool Memory, bool System) {
  CheckConnected("TUdbDataBase.TableDefMgr");
  if (Memory || IsMemory()) {
    if (!FMemoryTableMgr) {
      FMemoryTableMgr = std::make_unique<TMemoryTableDefMgr>();
      FMemoryTableMgr->Open();
    }
    return *FMemoryTableMgr;
  }
  if (!FDisk) RaiseUdbError(ueInMemoryDatabase, "TUdbDataBase.TableDefMgr");
  return System ? static_cast<TBaseTableDefMgr&>(*FSystemTableMgr) : *FUserTableMgr;
}

TUdbTable& TUdbDataBase::MasterFor(const std::string& Name) {
  TUdbTable* Master = IsSystemName(Name) ? FMasterSystem.get() : FMasterUser.get();
  if (Master == nullptr) RaiseUdbError(ueNotInitialized, "TUdbDataBase.MasterFor", Name);
  return *Master;
}

std::unique_ptr<TTableDef> TUdbDataBase::ReadStoredDef(TUdbTable& Master, const std::string& Name) {
  if (!Master.Locate("Name", {Name}, loCaseInsensitive)) return nullptr;
  const std::string Text = Master.ReadBlob("TableDef");
  if (Text.empty())
    RaiseUdbError(ueInternal, "TUdbDataBase.ReadTableDef", "Internal error - the table definition could not be read");
  auto Def = TTableDef::FromText(Text);
  if (!SameText(Def->TableName, Name))
    RaiseUdbError(ueInternal, "TUdbDataBase.ReadTableDef",
                  "Internal error - the table definition could not be read: " + Def->TableName);
  return Def;
}

void TUdbDataBase::StoreDef(const std::string& Name, TTableDef& Def, bool System) {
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
  if (SameText(Name, kMasterUserTable) || SameText(Name, kMasterSystemTable)) return true;
  return MasterFor(Name).Locate("Name", {Name}, loCaseInsensitive);
}

std::unique_ptr<TTableDef> TUdbDataBase::ReadTableDef(const std::string& Name) {
  CheckConnected("TUdbDataBase.ReadTableDef");
  auto Memory = FMemoryDefs.find(UpperCase(Name));
  if (Memory != FMemoryDefs.end()) return TTableDef::FromText(Memory->second);
  if (FDisk) {
    if (auto Def = ReadStoredDef(MasterFor(Name), Name)) return Def;
  }
  RaiseUdbError(ueNoSuchTable, "TUdbDataBase.ReadTableDef", Name);
}

std::vector<std::string> TUdbDataBase::TableNames(bool System) {
  CheckConnected();
  std::vector<std::string> Names;
  if (FDisk) {
    TUdbTable* Master = System ? FMasterSystem.get() : FMasterUser.get();
    if (Master)
      for (Master->First(); !Master->Eof(); Master->Next()) Names.push_back(Master->GetString("Name"));
  }
  if (!System)
    for (const auto& [Key, Text] : FMemoryDefs) Names.push_back(TTableDef::FromText(Text)->TableName);
  return Names;
}

void TUdbDataBase::CreateTable(const std::string& Name, TTableDef& Def) {
  const char* Caller = "TUdbDataBase.CreateTable";
  CheckConnected(Caller);
  if (Name.empty() || Name.size() > kMaxTableNameLength)
    RaiseUdbError(ueInvalidTableName, Caller,
                  Format(UdbText::NotValidLengthFmt, Name.c_str(), 1, static_cast<int>(kMaxTableNameLength)));
  if (TableExists(Name)) RaiseUdbError(ueTableExists, Caller, Name);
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
  if (FReadOnly) RaiseUdbError(ueWrongTableType, Caller, "This operation can not be performed on this database/table");
  const bool System = IsSystemName(Name);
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
}

void TUdbDataBase::DeleteTable(const std::string& Name) {
  const char* Caller = "TUdbDataBase.DeleteTable";
  CheckConnected(Caller);
  auto Def = ReadTableDef(Name);
  const bool Memory = Def->Memory || IsMemory();
  TBaseTableDefMgr& Mgr = TableDefMgr(Memory, IsSystemName(Name));
  if (Mgr.FindOpen(static_cast<uint32_t>(Def->TableID))) RaiseUdbError(ueTableIsOpen, Caller, Name);
  if (Memory) {
    Mgr.DeleteTableDef(*Def);
    FMemoryDefs.erase(UpperCase(Name));
    return;
  }
  THeaderWriteScope Scope(*FDisk);
  const uint32_t Id = static_cast<uint32_t>(Def->TableID);
  TUdbTable& Master = MasterFor(Name);
  if (Master.Locate("Name", {Name}, loCaseInsensitive)) Master.Delete();
  if (FObjectIds && FObjectIds->Locate("ObjectName", {Name}, loCaseInsensitive)) FObjectIds->Delete();
  Mgr.DeleteTableDef(*Def);
  FDisk->ReleaseTablePages(Id, 0, true);
  Scope.Release();
}

void TUdbDataBase::RenameTable(const std::string& OldName, const std::string& NewName) {
  const char* Caller = "TUdbDataBase.RenameTable";
  CheckConnected(Caller);
  if (NewName.empty() || NewName.size() > kMaxTableNameLength)
    RaiseUdbError(ueInvalidTableName, Caller,
                  Format(UdbText::NotValidLengthFmt, NewName.c_str(), 1, static_cast<int>(kMaxTableNameLength)));
  auto Def = ReadTableDef(OldName);
  if (Def->Memory || IsMemory())
    RaiseUdbError(ueWrongTableType, Caller, "This operation can not be performed on this database/table");
  if (!SameText(OldName, NewName) && TableExists(NewName)) RaiseUdbError(ueTableExists, Caller, NewName);
  if (IsSystemName(OldName) != IsSystemName(NewName)) RaiseUdbError(ueInvalidTableName, Caller, NewName);
  TBaseTableDefMgr& Mgr = TableDefMgr(false, IsSystemName(OldName));
  if (Mgr.FindOpen(static_cast<uint32_t>(Def->TableID))) RaiseUdbError(ueTableIsOpen, Caller, OldName);
  THeaderWriteScope Scope(*FDisk);
  Def->TableName = NewName;
  Def->LastModDate = Now();
  TUdbTable& Master = MasterFor(OldName);
  if (!Master.Locate("Name", {OldName}, loCaseInsensitive)) RaiseUdbError(ueNoSuchTable, Caller, OldName);
  Master.Edit();
  Master.SetString("Name", NewName);
  Master.WriteBlob("TableDef", Def->ToText());
  Master.Post();
  if (FObjectIds && FObjectIds->Locate("ObjectName", {OldName}, loCaseInsensitive)) {
    FObjectIds->Edit();
    FObjectIds->SetString("ObjectName", NewName);
    FObjectIds->Post();
  }
  Scope.Release();
}

int32_t TUdbDataBase::GetGeneratorValue(const std::string& Name, bool AllowCreate) {
  const char* Caller = "TUdbDataBase.InternalGetGenerator";
  CheckConnected(Caller);
  if (!FGenerators) RaiseUdbError(ueNotInitialized, Caller, kGeneratorTable);
  THeaderWriteScope Scope(*FDisk);
  TUdbTable& G = *FGenerators;
  int32_t Value = 1;
  if (G.Locate("GeneratorName", {Name}, loCaseInsensitive)) {
    Value = G.GetInteger("GeneratorValue");
    G.Edit();
    G.SetInteger("GeneratorValue", Value + G.GetInteger("GeneratorStep"));
    G.Post();
  } else {
    if (!AllowCreate) RaiseUdbError(ueObjectNotFound, Caller, Name);
    G.Append();
    G.SetString("GeneratorName", Name);
    G.SetInteger("GeneratorValue", 2);
    G.SetInteger("GeneratorStep", 1);
    G.SetInteger("GeneratorResetValue", 2);
    G.Post();
  }
  Scope.Release();
  return Value;
}

int32_t TUdbDataBase::ObjectIdOf(const std::string& Name) {
  CheckConnected();
  if (!FObjectIds || !FObjectIds->Locate("ObjectName", {Name}, loCaseInsensitive)) return 0;
  return FObjectIds->GetInteger("ObjectID");
}

}  // namespace twk
