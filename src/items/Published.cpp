/*
 * Converts property values between their int32, double and string forms and builds the tables that
 * describe a class's properties. The setters made by the descriptor builders call the PropValueAs
 * functions, so a value may arrive in another form than the property's own. A table owns its
 * descriptors and adds pointers to them after those of its parent.
 */
#include "items/Published.h"

#include "platform/StrUtils.h"

namespace twk {

bool IsOrdinalKind(TPropKind Kind) {
  return Kind == TPropKind::pkInteger || Kind == TPropKind::pkEnumeration || Kind == TPropKind::pkBoolean ||
         Kind == TPropKind::pkSet;
}

bool IsFloatKind(TPropKind Kind) { return Kind == TPropKind::pkFloat || Kind == TPropKind::pkDateTime; }

int32_t PropValueAsInt(const TPropValue& Value) {
  if (const auto* I = std::get_if<int32_t>(&Value)) return *I;
  // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
  if (const auto* D = std::get_if<double>(&Value)) return static_cast<int32_t>(*D);
  return StrToInt(std::get<std::string>(Value));
}

double PropValueAsFloat(const TPropValue& Value) {
  if (const auto* D = std::get_if<double>(&Value)) return *D;
  if (const auto* I = std::get_if<int32_t>(&Value)) return *I;
  return StrToFloat(std::get<std::string>(Value));
}

std::string PropValueAsString(const TPropValue& Value) {
  if (const auto* S = std::get_if<std::string>(&Value)) return *S;
  if (const auto* I = std::get_if<int32_t>(&Value)) return std::to_string(*I);
  return FloatToStr(std::get<double>(Value));
}

std::string TPropInfo::EnumName(int32_t Ordinal) const {
  if (Ordinal >= 0 && static_cast<size_t>(Ordinal) < EnumNames.size()) return EnumNames[static_cast<size_t>(Ordinal)];
  return std::to_string(Ordinal);
}

TPropTable::TPropTable(const TPropTable* Parent, std::vector<TPropInfo> Own)
    : FParent(Parent), FOwn(std::move(Own)) {
  if (FParent) FAll = FParent->All();
  // These pointers refer to elements of FOwn, so FOwn must not be resized later, and the parent
  // table must outlive this one.
  for (const TPropInfo& P : FOwn) FAll.push_back(&P);
}

const TPropInfo* TPropTable::Find(std::string_view Name) const {
  // Own properties are tried first, so a name declared again here hides the parent's in a lookup,
  // though All() lists both.
  for (const TPropInfo& P : FOwn)
    if (SameText(P.Name, Name)) return &P;
  return FParent ? FParent->Find(Name) : nullptr;
}

const TPropTable& TPersistent::Published() const {
  static const TPropTable Empty(nullptr, {});
  return Empty;
}

}  // namespace twk
