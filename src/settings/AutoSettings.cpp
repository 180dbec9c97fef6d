/*
 * Moves the published properties of a settings object between its members and one registry key.
 * TAutoSettings supplies the walks over the property table, in which a failing property is logged
 * and the rest still get their turn; TRegistrySettings supplies the reading and writing of a
 * single value. Load and Save open the key, lend it to the walk through FRegistry, and afterwards
 * record every value in FBaseline, which the next save compares against.
 */
#include "settings/AutoSettings.h"

#include "platform/DataProtection.h"
#include "platform/DebugLog.h"
#include "platform/Registry.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {
// A function-local static, so it is ready even when used during static initialization.
std::string& BaseKey() {
  static std::string Key = "\\Software\\Velloran\\Common";
  return Key;
}
}  // namespace

const std::string& SettingsBaseKey() { return BaseKey(); }
void SetSettingsBaseKey(const std::string& Key) { BaseKey() = Key; }

// ---------------------------------------------------------------------------------------------
// TAutoSettings

void TAutoSettings::ApplyPropertyDefault(const TPropInfo& Prop) {
  if (IsOrdinalKind(Prop.Kind) && Prop.Default) Prop.Set(*this, *Prop.Default);
}

// Declared defaults come first so that SetDefaults, which runs last, can override them.
void TAutoSettings::ApplyDefaults() {
  for (const TPropInfo* P : Published().All()) {
    try {
      ApplyPropertyDefault(*P);
    } catch (const std::exception& E) {
      HandleError(*P, E);
    }
  }
  SetDefaults();
}

void TAutoSettings::LoadAll() {
  for (const TPropInfo* P : Published().All()) {
    try {
      LoadProperty(*P);
    } catch (const std::exception& E) {
      HandleError(*P, E);
    }
  }
}

void TAutoSettings::SaveAll() {
  for (const TPropInfo* P : Published().All()) {
    try {
      SaveProperty(*P);
    } catch (const std::exception& E) {
      HandleError(*P, E);
    }
  }
}

void TAutoSettings::HandleError(const TPropInfo& Prop, const std::exception& Error) {
  DebugLogFmt("Settings: %s: %s", Prop.Name.c_str(), Error.what());
}

// ---------------------------------------------------------------------------------------------
// TRegistrySettings

std::string TRegistrySettings::SectionKeyOf(const std::string& Section) {
  const std::string Path = IsBlank(Section) || Section[0] != '\\' ? SettingsBaseKey() + "\\" + Section : Section;
  std::string Key = "\\";
  Key += TrimChars(Path, "\\");
  return Key;
}

TRegistrySettings::TRegistrySettings(const std::string& Section, bool AutoSave, TRegistryStore* Store)
    : FSectionKey(SectionKeyOf(Section)), FAutoSave(AutoSave), FStore(Store ? Store : &TRegistryStore::Default()) {}

// Defaults go first because loading skips values the key lacks, which then keep their default.
void TRegistrySettings::Initialize(bool AutoLoad) {
  ApplyDefaults();
  if (AutoLoad) Load();
}

void TRegistrySettings::AutoSaveOnDestroy() {
  if (!FAutoSave) return;
  try {
    Save();
  } catch (const std::exception& E) {
    DebugLogFmt("Settings %s not saved: %s", FSectionKey.c_str(), E.what());
  }
}

// A missing key is no error: the defaults stay and become the baseline.
void TRegistrySettings::Load() {
  TRegistry Registry(*FStore);
  if (Registry.OpenKey(FSectionKey, false)) {
    FRegistry = &Registry;
    LoadAll();
    FRegistry = nullptr;
    Registry.CloseKey();
  }
  FBaseline.clear();
  for (const TPropInfo* P : Published().All()) FBaseline[P->Name] = P->Get(*this);
}

void TRegistrySettings::Save() {
  // A section of nothing but backslashes names no key of its own, so it is refused before anything
  // is opened.
  if (IsBlank(TrimChars(FSectionKey, "\\")))
    throw ERegistryException("Registry Saving Error: Section name is empty");
  TRegistry Registry(*FStore);
  Registry.OpenKey(FSectionKey, true);
  FRegistry = &Registry;
  try {
    SaveAll();
  } catch (...) {
    // FRegistry points to a local object and must not outlive it, even when the walk throws.
    FRegistry = nullptr;
    throw;
  }
  FRegistry = nullptr;
  Registry.CloseKey();
  for (const TPropInfo* P : Published().All()) FBaseline[P->Name] = P->Get(*this);
}

void TRegistrySettings::LoadProperty(const TPropInfo& Prop) {
  const std::optional<TRegValue> Value = FRegistry->ReadValue(Prop.Name);
  if (!Value) return;
  if (IsOrdinalKind(Prop.Kind)) {
    Prop.Set(*this, FRegistry->ReadInteger(Prop.Name));
  } else if (IsFloatKind(Prop.Kind)) {
    Prop.Set(*this, FRegistry->ReadFloat(Prop.Name));
  } else if (Prop.Secret && Value->Type == TRegValueType::rtBinary) {
    // UnprotectSecret takes Base64 text while the registry holds the raw bytes, hence the encoding
    // here and the decoding in SaveProperty.
    Prop.Set(*this, UnprotectSecret(Base64Encode(Value->Data)));
  } else {
    Prop.Set(*this, FRegistry->ReadString(Prop.Name));
  }
}

// Must name the type SaveProperty writes for each kind; otherwise unchanged values would be
// rewritten on every save.
static TRegValueType StoredType(const TPropInfo& Prop) {
  if (IsOrdinalKind(Prop.Kind)) return TRegValueType::rtDWord;
  if (IsFloatKind(Prop.Kind) || Prop.Secret) return TRegValueType::rtBinary;
  return TRegValueType::rtString;
}

void TRegistrySettings::SaveProperty(const TPropInfo& Prop) {
  const TPropValue Current = Prop.Get(*this);
  const auto Base = FBaseline.find(Prop.Name);
  const std::optional<TRegValue> Stored = FRegistry->ReadValue(Prop.Name);
  // If 2 was loaded, is still 2 here, and another process has since stored 6 as a DWORD, the 6
  // stays. A missing value or one of another type is written even when unchanged, so a secret
  // found as a plain string is replaced by its protected form at the next save.
  if (Base != FBaseline.end() && Base->second == Current && Stored && Stored->Type == StoredType(Prop)) return;
  if (IsOrdinalKind(Prop.Kind)) {
    FRegistry->WriteInteger(Prop.Name, PropValueAsInt(Current));
  } else if (IsFloatKind(Prop.Kind)) {
    FRegistry->WriteFloat(Prop.Name, PropValueAsFloat(Current));
  } else if (Prop.Secret) {
    std::string Bytes;
    Base64Decode(ProtectSecret(PropValueAsString(Current)), Bytes);
    FRegistry->WriteBinary(Prop.Name, Bytes);
  } else {
    FRegistry->WriteString(Prop.Name, PropValueAsString(Current));
  }
}

}  // namespace twk
