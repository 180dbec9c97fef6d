// The Internet shortcut reader (.url files, INI form): the parser from bytes, the loader from a
// file, and the bookmark file of the Dorvish store read through it (the richest shortcut form:
// folder, dates, schedule and actions).
//
// Promises checked beyond "no crash, no sanitizer report": every value read is UTF-8, line
// numbers name lines of the text, the first occurrence of a key is the one found, and the
// folder a shortcut names is made safe (no empty, "." or ".." level, no drive, no absolute path).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "import/DorvishDriver.h"
#include "items/Bookmarks.h"
#include "platform/IniFiles.h"
#include "platform/StrUtils.h"

using namespace twk;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::TFuzzScratch::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  const TIniFile Ini = TIniFile::Parse(Text);
  int Lines = 1;
  for (char C : Text) Lines += (C == '\n' || C == '\r');
  for (const TIniFile::TSection& S : Ini.Sections()) {
    TWK_FUZZ_CHECK(S.Line > 0 && S.Line <= Lines, S.Name);
    int LastLine = S.Line;  // a section's values in file order, also when it appears twice
    for (const TIniFile::TValue& V : S.Values) {
      TWK_FUZZ_CHECK(V.Line > LastLine && V.Line <= Lines, V.Key);
      LastLine = V.Line;
      TWK_FUZZ_CHECK(IsValidUtf8(V.Text), V.Key + "=" + V.Text);
      const TIniFile::TValue* Found = Ini.Find(S.Name, V.Key);
      TWK_FUZZ_CHECK(Found == &V, V.Key);
      Ini.ReadInteger(S.Name, V.Key, -1);
      Ini.ReadBool(S.Name, V.Key, false);
    }
  }
  Ini.ReadString("InternetShortcut", "URL");

  const std::string Path = fuzz::TFuzzScratch::Instance().File("shortcut.url");
  fuzz::WriteInput(Path, Data, Size);
  const TIniFile Loaded = TIniFile::Load(Path);
  TWK_FUZZ_CHECK(Loaded.Sections().size() == Ini.Sections().size(), "");
  auto Bookmark = MakeItem<TBookmark>();
  try {
    const std::string Folder = TDorvishBookmarkDriver::ReadBookmarkFile(*Bookmark, Path);
    TWK_FUZZ_CHECK(IsValidUtf8(Folder), Folder);
    size_t Start = 0;
    while (!Folder.empty()) {
      const size_t End = Folder.find('\\', Start);
      const std::string Level = Folder.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
      TWK_FUZZ_CHECK(!Level.empty() && Level != "." && Level != ".." && Level.find('/') == std::string::npos &&
                         !(Start == 0 && Level.size() == 2 && Level[1] == ':'),
                     Folder);
      if (End == std::string::npos) break;
      Start = End + 1;
    }
  } catch (const EProgramError&) {
    // No [InternetShortcut] section: "Invalid Bookmark File".
  }
  return 0;
}
