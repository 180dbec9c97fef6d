// The per-user registry: one text file in the Windows .reg export format, standing in for the
// current user's registry hive.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Velloran\Tarnwick\StartUp]
//   "DefaultBC"="/home/ann/.local/share/tarnwick/Bookmarks.twk"     string (\\ and \" escaped)
//   "ThemeIndex"=dword:00000000                                    DWORD, 8 hex digits
//   "ProxyPassword"=hex:01,9a,...                                  binary, comma-separated bytes
//   "Notes"=hex(1):41,00,0a,00                                     string holding control
//                                                                  characters, as UTF-16LE
//                                                                  (bytes that are not UTF-8
//                                                                  as U+DC80..U+DCFF)
// Lines end in CR LF; a hex line ending in "\" continues on the next line. Key and value names
// compare without regard to ASCII case, as in the registry. Only HKEY_CURRENT_USER is kept.
//
// The file is $TARNWICK_REGISTRY, else <config dir>/user.reg. Every change is a read-modify-write
// under an flock on "<file>.lock", written to a temporary file, fsynced and renamed into place,
// so a reader never sees a torn file and concurrent writers never lose each other's keys. A file
// that does not parse is renamed to "<file>.bad" (and reported), never overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace twk {

class ERegistryException : public ETwkException {
public:
  using ETwkException::ETwkException;
};

enum class TRegValueType { rtString, rtDWord, rtBinary };

struct TRegValue {
  TRegValueType Type = TRegValueType::rtString;
  std::string Data;     // rtString: the text; rtBinary: the bytes
  uint32_t DWord = 0;   // rtDWord
};

// A parsed registry document. Key paths are "\Software\..." below HKEY_CURRENT_USER.
class TRegistryData {
public:
  // Throws ERegistryException "line N: ..." for text that is not a .reg export.
  static TRegistryData Parse(const std::string& Text);
  std::string ToText() const;

  bool KeyExists(const std::string& Key) const;
  void CreateKey(const std::string& Key);
  const TRegValue* Find(const std::string& Key, const std::string& Name) const;
  void SetValue(const std::string& Key, const std::string& Name, const TRegValue& Value);
  bool DeleteValue(const std::string& Key, const std::string& Name);
  std::vector<std::string> ValueNames(const std::string& Key) const;

private:
  struct TKeyEntry {
    std::string Path;  // as first written
    std::vector<std::pair<std::string, TRegValue>> Values;
  };
  TKeyEntry* FindKey(const std::string& Key);
  const TKeyEntry* FindKey(const std::string& Key) const;
  std::vector<TKeyEntry> FKeys;
};

// "\A\B\" and "A\B" both name "\A\B".
std::string NormalizeRegistryKey(const std::string& Key);

// The registry file of this user.
class TRegistryStore {
public:
  explicit TRegistryStore(std::string Path);
  // The store at $TARNWICK_REGISTRY or <config dir>/user.reg (re-read from the environment).
  static TRegistryStore& Default();

  const std::string& Path() const { return FPath; }
  // The current content; an absent file is empty. A damaged file is set aside as "<file>.bad",
  // reported through DamageReport, and read as empty.
  TRegistryData Read();
  // Applies Change to the current content and writes it back atomically, under the file lock.
  void Update(const std::function<void(TRegistryData&)>& Change);
  // The text of the last damage found ("... was damaged and has been kept as ...bad"), or empty.
  std::string TakeDamageReport();

private:
  TRegistryData ReadUnlocked();
  std::string FPath;
  std::string FDamageReport;
};

// Access to one key at a time, in the manner of the platform's registry object: reads come from
// the content when the key was opened (with this object's own writes on top); writes are
// applied to the file when the key is closed.
class TRegistry {
public:
  explicit TRegistry(TRegistryStore& Store = TRegistryStore::Default());
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // False when the key does not exist and CanCreate is false.
  bool OpenKey(const std::string& Key, bool CanCreate);
  void CloseKey();
  bool KeyExists(const std::string& Key);
  const std::string& CurrentPath() const { return FCurrentKey; }

  bool ValueExists(const std::string& Name) const;
  std::optional<TRegValue> ReadValue(const std::string& Name) const;
  // Typed reads: ERegistryException when the value is missing or of another type.
  std::string ReadString(const std::string& Name) const;
  int32_t ReadInteger(const std::string& Name) const;
  bool ReadBool(const std::string& Name) const;
  std::string ReadBinary(const std::string& Name) const;
  double ReadFloat(const std::string& Name) const;  // 8-byte little-endian IEEE double

  void WriteString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, int32_t Value);
  void WriteBool(const std::string& Name, bool Value);
  void WriteBinary(const std::string& Name, const std::string& Bytes);
  void WriteFloat(const std::string& Name, double Value);
  bool DeleteValue(const std::string& Name);

private:
  void RequireOpen() const;
  TRegistryStore& FStore;
  TRegistryData FSnapshot;
  std::string FCurrentKey;
  bool FOpen = false;
  bool FCreateKey = false;
  std::vector<std::pair<std::string, std::optional<TRegValue>>> FPending;  // name -> value or delete
};

}  // namespace twk
