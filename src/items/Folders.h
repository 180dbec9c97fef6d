// Folders: TFolder, an ordinary folder of the tree, and TAutoFolder, a virtual folder whose
// content is whatever its filter selects from the whole collection (the special folders such
// as "Changed" and "Dead Links" are auto-folders built in memory).
#pragma once

#include <memory>

#include "items/Bookmarks.h"

namespace twk {

class TFolder : public TCommonItem {
public:
  const char* ClassName() const override { return "TFolder"; }
  void InitItem() override;
  void Clear() override;
  void ApplyFontStyle(TItemFont& Font) const override;
  int32_t GetImageIndex(bool Expanded) const override;
  // Stored folders (ID >= 0) that are not in the Trash can hold bookmarks.
  virtual bool CanHoldBookmark(const TItem* Item) const;

  // Changed bookmarks directly in the folder, as last counted by a view; -1 = not counted.
  int32_t ChangedCount() const { return FChangedCount; }
  void SetChangedCount(int32_t Value) { FChangedCount = Value; }

private:
  int32_t FChangedCount = -1;
};

class TAutoFolder : public TFolder {
public:
  const char* ClassName() const override { return "TAutoFolder"; }
  void InitItem() override;
  void SaveToContainer(TItemContainer& Container) const override;
  void LoadFromContainer(TItemContainer& Container) override;

  TItemFilter& AutoFilter() const { return *FAutoFilter; }
  void SetAutoFilter(std::unique_ptr<TItemFilter> Filter);

private:
  std::unique_ptr<TItemFilter> FAutoFilter;
};

}  // namespace twk
