/*
 * Parses INI text into sections of key and value entries and answers lookups on them. Load checks
 * the size, reads the file and hands the text to Parse; the typed readers go through Find, which
 * compares names without regard to case. Sections and values are searched linearly in file order.
 */
#include "platform/IniFiles.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileUtils.h"
#include "platform/PosixFile.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

std::string ValueText(std::string_view Raw) {
  // The trimmed bytes are tested as a whole, so a single invalid sequence makes the entire value
  // count as Windows-1252.
  const std::string Trimmed = TrimBlanks(Raw);
  return IsValidUtf8(Trimmed) ? Trimmed : Windows1252ToUtf8(Trimmed);
}

}  // namespace

TIniFile TIniFile::Parse(std::string_view Text) {
  TIniFile Ini;
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  TSection* Current = nullptr;
  int LineNo = 0;
  while (!Text.empty()) {
    size_t End = Text.find_first_of("\r\n");
    std::string_view Line = Text.substr(0, End);
    if (End == std::string_view::npos) {
      Text = {};
    } else {
      // CR LF is consumed as one line end, which keeps LineNo right; a lone CR or LF takes one
      // byte.
      Text.remove_prefix(End + ((Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n') ? 2 : 1));
    }
    ++LineNo;
    const std::string Trimmed = TrimBlanks(Line);
    if (Trimmed.empty() || Trimmed[0] == ';') continue;
    if (Trimmed[0] == '[') {
      const size_t Close = Trimmed.find(']');
      if (Close == std::string::npos) {
        Current = nullptr;  // not a section header: what follows belongs to no section
        continue;
      }
      const std::string Name = TrimBlanks(std::string_view(Trimmed).substr(1, Close - 1));
      // Must be cleared before the search, or a new name would leave Current on the previous
      // section and its keys would land there.
      Current = nullptr;
      for (TSection& S : Ini.FSections)
        if (SameText(S.Name, Name)) Current = &S;
      if (!Current) {
        Ini.FSections.push_back({Name, LineNo, {}});
        // push_back may move the sections, so the pointer is taken afresh after it.
        Current = &Ini.FSections.back();
      }
      continue;
    }
    // The first '=' splits the line, so a value may contain more of them: "URL=a?b=c" gives the
    // key "URL" and the value "a?b=c".
    const size_t Eq = Trimmed.find('=');
    if (!Current || Eq == std::string::npos) continue;
    std::string Key = TrimBlanks(std::string_view(Trimmed).substr(0, Eq));
    if (Key.empty()) continue;
    bool Known = false;
    for (const TValue& V : Current->Values) Known = Known || SameText(V.Key, Key);
    // A repeated key is dropped, even when the section was reopened further down, so the first
    // value stands.
    if (!Known) Current->Values.push_back({std::move(Key), ValueText(std::string_view(Trimmed).substr(Eq + 1)), LineNo});
  }
  return Ini;
}

TIniFile TIniFile::Load(const std::string& Path, size_t MaxBytes) {
  struct stat St;
  // If stat fails, nothing is thrown here; ReadFileToString then reports its own error when the
  // file cannot be opened.
  if (stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && static_cast<uint64_t>(St.st_size) > MaxBytes)
    throw EFileError("read", Path, EFBIG);
  return Parse(ReadFileToString(Path));
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view Section) const {
  for (const TSection& S : FSections)
    if (SameText(S.Name, Section)) return &S;
  return nullptr;
}

bool TIniFile::HasSection(std::string_view Section) const { return FindSection(Section) != nullptr; }

// The pointer refers into this object and is valid only as long as the object lives and its
// sections are unchanged.
const TIniFile::TValue* TIniFile::Find(std::string_view Section, std::string_view Key) const {
  const TSection* S = FindSection(Section);
  if (!S) return nullptr;
  for (const TValue& V : S->Values)
    if (SameText(V.Key, Key)) return &V;
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const {
  const TValue* V = Find(Section, Key);
  // A key that is present with an empty value gives the empty text, not Default.
  return V ? V->Text : Default;
}

int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const {
  const TValue* V = Find(Section, Key);
  int32_t Value = 0;
  return V && TryStrToInt(V->Text, Value) ? Value : Default;
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  const TValue* V = Find(Section, Key);
  int32_t Value = 0;
  return V && TryStrToInt(V->Text, Value) ? Value != 0 : Default;
}

}  // namespace twk
