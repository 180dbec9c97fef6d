// A reader of INI-style text files, the layout of Internet shortcut (.url) files:
//
//   [Section]
//   Key=Value
//
// Section and key names are looked up without regard to ASCII case; the first occurrence of a
// key in a section wins, and a section that appears twice is one section. Lines end in LF, CR LF
// or CR; a UTF-8 byte-order mark at the start is skipped; blank lines and lines starting with ";"
// are ignored, as are lines outside any section and lines without "=". Blanks around names and
// values are trimmed. Values are UTF-8: a value that is not valid UTF-8 was written in the
// Windows Latin-1 code page and is converted. The reader keeps the line number of every value,
// so an error can name where it comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

class TIniFile {
public:
  struct TValue {
    std::string Key;
    std::string Text;
    int Line = 0;  // 1-based
  };
  struct TSection {
    std::string Name;
    int Line = 0;
    std::vector<TValue> Values;
  };

  static TIniFile Parse(std::string_view Text);
  // Reads and parses the file; throws EFileError when it cannot be read or is larger than
  // MaxBytes (EFBIG: a shortcut file is a few hundred bytes; a huge one is not a shortcut).
  static TIniFile Load(const std::string& Path, size_t MaxBytes = 1 << 20);

  bool HasSection(std::string_view Section) const;
  const TValue* Find(std::string_view Section, std::string_view Key) const;
  std::string ReadString(std::string_view Section, std::string_view Key, const std::string& Default = "") const;
  // The integer value; Default when the key is absent or not a number.
  int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
  // An integer: 0 false, anything else true; Default when absent or not a number.
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

  const std::vector<TSection>& Sections() const { return FSections; }

private:
  const TSection* FindSection(std::string_view Section) const;
  std::vector<TSection> FSections;
};

}  // namespace twk
