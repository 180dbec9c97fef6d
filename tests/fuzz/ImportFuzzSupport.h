// The bookmark-file fuzz targets share this: one bookmark store read through the import engine
// into its scratch collection, as `tarnwick-cli import` and the import dialog read it, and a
// walk over what was read that checks what every import promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "FuzzSupport.h"
#include "collection/UdbBookmarkCollections.h"
#include "import/BookmarkDriver.h"
#include "import/NetscapeDriver.h"
#include "import/SyncEngine.h"
#include "import/SyncSettings.h"
#include "items/Bookmarks.h"
#include "platform/Registry.h"
#include "platform/StrUtils.h"

namespace twk::fuzz {

// Every bookmark has an http or https address; names are UTF-8 without control characters (and,
// for folders, not empty and without "\\", which separates the levels of a path); folders nest
// no deeper than the import allows, and the tree has no cycle.
inline void CheckImported(TBookmarkCollection& C, int32_t Folder, int Depth, std::unordered_set<int32_t>& Seen) {
  TWK_FUZZ_CHECK(Seen.insert(Folder).second, "a folder reached twice");
  TWK_FUZZ_CHECK(Depth <= kMaxImportDepth + 1, "folders nest too deep");
  TItemList Bookmarks(true);
  C.GetBookmarks(Bookmarks, Folder, true, nullptr);
  for (int I = 0; I < Bookmarks.Count(); ++I) {
    const auto* B = ItemAs<TBasicBookmark>(Bookmarks.Items(I));
    TWK_FUZZ_CHECK(B != nullptr, "a bookmark list holds something else");
    TWK_FUZZ_CHECK(IsWebAddress(B->Url()), B->Url());
    TWK_FUZZ_CHECK(IsValidUtf8(B->Name()), B->Name());
    for (char Ch : B->Name()) TWK_FUZZ_CHECK(static_cast<unsigned char>(Ch) >= 32 && Ch != 127, B->Name());
  }
  TItemList Folders(true);
  C.GetFolders(Folders, Folder, true, false);
  for (int I = 0; I < Folders.Count(); ++I) {
    const std::string& Name = Folders.Items(I)->Name();
    TWK_FUZZ_CHECK(!Name.empty() && IsValidUtf8(Name), Name);
    TWK_FUZZ_CHECK(Name.find('\\') == std::string::npos, Name);
    for (char Ch : Name) TWK_FUZZ_CHECK(static_cast<unsigned char>(Ch) >= 32 && Ch != 127, Name);
    CheckImported(C, Folders.Items(I)->ID(), Depth + 1, Seen);
  }
}

// Reads the bytes as the store of Source, from a file of the given name; a store that cannot be
// read at all throws ETwkException naming the file, which is the expected end for most inputs.
inline void ImportStore(TSyncSource Source, const char* FileName, const uint8_t* Data, size_t Size) {
  static TRegistryStore Store(TFuzzScratch::Instance().File("config/user.reg"));
  const std::string Path = TFuzzScratch::Instance().File(FileName);
  WriteInput(Path, Data, Size);
  // One engine for the run: each load empties its scratch collection first, and making the
  // scratch collection anew for every input would cost most of the time. It is never destroyed:
  // its destructor would run after the engine's own function-local tables are gone.
  static TSyncEngine& Engine = *new TSyncEngine;
  std::unique_ptr<TSyncSettings> Settings = TSyncSettings::ForSource(Source, false, &Store);
  Settings->SetSourcePath(Path);
  try {
    Engine.LoadBookmarks(Source, *Settings);
  } catch (const ETwkException& E) {
    TWK_FUZZ_CHECK(std::string(E.what()).find(Path) != std::string::npos, E.what());
  }
  std::unordered_set<int32_t> Seen;
  CheckImported(Engine.ScratchCollection(), kRootId, 0, Seen);
}

}  // namespace twk::fuzz
