/*
 * Turns exact column values into conditions for a row listing, so that lookups get IDs before any
 * item is read. The Equals methods collect condition texts and return the filter itself for
 * chaining; AddConditions later adds them to those of the base class.
 */
#include "collection/ColumnFilters.h"

#include "platform/Crc32.h"

namespace twk {

TColumnMatchFilter& TColumnMatchFilter::Equals(const std::string& Column, int32_t Value) {
  FConditions.push_back(IntCondition(Column, "=", Value));
  return *this;
}

TColumnMatchFilter& TColumnMatchFilter::EqualsBool(const std::string& Column, bool Value) {
  FConditions.push_back(BoolCondition(Column, "=", Value));
  return *this;
}

TColumnMatchFilter& TColumnMatchFilter::EqualsText(const std::string& Column, const std::string& Value) {
  FConditions.push_back(StrCondition(Column, "=", Value));
  return *this;
}

void TColumnMatchFilter::AddConditions() {
  TItemFilter::AddConditions();
  for (const std::string& C : FConditions) AddCondition(C);
}

std::vector<int32_t> SelectIds(TDataDriver& Driver, TItemFilter& Filter) {
  std::vector<int32_t> Ids;
  for (const TItemIdRec& Rec : Driver.GetItemIdList(&Filter)) Ids.push_back(Rec.ID);
  return Ids;
}

int32_t FindItemIdByName(TItemCollection& Items, int32_t ParentId, const std::string& Name, int32_t ItemKind) {
  TColumnMatchFilter Filter;
  Filter.Equals("ParentId", ParentId);
  if (ItemKind != -1) Filter.Equals("ItemKind", ItemKind);
  // Different names can share a CRC, so each row found is read and its full name compared; the
  // first exact match in listing order wins.
  Filter.Equals("NameHash", Crc32(Name));
  for (const int32_t Id : SelectIds(*Items.DataDriver(), Filter))
    if (std::unique_ptr<TItem> Item = Items.GetItemById(Id, true); Item && Item->Name() == Name) return Id;
  return -1;
}

}  // namespace twk
