// B+ tree indexes.
//
// Every index is a B+ tree in 4096-byte node blocks of the table's index interface. A node:
//   0    u32  1 = leaf, 0 = inner node
//   4    u32  bytes used by entries (a multiple of the slot size M)
//   8    u32  leaves: address of the next leaf (0 = last)
//   12   u32  leaves: address of the previous leaf (0 = first)
//   16   ...  entries, packed, in key order; each one slot of M bytes (udbIndexKeys.h)
// Leaves hold one entry per record (key, record address); inner nodes one entry per child: the
// child's first key, the number of records below it and its address. Invariants kept by every
// change and checked on every read: an inner entry's key equals the first key of its child and
// its count the records below the child; all leaves are at the same depth; leaves are linked both
// ways in key order; only the root may be empty, and only as a leaf. The root block never moves:
// its address and the depth (1 = the root is a leaf) live in the table header.
//
// A node is split when it has no room for one more slot (used + M + 16 >= node size); a node that
// is not the root and falls below half (used + 16 < node size / 2) is merged with a sibling when
// both together fit in a third of a node, or else shares entries with it. A non-root node left
// without entries is unlinked and released.
//
// Changes are made on node copies and written together at the end of the operation, after every
// node they depend on was read and checked, so damage met half-way writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbBlockIO.h"
#include "udb/udbIndexKeys.h"

namespace twk {

class TTableHeader;

constexpr uint32_t kIndexPageSize = 4096;
constexpr uint32_t kNodeHeaderSize = 16;
// Deeper trees cannot arise from 4096-byte nodes of at most 500-byte slots and 2^32 records.
constexpr uint16_t kMaxTreeDepth = 32;

enum TIndexKeyType : int32_t { ikFixed = 0, ikMinStringLen = 1 };

class TInternalIndexDef {
public:
  int32_t IndexSequence = 0;
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  bool Hidden = false;
  bool Maintained = true;
  bool Memory = false;
  int32_t MaximumKeySize = 0;
  int32_t KeyDataOffset = 0;
  int32_t IndexPageSize = static_cast<int32_t>(kIndexPageSize);
  TIndexKeyType IndexKeyType = ikFixed;

  bool operator==(const TInternalIndexDef&) const = default;
};

// Options of an index as a dataset declares it.
enum TIndexOption : uint32_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};

// An index as a dataset declares it: its fields separated by ";", options, and the fields that
// are descending or case-insensitive (empty: all of them when the option is set).
struct TIndexDefSource {
  std::string Name;
  std::string Fields;
  uint32_t Options = 0;
  std::string DescFields;
  std::string CaseInsFields;
};

// The name of the hidden index of a table declared without indexes.
inline constexpr const char* kLogicalRecNoIndex = "_LogicalRecNo";

// Builds the definition and key fields of an index over Fields. Errors: 10116 (no such field),
// 10117 (type cannot be indexed), 9602 (key too large).
void BuildIndexDef(const TInternalFields& Fields, const TIndexDefSource& Source, int32_t Sequence,
                   TInternalIndexDef& Def, std::vector<TKeyFieldItem>& KeyFields);

// Checks a stored index definition against its key fields and the record size: key sizes,
// bitmap, page size and key type must be the ones the fields give. Error 8581 naming Caller.
void CheckIndexDefinition(const TInternalIndexDef& Def, const TKeyFields& Keys, uint32_t RecordSize,
                          TUdbCaller Caller = TUdbCaller::current());

// Seek types.
enum TSeekType : int {
  stBelow = 0,         // last entry below the key
  stAtOrBelow = 1,     // last entry at or below the key
  stEqual = 2,         // entry equal to the key on the compared fields
  stAtOrAbove = 3,     // first entry at or above the key
  stAbove = 4,         // first entry above the key
  stNearest = 5,       // nearest entry
};
// Field count for a seek that compares every leading field that is not hidden.
constexpr int kVisibleFields = -1;
// Field count for a comparison over every field, hidden ones included.
constexpr int kAllKeyFields = -2;

