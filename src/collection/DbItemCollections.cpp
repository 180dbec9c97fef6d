#include "collection/DbItemCollections.h"

#include <unordered_set>

#include "collection/ColumnFilters.h"
#include "platform/DebugLog.h"
#include "platform/Exceptions.h"

namespace twk {

void TDbItemCollection::GetItemList(TItemList& List, int32_t ParentId, const TItemFilter* Filter, bool LoadContent) {
  DebugLogFmt("__GetItemList(%d)", ParentId);
  std::unique_ptr<TItemFilter> Listing;
  if (Filter) {
    std::unique_ptr<TItem> Copy = CloneItem(Filter);
    Listing.reset(static_cast<TItemFilter*>(Copy.release()));
  } else {
    Listing = MakeItem<TItemFilter>();
  }
  if (ParentId != AnyParent) Listing->SetFilterParentId(ParentId);
  GetFixedChildren(List, ParentId, Filter);

  // Depth first, each accepted item followed by what lies below it. An item already listed is
  // not entered again, which also ends the walk on a parent cycle in damaged data.
  struct TFrame {
    int32_t FilterParentId;
    std::vector<TItemIdRec> Rows;
    size_t Next = 0;
  };
  std::vector<TFrame> Stack;
  Stack.push_back({Listing->FilterParentId(), DataDriver()->GetItemIdList(Listing.get())});
  std::unordered_set<int32_t> Entered;
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    if (Top.Next >= Top.Rows.size()) {
      Stack.pop_back();
      continue;
    }
    const TItemIdRec Rec = Top.Rows[Top.Next++];
    std::unique_ptr<TItem> Item;
    std::string Problem;
    try {
      Item = ReadItemById(Rec.ID, LoadContent, Problem);
    } catch (const EClassNotFound& E) {
      Problem = std::string("its stored class is unknown: ") + E.what();
    } catch (const EItemCollectionException& E) {
      // Erased by another connection since its ID was listed: it is simply no longer there.
      DebugLogFmt("__GetItemList(%d): row %d is gone: %s", ParentId, Rec.ID, E.what());
      continue;
    }
    if (!Problem.empty()) {
      NoteSkipped(Rec.ID, Problem);
      continue;
    }
    Listing->SetFilterParentId(Top.FilterParentId);
    if (!Listing->Accepts(*Item)) continue;
    const int32_t Id = Item->ID();
    const int Before = List.Count();
    List.Add(std::move(Item));
    if (!Listing->Recursive() || List.Count() == Before || !Entered.insert(Id).second) continue;
    Listing->SetFilterParentId(Id);
    Stack.push_back({Id, DataDriver()->GetItemIdList(Listing.get())});
  }
}

int32_t TDbItemCollection::FindItemByName(int32_t ParentId, const std::string& Name, int32_t ItemKind) {
  return FindItemIdByName(*this, ParentId, Name, ItemKind);
}

bool TDbItemCollection::HasChildren(int32_t Id) {
  return FixedItems().HasChildOf(Id) || DataDriver()->Locate("ParentId", {Id});
}

}  // namespace twk
