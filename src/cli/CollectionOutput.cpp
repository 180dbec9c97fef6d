#include "cli/CollectionOutput.h"

#include "items/Bookmarks.h"
#include "items/Folders.h"

namespace twk::cli {

std::string KindText(const TItem& Item) {
  if (ItemAs<TAutoFolder>(&Item)) return "virtual-folder";
  if (ItemAs<TFolder>(&Item)) return "folder";
  if (ItemAs<TBasicBookmark>(&Item)) return "bookmark";
  return Item.ClassName();
}

nlohmann::json ItemJson(const TItem& Item) {
  nlohmann::json J;
  J["id"] = Item.ID();
  J["parentId"] = Item.ParentId();
  J["kind"] = KindText(Item);
  J["name"] = Item.Name();
  if (const auto* B = ItemAs<TBasicBookmark>(&Item)) J["url"] = B->Url();
  if (const auto* B = ItemAs<TBookmark>(&Item)) J["state"] = TBookmark::StateText(B->WebInfo().State());
  if (const auto* C = ItemAs<TCommonItem>(&Item)) J["marked"] = C->Marked();
  J["deleted"] = Item.Deleted();
  return J;
}

static nlohmann::json PropertyValue(const TPersistent& Object, const TPropInfo& P) {
  const TPropValue V = P.Get(Object);
  if (P.Secret) return PropValueAsString(V).empty() ? "" : "********";
  switch (P.Kind) {
    case TPropKind::pkBoolean: return PropValueAsInt(V) != 0;
    case TPropKind::pkEnumeration: return P.EnumName(PropValueAsInt(V));
    case TPropKind::pkInteger:
    case TPropKind::pkSet: return PropValueAsInt(V);
    case TPropKind::pkFloat:
    case TPropKind::pkDateTime: return PropValueAsFloat(V);
    case TPropKind::pkString: return PropValueAsString(V);
  }
  return nullptr;
}

static nlohmann::json PropertiesOf(const TPersistent& Object) {
  nlohmann::json Props = nlohmann::json::object();
  for (const TPropInfo* P : Object.Published().All()) Props[P->Name] = PropertyValue(Object, *P);
  return Props;
}

nlohmann::json PropertiesJson(const TItem& Item) {
  nlohmann::json Props = PropertiesOf(Item);
  if (const auto* B = ItemAs<TBookmark>(&Item)) {
    Props["Schedule"] = PropertiesOf(B->Schedule());
    Props["Actions"] = PropertiesOf(B->Actions());
    Props["WebInfo"] = PropertiesOf(B->WebInfo());
  }
  if (const auto* F = ItemAs<TAutoFolder>(&Item)) {
    Props["AutoFilter"] = PropertiesOf(F->AutoFilter());
    Props["AutoFilter"]["class"] = F->AutoFilter().ClassName();
  }
  return Props;
}

std::string ItemLine(const TItem& Item) {
  std::string Url, State;
  if (const auto* B = ItemAs<TBasicBookmark>(&Item)) Url = B->Url();
  if (const auto* B = ItemAs<TBookmark>(&Item)) State = TBookmark::StateText(B->WebInfo().State());
  return std::to_string(Item.ID()) + "\t" + KindText(Item) + "\t" + Item.Name() + "\t" + Url + "\t" + State;
}

}  // namespace twk::cli