// One node block in memory.
class TNode {
public:
  TNode(uint32_t NodeSize, uint32_t SlotSize) : FBuffer(NodeSize, 0), FSlotSize(SlotSize) {}

  uint32_t Address = 0;
  int Pos = 0;  // cursor: slot index
  bool Dirty = false;
  bool Released = false;

  bool IsLeaf() const;
  void SetLeaf(bool Leaf);
  uint32_t Used() const;
  uint32_t Count() const { return Used() / FSlotSize; }
  uint32_t NextLeaf() const;
  uint32_t PrevLeaf() const;
  void SetNextLeaf(uint32_t Address);
  void SetPrevLeaf(uint32_t Address);
  uint8_t* Slot(uint32_t Index) {
    FTotal = -1;
    return FBuffer.data() + kNodeHeaderSize + Index * FSlotSize;
  }
  const uint8_t* Slot(uint32_t Index) const { return FBuffer.data() + kNodeHeaderSize + Index * FSlotSize; }
  uint32_t SlotAddress(uint32_t Index) const;
  uint32_t SlotCount(uint32_t Index) const;
  // Records below this node: the sum of the entry counts of an inner node, the entries of a leaf.
  uint64_t Total() const;
  std::vector<uint8_t>& Buffer() {
    FTotal = -1;
    return FBuffer;
  }
  const std::vector<uint8_t>& Buffer() const { return FBuffer; }

  void InsertSlots(uint32_t Index, const uint8_t* Slots, uint32_t Count);
  void DeleteSlots(uint32_t Index, uint32_t Count);
  // Resets the node to an empty leaf or inner node.
  void Clear(bool Leaf);

private:
  void SetUsed(uint32_t Value);
  std::vector<uint8_t> FBuffer;
  uint32_t FSlotSize;
  mutable int64_t FTotal = -1;  // cached Total(); -1 after any change
};

// Figures of a checked tree.
struct TTreeCheck {
  uint64_t Records = 0;
  uint32_t Nodes = 0;
  uint32_t Leaves = 0;
  uint16_t Depth = 0;
};

class TBTree {
public:
  // Root and Depth belong to the index and are read on every operation; DepthChanged is called
  // after a change of the depth was written.
  void Open(TBaseIOInterface* IO, uint32_t* Root, uint16_t* Depth, const TKeyFields* Fields, uint32_t SlotSize,
            TUdbSortOrder Order, bool Unique, std::function<void()> DepthChanged);
  bool IsOpen() const { return FIO != nullptr; }
  uint32_t SlotSize() const { return FSlotSize; }
  const TKeyFields& KeyFields() const { return *FFields; }
  TUdbSortOrder SortOrder() const { return FOrder; }
  // A unique or primary index: its keys have no hidden sequence number, so equal values collide.
  bool Unique() const { return FUnique; }
  // Forgets the cached nodes and the cursor (after another connection may have changed the tree).
  void DropCache();

  // Writes an empty root leaf into a new block and returns its address.
  static uint32_t CreateEmptyRoot(TBaseIOInterface& IO);

  // A key slot: the key part built by the caller; the address is placed at offset 6.
  std::vector<uint8_t> NewKeyBuffer() const { return std::vector<uint8_t>(FSlotSize, 0); }

  // Positions the cursor; 0 = found, 1 = not found (see TSeekType).
  int Seek(const uint8_t* Key, int SeekType, int FieldCount = kVisibleFields);
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  bool CursorValid() const { return FCursorValid; }

  uint32_t RecordAddress() const;
  const uint8_t* CurrentKey() const;
  // The 1-based ordinal of the current entry.
  uint32_t CurrentRecNo() const;
  // Positions the cursor on the entry with this ordinal and returns its record address; 0 when
  // RecNo is not between 1 and the record count.
  uint32_t RecordAddressAt(uint32_t RecNo);
  uint32_t RecordCount();
  int CompareToCurrentKey(const uint8_t* Key, int FieldCount = kVisibleFields) const;

