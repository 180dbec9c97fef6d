// Published properties: each class that stores its state by name (items in their XML documents,
// settings objects in the registry) describes those values once, in a table of descriptors
// (name, kind, getter, setter, declared default). Writers and readers walk the table; no class
// hand-writes its own save and load code.
//
// Values travel as TPropValue: ordinal kinds (integers, enumerations, Booleans, sets) as int32,
// floating kinds (floats, date-times) as double, strings as std::string.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twk {

enum class TPropKind { pkInteger, pkEnumeration, pkBoolean, pkSet, pkFloat, pkDateTime, pkString };

using TPropValue = std::variant<int32_t, double, std::string>;

bool IsOrdinalKind(TPropKind Kind);
bool IsFloatKind(TPropKind Kind);

// Conversions between value forms; a string that is not a number throws EConvertError.
int32_t PropValueAsInt(const TPropValue& Value);
double PropValueAsFloat(const TPropValue& Value);
std::string PropValueAsString(const TPropValue& Value);

class TPersistent;

struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::pkInteger;
  std::function<TPropValue(const TPersistent&)> Get;
  std::function<void(TPersistent&, const TPropValue&)> Set;
  // The declared default: a stored value equal to it may be left out by writers that say so.
  std::optional<TPropValue> Default;
  // Ordinal names of an enumeration ("bs_NotLoaded", ...), for texts that show the name.
  std::vector<std::string> EnumNames;
  // A secret (password): stored only in protected form, never printed or logged.
  bool Secret = false;

  TPropInfo&& WithDefault(TPropValue Value) && {
    Default = std::move(Value);
    return std::move(*this);
  }
  TPropInfo&& AsSecret() && {
    Secret = true;
    return std::move(*this);
  }
  // The enumeration name of Ordinal, or its decimal text when it has none.
  std::string EnumName(int32_t Ordinal) const;
};

// The published properties of one class; the walk visits the parent class's table first.
class TPropTable {
public:
  TPropTable(const TPropTable* Parent, std::vector<TPropInfo> Own);
  TPropTable(const TPropTable&) = delete;
  TPropTable& operator=(const TPropTable&) = delete;

  const TPropTable* Parent() const { return FParent; }
  const std::vector<TPropInfo>& Own() const { return FOwn; }

  // Every property, inherited ones first, in declaration order.
  const std::vector<const TPropInfo*>& All() const { return FAll; }
  // Lookup by name without regard to ASCII case; null when absent.
  const TPropInfo* Find(std::string_view Name) const;

private:
  const TPropTable* FParent;
  std::vector<TPropInfo> FOwn;
  std::vector<const TPropInfo*> FAll;
};

// Base of every object with published properties.
class TPersistent {
public:
  virtual ~TPersistent() = default;
  virtual const TPropTable& Published() const;
};

// Descriptor builders over a class's getter and setter.
template <class C>
TPropInfo IntegerProp(std::string Name, int32_t (C::*Getter)() const, void (C::*Setter)(int32_t)) {
  TPropInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropKind::pkInteger;
  P.Get = [Getter](const TPersistent& O) { return TPropValue((static_cast<const C&>(O).*Getter)()); };
  P.Set = [Setter](TPersistent& O, const TPropValue& V) { (static_cast<C&>(O).*Setter)(PropValueAsInt(V)); };
  return P;
}

template <class C>
TPropInfo SetProp(std::string Name, int32_t (C::*Getter)() const, void (C::*Setter)(int32_t)) {
  TPropInfo P = IntegerProp<C>(std::move(Name), Getter, Setter);
  P.Kind = TPropKind::pkSet;
  return P;
}

template <class C>
TPropInfo BooleanProp(std::string Name, bool (C::*Getter)() const, void (C::*Setter)(bool)) {
  TPropInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropKind::pkBoolean;
  P.Get = [Getter](const TPersistent& O) { return TPropValue(int32_t((static_cast<const C&>(O).*Getter)() ? 1 : 0)); };
  P.Set = [Setter](TPersistent& O, const TPropValue& V) { (static_cast<C&>(O).*Setter)(PropValueAsInt(V) != 0); };
  return P;
}

template <class C, class E>
TPropInfo EnumProp(std::string Name, E (C::*Getter)() const, void (C::*Setter)(E),
                   std::initializer_list<const char*> Names) {
  TPropInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropKind::pkEnumeration;
  P.Get = [Getter](const TPersistent& O) { return TPropValue(static_cast<int32_t>((static_cast<const C&>(O).*Getter)())); };
  P.Set = [Setter](TPersistent& O, const TPropValue& V) {
    (static_cast<C&>(O).*Setter)(static_cast<E>(PropValueAsInt(V)));
  };
  for (const char* N : Names) P.EnumNames.emplace_back(N);
  return P;
}

template <class C>
TPropInfo FloatProp(std::string Name, double (C::*Getter)() const, void (C::*Setter)(double),
                    TPropKind Kind = TPropKind::pkFloat) {
  TPropInfo P;
  P.Name = std::move(Name);
  P.Kind = Kind;
  P.Get = [Getter](const TPersistent& O) { return TPropValue((static_cast<const C&>(O).*Getter)()); };
  P.Set = [Setter](TPersistent& O, const TPropValue& V) { (static_cast<C&>(O).*Setter)(PropValueAsFloat(V)); };
  return P;
}

template <class C>
TPropInfo DateTimeProp(std::string Name, double (C::*Getter)() const, void (C::*Setter)(double)) {
  return FloatProp<C>(std::move(Name), Getter, Setter, TPropKind::pkDateTime);
}

template <class C>
TPropInfo StringProp(std::string Name, const std::string& (C::*Getter)() const, void (C::*Setter)(const std::string&)) {
  TPropInfo P;
  P.Name = std::move(Name);
  P.Kind = TPropKind::pkString;
  P.Get = [Getter](const TPersistent& O) { return TPropValue((static_cast<const C&>(O).*Getter)()); };
  P.Set = [Setter](TPersistent& O, const TPropValue& V) { (static_cast<C&>(O).*Setter)(PropValueAsString(V)); };
  return P;
}

}  // namespace twk
