/*
 * Turns items and their properties into output text, as tab-separated lines or JSON. ItemLine and
 * ItemJson describe an item briefly, both taking its kind from KindText. Properties first become a
 * JSON tree, built by PropertiesJson from the item and its sub-objects, which PropertiesText can
 * flatten into lines. Stored texts stay raw in the trees and are repaired on the way out, by
 * JsonText or FieldText.
 */
#include "cli/CollectionOutput.h"

#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "platform/StrUtils.h"

namespace twk::cli {

std::string FieldText(const std::string& Text) { return EscapeField(RepairUtf8(Text)); }

std::string JsonText(const nlohmann::ordered_json& Json) {
  // With its default strict handler, dump would throw at a byte that is not UTF-8 and the whole
  // output would be lost.
  return Json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string KindText(const TItem& Item) {
  // Tested before TFolder: an item that passes both tests must come out as virtual-folder.
  if (ItemAs<TAutoFolder>(&Item)) return "virtual-folder";
  if (ItemAs<TFolder>(&Item)) return "folder";
  if (ItemAs<TBasicBookmark>(&Item)) return "bookmark";
  return Item.ClassName();
}

nlohmann::ordered_json ItemJson(const TItem& Item) {
  nlohmann::ordered_json J;
  J["id"] = Item.ID();
  J["parentId"] = Item.ParentId();
  J["kind"] = KindText(Item);
  J["name"] = Item.Name();
  // Keys that do not apply to the item are left out rather than written as null.
  if (const auto* B = ItemAs<TBasicBookmark>(&Item)) J["url"] = B->Url();
  if (const auto* B = ItemAs<TBookmark>(&Item)) J["state"] = TBookmark::StateText(B->WebInfo().State());
  if (const auto* C = ItemAs<TCommonItem>(&Item)) J["marked"] = C->Marked();
  J["deleted"] = Item.Deleted();
  return J;
}

static nlohmann::ordered_json PropertyValue(const TPersistent& Object, const TPropInfo& P) {
  const TPropValue V = P.Get(Object);
  // Stands before the switch so that a secret is masked whatever its kind; the fixed eight
  // asterisks do not give away its length.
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

static nlohmann::ordered_json PropertiesOf(const TPersistent& Object) {
  nlohmann::ordered_json Props = nlohmann::ordered_json::object();
  for (const TPropInfo* P : Object.Published().All()) Props[P->Name] = PropertyValue(Object, *P);
  return Props;
}

nlohmann::ordered_json PropertiesJson(const TItem& Item) {
  nlohmann::ordered_json Props = PropertiesOf(Item);
  if (const auto* B = ItemAs<TBookmark>(&Item)) {
    Props["Schedule"] = PropertiesOf(B->Schedule());
    Props["Actions"] = PropertiesOf(B->Actions());
    Props["WebInfo"] = PropertiesOf(B->WebInfo());
  }
  if (const auto* F = ItemAs<TAutoFolder>(&Item)) {
    Props["AutoFilter"] = PropertiesOf(F->AutoFilter());
    // Added after the assignment above, which replaces the whole AutoFilter object.
    Props["AutoFilter"]["class"] = F->AutoFilter().ClassName();
  }
  return Props;
}

std::string PropertiesText(const nlohmann::ordered_json& Properties, const std::string& Prefix) {
  std::string Text;
  for (const auto& [Name, Value] : Properties.items()) {
    // Nested objects recurse with a longer prefix. Strings are taken out with get, since dump
    // would put them in quotes; numbers and Booleans go through dump.
    if (Value.is_object())
      Text += PropertiesText(Value, Prefix + Name + ".");
    else
      Text += Prefix + Name + ": " + (Value.is_string() ? FieldText(Value.get<std::string>()) : Value.dump()) + "\n";
  }
  return Text;
}

std::string ItemLine(const TItem& Item) {
  // Both stay empty for a folder, but their tabs are still written, so a line has five fields
  // whatever the item.
  std::string Url, State;
  if (const auto* B = ItemAs<TBasicBookmark>(&Item)) Url = B->Url();
  if (const auto* B = ItemAs<TBookmark>(&Item)) State = TBookmark::StateText(B->WebInfo().State());
  return std::to_string(Item.ID()) + "\t" + KindText(Item) + "\t" + FieldText(Item.Name()) + "\t" + FieldText(Url) +
         "\t" + State;
}

}  // namespace twk::cli