  // Inserts a key slot (record address at offset 6). False, with nothing written, when an equal
  // key exists. The cursor ends on the new entry.
  bool InsertKey(const uint8_t* Key);
  // Deletes the entry under the cursor; the cursor ends on the entry that followed it, or on the
  // last entry, or becomes invalid when the index is empty.
  void DeleteCurrent();

  // Walks the whole tree and checks every invariant; error 8581 naming the first fault.
  TTreeCheck CheckTree();

private:
  struct TOp;
  int ResolveFieldCount(int FieldCount) const;
  std::unique_ptr<TNode> ReadNode(uint32_t Address, bool Leaf, bool Root, TUdbCaller Caller = TUdbCaller::current());
  void ReadNodeInto(TNode& Node, uint32_t Address, bool Leaf, bool Root, TUdbCaller Caller = TUdbCaller::current());
  void CheckChild(const TNode& Parent, uint32_t Entry, const TNode& Child,
                  TUdbCaller Caller = TUdbCaller::current()) const;
  TNode& PathNode(uint16_t Level, uint32_t Address, TUdbCaller Caller = TUdbCaller::current());
  void CheckDepth(TUdbCaller Caller = TUdbCaller::current()) const;
  // The node at Level of the path from the root, read and checked against its parent's entry
  // (and refused when it is one of its own ancestors).
  TNode& EnterLevel(uint16_t Level, uint32_t Address, TUdbCaller Caller = TUdbCaller::current());
  void Descend(const TOptimizedSearchKey& Key);
  bool DescendEdge(bool Last, TUdbCaller Caller = TUdbCaller::current());
  void RebuildPathTo(uint32_t LeafAddress, int Pos, std::unique_ptr<TNode> Leaf);
  bool StepForwardAtEnd();
  bool StepBack();
  TNode& Leaf() const { return *FPath.back(); }
  void RequireCursor(TUdbCaller Caller = TUdbCaller::current()) const;

  bool OnPath(uint32_t Address) const;
  TNode& Held(TOp& Op, uint32_t Address, bool Leaf, TUdbCaller Caller = TUdbCaller::current());
  TNode& NewNode(TOp& Op, bool Leaf);
  TNode& Split(TOp& Op, TNode& Node);
  void SetEntryFromChild(TNode& Parent, uint32_t Entry, const TNode& Child);
  // The steps of DeleteCurrent (udbIndexUnit.cpp says what each does).
  void ReleaseEmptyNode(TOp& Op, TNode& N, TNode& Parent);
  void UnlinkLeaf(TOp& Op, const TNode& N);
  void Rebalance(TOp& Op, TNode& N, TNode& Parent, uint32_t& E);
  void MergeSibling(TOp& Op, TNode& N, TNode& Sib, TNode& Parent, bool UseNext, uint32_t& E);
  void ShareWithSibling(TOp& Op, TNode& N, TNode& Sib, bool UseNext);
  void CollapseRoot(TOp& Op);
  void Commit(TOp& Op);
  void Reposition(const std::vector<uint8_t>& Key);

  TBaseIOInterface* FIO = nullptr;
  uint32_t* FRoot = nullptr;
  uint16_t* FDepth = nullptr;
  const TKeyFields* FFields = nullptr;
  uint32_t FSlotSize = 0;
  uint32_t FNodeSize = kIndexPageSize;
  TUdbSortOrder FOrder = soANSI;
  bool FUnique = false;
  std::function<void()> FDepthChanged;
  std::vector<std::unique_ptr<TNode>> FPath;  // root first
  std::unique_ptr<TNode> FSpare;
  bool FCursorValid = false;
};

class TIndexItem : public TInternalIndexDef {
public:
  TKeyFields KeyFields;
  uint32_t Root = 0;
  uint16_t Depth = 0;

  // Opens the tree over the index interface. Errors 8581 "IO Interface is unassigned" and
  // "Not initialized" (no key fields or slot size).
  void Open(TBaseIOInterface* IO, TUdbSortOrder Order, uint32_t RecordSize, std::function<void()> DepthChanged = {});
  bool IsOpen() const { return FTree.IsOpen(); }
  TBTree& Tree() { return FTree; }

