/*
 * Keeps the import settings of each bookmark store and finds where that store probably lies on
 * this machine. The table kSources gives each source its section, presets and command-line name.
 * ForSource ties the parts together: it builds the settings from the source's row, applies the
 * presets, loads the stored values over them and fills a blank path from DefaultSourcePath. The
 * two comma text functions turn lists of names into one string and back.
 */
#include "import/SyncSettings.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/IniFiles.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// SyncSourceInfo uses the enum value as the index into this table, so the rows must stand in the
// order of TSyncSource. The ignore preset is comma text, hence the quotes inside the string.
const TSyncSourceInfo kSources[kSyncSourceCount] = {
    {ss_Msie, "favorites", "Internet Explorer", "Settings\\ImportExport\\MSIE", "Favorites Folder &Path:",
     "\\Internet Explorer", "\"BACK-UP FOLDER\"", false},
    {ss_Dorvish, "dorvish", "Dorvish", "Settings\\ImportExport\\Dorvish", "Bookmark Folder &Path:", "\\Dorvish", "",
     false},
    {ss_Netscape, "netscape", "Bookmark File (HTML)", "Settings\\ImportExport\\Netscape", "Bookmark &File:",
     "\\Bookmark File", "", true},
    {ss_Chromium, "chromium", "Chromium, Chrome, Edge, Vivaldi, Opera", "Settings\\ImportExport\\Chromium",
     "Bookmarks &File:", "\\Chromium", "", true},
    {ss_Firefox, "firefox", "Firefox", "Settings\\ImportExport\\Firefox", "Profile &Folder or places.sqlite:",
     "\\Firefox", "", false},
};

