/*
 * Reads and changes the program's settings by property name. AllSettings pairs the published
 * properties of the start-up and connection settings with the object that holds them, and
 * FindSetting picks one pair by name. From there ValueText turns the value into text for get,
 * while ParseValue turns text into a value for set, which then saves the owner. The parser
 * callbacks just store this work in Action; it happens when Action is run.
 */
#include "cli/ConfigCommand.h"

#include <iostream>
#include <memory>

#include "platform/StrUtils.h"
#include "settings/AppSettings.h"

namespace twk::cli {

namespace {

// A property description holds no value, so reading or writing needs the owner beside it. Both
// pointers are borrowed.
struct TSettingRef {
  TRegistrySettings* Owner = nullptr;
  const TPropInfo* Prop = nullptr;
};

std::vector<TSettingRef> AllSettings() {
  std::vector<TSettingRef> All;
  // The casts give the list a single element type, without which it would not compile. The order
  // counts too: FindSetting returns the first match, so a start-up setting would win over a
  // connection setting of the same name.
  for (TRegistrySettings* S : {static_cast<TRegistrySettings*>(&StartUpSettings()),
                               static_cast<TRegistrySettings*>(&ConnectionSettings())})
    for (const TPropInfo* P : S->Published().All()) All.push_back({S, P});
  return All;
}

TSettingRef FindSetting(const std::string& Name) {
  for (const TSettingRef& R : AllSettings())
    if (SameText(R.Prop->Name, Name)) return R;
  throw EUsageError("Unknown setting: " + Name + " (\"tarnwick-cli config get\" lists them)");
}

// Booleans as true/false, numbers in decimal, texts as they are; a secret only as set or not.
std::string ValueText(const TSettingRef& R) {
  const TPropValue V = R.Prop->Get(*R.Owner);
  if (R.Prop->Secret) return PropValueAsString(V).empty() ? "" : "********";
  if (R.Prop->Kind == TPropKind::pkBoolean) return PropValueAsInt(V) ? "true" : "false";
  if (R.Prop->Kind == TPropKind::pkEnumeration) return R.Prop->EnumName(PropValueAsInt(V));
  return PropValueAsString(V);
}

// The result holds the type that fits the property's kind: int32_t for Booleans, enumerations,
// integers and sets, double for floats and dates, a string for texts. Text that does not parse as
// a Boolean or number throws EUsageError; as set calls this before storing, the old value then
// stays.
TPropValue ParseValue(const TPropInfo& Prop, const std::string& Text) {
  switch (Prop.Kind) {
    case TPropKind::pkBoolean: {
      const std::string L = LowerCase(TrimBlanks(Text));
      if (L == "true" || L == "1" || L == "yes" || L == "on") return int32_t(1);
      if (L == "false" || L == "0" || L == "no" || L == "off") return int32_t(0);
      throw EUsageError("'" + Text + "' is not a Boolean value for " + Prop.Name + " (true or false)");
    }
    case TPropKind::pkEnumeration:
      // The position of the name is the value. Text that matches no name falls through to the
      // integer case, so for the second name both the name and "1" give 1.
      for (size_t I = 0; I < Prop.EnumNames.size(); ++I)
        if (SameText(Prop.EnumNames[I], Text)) return static_cast<int32_t>(I);
      [[fallthrough]];
    case TPropKind::pkInteger:
    case TPropKind::pkSet: {
      int32_t N = 0;
      if (!TryStrToInt(Text, N)) throw EUsageError("'" + Text + "' is not an integer value for " + Prop.Name);
      return N;
    }
    case TPropKind::pkFloat:
    case TPropKind::pkDateTime: {
      double D = 0;
      if (!TryStrToFloat(Text, D)) throw EUsageError("'" + Text + "' is not a number for " + Prop.Name);
      return D;
    }
    case TPropKind::pkString: return RequireUtf8(Text, "The value of " + Prop.Name);
  }
  return Text;
}

}  // namespace

void RegisterConfigCommand(CLI::App& App, TCommandAction& Action) {
  CLI::App* Config = App.add_subcommand("config", "Show or change the program's settings");
  Config->require_subcommand(1);

  // Shared, because the parser fills the string and Action reads it after this function has
  // returned; a plain local would be gone by then.
  auto GetName = std::make_shared<std::string>();
  CLI::App* Get = Config->add_subcommand("get", "Print every setting as NAME=VALUE, or the value of one");
  Get->add_option("NAME", *GetName, "Setting name, e.g. ProxyHost");
  Get->callback([&Action, GetName] {
    Action = [GetName] {
      if (!GetName->empty()) {
        std::cout << ValueText(FindSetting(*GetName)) << "\n";
        return;
      }
      for (const TSettingRef& R : AllSettings()) std::cout << R.Prop->Name << "=" << ValueText(R) << "\n";
    };
  });

  auto SetName = std::make_shared<std::string>();
  auto SetValue = std::make_shared<std::string>();
  CLI::App* Set = Config->add_subcommand("set", "Change one setting and save it");
  Set->add_option("NAME", *SetName, "Setting name")->required();
  Set->add_option("VALUE", *SetValue,
                  "New value: true/false, a number or a text; for a password, - reads it from standard input")
      ->required();
  Set->callback([&Action, SetName, SetValue] {
    Action = [SetName, SetValue] {
      const TSettingRef R = FindSetting(*SetName);
      // A copy, since a line from standard input may replace it; if input ends without a line, it
      // becomes empty. For a setting that is not secret, "-" is the value itself.
      std::string Text = *SetValue;
      // A password on the command line would show in the process list: "-" reads it instead.
      if (R.Prop->Secret && Text == "-" && !std::getline(std::cin, Text)) Text.clear();
      R.Prop->Set(*R.Owner, ParseValue(*R.Prop, Text));
      R.Owner->Save();
    };
  });
}

}  // namespace twk::cli
