/*
 * Gives folders their icon and font style and their rule for holding bookmarks, and lets an
 * auto-folder store its filter along with itself. InitItem puts a default filter in place, which
 * loading or SetAutoFilter may replace. Input that can't be used leaves the present filter alone,
 * so AutoFilter() has an object to return once InitItem has run.
 */
#include "items/Folders.h"

#include "platform/DebugLog.h"

namespace twk {

void TFolder::InitItem() { SetItemKind(ik_Folder); }

void TFolder::Clear() {
  TCommonItem::Clear();
  FChangedCount = -1;
}

void TFolder::ApplyFontStyle(TItemFont& Font) const {
  // The uncounted value -1 fails this test just as 0 does, so a folder isn't bold until a view has
  // counted it.
  if (FChangedCount > 0) Font.Bold = true;
  if (Marked()) Font.Underline = true;
}

int32_t TFolder::GetImageIndex(bool Expanded) const {
  switch (ID()) {
    case 0: return 3;
    case -100: return 16;
    case -90: return 13;
    case -80: return 14;
    case -70: return 15;
    case -35: return 9;
    case -37: return 10;
    case -38: return 11;
    case -40: return 12;
    case -30: return 8;
    case -20: return 7;
    case -55:
    case -50:
    case -10: return 0;
    default: return Expanded ? 5 : 4;
  }
}

bool TFolder::CanHoldBookmark(const TItem*) const { return ID() >= 0 && !Deleted(); }

void TAutoFolder::InitItem() {
  TFolder::InitItem();
  FAutoFilter = MakeItem<TItemFilter>();
}

void TAutoFolder::SetAutoFilter(std::unique_ptr<TItemFilter> Filter) {
  // Null is ignored because AutoFilter() and SaveToContainer dereference the pointer unchecked.
  if (!Filter) return;
  FAutoFilter = std::move(Filter);
  SetModified(true);
}

void TAutoFolder::SaveToContainer(TItemContainer& Container) const {
  TFolder::SaveToContainer(Container);
  Container.WriteItem(*FAutoFilter, "AutoFilter");
}

void TAutoFolder::LoadFromContainer(TItemContainer& Container) {
  TFolder::LoadFromContainer(Container);
  // A missing filter, an unknown class or a class that is no filter keeps the current filter:
  // the folder then lists by that instead of failing to load.
  std::unique_ptr<TItem> Stored;
  try {
    Stored = Container.CreateItem("AutoFilter");
  } catch (const std::exception& E) {
    DebugLogFmt("TAutoFolder(%d): unreadable AutoFilter (%s)", ID(), E.what());
    return;
  }
  if (!Stored) {
    DebugLogFmt("TAutoFolder(%d): no AutoFilter stored", ID());
    return;
  }
  if (!dynamic_cast<TItemFilter*>(Stored.get())) {
    DebugLogFmt("TAutoFolder(%d): AutoFilter of class %s is not a filter", ID(), Stored->ClassName());
    return;
  }
  // The dynamic_cast above has proved the type; release() hands over ownership, so Stored doesn't
  // delete the filter as well.
  FAutoFilter.reset(static_cast<TItemFilter*>(Stored.release()));
}

}  // namespace twk
