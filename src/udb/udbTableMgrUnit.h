// Table definitions and the managers that keep the open ones.
//
// A TTableDef describes a table: its identity, its field layout, its indexes with their key
// fields and a few attributes. It is stored as text in the table's row of a master table; the
// text form (docs/file-format.md) is:
//
//   object TTableDef
//     TableID = 1
//     TableName = 'Bookmarks'
//     ...
//     KeyFields = <
//       item
//         FieldName = 'ID'
//         ...
//       end>
//     ...
//   end
//
// one property per line in a fixed order, two blanks of indentation per level, lines ending in
// CR LF. Integers are decimal, Booleans True/False, enumerations by name, strings quoted with
// '' for a quote and #n for a byte outside printable ASCII, split into 64-byte parts joined by
// " +" at the line end; floating-point values in their shortest exact decimal form. A property
// equal to its declared default, an empty string and a floating-point 0 are left out. Reading
// accepts exactly this form (either line ending) and refuses an unknown or misplaced property.
//
// The table-definition managers keep one shared TTableDef per open table, count the datasets
// connected to it, add and remove tables in the table-header map and open a table's three block
// interfaces (index nodes, blobs, records).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbBlockIO.h"
#include "udb/udbDataUnit.h"
#include "udb/udbDbHeader.h"
#include "udb/udbIndexUnit.h"
#include "udb/udbTableHeaders.h"

namespace twk {

enum TEncryptionLevel : int32_t { encNone = 0, encWeak = 1, encStrong = 2 };

constexpr int32_t kDefaultBlobSize = 512;
constexpr uint32_t kMaxTableNameLength = 40;

class TTableDef {
public:
  TTableDef();
  ~TTableDef();
  TTableDef(const TTableDef&) = delete;
  TTableDef& operator=(const TTableDef&) = delete;

  // Stored properties, in stored order.
  int32_t TableID = 0;
  uint32_t OwnerFlag = 0;  // table id * 16
  std::string TableName;
  std::string AltName;
  std::string Version = kUdbEngineVersion;
  std::string OS;
  double CreationDate = 0;
  double LastModDate = 0;
  std::string CreatedBy;
  std::string Password;  // not used by the engine
  bool Encrypted = false;
  int32_t SecurityLevel = 0;  // not used by the engine
  bool Memory = false;
  int32_t RecordSize = 0;
  int32_t DefaultBlobSize = kDefaultBlobSize;
  bool UsesBlobs = false;
  TUdbSortOrder SortOrder = soANSI;
  bool InternalTable = false;
  TEncryptionLevel EncryptionLevel = encNone;
  std::vector<TKeyFieldItem> KeyFields;  // every index's key fields, index by index
  TInternalFields InternalFields;
  std::vector<TInternalIndexDef> InternalIndexDefs;

  // Building a new definition: add the fields to InternalFields, then the indexes; Finish lays
  // out the record and gives a table without indexes its hidden "_LogicalRecNo" index.
  void AddIndex(const TIndexDefSource& Source);
  void Finish();

  // Copies every stored property.
  void Assign(const TTableDef& Source);
  // True when every stored property is equal.
  bool SameAs(const TTableDef& Other) const;

  std::string ToText() const;
  // Reads a stored text and checks that the definition it describes is sound. Errors 8581
  // ("Internal error - the table definition could not be read" with the line and the fault),
  // or the codes of the field and key checks.
  static std::unique_ptr<TTableDef> FromText(const std::string& Text);
  // Checks a definition read from a file: field layout, record size, index and key fields.
  void Validate() const;

  // An index manager over this definition's indexes, opened on its index interface and header.
  std::unique_ptr<TIndexManager> CreateIndexManager() const;

  // The open state: shared definitions own their interfaces; a dataset's own definition only
  // points at those of the shared one.
  TTableHeader* Header() const { return FHeader; }
  TBaseIOInterface* IndexIO() const { return FIndexIO; }
  TBaseIOInterface* RecordIO() const { return FRecordIO; }
  TBaseIOInterface* BlobIO() const { return FBlobIO; }
  TBlobInterface* Blob() const { return FBlob; }
  int Connections() const { return FConnections; }
  bool Opened() const { return FOpened; }
  // Whether the interfaces may be opened (a definition only being created may not).
  void SetCanOpen(bool Value) { FCanOpen = Value; }
  bool CanOpen() const { return FCanOpen; }

private:
  friend class TBaseTableDefMgr;
  friend class TDiskTableDefMgr;
  friend class TMemoryTableDefMgr;

