// What the user chose for importing from one bookmark store: where the store lies, where its
// bookmarks go in the collection, and how old files and duplicates are treated. One registry
// section per source ("Settings\ImportExport\<source>" below the program's key).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/AutoSettings.h"

namespace twk {

class TRegistryStore;

// The stores bookmarks are imported from. The first two keep the numbers the registry and the
// import dialog use for them.
enum TSyncSource : int32_t {
  ss_Msie = 0,      // a favorites folder: a tree of Internet shortcut (.url) files
  ss_Dorvish = 1,   // the Dorvish bookmark folder: one .url file per bookmark with extra keys
  ss_Netscape = 2,  // a bookmarks.html file in the format every browser imports and exports
  ss_Chromium = 3,  // the Bookmarks JSON file of a Chromium-family browser profile
  ss_Firefox = 4,   // places.sqlite of a Firefox profile (or the profile folder)
};
constexpr int kSyncSourceCount = 5;

struct TSyncSourceInfo {
  TSyncSource Source;
  const char* CliName;       // "favorites", "dorvish", ... (tarnwick-cli import SOURCE)
  const char* Title;         // shown in the dialog's caption and group box
  const char* Section;       // registry section, relative to the program's key
  const char* PathLabel;     // caption of the source path field
  const char* PresetFolder;  // target folder in the collection
  const char* PresetIgnore;  // ignore list, as comma text
  bool PathIsFile;           // the source path names a file rather than a folder
};

const TSyncSourceInfo& SyncSourceInfo(TSyncSource Source);
// The source a command-line name stands for; false when there is none.
bool SyncSourceByCliName(const std::string& Name, TSyncSource& Source);
// Where the store usually lies on this machine (the first place that exists, else the usual one).
std::string DefaultSourcePath(TSyncSource Source, TRegistryStore* Store = nullptr);

// Comma text: items separated by commas; an item holding a blank, a comma or a quote is written
// in double quotes with inner quotes doubled.
std::vector<std::string> SplitCommaText(const std::string& Text);
std::string JoinCommaText(const std::vector<std::string>& Items);

class TSyncModesSettings : public TRegistrySettings {
public:
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void SetDefaults() override;

  bool UseTimeStamp() const { return FUseTimeStamp; }
  void SetUseTimeStamp(bool Value) { FUseTimeStamp = Value; }
  // The start time of the last completed import from this source (local date-time, 0 never).
  double Timestamp() const { return FTimestamp; }
  void SetTimestamp(double Value) { FTimestamp = Value; }
  bool SupressDuplicates() const { return FSupressDuplicates; }
  void SetSupressDuplicates(bool Value) { FSupressDuplicates = Value; }
  bool ReplaceBookmarks() const { return FReplaceBookmarks; }
  void SetReplaceBookmarks(bool Value) { FReplaceBookmarks = Value; }
  bool ExportNewOnly() const { return FExportNewOnly; }
  void SetExportNewOnly(bool Value) { FExportNewOnly = Value; }
  const std::string& IgnoreFolders() const { return FIgnoreFolders; }
  void SetIgnoreFolders(const std::string& Value) { FIgnoreFolders = Value; }

protected:
  using TRegistrySettings::TRegistrySettings;

private:
  bool FUseTimeStamp = true;
  double FTimestamp = 0;
  bool FSupressDuplicates = true;
  bool FReplaceBookmarks = false;
  bool FExportNewOnly = false;
  std::string FIgnoreFolders;
};

class TSyncSettings : public TSyncModesSettings {
public:
  TSyncSettings(const std::string& Section, bool AutoSave, bool AutoLoad, TRegistryStore* Store = nullptr);
  ~TSyncSettings() override;

  // The settings of one source as the import dialog starts from them: defaults, the source's
  // presets, then what is stored (a stored value overrides a preset); a blank source path
  // becomes the default one.
  static std::unique_ptr<TSyncSettings> ForSource(TSyncSource Source, bool AutoSave, TRegistryStore* Store = nullptr);

  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void SetDefaults() override;

  const std::string& SourcePath() const { return FSourcePath; }
  void SetSourcePath(const std::string& Value) { FSourcePath = Value; }
  bool UseSeparateFolder() const { return FUseSeparateFolder; }
  void SetUseSeparateFolder(bool Value) { FUseSeparateFolder = Value; }
  // Absolute path of the target folder in the collection ("\" for the root).
  const std::string& BookmarkFolder() const { return FBookmarkFolder; }
  void SetBookmarkFolder(const std::string& Value) { FBookmarkFolder = Value; }
  bool SyncEnabled() const { return FSyncEnabled; }
  void SetSyncEnabled(bool Value) { FSyncEnabled = Value; }
  bool SyncImportEnabled() const { return FSyncImportEnabled; }
  void SetSyncImportEnabled(bool Value) { FSyncImportEnabled = Value; }
  bool SyncExportEnabled() const { return FSyncExportEnabled; }
  void SetSyncExportEnabled(bool Value) { FSyncExportEnabled = Value; }

private:
  std::string FSourcePath;
  bool FUseSeparateFolder = false;
  std::string FBookmarkFolder;
  bool FSyncEnabled = true;
  bool FSyncImportEnabled = true;
  bool FSyncExportEnabled = true;
};

}  // namespace twk