bool IsDirectory(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsFile(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// Tries the home folder first, then the Wine prefix of the user. When neither exists the home path
// is returned all the same, so callers must not take the result as an existing folder.
std::string FavoritesFolder() {
  const std::string Home = HomeDir() + "/Favorites";
  if (IsDirectory(Home)) return Home;
  const char* User = std::getenv("USER");
  if (User && *User) {
    const std::string Wine = HomeDir() + "/.wine/drive_c/users/" + User + "/Favorites";
    if (IsDirectory(Wine)) return Wine;
  }
  return Home;
}

// Empty when the key or the value is missing; ForSource then leaves the path blank.
std::string DorvishFolder(TRegistryStore* Store) {
  TRegistry Registry(Store ? *Store : TRegistryStore::Default());
  if (!Registry.OpenKey("\\Software\\Brenholt\\Dorvish", false) || !Registry.ValueExists("BookmarkDirectory"))
    return "";
  return TrimChars(Registry.ReadString("BookmarkDirectory"), "\\");
}

std::string ChromiumBookmarks() {
  const std::string Config = XdgConfigHome();
  const char* const Browsers[] = {"chromium", "google-chrome", "microsoft-edge", "vivaldi", "opera",
                                  "BraveSoftware/Brave-Browser"};
  // The first browser in the list with a bookmark file wins, so the order matters: with files for
  // both chromium and google-chrome, chromium's is taken. Only the profile folder named Default is
  // looked at.
  for (const char* Browser : Browsers) {
    const std::string Path = Config + "/" + Browser + "/Default/Bookmarks";
    if (IsFile(Path)) return Path;
  }
  return Config + "/chromium/Default/Bookmarks";
}

// The default profile of profiles.ini: the one an [Install...] section names, else the profile
// marked Default=1, else the first profile.
std::string FirefoxProfile() {
  const std::string Root = HomeDir() + "/.mozilla/firefox";
  TIniFile Ini;
  try {
    Ini = TIniFile::Load(Root + "/profiles.ini");
  } catch (const std::exception&) {
    // Without a readable profiles.ini the Firefox folder itself is the best answer left.
    return Root;
  }
  const auto Absolute = [&](const std::string& Path, bool Relative) {
    return Relative ? Root + "/" + Path : Path;
  };
  for (const TIniFile::TSection& S : Ini.Sections())
    if (SameText(S.Name.substr(0, 7), "Install")) {
      // This entry is read without an IsRelative flag, so a leading slash decides: "Profiles/x" is
      // put below Root, "/data/x" is used as it stands.
      const std::string Default = Ini.ReadString(S.Name, "Default");
      if (!Default.empty()) return Absolute(Default, Default[0] != '/');
    }
  std::string First;
  for (const TIniFile::TSection& S : Ini.Sections()) {
    if (!SameText(S.Name.substr(0, 7), "Profile")) continue;
    const std::string Path = Absolute(Ini.ReadString(S.Name, "Path"), Ini.ReadBool(S.Name, "IsRelative", true));
    // A marked profile ends the search at once, even after First has been set; First counts only
    // when the loop finds no mark.
    if (Ini.ReadBool(S.Name, "Default", false)) return Path;
    if (First.empty()) First = Path;
  }
  return First.empty() ? Root : First;
}

}  // namespace

const TSyncSourceInfo& SyncSourceInfo(TSyncSource Source) {
  const int Index = static_cast<int>(Source);
  // A value outside the enum falls back to the first row, so the reference is valid for any input.
  return kSources[Index >= 0 && Index < kSyncSourceCount ? Index : 0];
}

// The name must match exactly, letter case included. Source is left untouched when nothing
// matches.
bool SyncSourceByCliName(const std::string& Name, TSyncSource& Source) {
  for (const TSyncSourceInfo& Info : kSources)
    if (Name == Info.CliName) {
      Source = Info.Source;
      return true;
    }
  return false;
}

std::string DefaultSourcePath(TSyncSource Source, TRegistryStore* Store) {
  switch (Source) {
    case ss_Msie: return FavoritesFolder();
    case ss_Dorvish: return DorvishFolder(Store);
    case ss_Netscape: return HomeDir() + "/bookmarks.html";
    case ss_Chromium: return ChromiumBookmarks();
    case ss_Firefox: return FirefoxProfile();
  }
  return "";
}

// Blanks inside an unquoted item belong to it, and only its ends are trimmed. Within quotes commas
// and blanks are kept and a doubled quote stands for one, so the text a b, "c, ""d""" x,,e gives
// three items: a b, then c, "d" and then e. A quote that is never closed runs to the end of the
// text.
std::vector<std::string> SplitCommaText(const std::string& Text) {
  std::vector<std::string> Items;
  size_t I = 0;
  const size_t N = Text.size();
  while (I < N) {
    while (I < N && (Text[I] == ' ' || Text[I] == ',')) ++I;
    if (I >= N) break;
    std::string Item;
    if (Text[I] == '"') {
      for (++I; I < N; ++I) {
        if (Text[I] != '"') {
          Item += Text[I];
        } else if (I + 1 < N && Text[I + 1] == '"') {
          Item += '"';
          ++I;
        } else {
          ++I;
          break;
        }
      }
      while (I < N && Text[I] != ',') ++I;  // anything after the closing quote up to the comma
    } else {
      while (I < N && Text[I] != ',') Item += Text[I++];
      Item = TrimBlanks(Item);
    }
    // Empty items are dropped, a quoted "" among them.
    if (!Item.empty()) Items.push_back(std::move(Item));
  }
  return Items;
}

std::string JoinCommaText(const std::vector<std::string>& Items) {
  std::string Text;
  for (const std::string& Item : Items) {
    if (!Text.empty()) Text += ',';
    // Items with a blank, comma or quote need quoting to be read back whole. An empty item is
    // written as "", which also keeps Text from staying empty, so the next item gets its comma.
    if (Item.find_first_of(" ,\"") == std::string::npos && !Item.empty()) {
      Text += Item;
    } else {
      Text += '"' + ReplaceAll(Item, "\"", "\"\"") + '"';
    }
  }
  return Text;
}

// ---------------------------------------------------------------------------------------------

const TPropTable& TSyncModesSettings::ClassProps() {
  using C = TSyncModesSettings;
  // Built once, on the first call, and shared by all objects of the class. TSyncSettings links its
  // own table to this one, so the properties here must not be repeated there.
  static const TPropTable Table(
      nullptr, {
                   BooleanProp<C>("UseTimeStamp", &C::UseTimeStamp, &C::SetUseTimeStamp),
                   DateTimeProp<C>("Timestamp", &C::Timestamp, &C::SetTimestamp),
                   BooleanProp<C>("SupressDuplicates", &C::SupressDuplicates, &C::SetSupressDuplicates),
                   BooleanProp<C>("ReplaceBookmarks", &C::ReplaceBookmarks, &C::SetReplaceBookmarks),
                   BooleanProp<C>("ExportNewOnly", &C::ExportNewOnly, &C::SetExportNewOnly),
                   StringProp<C>("IgnoreFolders", &C::IgnoreFolders, &C::SetIgnoreFolders),
               });
  return Table;
}

const TPropTable& TSyncModesSettings::Published() const { return ClassProps(); }

void TSyncModesSettings::SetDefaults() {
  TRegistrySettings::SetDefaults();
  FUseTimeStamp = true;
  FTimestamp = 0;
  FSupressDuplicates = true;
  FReplaceBookmarks = false;
  FExportNewOnly = false;
  FIgnoreFolders.clear();
}

const TPropTable& TSyncSettings::ClassProps() {
  using C = TSyncSettings;
  static const TPropTable Table(
      &TSyncModesSettings::ClassProps(),
      {
          StringProp<C>("SourcePath", &C::SourcePath, &C::SetSourcePath),
          BooleanProp<C>("UseSeparateFolder", &C::UseSeparateFolder, &C::SetUseSeparateFolder),
          StringProp<C>("BookmarkFolder", &C::BookmarkFolder, &C::SetBookmarkFolder),
          BooleanProp<C>("SyncEnabled", &C::SyncEnabled, &C::SetSyncEnabled),
          BooleanProp<C>("SyncImportEnabled", &C::SyncImportEnabled, &C::SetSyncImportEnabled),
          BooleanProp<C>("SyncExportEnabled", &C::SyncExportEnabled, &C::SetSyncExportEnabled),
      });
  return Table;
}

const TPropTable& TSyncSettings::Published() const { return ClassProps(); }

TSyncSettings::TSyncSettings(const std::string& Section, bool AutoSave, bool AutoLoad, TRegistryStore* Store)
    : TSyncModesSettings(Section, AutoSave, Store) {
  // Called from this constructor because virtual calls made while a base is being constructed
  // would reach the base's SetDefaults and Published, not the ones of this class.
  Initialize(AutoLoad);
}

// Saving belongs here, while the fields of this class still exist and Published still gives its
// full table; in a base destructor both would be gone.
TSyncSettings::~TSyncSettings() { AutoSaveOnDestroy(); }

void TSyncSettings::SetDefaults() {
  // Each level resets its own fields, so the base must be called to reset the inherited ones.
  TSyncModesSettings::SetDefaults();
  FSourcePath.clear();
  FUseSeparateFolder = false;
  FBookmarkFolder.clear();
  FSyncEnabled = FSyncImportEnabled = FSyncExportEnabled = true;
}

// The order of steps matters: the presets are set before Load, so that a value Load reads replaces
// the preset. Setting them afterwards would overwrite what the user chose.
std::unique_ptr<TSyncSettings> TSyncSettings::ForSource(TSyncSource Source, bool AutoSave, TRegistryStore* Store) {
  const TSyncSourceInfo& Info = SyncSourceInfo(Source);
  auto Settings = std::make_unique<TSyncSettings>(Info.Section, AutoSave, true, Store);
  Settings->SetIgnoreFolders(Info.PresetIgnore);
  Settings->SetBookmarkFolder(Info.PresetFolder);
  // A first import goes below the store's own folder rather than into the root.
  Settings->SetUseSeparateFolder(true);
  Settings->SetReplaceBookmarks(false);
  Settings->Load();
  // Only a blank path is filled in, so a stored one is kept even if it no longer exists.
  if (IsBlank(Settings->SourcePath())) Settings->SetSourcePath(DefaultSourcePath(Source, Store));
  return Settings;
}

}  // namespace twk
