// Settings objects whose published properties are their stored values. TAutoSettings walks the
// property table of its class (the same descriptor tables the item model uses) to apply
// declared defaults and to load and save each property by name; TRegistrySettings stores them
// as values of one key of the per-user registry.
//
// Registry value types: integers, enumerations (Booleans as 1/0) and sets as DWORD; floats and
// date-times as 8-byte little-endian IEEE doubles (binary); strings as strings. A secret string
// is stored as the binary protected bytes; a plain string found under its name is read as it is.
//
// Concrete classes finish construction with Initialize(AutoLoad) and call AutoSaveOnDestroy()
// in their destructor: only there do the virtual defaults and the class's property table apply.
#pragma once

#include <exception>
#include <map>
#include <string>

#include "items/Published.h"

namespace twk {

class TRegistry;
class TRegistryStore;

// The key relative sections and form placement hang below: "\Software\Velloran\Common" until
// the settings module starts, then "\Software\Velloran\Tarnwick".
const std::string& SettingsBaseKey();
void SetSettingsBaseKey(const std::string& Key);

class TAutoSettings : public TPersistent {
public:
  ~TAutoSettings() override = default;

  // Sets an ordinal property to its declared default, when it declares one.
  virtual void ApplyPropertyDefault(const TPropInfo& Prop);
  // Class-specific defaults; overrides call the inherited one first.
  virtual void SetDefaults() {}
  virtual void SaveProperty(const TPropInfo& Prop) = 0;
  virtual void LoadProperty(const TPropInfo& Prop) = 0;
  virtual void LoadAll();
  virtual void SaveAll();
  // One property failed: ignored, the walk goes on.
  virtual void HandleError(const TPropInfo& Prop, const std::exception& Error);
  virtual void Load() = 0;
  virtual void Save() = 0;

  // The defaults walk, then SetDefaults.
  void ApplyDefaults();
};

class TRegistrySettings : public TAutoSettings {
public:
  // Section: absolute when it begins with "\", else relative to the settings base key.
  TRegistrySettings(const std::string& Section, bool AutoSave, TRegistryStore* Store = nullptr);

  void Load() override;
  void Save() override;
  void LoadProperty(const TPropInfo& Prop) override;
  void SaveProperty(const TPropInfo& Prop) override;

  const std::string& SectionKey() const { return FSectionKey; }
  bool AutoSave() const { return FAutoSave; }
  void SetAutoSave(bool Value) { FAutoSave = Value; }
  TRegistryStore& Store() const { return *FStore; }

  // The key a section names (the rule of the constructor).
  static std::string SectionKeyOf(const std::string& Section);

protected:
  // Defaults, then Load when AutoLoad; the most-derived constructor calls it.
  void Initialize(bool AutoLoad);
  // Saves when auto-save is on, reporting (not raising) a failure; the most-derived destructor calls it.
  void AutoSaveOnDestroy();

private:
  std::string FSectionKey;
  bool FAutoSave;
  TRegistryStore* FStore;
  TRegistry* FRegistry = nullptr;  // open only while Load or Save runs
  // The values as last loaded or saved: Save writes only what changed since, or what the key
  // lacks, so it never undoes a value another process saved in the meantime.
  std::map<std::string, TPropValue> FBaseline;
};

}  // namespace twk