  // I/O flags of the table's pages: cache plus its encryption.
  uint32_t DataIOFlags() const;
  void AttachHeader(TTableHeader* Header) { FHeader = Header; }
  // Creates and opens the three block interfaces (TableDef.InternalOpen).
  void InternalOpen(TDiskMgr* Disk);
  void InternalClose();
  // Points this definition at the open state of Shared.
  void ShareOpenState(const TTableDef& Shared);
  void ClearOpenState();

  TTableHeader* FHeader = nullptr;
  std::unique_ptr<TBaseIOInterface> FOwnedIndexIO;
  std::unique_ptr<TBaseIOInterface> FOwnedRecordIO;
  std::unique_ptr<TBaseIOInterface> FOwnedBlobIO;
  std::unique_ptr<TBlobInterface> FOwnedBlob;
  TBaseIOInterface* FIndexIO = nullptr;
  TBaseIOInterface* FRecordIO = nullptr;
  TBaseIOInterface* FBlobIO = nullptr;
  TBlobInterface* FBlob = nullptr;
  int FConnections = 0;
  bool FOpened = false;
  bool FCanOpen = true;
};

class TBaseTableDefMgr {
public:
  // A system manager numbers tables from 1024, a user manager from 1.
  explicit TBaseTableDefMgr(bool System) : FSystem(System) {}
  virtual ~TBaseTableDefMgr();
  TBaseTableDefMgr(const TBaseTableDefMgr&) = delete;
  TBaseTableDefMgr& operator=(const TBaseTableDefMgr&) = delete;

  bool System() const { return FSystem; }
  uint32_t BaseTableId() const { return FSystem ? kSystemTableIdBase : kUserTableIdBase; }

  virtual void InitIndexRoots(TTableDef& Def) = 0;
  // Adds the table to the table-header map and gives Def its table id.
  virtual void CreateTableDef(const std::string& Name, TTableDef& Def) = 0;
  virtual void CloseTableDefConnection(uint32_t TableId);
  // The same for a dataset's own definition, which stops pointing at the shared interfaces.
  void CloseTableDefConnection(TTableDef& Def);
  // Returns the shared open definition and points Def at its interfaces and header.
  virtual TTableDef& OpenTableDefConnection(const std::string& Name, TTableDef& Def);
  virtual void DeleteTableDef(TTableDef& Def);
  virtual void RestructureTableDef(TTableDef& Def);
  virtual void Open() = 0;
  virtual void CloseAll();

  TTableDef* FindOpen(const std::string& Name) const;
  TTableDef* FindOpen(uint32_t TableId) const;
  size_t OpenCount() const { return FOpenDefs.size(); }
  TTableHeaderMgr& HeaderMgr() { return FHeaderMgr; }

protected:
  void CheckCreate(const std::string& Name, const TTableDef& Def) const;
  virtual void OpenInterfaces(TTableDef& Shared) = 0;
  void CloseShared(TTableDef& Shared);
  std::vector<std::unique_ptr<TTableDef>> FOpenDefs;
  TTableHeaderMgr FHeaderMgr;
  bool FSystem;
};

class TDiskTableDefMgr final : public TBaseTableDefMgr {
public:
  TDiskTableDefMgr(TDiskMgr& Disk, bool System) : TBaseTableDefMgr(System), FDisk(Disk) {}
  void SetHeaderInterface(TBaseIOInterface* Value) { FHeaderIO = Value; }
  void SetMapAddress(uint32_t Value) { FMapAddress = Value; }

  // InternalInitHeaderMgr: error 8579 without a header interface, 8576 without a map address.
  void Open() override;
  void InitIndexRoots(TTableDef& Def) override;
  void CreateTableDef(const std::string& Name, TTableDef& Def) override;

protected:
  void OpenInterfaces(TTableDef& Shared) override;

private:
  TDiskMgr& FDisk;
  TBaseIOInterface* FHeaderIO = nullptr;
  uint32_t FMapAddress = 0;
};

// In-memory tables: the table-header map and the headers live in memory blocks.
class TMemoryTableDefMgr final : public TBaseTableDefMgr {
public:
  explicit TMemoryTableDefMgr(bool System = false) : TBaseTableDefMgr(System) {}
  // Closes what is still open while the header blocks still exist.
  ~TMemoryTableDefMgr() override;
  void Open() override;
  void InitIndexRoots(TTableDef& Def) override;
  void CreateTableDef(const std::string& Name, TTableDef& Def) override;
  // Error 10766: in-memory tables cannot be restructured.
  void RestructureTableDef(TTableDef& Def) override;

protected:
  void OpenInterfaces(TTableDef& Shared) override;

private:
  std::unique_ptr<TMemoryIOInterface> FHeaderIO;
};

}  // namespace twk
