/*
 * Stores the keys of a table's indexes in trees of fixed-size nodes and keeps the trees of one
 * table in step. TIndexManager hands a record to each TIndexItem, which builds a key slot for its
 * TBTree. The tree descends from the root and holds one node per level in FPath, whose Pos values
 * form the cursor. Inserts and deletes change nodes in memory and write them in Commit; an error
 * on the way drops the cached path. Root and Depth belong to the item and are shared with the tree
 * by pointer, so they must be loaded before a tree is used.
 */
#include "udb/udbIndexUnit.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "udb/udbBytes.h"
#include "udb/udbTableHeaders.h"

namespace twk {

namespace {

// Holds 1 for a leaf and 0 for an inner node; ReadNodeInto refuses other values.
constexpr uint32_t kLeafFlagOffset = 0;
// Counts the bytes taken by entries, without the node header, so it is a multiple of the slot
// size.
constexpr uint32_t kUsedOffset = 4;
constexpr uint32_t kNextLeafOffset = 8;
constexpr uint32_t kPrevLeafOffset = 12;

[[noreturn]] void NodeError(const std::string& Text, TUdbCaller Caller = TUdbCaller::current()) {
  RaiseUdbError(ueInternal, Text, Caller);
}

uint32_t ClampToU32(uint64_t Value) { return Value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Value); }

std::vector<std::string> FieldList(const std::string& Text) {
  std::vector<std::string> Names;
  for (const std::string& Part : SplitString(Text, ';')) {
    std::string Name = TrimBlanks(Part);
    // Empty parts are dropped, so "A;;B" names two fields.
    if (!Name.empty()) Names.push_back(Name);
  }
  return Names;
}

bool Named(const std::vector<std::string>& Names, const std::string& Name) {
  return std::any_of(Names.begin(), Names.end(), [&](const std::string& N) { return SameText(N, Name); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Index definitions

void BuildIndexDef(const TInternalFields& Fields, const TIndexDefSource& Source, int32_t Sequence,
                   TInternalIndexDef& Def, std::vector<TKeyFieldItem>& KeyFields) {
  // Def is overwritten from the start, whereas KeyFields is only appended to, so that one list can
  // collect the fields of several indexes.
  Def = TInternalIndexDef{};
  Def.IndexSequence = Sequence;
  Def.IndexName = Source.Name;
  Def.Unique = (Source.Options & ixUnique) != 0;
  Def.Primary = (Source.Options & ixPrimary) != 0;
  Def.Maintained = true;
  const bool Descending = (Source.Options & ixDescending) != 0;
  const bool CaseInsensitive = (Source.Options & ixCaseInsensitive) != 0;
  const std::vector<std::string> DescNames = FieldList(Source.DescFields);
  const std::vector<std::string> CaseNames = FieldList(Source.CaseInsFields);

  TKeyFields Keys;
  for (const std::string& Name : FieldList(Source.Fields)) {
    const TInternalFieldItem* F = Fields.FindField(Name);
    if (F == nullptr) RaiseUdbError(ueNoSuchField, Name);
    if (!IsIndexableFieldType(F->DataType())) RaiseUdbError(ueFieldTypeNotIndexable, Name);
    TKeyFieldItem K;
    K.FieldName = F->FieldName;
    K.DataType = F->DataType();
    K.FieldSize = static_cast<int32_t>(F->FieldSize);
    K.IsVariable = F->IsVariable;
    K.RecBufOffset = static_cast<int32_t>(F->DataOffset);
    K.NullFlagOffset = static_cast<int32_t>(F->NullFlagOffset);
    K.SizeMarkerOffset = static_cast<int32_t>(F->SizeMarkerOffset);
    K.PhysicalFieldNo = F->FieldNo;
    K.IndexName = Source.Name;
    K.KeyIndex = static_cast<int32_t>(Keys.Items.size());
    // The option switches the list on: with ixDescending, fields "A;B" and DescFields "B", only B
    // descends; with an empty list both do. Without the option the list has no effect.
    // CaseInsFields works the same way.
    K.Descending = Descending && (DescNames.empty() || Named(DescNames, Name));
    K.CaseInsensitive = CaseInsensitive && (CaseNames.empty() || Named(CaseNames, Name));
    Keys.Items.push_back(std::move(K));
  }
  // The hidden field goes last, because VisibleCount stops at the first hidden one. It follows the
  // descending option itself, not the list of names. Unique and primary indexes go without it, so
  // equal visible keys collide there.
  if (!Def.Unique && !Def.Primary)
    Keys.Items.push_back(MakeSequenceKeyField(Source.Name, static_cast<int32_t>(Keys.Items.size()), Descending));
  // Has to follow the last added field: 7 fields need a bitmap of 1 byte, 8 fields need 2, and the
  // key size includes the bitmap.
  Keys.UpdateKeyDataOffset();
  const uint32_t MaxKeySize = ComputeMaximumKeySize(Keys);
  // The hidden field counts towards both limits.
  if (Keys.Items.size() > kMaxKeyFields || MaxKeySize > kMaxKeySizeLimit)
    RaiseUdbError(ueKeySizeTooLarge, Format(UdbText::NotSetOrOutOfRangeFmt, Source.Name.c_str()));
  Def.KeyDataOffset = static_cast<int32_t>(Keys.KeyDataOffset);
  Def.MaximumKeySize = static_cast<int32_t>(MaxKeySize);
  Def.IndexPageSize = static_cast<int32_t>(kIndexPageSize);
  Def.IndexKeyType = ikFixed;
  // Appended only after the size checks, so a refused index leaves the collected list as it was.
  KeyFields.insert(KeyFields.end(), Keys.Items.begin(), Keys.Items.end());
}

// ---------------------------------------------------------------------------------------------
// TNode

bool TNode::IsLeaf() const { return GetLE32(FBuffer.data() + kLeafFlagOffset) == 1; }
void TNode::SetLeaf(bool Leaf) { PutLE32(FBuffer.data() + kLeafFlagOffset, Leaf ? 1 : 0); }
uint32_t TNode::Used() const { return GetLE32(FBuffer.data() + kUsedOffset); }
void TNode::SetUsed(uint32_t Value) {
  PutLE32(FBuffer.data() + kUsedOffset, Value);
  // Discards the cached record total, which Total works out again on demand.
  FTotal = -1;
}
uint32_t TNode::NextLeaf() const { return GetLE32(FBuffer.data() + kNextLeafOffset); }
uint32_t TNode::PrevLeaf() const { return GetLE32(FBuffer.data() + kPrevLeafOffset); }
void TNode::SetNextLeaf(uint32_t Value) { PutLE32(FBuffer.data() + kNextLeafOffset, Value); }
void TNode::SetPrevLeaf(uint32_t Value) { PutLE32(FBuffer.data() + kPrevLeafOffset, Value); }
uint32_t TNode::SlotAddress(uint32_t Index) const { return GetLE32(Slot(Index) + kKeyAddressOffset); }
uint32_t TNode::SlotCount(uint32_t Index) const { return GetLE32(Slot(Index) + kKeyCountOffset); }

// The number of records below this node: a leaf counts its entries, an inner node adds up the
// counts stored in its entries. A negative FTotal means not yet computed.
uint64_t TNode::Total() const {
  if (FTotal >= 0) return static_cast<uint64_t>(FTotal);
  uint64_t Sum = 0;
  if (IsLeaf()) {
    Sum = Count();
  } else {
    const uint8_t* Base = FBuffer.data() + kNodeHeaderSize;
    for (uint32_t Offset = 0, Used = this->Used(); Offset < Used; Offset += FSlotSize)
      Sum += GetLE32(Base + Offset + kKeyCountOffset);
  }
  FTotal = static_cast<int64_t>(Sum);
  return Sum;
}

// Opens a gap at Index and copies whole slots into it. With 38-byte slots, 5 entries and Index 2,
// the 114 bytes from 76 on move to 114. Dirty is not set here; that is up to the caller.
void TNode::InsertSlots(uint32_t Index, const uint8_t* Slots, uint32_t Count) {
  if (Count == 0) return;
  const uint32_t Used = this->Used();
  const uint32_t At = Index * FSlotSize;
  const uint32_t Bytes = Count * FSlotSize;
  if (At > Used || kNodeHeaderSize + Used + Bytes > FBuffer.size())
    NodeError("Move block error - Start Pos - Delta are out of range");
  uint8_t* Base = FBuffer.data() + kNodeHeaderSize;
  // The source may lie in another node only; copy it first in case it overlaps this buffer.
  std::vector<uint8_t> Copy(Slots, Slots + Bytes);
  // The tail must move before the new slots are written, or they would overwrite it. The ranges
  // can overlap, hence memmove.
  std::memmove(Base + At + Bytes, Base + At, Used - At);
  std::memcpy(Base + At, Copy.data(), Bytes);
  SetUsed(Used + Bytes);
}

void TNode::DeleteSlots(uint32_t Index, uint32_t Count) {
  if (Count == 0) return;
  const uint32_t Used = this->Used();
  const uint32_t At = Index * FSlotSize;
  const uint32_t Bytes = Count * FSlotSize;
  if (At + Bytes > Used) NodeError(Format("Invalid key size in Delete key: %u", Bytes));
  uint8_t* Base = FBuffer.data() + kNodeHeaderSize;
  std::memmove(Base + At, Base + At + Bytes, Used - At - Bytes);
  // Zeroes the room given up at the end, so no removed keys remain behind the used bytes.
  std::memset(Base + Used - Bytes, 0, Bytes);
  SetUsed(Used - Bytes);
}

// Also empties the node and cuts its leaf links, since those fields live in the zeroed buffer.
// Address, Pos and Dirty stay as they are.
void TNode::Clear(bool Leaf) {
  std::fill(FBuffer.begin(), FBuffer.end(), 0);
  SetLeaf(Leaf);
}

// ---------------------------------------------------------------------------------------------
// TBTree

struct TBTree::TOp {
  // Nodes the operation holds besides the path. They are held by pointer, so references to them
  // survive when the vector grows.
  std::vector<std::unique_ptr<TNode>> Scratch;
  // Blocks to give back; Commit releases them only after the changed nodes are written.
  std::vector<uint32_t> Releases;
  // The depth the tree will have. *FDepth keeps its old value until Commit, so a failed operation
  // does not change it.
  uint16_t Depth = 0;
  bool Reshaped = false;  // a node was split, merged, shared, released or the depth changed
};

// Root, Depth and Fields are kept as pointers and must outlive the tree. Through them the tree
// sees values reloaded by the owner, who must then call DropCache.
void TBTree::Open(TBaseIOInterface* IO, uint32_t* Root, uint16_t* Depth, const TKeyFields* Fields, uint32_t SlotSize,
                  TUdbSortOrder Order, bool Unique, std::function<void()> DepthChanged) {
  if (IO == nullptr || Root == nullptr || Depth == nullptr || Fields == nullptr) NodeError("Node Buffer not allocated");
  if (SlotSize == 0) NodeError("MaxKeySize is 0");
  if (SlotSize < kKeySlotHeader + Fields->KeyDataOffset || SlotSize > kMaxKeySizeLimit)
    NodeError(Format("Invalid key size: %u", SlotSize));
  FIO = IO;
  FRoot = Root;
  FDepth = Depth;
  FFields = Fields;
  FSlotSize = SlotSize;
  FOrder = Order;
  FUnique = Unique;
  FDepthChanged = std::move(DepthChanged);
  DropCache();
}

// Needed when the blocks or the root may have changed behind the cache. FSpare can stay, since it
// is read afresh before each use.
void TBTree::DropCache() {
  FPath.clear();
  FCursorValid = false;
}

// The new block is a leaf without entries or neighbours, which is a complete tree of depth 1.
uint32_t TBTree::CreateEmptyRoot(TBaseIOInterface& IO) {
  std::vector<uint8_t> Block(kIndexPageSize, 0);
  PutLE32(Block.data() + kLeafFlagOffset, 1);
  return IO.AllocateNewAddress(kIndexPageSize, Block.data());
}

int TBTree::ResolveFieldCount(int FieldCount) const {
  const int All = static_cast<int>(FFields->Items.size());
  // The special value is tested before the range, so it is not mistaken for a request to compare
  // all fields.
  if (FieldCount == kVisibleFields) return FFields->VisibleCount();
  if (FieldCount < 0 || FieldCount > All) return All;
  return FieldCount;
}

// The depth decides at which level a leaf is expected and how many levels are walked, so it is
// checked before a descent relies on it.
void TBTree::CheckDepth(TUdbCaller Caller) const {
  if (FIO == nullptr) NodeError("Node Buffer not allocated", Caller);
  if (*FDepth < 1 || *FDepth > kMaxTreeDepth)
    NodeError(Format("The index depth %u is out of range", static_cast<unsigned>(*FDepth)), Caller);
}

// Reads a node and checks everything it claims about itself. Leaf tells what the node must be at
// its depth; only the root may be empty.
std::unique_ptr<TNode> TBTree::ReadNode(uint32_t Address, bool Leaf, bool Root, TUdbCaller Caller) {
  auto Node = std::make_unique<TNode>(FNodeSize, FSlotSize);
  ReadNodeInto(*Node, Address, Leaf, Root, Caller);
  return Node;
}

void TBTree::ReadNodeInto(TNode& Node, uint32_t Address, bool Leaf, bool Root, TUdbCaller Caller) {
  if (Address == 0) NodeError("Index node address 0 was followed", Caller);
  try {
    // Runs before Node is touched, so a refused address leaves the node's former contents and
    // address together.
    FIO->CheckBlockAddress(Address, Caller);
  } catch (const EUdbDatabaseError& E) {
    NodeError(Format("Index node address %u is not a node of this index: %s", Address, E.Context().c_str()), Caller);
  }
  Node.Address = 0;
  Node.Pos = 0;
  Node.Dirty = false;
  Node.Released = false;
  FIO->ReadBlock(Address, FNodeSize, Node.Buffer().data());
  const uint8_t* Bytes = Node.Buffer().data();
  const uint32_t Flag = GetLE32(Bytes + kLeafFlagOffset);
  if (Flag > 1 || (Flag == 1) != Leaf)
    NodeError(
        Format("Index node %u has the level flag %u where a %s belongs", Address, Flag, Leaf ? "leaf" : "inner node"),
        Caller);
  const uint32_t Used = GetLE32(Bytes + kUsedOffset);
  // Must come before the entry loop, which trusts Used as its limit.
  if (Used > FNodeSize - kNodeHeaderSize) NodeError(Format("Node is overfull: %u bytes at %u", Used, Address), Caller);
  if (Used % FSlotSize != 0)
    NodeError(Format("Index node %u uses %u bytes, not a whole number of %u-byte entries", Address, Used, FSlotSize),
              Caller);
  if (Used == 0 && !(Root && Leaf)) NodeError(Format("Node is empty: %u", Address), Caller);
  for (uint32_t Offset = kNodeHeaderSize; Offset < kNodeHeaderSize + Used; Offset += FSlotSize) {
    const uint8_t* S = Bytes + Offset;
    if (GetLE16(S) != FSlotSize) NodeError(Format("Invalid key size: %u", static_cast<unsigned>(GetLE16(S))), Caller);
    const uint32_t Count = GetLE32(S + kKeyCountOffset);
    // A leaf entry has count 0 and an inner entry a count above 0; both need an address. Key order
    // is not checked here but in CheckTree and, between neighbouring leaves, when the cursor
    // steps.
    if (GetLE32(S + kKeyAddressOffset) == 0 || (Leaf ? Count != 0 : Count == 0))
      NodeError(Format("Entry at %u of index node %u is invalid", Offset, Address), Caller);
  }
  // Set last, so a node carries its address only after all checks have passed.
  Node.Address = Address;
}

// The parent's entry must carry the child's first key and its number of records.
void TBTree::CheckChild(const TNode& Parent, uint32_t Entry, const TNode& Child, TUdbCaller Caller) const {
  const uint8_t* E = Parent.Slot(Entry);
  // An empty child is refused before its first slot is read. The bytes compared start behind the
  // slot header, since count and address differ between the levels. Any change to a child's first
  // key or count must therefore reach its parent entry.
  if (Child.Count() == 0 || Parent.SlotCount(Entry) != Child.Total() ||
      std::memcmp(E + kKeySlotHeader, Child.Slot(0) + kKeySlotHeader, FSlotSize - kKeySlotHeader) != 0)
    NodeError(Format("Index node %u does not match its entry in node %u", Child.Address, Parent.Address), Caller);
}

TNode& TBTree::PathNode(uint16_t Level, uint32_t Address, TUdbCaller Caller) {
  if (FPath.size() <= Level) FPath.resize(Level + 1);
  std::unique_ptr<TNode>& Slot = FPath[Level];
  // A node of the same address at the same level is used again without a read, which makes
  // repeated searches in one area cheap.
  if (Slot && Slot->Address == Address && !Slot->Released) return *Slot;
  // The node's buffer is reused; a failed read leaves it with address 0, so it is never taken
  // for a cached node.
  if (!Slot) Slot = std::make_unique<TNode>(FNodeSize, FSlotSize);
  // The level alone decides what the node must be: the last one is a leaf, level 0 is the root.
  ReadNodeInto(*Slot, Address, Level + 1 == *FDepth, Level == 0, Caller);
  return *Slot;
}

bool TBTree::OnPath(uint32_t Address) const {
  return std::any_of(FPath.begin(), FPath.end(),
                     [&](const std::unique_ptr<TNode>& N) { return N && !N->Released && N->Address == Address; });
}

TNode& TBTree::EnterLevel(uint16_t Level, uint32_t Address, TUdbCaller Caller) {
  // A damaged tree may point back to a node above; an inner node met again on the way down is
  // caught here.
  for (uint16_t Upper = 0; Upper < Level; ++Upper)
    if (FPath[Upper]->Address == Address) NodeError(Format("Index node %u is its own descendant", Address), Caller);
  TNode& Node = PathNode(Level, Address, Caller);
  // Uses the parent's Pos, so a descent has to set Pos on each level before it enters the next.
  // Cached nodes are compared with their parent entry as well.
  if (Level > 0) CheckChild(*FPath[Level - 1], static_cast<uint32_t>(FPath[Level - 1]->Pos), Node, Caller);
  return Node;
}

void TBTree::Descend(const TOptimizedSearchKey& Key) {
  CheckDepth();
  const uint16_t Depth = *FDepth;
  FPath.resize(Depth);
  // The cursor is invalid until the leaf is reached, so an error halfway down cannot leave it on a
  // mixed path.
  FCursorValid = false;
  uint32_t Address = *FRoot;
  for (uint16_t Level = 0; Level < Depth; ++Level) {
    TNode& Node = EnterLevel(Level, Address);
    uint32_t Lo = 0, Hi = Node.Count();
    if (Node.IsLeaf()) {
      // The first slot at or above the key.
      while (Lo < Hi) {
        const uint32_t Mid = (Lo + Hi) / 2;
        if (Key.Compare(Node.Slot(Mid)) > 0)
          Lo = Mid + 1;
        else
          Hi = Mid;
      }
      // Pos may equal the entry count when the key lies above the whole leaf. FCursorValid is set
      // even so; the callers step on or reposition.
      Node.Pos = static_cast<int>(Lo);
      FCursorValid = true;
      return;
    }
    // The last slot at or below the key, or the first.
    while (Lo < Hi) {
      const uint32_t Mid = (Lo + Hi) / 2;
      if (Key.Compare(Node.Slot(Mid)) < 0)
        Hi = Mid;
      else
        Lo = Mid + 1;
    }
    Node.Pos = Lo == 0 ? 0 : static_cast<int>(Lo - 1);
    Address = Node.SlotAddress(static_cast<uint32_t>(Node.Pos));
  }
}

bool TBTree::DescendEdge(bool Last, TUdbCaller Caller) {
  CheckDepth(Caller);
  const uint16_t Depth = *FDepth;
  FPath.resize(Depth);
  FCursorValid = false;
  uint32_t Address = *FRoot;
  for (uint16_t Level = 0; Level < Depth; ++Level) {
    TNode& Node = EnterLevel(Level, Address, Caller);
    // Only an empty root leaf gets here, as ReadNodeInto refuses other empty nodes. The cursor
    // stays invalid.
    if (Node.Count() == 0) return false;
    Node.Pos = Last ? static_cast<int>(Node.Count()) - 1 : 0;
    if (Node.IsLeaf()) {
      FCursorValid = true;
      return true;
    }
    Address = Node.SlotAddress(static_cast<uint32_t>(Node.Pos));
  }
  return false;
}

// After the cursor stepped into another leaf, the path is found again by searching the key now
// under the cursor; a search that ends elsewhere means the tree is damaged.
void TBTree::RebuildPathTo(uint32_t LeafAddress, int Pos, std::unique_ptr<TNode> Leaf) {
  // Copied because the node holding the key changes hands below.
  std::vector<uint8_t> Key(Leaf->Slot(static_cast<uint32_t>(Pos)), Leaf->Slot(static_cast<uint32_t>(Pos)) + FSlotSize);
  FPath.resize(*FDepth);
  // The leaf that was current becomes the spare buffer for the next step.
  std::swap(FPath.back(), Leaf);
  FSpare = std::move(Leaf);
  TOptimizedSearchKey Search;
  // All fields with bias 0, so the search must stop exactly on the entry the key was taken from.
  Search.Assign(*FFields, FOrder, Key.data(), FSlotSize, -1, 0);
  Descend(Search);
  if (this->Leaf().Address != LeafAddress || this->Leaf().Pos != Pos) {
    FCursorValid = false;
    NodeError("Failure of internal refresh to cursor");
  }
}

bool TBTree::StepForwardAtEnd() {
  TNode& Current = Leaf();
  const uint32_t Next = Current.NextLeaf();
  // No leaf follows: the cursor and its leaf are left unchanged.
  if (Next == 0) return false;
  if (Next == Current.Address) NodeError(Format("Index leaf %u links to itself", Next));
  std::unique_ptr<TNode> Node = std::move(FSpare);
  if (!Node) Node = std::make_unique<TNode>(FNodeSize, FSlotSize);
  ReadNodeInto(*Node, Next, true, false);
  // The chain is checked in both directions before it is followed; a one-sided link would let
  // forward and backward walks visit different records.
  if (Node->PrevLeaf() != Current.Address)
    NodeError(Format("The leaves %u and %u are not linked both ways", Current.Address, Next));
  // The last key here must sort strictly before the first key there. An empty current leaf has no
  // last key to compare.
  if (Current.Count() > 0 &&
      CompareKeys(*FFields, FOrder, Current.Slot(Current.Count() - 1), Node->Slot(0), FSlotSize) >= 0)
    NodeError(Format("Index leaf %u does not follow leaf %u in key order", Next, Current.Address));
  RebuildPathTo(Next, 0, std::move(Node));
  return true;
}

// The mirror of StepForwardAtEnd: it checks the links and the key order, then puts the cursor on
// the last entry of the leaf before. Without such a leaf it returns false and moves nothing.
bool TBTree::StepBack() {
  TNode& Current = Leaf();
  const uint32_t Prev = Current.PrevLeaf();
  if (Prev == 0) return false;
  if (Prev == Current.Address) NodeError(Format("Index leaf %u links to itself", Prev));
  std::unique_ptr<TNode> Node = std::move(FSpare);
  if (!Node) Node = std::make_unique<TNode>(FNodeSize, FSlotSize);
  ReadNodeInto(*Node, Prev, true, false);
  if (Node->NextLeaf() != Current.Address)
    NodeError(Format("The leaves %u and %u are not linked both ways", Prev, Current.Address));
  if (Current.Count() > 0 &&
      CompareKeys(*FFields, FOrder, Node->Slot(Node->Count() - 1), Current.Slot(0), FSlotSize) >= 0)
    NodeError(Format("Index leaf %u does not precede leaf %u in key order", Prev, Current.Address));
  const int Pos = static_cast<int>(Node->Count()) - 1;
  RebuildPathTo(Prev, Pos, std::move(Node));
  return true;
}

// Also refuses a position behind the last entry, which Descend can leave while FCursorValid is
// true.
void TBTree::RequireCursor(TUdbCaller Caller) const {
  if (!FCursorValid || FPath.empty() || !FPath.back() || FPath.back()->Pos < 0 ||
      static_cast<uint32_t>(FPath.back()->Pos) >= FPath.back()->Count())
    NodeError("Node cursor out of range", Caller);
}

// Returns 0 when an entry answers the seek and 1 when none does. For keys 10, 20a, 20b, 30 and the
// prefix 20, bias -1 stops at 20a and bias +1 at 30. So stAtOrAbove gives 20a, stAbove 30, stBelow
// 10 and stAtOrBelow 20b, the last two by one step back.
int TBTree::Seek(const uint8_t* Key, int SeekType, int FieldCount) {
  const int Count = ResolveFieldCount(FieldCount);
  const bool Upper = SeekType == stAtOrBelow || SeekType == stAbove;
  TOptimizedSearchKey Search;
  Search.Assign(*FFields, FOrder, Key, FSlotSize, Count, Upper ? 1 : -1);
  Descend(Search);
  TNode* L = &Leaf();
  // Only an empty tree ends in an empty leaf, so there is nowhere to step to.
  if (L->Count() == 0) {
    FCursorValid = false;
    return 1;
  }
  switch (SeekType) {
    case stBelow:
    case stAtOrBelow:
      if (L->Pos > 0) {
        --L->Pos;
        return 0;
      }
      if (StepBack()) return 0;
      // Nothing lies below: the cursor rests on the first entry and the result reports the miss.
      L->Pos = 0;
      return 1;
    case stEqual:
    case stAtOrAbove:
    case stAbove:
    case stNearest: {
      bool Exists = true;
      // The descent takes the child that starts at or below the key, so the entry wanted can be
      // the first of the next leaf. With leaves 10, 15 and 20, 25 a search for 17 ends behind 15
      // and steps to 20.
      if (static_cast<uint32_t>(L->Pos) >= L->Count()) {
        Exists = StepForwardAtEnd();
        // Fetched again because a step replaces the leaf at the end of the path.
        L = &Leaf();
        if (!Exists) L->Pos = static_cast<int>(L->Count()) - 1;
      }
      // Any entry will do here: when nothing follows, the last one has been taken.
      if (SeekType == stNearest) return 0;
      if (!Exists) return 1;
      if (SeekType != stEqual) return 0;
      // The cursor is on the first entry at or above the key, which may be a larger one, so
      // equality still has to be tested over the same fields.
      return CompareKeys(*FFields, FOrder, Key, L->Slot(static_cast<uint32_t>(L->Pos)), FSlotSize, Count) == 0 ? 0 : 1;
    }
    default: NodeError(Format("Invalid seek type %d", SeekType));
  }
}

bool TBTree::First() { return DescendEdge(false); }
bool TBTree::Last() { return DescendEdge(true); }

bool TBTree::Next() {
  RequireCursor();
  TNode& L = Leaf();
  if (static_cast<uint32_t>(L.Pos) + 1 < L.Count()) {
    ++L.Pos;
    return true;
  }
  return StepForwardAtEnd();
}

bool TBTree::Prior() {
  RequireCursor();
  TNode& L = Leaf();
  if (L.Pos > 0) {
    --L.Pos;
    return true;
  }
  return StepBack();
}

uint32_t TBTree::RecordAddress() const {
  RequireCursor();
  if (!Leaf().IsLeaf()) NodeError("Attempt to read record address from non-leaf node");
  return Leaf().SlotAddress(static_cast<uint32_t>(Leaf().Pos));
}

// The pointer leads into the cached leaf; copy the key before moving the cursor or changing the
// tree.
const uint8_t* TBTree::CurrentKey() const {
  if (!FCursorValid) NodeError("CurrentKeyCursor is invalid");
  RequireCursor();
  return Leaf().Slot(static_cast<uint32_t>(Leaf().Pos));
}

// Counts the records to the left of the cursor on every level, then adds 1. Subtrees of 40 and 35
// records before the path and leaf position 4 give 40 + 35 + 4 + 1 = 80.
uint32_t TBTree::CurrentRecNo() const {
  RequireCursor();
  uint64_t RecNo = 0;
  for (size_t Level = 0; Level + 1 < FPath.size(); ++Level)
    for (int J = 0; J < FPath[Level]->Pos; ++J) RecNo += FPath[Level]->SlotCount(static_cast<uint32_t>(J));
  return ClampToU32(RecNo + static_cast<uint64_t>(Leaf().Pos) + 1);
}

// Needs the root alone, since its entries carry the record counts of their subtrees.
uint32_t TBTree::RecordCount() {
  CheckDepth();
  FPath.resize(*FDepth);
  return ClampToU32(PathNode(0, *FRoot).Total());
}

// The reverse of CurrentRecNo; it also moves the cursor to the record. Numbers start at 1, and 0
// is returned for a number outside the tree.
uint32_t TBTree::RecordAddressAt(uint32_t RecNo) {
  if (RecNo == 0 || RecNo > RecordCount()) return 0;
  const uint16_t Depth = *FDepth;
  FCursorValid = false;
  uint32_t Address = *FRoot;
  uint64_t Remaining = RecNo;
  for (uint16_t Level = 0; Level < Depth; ++Level) {
    TNode& Node = EnterLevel(Level, Address);
    if (Node.IsLeaf()) {
      if (Remaining > Node.Count()) NodeError("invalid address returned from searchbyrecno");
      Node.Pos = static_cast<int>(Remaining - 1);
      FCursorValid = true;
      return RecordAddress();
    }
    uint32_t J = 0;
    while (J < Node.Count() && Remaining > Node.SlotCount(J)) Remaining -= Node.SlotCount(J++);
    if (J == Node.Count()) NodeError("invalid recno in getaddr of recno");
    Node.Pos = static_cast<int>(J);
    Address = Node.SlotAddress(J);
  }
  NodeError("invalid address returned from searchbyrecno");
}

int TBTree::CompareToCurrentKey(const uint8_t* Key, int FieldCount) const {
  return CompareKeys(*FFields, FOrder, Key, CurrentKey(), FSlotSize, ResolveFieldCount(FieldCount));
}

// ---------------------------------------------------------------------------------------------
// Changes

// A node the operation already holds (on the path or read earlier), or a fresh, checked read.
TNode& TBTree::Held(TOp& Op, uint32_t Address, bool Leaf, TUdbCaller Caller) {
  // One block must have only one copy in memory during an operation; with two, the later write in
  // Commit would undo the changes of the other. Hence the path and the scratch nodes are searched
  // before a read, and released nodes are passed over.
  auto Match = [&](const std::unique_ptr<TNode>& N) { return N && !N->Released && N->Address == Address; };
  TNode* Found = nullptr;
  for (auto& N : FPath)
    if (Match(N)) Found = N.get();
  for (auto& N : Op.Scratch)
    if (Match(N)) Found = N.get();
  if (Found == nullptr) {
    Op.Scratch.push_back(ReadNode(Address, Leaf, false, Caller));
    Found = Op.Scratch.back().get();
  }
  if (Found->IsLeaf() != Leaf) NodeError(Format("Index node %u is at two levels of the tree", Address), Caller);
  return *Found;
}

// Only an address is reserved here; the contents reach the file in Commit, which is why the node
// is marked dirty at once.
TNode& TBTree::NewNode(TOp& Op, bool Leaf) {
  auto Node = std::make_unique<TNode>(FNodeSize, FSlotSize);
  Node->Address = FIO->AllocateNewAddress(0, nullptr);
  Node->Clear(Leaf);
  Node->Dirty = true;
  Op.Reshaped = true;
  Op.Scratch.push_back(std::move(Node));
  return *Op.Scratch.back();
}

// An entry repeats its child's first key, record total and address, so the child must be finished
// first. That is why changes are carried up from the leaf.
void TBTree::SetEntryFromChild(TNode& Parent, uint32_t Entry, const TNode& Child) {
  uint8_t* E = Parent.Slot(Entry);
  if (Child.Count() == 0) NodeError("Node is empty");
  std::memcpy(E + kKeySlotHeader, Child.Slot(0) + kKeySlotHeader, FSlotSize - kKeySlotHeader);
  PutLE16(E, static_cast<uint16_t>(FSlotSize));
  PutLE32(E + kKeyCountOffset, ClampToU32(Child.Total()));
  PutLE32(E + kKeyAddressOffset, Child.Address);
  Parent.Dirty = true;
}

// Moves the upper half of a full node into a new node that becomes its right sibling.
TNode& TBTree::Split(TOp& Op, TNode& Node) {
  const uint32_t Count = Node.Count();
  if (Count < 2) NodeError("Node is empty");
  // Halves by bytes and rounds down to whole slots: 11 entries of 38 bytes are 418, half is 209,
  // so 5 stay and 6 move.
  const uint32_t Keep = Node.Used() / 2 / FSlotSize;
  const bool Leaf = Node.IsLeaf();
  TNode* Next = nullptr;
  // The neighbour is fetched before the new node is allocated, so a damaged link is found first.
  if (Leaf && Node.NextLeaf() != 0) Next = &Held(Op, Node.NextLeaf(), true);
  TNode& Right = NewNode(Op, Leaf);
  Right.InsertSlots(0, Node.Slot(Keep), Count - Keep);
  Node.DeleteSlots(Keep, Count - Keep);
  if (Leaf) {
    Right.SetPrevLeaf(Node.Address);
    // Must take over the old next link before that link is pointed at Right below.
    Right.SetNextLeaf(Node.NextLeaf());
    if (Next) {
      Next->SetPrevLeaf(Right.Address);
      Next->Dirty = true;
    }
    Node.SetNextLeaf(Right.Address);
  }
  Node.Dirty = true;
  // The new node has no entry in the parent yet; the caller has to add one.
  return Right;
}

void TBTree::Commit(TOp& Op) {
  for (auto& N : FPath)
    if (N && N->Dirty && !N->Released) {
      FIO->WriteBlock(N->Address, FNodeSize, N->Buffer().data());
      N->Dirty = false;
    }
  for (auto& N : Op.Scratch)
    if (N->Dirty && !N->Released) FIO->WriteBlock(N->Address, FNodeSize, N->Buffer().data());
  // Released last, when the nodes that used to refer to these blocks have been written without
  // them.
  for (uint32_t Address : Op.Releases) FIO->ReleaseBlock(Address, FNodeSize);
  if (!Op.Releases.empty()) Op.Reshaped = true;
  for (auto& N : FPath)
    if (N && N->Released) N.reset();
  if (Op.Depth != *FDepth) {
    *FDepth = Op.Depth;
    // Levels have shifted, so the cached nodes sit at the wrong places. A change of depth comes
    // with Reshaped set, and the callers then reposition instead of using the path.
    FPath.clear();
    if (FDepthChanged) FDepthChanged();
  }
}

// Puts the cursor on Key or the entry that follows it, else on the last entry.
void TBTree::Reposition(const std::vector<uint8_t>& Key) {
  TOptimizedSearchKey Search;
  Search.Assign(*FFields, FOrder, Key.data(), FSlotSize, -1, 0);
  Descend(Search);
  TNode& L = Leaf();
  if (L.Count() == 0) {
    FCursorValid = false;
    return;
  }
  if (static_cast<uint32_t>(L.Pos) >= L.Count() && !StepForwardAtEnd()) Leaf().Pos = static_cast<int>(Leaf().Count()) - 1;
}

// Adds one slot and returns false, with nothing changed, when a key equal in all fields exists.
// The address takes no part in that test. In a non-unique index the hidden sequence number keeps
// the keys of different records apart.
bool TBTree::InsertKey(const uint8_t* Key) {
  if (FIO == nullptr) NodeError("Node Buffer not allocated");
  if (Key == nullptr) NodeError("SrcBuf is unassigned");
  // Works on a copy, so length and count can be set to what a leaf entry must have, whatever the
  // caller left there.
  std::vector<uint8_t> Slot(Key, Key + FSlotSize);
  PutLE16(Slot.data(), static_cast<uint16_t>(FSlotSize));
  PutLE32(Slot.data() + kKeyCountOffset, 0);
  if (GetLE32(Slot.data() + kKeyAddressOffset) == 0) NodeError("A key without a record address");
  TOptimizedSearchKey Search;
  Search.Assign(*FFields, FOrder, Slot.data(), FSlotSize, -1, 0);
  Descend(Search);
  {
    TNode& L = Leaf();
    // Looking at this one entry is enough: were the key the first of the next leaf, the descent
    // would have entered that leaf.
    if (static_cast<uint32_t>(L.Pos) < L.Count() && Search.Compare(L.Slot(static_cast<uint32_t>(L.Pos))) == 0)
      return false;
  }
  TOp Op;
  Op.Depth = *FDepth;
  try {
    const uint16_t Depth = *FDepth;
    TNode& L = Leaf();
    // The leaf's right neighbour is read (and checked) before anything is allocated.
    if (L.Used() + 2 * FSlotSize + kNodeHeaderSize >= FNodeSize && L.NextLeaf() != 0) Held(Op, L.NextLeaf(), true);
    L.InsertSlots(static_cast<uint32_t>(L.Pos), Slot.data(), 1);
    L.Dirty = true;
    TNode* Carry = nullptr;
    // Goes up from the leaf to the root. Carry is the right half split off on the level below,
    // which still needs an entry here.
    for (int Level = Depth - 1; Level >= 0; --Level) {
      TNode& Node = *FPath[static_cast<size_t>(Level)];
      if (Level < Depth - 1) {
        const uint32_t E = static_cast<uint32_t>(Node.Pos);
        // Done on all levels even without a split, because the record count, and perhaps the first
        // key, of the child has changed.
        SetEntryFromChild(Node, E, *FPath[static_cast<size_t>(Level) + 1]);
        if (Carry) {
          std::vector<uint8_t> Entry(FSlotSize, 0);
          // Makes room with a blank slot directly behind the split child, which SetEntryFromChild
          // then fills.
          Node.InsertSlots(E + 1, Entry.data(), 1);
          SetEntryFromChild(Node, E + 1, *Carry);
        }
      }
      Carry = nullptr;
      // A node is split as soon as no room would remain for one more entry, so the next insert
      // finds a free slot and can split afterwards.
      if (Node.Used() + FSlotSize + kNodeHeaderSize < FNodeSize) continue;
      if (Level > 0) {
        Carry = &Split(Op, Node);
        continue;
      }
      // The root splits: its lower half moves to a new block and the root becomes an inner node
      // over the two halves, so its address stays.
      if (Op.Depth >= kMaxTreeDepth) NodeError("Node is overfull");
      TNode& Right = Split(Op, Node);
      TNode& Moved = NewNode(Op, Node.IsLeaf());
      Moved.Buffer() = Node.Buffer();
      if (Moved.IsLeaf()) {
        Moved.SetPrevLeaf(0);
        // Split linked Right to the root's address; the left leaf now lives in Moved, so both
        // links have to name its new block.
        Moved.SetNextLeaf(Right.Address);
        Right.SetPrevLeaf(Moved.Address);
      }
      Node.Clear(false);
      std::vector<uint8_t> Entries(2 * FSlotSize, 0);
      Node.InsertSlots(0, Entries.data(), 2);
      SetEntryFromChild(Node, 0, Moved);
      SetEntryFromChild(Node, 1, Right);
      ++Op.Depth;
    }
    Commit(Op);
  } catch (...) {
    // The cached nodes may hold changes that were not written; dropping them makes the next access
    // read the file.
    DropCache();
    throw;
  }
  // Without a split the path still leads to the new entry.
  if (Op.Reshaped) Reposition(Slot);
  return true;
}

void TBTree::DeleteCurrent() {
  RequireCursor();
  const uint16_t Depth = *FDepth;
  TNode& Target = Leaf();
  // Kept for Reposition, since the slot is about to be removed.
  std::vector<uint8_t> Key(Target.Slot(static_cast<uint32_t>(Target.Pos)),
                           Target.Slot(static_cast<uint32_t>(Target.Pos)) + FSlotSize);
  TOp Op;
  Op.Depth = Depth;
  try {
    // The count and first key in the parents are out of date from here until the loop below has
    // passed them.
    Target.DeleteSlots(static_cast<uint32_t>(Target.Pos), 1);
    Target.Dirty = true;
    // Up the path from the leaf: a node that lost its last entry goes, one under half full
    // evens out with a sibling, and the parent's entry follows what remains.
    for (int Level = Depth - 1; Level >= 1; --Level) {
      TNode& N = *FPath[static_cast<size_t>(Level)];
      TNode& Parent = *FPath[static_cast<size_t>(Level) - 1];
      if (N.Count() == 0) {
        ReleaseEmptyNode(Op, N, Parent);
        continue;
      }
      uint32_t E = static_cast<uint32_t>(Parent.Pos);
      // A parent with a single entry offers no sibling to even out with.
      if (Parent.Count() > 1 && N.Used() + kNodeHeaderSize < FNodeSize / 2) Rebalance(Op, N, Parent, E);
      // E is taken by reference in Rebalance and may have moved, so this must use E as it is now,
      // after the nodes have reached their final contents.
      SetEntryFromChild(Parent, E, N);
    }
    CollapseRoot(Op);
    Commit(Op);
  } catch (...) {
    DropCache();
    throw;
  }
  // Without a change of shape the entry that followed now sits at the cursor, unless the deleted
  // entry ended its leaf.
  if (Op.Reshaped || static_cast<uint32_t>(Leaf().Pos) >= Leaf().Count())
    Reposition(Key);
}

// A node left without entries is unlinked and released; its parent loses the entry.
void TBTree::ReleaseEmptyNode(TOp& Op, TNode& N, TNode& Parent) {
  if (N.IsLeaf()) UnlinkLeaf(Op, N);
  // Keeps Commit from writing the node and Held from handing it out again.
  N.Released = true;
  Op.Releases.push_back(N.Address);
  Parent.DeleteSlots(static_cast<uint32_t>(Parent.Pos), 1);
  // The old position no longer means anything, as the child it named is gone. If the parent is
  // empty now, the next round of the loop in DeleteCurrent releases it as well.
  Parent.Pos = 0;
  Parent.Dirty = true;
}

// Links the leaves on either side of N to each other, after checking that they link to N.
void TBTree::UnlinkLeaf(TOp& Op, const TNode& N) {
  const uint32_t Prev = N.PrevLeaf(), Next = N.NextLeaf();
  // A true neighbour is never on the path, which holds one leaf and its ancestors; finding it
  // there shows a bad link.
  if ((Prev != 0 && OnPath(Prev)) || (Next != 0 && OnPath(Next)))
    NodeError(Format("Index leaf %u links to itself", N.Address));
  if (Prev != 0) {
    TNode& P = Held(Op, Prev, true);
    if (P.NextLeaf() != N.Address) NodeError(Format("The leaves %u and %u are not linked both ways", Prev, N.Address));
    P.SetNextLeaf(Next);
    P.Dirty = true;
  }
  if (Next != 0) {
    TNode& Q = Held(Op, Next, true);
    if (Q.PrevLeaf() != N.Address) NodeError(Format("The leaves %u and %u are not linked both ways", N.Address, Next));
    Q.SetPrevLeaf(Prev);
    Q.Dirty = true;
  }
}

// N, under half full, and the sibling with fewer records (the next one on a tie) merge when both
// fit in a third of a node, else share their entries. E is the parent's entry of N; it moves
// down by one when N takes in its left sibling.
void TBTree::Rebalance(TOp& Op, TNode& N, TNode& Parent, uint32_t& E) {
  const bool IsLeaf = N.IsLeaf();
  const bool HasPrev = E > 0, HasNext = E + 1 < Parent.Count();
  // The first entry has only a next sibling and the last only a previous one. With 20 records on
  // each side the next one is taken.
  const bool UseNext = !HasPrev || (HasNext && Parent.SlotCount(E + 1) <= Parent.SlotCount(E - 1));
  const uint32_t S = UseNext ? E + 1 : E - 1;
  if (OnPath(Parent.SlotAddress(S))) NodeError(Format("Index node %u is its own sibling", Parent.SlotAddress(S)));
  TNode& Sib = Held(Op, Parent.SlotAddress(S), IsLeaf);
  // The sibling was not part of the descent, so it is checked against its parent entry before its
  // entries are used.
  CheckChild(Parent, S, Sib);
  if (IsLeaf && (UseNext ? (N.NextLeaf() != Sib.Address || Sib.PrevLeaf() != N.Address)
                         : (Sib.NextLeaf() != N.Address || N.PrevLeaf() != Sib.Address)))
    NodeError(Format("The leaves %u and %u are not linked both ways", N.Address, Sib.Address));
  // The threshold is well below a full node, so the merged node does not have to split again after
  // a few inserts.
  if (N.Used() + Sib.Used() <= FNodeSize / 3) {
    MergeSibling(Op, N, Sib, Parent, UseNext, E);
  } else if (N.Used() != Sib.Used()) {
    ShareWithSibling(Op, N, Sib, UseNext);
    // The sibling's entry is renewed here, while the entry of N is left to DeleteCurrent.
    SetEntryFromChild(Parent, S, Sib);
  }
  N.Dirty = true;
}

// Merge: the sibling's entries join N and the sibling's block is released; the parent loses the
// sibling's entry and the leaf beyond the sibling links to N.
void TBTree::MergeSibling(TOp& Op, TNode& N, TNode& Sib, TNode& Parent, bool UseNext, uint32_t& E) {
  const bool IsLeaf = N.IsLeaf();
  // The leaf on the far side of the sibling, which has to be linked to N once the sibling is gone.
  const uint32_t Outer = UseNext ? Sib.NextLeaf() : Sib.PrevLeaf();
  if (IsLeaf && Outer != 0) {
    if (OnPath(Outer)) NodeError(Format("Index leaf %u links to itself", Outer));
    TNode& O = Held(Op, Outer, true);
    if ((UseNext ? O.PrevLeaf() : O.NextLeaf()) != Sib.Address)
      NodeError(Format("The leaves %u and %u are not linked both ways", Sib.Address, Outer));
    if (UseNext)
      O.SetPrevLeaf(N.Address);
    else
      O.SetNextLeaf(N.Address);
    O.Dirty = true;
  }
  if (UseNext) {
    N.InsertSlots(N.Count(), Sib.Slot(0), Sib.Count());
    if (IsLeaf) N.SetNextLeaf(Outer);
    Parent.DeleteSlots(E + 1, 1);
  } else {
    N.InsertSlots(0, Sib.Slot(0), Sib.Count());
    if (IsLeaf) N.SetPrevLeaf(Outer);
    Parent.DeleteSlots(E - 1, 1);
    // The entry to the left was removed, so the one for N moved from E to E - 1. Parent.Pos has to
    // follow, as it marks N on the path.
    --E;
    Parent.Pos = static_cast<int>(E);
  }
  Sib.Released = true;
  Op.Releases.push_back(Sib.Address);
}

// Share: the left node keeps about half of the bytes of both; the caller updates the parent's
// entries of both.
void TBTree::ShareWithSibling(TOp& Op, TNode& N, TNode& Sib, bool UseNext) {
  TNode& L = UseNext ? N : Sib;
  TNode& R = UseNext ? Sib : N;
  // Rounded down to whole slots. With 3 and 12 entries of 38 bytes, half of 570 is 285, which
  // gives 266: the left node gets 4 more and they end with 7 and 8.
  const uint32_t Target = (L.Used() + R.Used()) / 2 / FSlotSize * FSlotSize;
  if (L.Used() > Target) {
    const uint32_t Move = (L.Used() - Target) / FSlotSize;
    // The slots must be copied to the other node before they are deleted here. The last ones of
    // the left go to the front of the right, which keeps the key order.
    R.InsertSlots(0, L.Slot(L.Count() - Move), Move);
    L.DeleteSlots(L.Count() - Move, Move);
  } else {
    const uint32_t Move = (Target - L.Used()) / FSlotSize;
    L.InsertSlots(L.Count(), R.Slot(0), Move);
    R.DeleteSlots(0, Move);
  }
  Sib.Dirty = true;
  // Entries have changed nodes, so the cursor must be searched again.
  Op.Reshaped = true;
}

// The root: a single entry above a leaf level collapses into it, an inner root without entries
// becomes an empty leaf. The root keeps its block.
void TBTree::CollapseRoot(TOp& Op) {
  TNode& Root = *FPath[0];
  Root.Dirty = true;
  // Repeats, because the contents taken over from the child may again be an inner node with a
  // single entry.
  while (Op.Depth > 1 && !Root.IsLeaf() && Root.Count() == 1) {
    const uint32_t ChildAddress = Root.SlotAddress(0);
    if (ChildAddress == Root.Address) NodeError(Format("Index node %u is its own descendant", ChildAddress));
    TNode& Child = Held(Op, ChildAddress, Op.Depth == 2);
    CheckChild(Root, 0, Child);
    // The child's contents move into the root's block and the child's block is released, so *FRoot
    // stays valid without an update.
    Root.Buffer() = Child.Buffer();
    if (Root.IsLeaf()) {
      Root.SetNextLeaf(0);
      Root.SetPrevLeaf(0);
    }
    Child.Released = true;
    Op.Releases.push_back(Child.Address);
    --Op.Depth;
  }
  // Happens when the last node below the root was released; the tree starts again as one empty
  // leaf.
  if (!Root.IsLeaf() && Root.Count() == 0) {
    Root.Clear(true);
    Op.Depth = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole-tree check

TTreeCheck TBTree::CheckTree() {
  CheckDepth();
  TTreeCheck Result;
  Result.Depth = *FDepth;
  std::unordered_set<uint32_t> Visited;
  std::vector<uint32_t> Leaves;
  std::vector<uint32_t> Prevs, Nexts;
  std::vector<uint8_t> LastKey;
  // Depth-first, left to right; the recursion is bounded by the depth.
  std::function<std::unique_ptr<TNode>(uint32_t, uint16_t)> Walk = [&](uint32_t Address, uint16_t Level) {
    // Catches loops as well as blocks shared by two parents.
    if (!Visited.insert(Address).second) NodeError(Format("Index node %u is reached twice", Address));
    // Reads each node afresh instead of using the cached path, so the cursor is not disturbed.
    std::unique_ptr<TNode> Node = ReadNode(Address, Level + 1 == Result.Depth, Level == 0);
    ++Result.Nodes;
    // Equal neighbours are an error too: keys must rise strictly.
    for (uint32_t I = 1; I < Node->Count(); ++I)
      if (CompareKeys(*FFields, FOrder, Node->Slot(I - 1), Node->Slot(I), FSlotSize) >= 0)
        NodeError(Format("Entries %u and %u of index node %u are out of order", I - 1, I, Address));
    if (Node->IsLeaf()) {
      ++Result.Leaves;
      if (Node->Count() > 0) {
        // Carries the order check across leaf borders, with the last key of the previous leaf in
        // the walk.
        if (!LastKey.empty() && CompareKeys(*FFields, FOrder, LastKey.data(), Node->Slot(0), FSlotSize) >= 0)
          NodeError(Format("Index leaf %u is out of key order", Address));
        LastKey.assign(Node->Slot(Node->Count() - 1), Node->Slot(Node->Count() - 1) + FSlotSize);
      }
      Leaves.push_back(Address);
      Prevs.push_back(Node->PrevLeaf());
      Nexts.push_back(Node->NextLeaf());
      Result.Records += Node->Count();
      return Node;
    }
    for (uint32_t I = 0; I < Node->Count(); ++I) {
      std::unique_ptr<TNode> Child = Walk(Node->SlotAddress(I), static_cast<uint16_t>(Level + 1));
      // The child is compared after its own subtree has been checked; Walk returns the node for
      // this purpose.
      CheckChild(*Node, I, *Child);
    }
    return Node;
  };
  Walk(*FRoot, 0);
  // The chain must visit the leaves in the order of the walk, with 0 at both ends.
  for (size_t I = 0; I < Leaves.size(); ++I) {
    const uint32_t Prev = I == 0 ? 0 : Leaves[I - 1];
    const uint32_t Next = I + 1 == Leaves.size() ? 0 : Leaves[I + 1];
    if (Prevs[I] != Prev || Nexts[I] != Next) NodeError(Format("The links of index leaf %u are wrong", Leaves[I]));
  }
  return Result;
}

// ---------------------------------------------------------------------------------------------
// TIndexItem

void CheckIndexDefinition(const TInternalIndexDef& Def, const TKeyFields& Keys, uint32_t RecordSize,
                          TUdbCaller Caller) {
  // A stored definition is untrusted: its sizes must be the ones its key fields give.
  TKeyFields Check = Keys;
  Check.UpdateKeyDataOffset();
  // A negative stored size turns into a very large number through the cast and so fails the
  // comparison.
  if (Check.KeyDataOffset != Keys.KeyDataOffset || static_cast<uint32_t>(Def.KeyDataOffset) != Check.KeyDataOffset ||
      static_cast<uint32_t>(Def.MaximumKeySize) != ComputeMaximumKeySize(Check) ||
      static_cast<uint32_t>(Def.MaximumKeySize) > kMaxKeySizeLimit ||
      Def.IndexPageSize != static_cast<int32_t>(kIndexPageSize) || Def.IndexKeyType != ikFixed)
    NodeError("KeyBuffers invalid", Caller);
  CheckKeyFieldsAgainstRecord(Keys, RecordSize, Caller);
}

void TIndexItem::Open(TBaseIOInterface* IO, TUdbSortOrder Order, uint32_t RecordSize,
                      std::function<void()> DepthChanged) {
  if (IO == nullptr) NodeError("IO Interface is unassigned");
  if (KeyFields.Count() == 0 || MaximumKeySize <= 0) NodeError("Not initialized");
  CheckIndexDefinition(*this, KeyFields, RecordSize);
  FRecordSize = RecordSize;
  // The tree keeps pointers to this item's Root, Depth and KeyFields, and the callback captures
  // this, so the item must stay at its address while the tree is in use.
  FTree.Open(IO, &Root, &Depth, &KeyFields, static_cast<uint32_t>(MaximumKeySize), Order, Unique || Primary,
             [this, Changed = std::move(DepthChanged)]() {
               // Commit has stored the new depth already, so the header takes the current value
               // before the caller's own callback runs.
               if (FHeader) FHeader->SetIndexDepth(FHeaderSlot, Depth);
               if (Changed) Changed();
             });
}

// Gives a complete leaf slot: length, count 0, the key part and the record's address.
std::vector<uint8_t> TIndexItem::KeyFromRecord(const uint8_t* RecBuf, uint32_t Address) const {
  std::vector<uint8_t> Key(static_cast<size_t>(MaximumKeySize), 0);
  PutLE16(Key.data(), static_cast<uint16_t>(MaximumKeySize));
  BuildKeyFromRecord(KeyFields, RecBuf, FRecordSize, Key.data(), static_cast<uint32_t>(MaximumKeySize));
  PutLE32(Key.data() + kKeyAddressOffset, Address);
  return Key;
}

// The address stays 0, so the result serves for seeking only; InsertKey refuses it.
std::vector<uint8_t> TIndexItem::KeyFromValues(const std::vector<TKeySearchValue>& Values) const {
  std::vector<uint8_t> Key(static_cast<size_t>(MaximumKeySize), 0);
  PutLE16(Key.data(), static_cast<uint16_t>(MaximumKeySize));
  BuildKeyFromValues(KeyFields, Values, Key.data(), static_cast<uint32_t>(MaximumKeySize));
  return Key;
}

uint32_t TIndexItem::RecordCount() {
  // A root differing from the header is only logged; the count still comes from the item's own
  // root.
  if (FHeader && FHeader->IndexRoot(FHeaderSlot) != Root) DebugLog("ROOTADDRNOTVALID");
  return FTree.RecordCount();
}

bool TIndexItem::AddKey(const uint8_t* RecBuf, uint32_t Address) {
  const std::vector<uint8_t> Key = KeyFromRecord(RecBuf, Address);
  return FTree.InsertKey(Key.data());
}

void TIndexItem::DeleteKey(const uint8_t* RecBuf, uint32_t Address) {
  const std::vector<uint8_t> Key = KeyFromRecord(RecBuf, Address);
  // The address must match as well: in a unique index an equal key may belong to another record,
  // whose entry must not be removed.
  if (FTree.Seek(Key.data(), stEqual, kAllKeyFields) != 0 || FTree.RecordAddress() != Address)
    RaiseUdbError(ueRecordDeletedKeyModified, Format(UdbText::IndexFmt, IndexName.c_str()));
  FTree.DeleteCurrent();
}

// ---------------------------------------------------------------------------------------------
// TIndexManager

TIndexItem& TIndexManager::AddIndex(const TInternalIndexDef& Def) {
  // Items are held by pointer, so the returned reference and the addresses given to the tree stay
  // valid as the list grows. The key fields are set later by AssignKeyFields.
  auto Item = std::make_unique<TIndexItem>();
  static_cast<TInternalIndexDef&>(*Item) = Def;
  FItems.push_back(std::move(Item));
  return *FItems.back();
}

TIndexItem* TIndexManager::Find(const std::string& Name) {
  for (auto& Item : FItems)
    if (SameText(Item->IndexName, Name)) return Item.get();
  return nullptr;
}

void TIndexManager::AssignKeyFields(const std::vector<TKeyFieldItem>& KeyFields) {
  for (auto& Item : FItems) Item->KeyFields = TKeyFields{};
  for (const TKeyFieldItem& K : KeyFields) {
    TIndexItem* Item = Find(K.IndexName);
    if (Item == nullptr) RaiseUdbError(ueIndexDoesNotExist, K.IndexName);
    if (K.DataType == ftString && K.FieldSize == 0) NodeError("KeyBuffers invalid");
    // Each index must receive its fields as 0, 1, 2 and so on; fields of different indexes may be
    // mixed in the list.
    if (K.KeyIndex != static_cast<int32_t>(Item->KeyFields.Items.size()))
      NodeError("Internal status error in assign KeyField");
    Item->KeyFields.Items.push_back(K);
  }
  for (auto& Item : FItems) {
    if (Item->KeyFields.Items.empty()) NodeError("KeyBuffers invalid");
    Item->KeyFields.UpdateKeyDataOffset();
  }
}

void TIndexManager::Open(TBaseIOInterface* IndexIO, uint32_t RecordSize) {
  if (!FOrderSet) NodeError("Sort function not assinged");
  if (FHeader == nullptr) NodeError("IndexManager table header = nil");
  // An index finds its root and depth in the header by its place in FItems, so the numbers have to
  // agree.
  if (FHeader->IndexCount() != FItems.size())
    RaiseUdbError(ueDataCorruption, Format("The table header holds %u indexes where the table has %zu",
                                           FHeader->IndexCount(), FItems.size()));
  FVisibleCount = 0;
  for (size_t I = 0; I < FItems.size(); ++I) {
    TIndexItem& Item = *FItems[I];
    Item.SetHeader(FHeader, static_cast<uint32_t>(I));
    // Root and Depth are filled before the item is opened, as its tree reads them through
    // pointers.
    Item.Root = FHeader->IndexRoot(static_cast<uint32_t>(I));
    Item.Depth = FHeader->IndexDepth(static_cast<uint32_t>(I));
    Item.Open(IndexIO, FOrder, RecordSize);
    if (!Item.Hidden) ++FVisibleCount;
  }
  // Set only when all indexes have opened; an error before leaves the manager not open.
  FOpen = true;
}

void TIndexManager::Close() {
  for (auto& Item : FItems) Item->Tree().DropCache();
  FCurrent = nullptr;
  FOpen = false;
}

void TIndexManager::ReloadRoots() {
  if (FHeader == nullptr) NodeError("IndexManager table header = nil");
  for (size_t I = 0; I < FItems.size(); ++I) {
    FItems[I]->Root = FHeader->IndexRoot(static_cast<uint32_t>(I));
    FItems[I]->Depth = FHeader->IndexDepth(static_cast<uint32_t>(I));
    // The cached nodes may belong to the state before the reload.
    FItems[I]->Tree().DropCache();
  }
}

void TIndexManager::StoreRoots() {
  if (FHeader == nullptr) NodeError("IndexManager table header = nil");
  for (size_t I = 0; I < FItems.size(); ++I) {
    FHeader->SetIndexRoot(static_cast<uint32_t>(I), FItems[I]->Root);
    FHeader->SetIndexDepth(static_cast<uint32_t>(I), FItems[I]->Depth);
  }
}

void TIndexManager::SetCurrentIndex(const std::string& Name) {
  TIndexItem* Item = Find(Name);
  if (Item == nullptr) RaiseUdbError(ueIndexDoesNotExist, Name);
  FCurrent = Item;
}

TIndexItem& TIndexManager::CurrentIndex() {
  if (FCurrent == nullptr) NodeError(UdbText::ObjectNotAssigned);
  return *FCurrent;
}

void TIndexManager::InsertKeys(const uint8_t* RecBuf, uint32_t Address) {
  // Counts the indexes that have taken the key. If the third of three refuses it, Done is 2 and
  // the keys of indexes 1 and 0 are taken out again, in that order.
  size_t Done = 0;
  try {
    for (; Done < FItems.size(); ++Done)
      if (!FItems[Done]->AddKey(RecBuf, Address))
        RaiseUdbError(ueKeyViolation, Format(UdbText::IndexFmt, FItems[Done]->IndexName.c_str()));
  } catch (...) {
    for (size_t I = Done; I-- > 0;) {
      try {
        FItems[I]->DeleteKey(RecBuf, Address);
      } catch (const EUdbDatabaseError&) {
        DebugLogFmt("TIndexManager.InsertKeys: the key of index %s could not be taken out again",
                    FItems[I]->IndexName.c_str());
      }
    }
    throw;
  }
}

void TIndexManager::DeleteKeys(const uint8_t* RecBuf, uint32_t Address) {
  size_t Done = 0;
  try {
    for (; Done < FItems.size(); ++Done) FItems[Done]->DeleteKey(RecBuf, Address);
  } catch (...) {
    // Only the indexes that had lost the key get it back; the one that failed is not in this
    // range.
    for (size_t I = Done; I-- > 0;) {
      try {
        FItems[I]->AddKey(RecBuf, Address);
      } catch (const EUdbDatabaseError&) {
        DebugLogFmt("TIndexManager.DeleteKeys: the key of index %s could not be restored", FItems[I]->IndexName.c_str());
      }
    }
    throw;
  }
}

void TIndexManager::UpdateKeys(const uint8_t* OldRecBuf, const uint8_t* NewRecBuf, uint32_t Address) {
  // Notes how far the change of one index came, so the undo reverses exactly the parts that were
  // done.
  struct TStep {
    size_t Index;
    bool OldRemoved;
    bool NewAdded;
  };
  std::vector<TStep> Steps;
  try {
    for (size_t I = 0; I < FItems.size(); ++I) {
      TIndexItem& Item = *FItems[I];
      // Compares whole slots byte by byte. An index whose fields did not change is left alone,
      // while a change of letter case alone counts even in a case-insensitive field.
      if (Item.KeyFromRecord(OldRecBuf, Address) == Item.KeyFromRecord(NewRecBuf, Address)) continue;
      Steps.push_back({I, false, false});
      // The old key goes first: a new key that compares equal to it, such as one differing only in
      // ignored case, would otherwise be refused as a duplicate.
      Item.DeleteKey(OldRecBuf, Address);
      Steps.back().OldRemoved = true;
      if (!Item.AddKey(NewRecBuf, Address))
        RaiseUdbError(ueKeyViolation, Format(UdbText::IndexFmt, Item.IndexName.c_str()));
      Steps.back().NewAdded = true;
    }
  } catch (...) {
    for (auto It = Steps.rbegin(); It != Steps.rend(); ++It) {
      TIndexItem& Item = *FItems[It->Index];
      try {
        // The new key must be out before the old one returns, for the same reason.
        if (It->NewAdded) Item.DeleteKey(NewRecBuf, Address);
        if (It->OldRemoved) Item.AddKey(OldRecBuf, Address);
      } catch (const EUdbDatabaseError&) {
        DebugLogFmt("TIndexManager.UpdateKeys: the old key of index %s could not be restored", Item.IndexName.c_str());
      }
    }
    throw;
  }
}

}  // namespace twk