  std::vector<uint8_t> KeyFromRecord(const uint8_t* RecBuf, uint32_t Address) const;
  std::vector<uint8_t> KeyFromValues(const std::vector<TKeySearchValue>& Values) const;

  int Seek(const std::vector<uint8_t>& Key, int SeekType, int FieldCount = kVisibleFields) {
    return FTree.Seek(Key.data(), SeekType, FieldCount);
  }
  bool First() { return FTree.First(); }
  bool Last() { return FTree.Last(); }
  bool Next() { return FTree.Next(); }
  bool Prior() { return FTree.Prior(); }
  uint32_t RecordAddress() const { return FTree.RecordAddress(); }
  const uint8_t* CurrentKey() const { return FTree.CurrentKey(); }
  uint32_t CurrentRecNo() const { return FTree.CurrentRecNo(); }
  uint32_t RecordAddressAt(uint32_t RecNo) { return FTree.RecordAddressAt(RecNo); }
  uint32_t RecordCount();
  int CompareToCurrentKey(const std::vector<uint8_t>& Key, int FieldCount = kVisibleFields) const {
    return FTree.CompareToCurrentKey(Key.data(), FieldCount);
  }
  // Adds the key of a record; false when a unique index already holds an equal key.
  bool AddKey(const uint8_t* RecBuf, uint32_t Address);
  // Deletes the key of a record; error 8708 when the index has no such entry.
  void DeleteKey(const uint8_t* RecBuf, uint32_t Address);
  void DeleteCurrentKey() { FTree.DeleteCurrent(); }

  void SetHeader(TTableHeader* Header, uint32_t Slot) {
    FHeader = Header;
    FHeaderSlot = Slot;
  }

private:
  TBTree FTree;
  uint32_t FRecordSize = 0;
  TTableHeader* FHeader = nullptr;
  uint32_t FHeaderSlot = 0;
};

// The indexes of one open table.
class TIndexManager {
public:
  void SetTableHeader(TTableHeader* Header) { FHeader = Header; }
  TTableHeader* TableHeader() const { return FHeader; }
  void SetSortOrder(TUdbSortOrder Order) {
    FOrder = Order;
    FOrderSet = true;
  }

  TIndexItem& AddIndex(const TInternalIndexDef& Def);
  // Hands each stored key field, in stored order, to the index named by its IndexName.
  void AssignKeyFields(const std::vector<TKeyFieldItem>& KeyFields);
  // Opens every index over the table's index interface with its root and depth from the header.
  void Open(TBaseIOInterface* IndexIO, uint32_t RecordSize);
  void Close();
  bool IsOpen() const { return FOpen; }
  // After the header was read again: roots and depths from it, cached nodes dropped.
  void ReloadRoots();
  // Before the header is written: every root and depth into it.
  void StoreRoots();

  size_t Count() const { return FItems.size(); }
  size_t VisibleCount() const { return FVisibleCount; }
  TIndexItem& Item(size_t Index) { return *FItems.at(Index); }
  TIndexItem* Find(const std::string& Name);
  void SetCurrentIndex(const std::string& Name);
  TIndexItem& CurrentIndex();

  // The keys of a record in every index. A unique index that refuses the key ends in error 9729
  // after the keys already added were taken out again.
  void InsertKeys(const uint8_t* RecBuf, uint32_t Address);
  void DeleteKeys(const uint8_t* RecBuf, uint32_t Address);
  // Replaces the keys of a changed record; when that fails, the old keys are restored.
  void UpdateKeys(const uint8_t* OldRecBuf, const uint8_t* NewRecBuf, uint32_t Address);

private:
  std::vector<std::unique_ptr<TIndexItem>> FItems;
  TIndexItem* FCurrent = nullptr;
  TTableHeader* FHeader = nullptr;
  TUdbSortOrder FOrder = soANSI;
  bool FOrderSet = false;
  bool FOpen = false;
  size_t FVisibleCount = 0;
};

}  // namespace twk
