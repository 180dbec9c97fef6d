/*
 * Keeps settings in a text file in the Windows registry export format. TRegistryData holds the
 * keys and values and converts them from and to text; TRegistryStore reads the file and rewrites
 * it under a lock, setting a damaged one aside; TRegistry works on one key at a time. OpenKey
 * takes a snapshot, value reads answer from it with the queued writes on top, and CloseKey applies
 * the queue to a freshly read file. Until then no queued change reaches the disk, and values
 * changed meanwhile by other processes survive unless the queue names them.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "platform/DebugLog.h"
#include "platform/FileUtils.h"
#include "platform/PosixFile.h"
#include "platform/Paths.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
const char kRootName[] = "HKEY_CURRENT_USER";

// ---- UTF-8 <-> UTF-16LE, for strings stored as hex(1) ----

// Bytes that are not UTF-8 (a Latin-1 file name, a cut sequence) become the lone surrogates
// U+DC80..U+DCFF, which Utf16LeToUtf8 turns back into the bytes: any string survives the file.
std::string Utf8ToUtf16Le(const std::string& Text) {
  std::string Out;
  auto Put = [&Out](uint32_t Unit) {
    Out += static_cast<char>(Unit & 0xFF);
    Out += static_cast<char>(Unit >> 8);
  };
  // Indexed by sequence length. The bytes C0 80 decode to 0, below the 0x80 that two bytes must
  // reach, so they are kept as two stray bytes.
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
  for (size_t I = 0; I < Text.size();) {
    const auto B = static_cast<unsigned char>(Text[I]);
    // The lead byte tells the length. For C3 A9 it is 2 and leaves the bits 3; the next byte makes
    // that (3 << 6) | 0x29 = 0xE9. A continuation byte or one from F8 up cannot lead and gives 0.
    const size_t Len = B < 0x80 ? 1 : (B >> 5) == 6 ? 2 : (B >> 4) == 14 ? 3 : (B >> 3) == 30 ? 4 : 0;
    uint32_t Cp = Len == 1 ? B : Len == 2 ? (B & 0x1Fu) : Len == 3 ? (B & 0x0Fu) : (B & 0x07u);
    bool Valid = Len != 0 && I + Len <= Text.size();
    for (size_t K = 1; Valid && K < Len; ++K) {
      const auto C = static_cast<unsigned char>(Text[I + K]);
      Valid = (C & 0xC0) == 0x80;
      Cp = (Cp << 6) | (C & 0x3Fu);
    }
    // Encoded surrogates are refused as well: a U+DC80 accepted here would come back from
    // Utf16LeToUtf8 as the single byte 0x80.
    if (Valid && (Cp < kLeast[Len] || (Cp >= 0xD800 && Cp < 0xE000) || Cp > 0x10FFFF)) Valid = false;
    if (!Valid) {
      // B is at least 0x80 here, since a smaller byte is valid by itself, so the unit lands in
      // DC80..DCFF. Only this one byte is consumed and decoding resumes at the next. A lone E9
      // becomes DCE9, stored as E9 DC.
      Put(0xDC00 + B);
      ++I;
      continue;
    }
    I += Len;
    if (Cp >= 0x10000) {
      // For U+1F600 this leaves 0xF600, whose upper bits give D83D and whose lower ten bits give
      // DE00.
      Cp -= 0x10000;
      Put(0xD800 + (Cp >> 10));
      Put(0xDC00 + (Cp & 0x3FF));
    } else {
      Put(Cp);
    }
  }
  Put(0);  // the terminating NUL the registry keeps
  return Out;
}

void PutUtf8(std::string& Out, uint32_t Cp) {
  if (Cp < 0x80) {
    Out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | (Cp >> 6));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out += static_cast<char>(0xE0 | (Cp >> 12));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Cp >> 18));
    Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
}

std::string Utf16LeToUtf8(const std::string& Bytes) {
  std::string Out;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    uint32_t Unit = static_cast<unsigned char>(Bytes[I]) | (static_cast<unsigned char>(Bytes[I + 1]) << 8);
    // Pairs are joined before the test for DC80..DCFF, because the second half of a real pair may
    // fall into that range and must not be taken for a stray byte.
    if (Unit >= 0xD800 && Unit < 0xDC00 && I + 3 < Bytes.size()) {
      const uint32_t Low = static_cast<unsigned char>(Bytes[I + 2]) | (static_cast<unsigned char>(Bytes[I + 3]) << 8);
      if (Low >= 0xDC00 && Low < 0xE000) {
        Unit = 0x10000 + ((Unit - 0xD800) << 10) + (Low - 0xDC00);
        I += 2;
      }
    }
    if (Unit >= 0xDC80 && Unit <= 0xDCFF) {
      Out += static_cast<char>(Unit - 0xDC00);  // a byte that was not UTF-8 (see Utf8ToUtf16Le)
      continue;
    }
    PutUtf8(Out, Unit);
  }
  // The one terminating NUL the registry keeps; NULs before it belong to the value.
  if (!Out.empty() && Out.back() == '\0') Out.pop_back();
  return Out;
}

// ---- parsing helpers ----

[[noreturn]] void Fail(size_t Line, const std::string& Message) {
  throw ERegistryException(Format("line %zu: %s", Line, Message.c_str()));
}

// Reads a quoted text with \\ and \" escapes starting at Pos (on the opening quote).
std::string ReadQuoted(const std::string& S, size_t& Pos, size_t Line) {
  std::string Out;
  for (++Pos; Pos < S.size(); ++Pos) {
    const char C = S[Pos];
    if (C == '"') {
      // Pos ends up just after the closing quote, where Parse goes on to look for "=" or for
      // surplus text.
      ++Pos;
      return Out;
    }
    if (C == '\\' && Pos + 1 < S.size()) {
      Out += S[++Pos];  // \\ and \" stand for the character after the backslash
      continue;
    }
    Out += C;
  }
  Fail(Line, "missing closing quote");
}

std::string ParseHexBytes(const std::string& S, size_t Line) {
  std::string Out;
  const std::vector<std::string> Parts = SplitString(S, ',');
  for (size_t I = 0; I < Parts.size(); ++I) {
    const std::string T = TrimBlanks(Parts[I]);
    if (T.empty() && I + 1 == Parts.size()) break;  // an empty list or a trailing comma
    // The length is tested first, so that T[0] and T[1] exist. The digits are checked here because
    // strtoul reports no error for a text such as "4g": it would just stop at the "g".
    if (T.size() != 2 || !isxdigit(static_cast<unsigned char>(T[0])) || !isxdigit(static_cast<unsigned char>(T[1])))
      Fail(Line, "bad hex byte \"" + T + "\"");
    Out += static_cast<char>(std::strtoul(T.c_str(), nullptr, 16));
  }
  return Out;
}

std::string QuoteRegString(const std::string& S) {
  std::string Out = "\"";
  for (char C : S) {
    if (C == '\\' || C == '"') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

// A line break inside quotes would end the line for Parse, so ToText writes strings with such
// characters as hex(1).
bool HasControlChars(const std::string& S) {
  for (char C : S)
    if (static_cast<unsigned char>(C) < 0x20) return true;
  return false;
}

std::string HexList(const std::string& Prefix, const std::string& Bytes) {
  // Wrapped like the platform's own exports: "\" at the end of a line, two blanks before the next.
  std::string Out = Prefix;
  size_t LineLen = Prefix.size();
  for (size_t I = 0; I < Bytes.size(); ++I) {
    Out += Format("%02x", static_cast<unsigned char>(Bytes[I]));
    LineLen += 2;
    if (I + 1 < Bytes.size()) {
      Out += ',';
      ++LineLen;
      // The count starts at the prefix and leaves out the value name before it. With "hex:" the
      // first line takes 24 bytes (4 + 24 * 3 = 76), later ones 25 (2 + 25 * 3 = 77). The last
      // byte has no comma and so no break after it.
      if (LineLen > 75) {
        Out += "\\\r\n  ";
        LineLen = 2;
      }
    }
  }
  return Out;
}

bool SameKey(const std::string& A, const std::string& B) { return SameText(A, B); }

}  // namespace

std::string NormalizeRegistryKey(const std::string& Key) {
  std::string Path = "\\";
  Path += TrimBackslashes(Key);
  return Path;
}

// ---------------------------------------------------------------------------------------------
// TRegistryData

TRegistryData TRegistryData::Parse(const std::string& Input) {
  std::string Text = Input;
  if (Text.compare(0, 2, "\xFF\xFE") == 0) Text = Utf16LeToUtf8(Text.substr(2));  // an export saved as UTF-16
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) Text.erase(0, 3);

  std::vector<std::string> Lines = SplitString(Text, '\n');
  TRegistryData Data;
  TKeyEntry* Current = nullptr;
  bool SkipKey = false;
  bool SeenHeader = false;
  for (size_t I = 0; I < Lines.size(); ++I) {
    // Taken before continuation lines are joined, so an error in a wrapped hex list names its
    // first line.
    const size_t LineNo = I + 1;
    std::string Line = Lines[I];
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Hex lists continue over lines ending in "\".
    while (!Line.empty() && Line.back() == '\\' && Line.find("=hex") != std::string::npos && I + 1 < Lines.size()) {
      // "hex:01,\" followed by "  02" becomes "hex:01,02". A quoted value is not caught by this,
      // even if its text ends in a backslash, since its line ends in the quote.
      Line.pop_back();
      std::string Next = Lines[++I];
      if (!Next.empty() && Next.back() == '\r') Next.pop_back();
      Line += TrimBlanks(Next);
    }
    const std::string Trimmed = TrimBlanks(Line);
    if (Trimmed.empty() || Trimmed[0] == ';') continue;
    if (!SeenHeader) {
      if (Trimmed != kHeader && Trimmed != "REGEDIT4") Fail(LineNo, "not a registry export (no header line)");
      SeenHeader = true;
      continue;
    }
    if (Trimmed[0] == '[') {
      // A lone "[" fails here too, so size() - 2 below cannot wrap around.
      if (Trimmed.back() != ']') Fail(LineNo, "missing ] after the key name");
      std::string Name = Trimmed.substr(1, Trimmed.size() - 2);
      // Decided anew at each key line; while it is set, value lines are passed over without being
      // checked.
      SkipKey = !Name.empty() && Name[0] == '-';  // a key to delete on import: nothing to keep
      if (SkipKey) continue;
      const size_t Slash = Name.find('\\');
      const std::string Root = Name.substr(0, Slash);
      if (!SameText(Root, kRootName) && !SameText(Root, "HKCU")) {
        SkipKey = true;  // other hives are not ours
        continue;
      }
      const std::string Path = NormalizeRegistryKey(Slash == std::string::npos ? "" : Name.substr(Slash));
      Data.CreateKey(Path);
      // Looked up after CreateKey, because adding a key may move the entries. A key listed twice
      // gets all its values in the one entry.
      Current = Data.FindKey(Path);
      continue;
    }
    if (SkipKey) continue;
    if (!Current) Fail(LineNo, "a value before the first key");
    size_t Pos = 0;
    std::string Name;
    if (Trimmed[0] == '@') {
      // "@" is the key's default value; it is kept under the empty name, which ToText turns back
      // into "@".
      Pos = 1;
    } else if (Trimmed[0] == '"') {
      Name = ReadQuoted(Trimmed, Pos, LineNo);
    } else {
      Fail(LineNo, "expected a value name in quotes");
    }
    while (Pos < Trimmed.size() && Trimmed[Pos] == ' ') ++Pos;
    if (Pos >= Trimmed.size() || Trimmed[Pos] != '=') Fail(LineNo, "expected = after the value name");
    ++Pos;
    while (Pos < Trimmed.size() && Trimmed[Pos] == ' ') ++Pos;
    const std::string Rest = Trimmed.substr(Pos);
    TRegValue Value;
    if (Rest == "-") {
      continue;  // a value to delete on import
    } else if (!Rest.empty() && Rest[0] == '"') {
      size_t P = 0;
      Value.Data = ReadQuoted(Rest, P, LineNo);
      if (TrimBlanks(Rest.substr(P)).size() != 0) Fail(LineNo, "text after the closing quote");
    } else if (Rest.compare(0, 6, "dword:") == 0) {
      const std::string Hex = Rest.substr(6);
      // strtoul alone would also take blanks or a sign. Eight hex digits are the most that fit the
      // 32 bits of DWord.
      if (Hex.empty() || Hex.size() > 8 || Hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail(LineNo, "bad dword \"" + Hex + "\"");
      Value.Type = TRegValueType::rtDWord;
      Value.DWord = static_cast<uint32_t>(std::strtoul(Hex.c_str(), nullptr, 16));
    } else if (Rest.compare(0, 4, "hex:") == 0) {
      Value.Type = TRegValueType::rtBinary;
      Value.Data = ParseHexBytes(Rest.substr(4), LineNo);
    } else if (Rest.compare(0, 4, "hex(") == 0) {
      const size_t Close = Rest.find("):");
      if (Close == std::string::npos) Fail(LineNo, "bad typed hex value");
      const std::string Kind = Rest.substr(4, Close - 4);
      const std::string Bytes = ParseHexBytes(Rest.substr(Close + 2), LineNo);
      // Kinds 1 and 2 are the plain and the expandable string, both UTF-16: 41,00,00,00 gives "A".
      // Value.Type keeps its default for them, as in the quoted form. Other kinds stay raw bytes,
      // which ToText writes as "hex:" without the kind.
      if (Kind == "1" || Kind == "2") {
        Value.Data = Utf16LeToUtf8(Bytes);
      } else {
        Value.Type = TRegValueType::rtBinary;
        Value.Data = Bytes;
      }
    } else {
      Fail(LineNo, "unknown value form \"" + Rest.substr(0, 20) + "\"");
    }
    Current->Values.emplace_back(Name, Value);
  }
  // Reached without a header when the text has only blank lines and comments. An empty file is
  // accepted as a registry without keys, one with just comments is not.
  if (!SeenHeader && !TrimBlanks(Text).empty()) Fail(1, "not a registry export (no header line)");
  return Data;
}

std::string TRegistryData::ToText() const {
  std::string Out = std::string(kHeader) + "\r\n";
  for (const TKeyEntry& Key : FKeys) {
    // The root key's path is a lone backslash, which must not show up after the root name.
    Out += "\r\n[" + std::string(kRootName) + (Key.Path == "\\" ? "" : Key.Path) + "]\r\n";
    for (const auto& [Name, Value] : Key.Values) {
      Out += Name.empty() ? std::string("@") : QuoteRegString(Name);
      Out += '=';
      switch (Value.Type) {
        case TRegValueType::rtString:
          Out += HasControlChars(Value.Data) ? HexList("hex(1):", Utf8ToUtf16Le(Value.Data))
                                             : QuoteRegString(Value.Data);
          break;
        case TRegValueType::rtDWord: Out += Format("dword:%08x", Value.DWord); break;
        case TRegValueType::rtBinary: Out += HexList("hex:", Value.Data); break;
      }
      Out += "\r\n";
    }
  }
  return Out;
}

TRegistryData::TKeyEntry* TRegistryData::FindKey(const std::string& Key) {
  const std::string Path = NormalizeRegistryKey(Key);
  for (TKeyEntry& E : FKeys)
    if (SameKey(E.Path, Path)) return &E;
  return nullptr;
}

const TRegistryData::TKeyEntry* TRegistryData::FindKey(const std::string& Key) const {
  return const_cast<TRegistryData*>(this)->FindKey(Key);
}

bool TRegistryData::KeyExists(const std::string& Key) const { return FindKey(Key) != nullptr; }

void TRegistryData::CreateKey(const std::string& Key) {
  if (!FindKey(Key)) FKeys.push_back(TKeyEntry{NormalizeRegistryKey(Key), {}});
}

const TRegValue* TRegistryData::Find(const std::string& Key, const std::string& Name) const {
  const TKeyEntry* E = FindKey(Key);
  if (!E) return nullptr;
  for (const auto& [N, V] : E->Values)
    if (SameText(N, Name)) return &V;
  return nullptr;
}

void TRegistryData::SetValue(const std::string& Key, const std::string& Name, const TRegValue& Value) {
  // With the key created first, FindKey below cannot return null.
  CreateKey(Key);
  TKeyEntry* E = FindKey(Key);
  for (auto& [N, V] : E->Values)
    if (SameText(N, Name)) {
      // The entry keeps its place and the spelling of its name; only the value changes.
      V = Value;
      return;
    }
  E->Values.emplace_back(Name, Value);
}

bool TRegistryData::DeleteValue(const std::string& Key, const std::string& Name) {
  TKeyEntry* E = FindKey(Key);
  if (!E) return false;
  for (auto It = E->Values.begin(); It != E->Values.end(); ++It)
    if (SameText(It->first, Name)) {
      E->Values.erase(It);
      return true;
    }
  return false;
}

std::vector<std::string> TRegistryData::ValueNames(const std::string& Key) const {
  std::vector<std::string> Names;
  if (const TKeyEntry* E = FindKey(Key))
    for (const auto& [N, V] : E->Values) Names.push_back(N);
  return Names;
}

// ---------------------------------------------------------------------------------------------
// TRegistryStore

namespace {

bool ReadWholeFile(const std::string& Path, std::string& Text) {
  try {
    Text = ReadFileToString(Path);
    return true;
  } catch (const EFileError& E) {
    // Only a missing file counts as having no settings. Were an unreadable one treated the same,
    // Update would go on to write defaults over it.
    if (E.ErrorNumber() == ENOENT) return false;
    throw ERegistryException("Cannot read the registry file " + Path + ": " + E.SystemText());
  }
}

// Taken on a separate file that stays in place, since the registry file itself may be renamed
// while the lock is held. flock belongs to the opened file, so two of these objects exclude each
// other even between threads of one process.
class TFileLock {
public:
  explicit TFileLock(const std::string& Path) {
    // Without O_CLOEXEC, a program started meanwhile would inherit the descriptor and could hold
    // the lock beyond this object's life.
    FFd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) throw ERegistryException("Cannot lock the registry file " + Path + ": " + std::strerror(errno));
    while (flock(FFd, LOCK_EX) != 0)
      if (errno != EINTR) {
        const int Err = errno;
        close(FFd);
        throw ERegistryException("Cannot lock the registry file " + Path + ": " + std::strerror(Err));
      }
  }
  ~TFileLock() { close(FFd); }  // closing releases the lock
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

private:
  int FFd;
};

std::string DefaultRegistryPath() {
  if (const char* P = std::getenv("TARNWICK_REGISTRY"); P && *P) return P;
  return UserConfigDir() + "/user.reg";
}

}  // namespace

TRegistryStore::TRegistryStore(std::string Path) : FPath(std::move(Path)) {}

TRegistryStore& TRegistryStore::Default() {
  static std::mutex Mutex;
  // The path is worked out at each call, so a changed environment variable leads to another store,
  // while references handed out earlier stay valid.
  static std::map<std::string, std::unique_ptr<TRegistryStore>> Stores;  // one per path, never freed
  std::lock_guard<std::mutex> Guard(Mutex);
  const std::string Path = DefaultRegistryPath();
  auto& Slot = Stores[Path];
  if (!Slot) Slot = std::make_unique<TRegistryStore>(Path);
  return *Slot;
}

// Its callers hold the lock, because a damaged file is renamed here. A missing file and one set
// aside both give empty data; if the rename fails, it throws, so that Update does not overwrite
// the damaged file.
TRegistryData TRegistryStore::ReadUnlocked() {
  std::string Text;
  if (!ReadWholeFile(FPath, Text)) return {};
  try {
    return TRegistryData::Parse(Text);
  } catch (const ERegistryException& E) {
    // Keep the damaged file for the user instead of overwriting it with defaults.
    const std::string Bad = FPath + ".bad";
    if (rename(FPath.c_str(), Bad.c_str()) != 0)
      throw ERegistryException("The registry file " + FPath + " is damaged (" + E.what() +
                               ") and cannot be set aside: " + std::strerror(errno));
    FDamageReport = "The settings file " + FPath + " was damaged (" + E.what() + "); it has been kept as " + Bad +
                    " and the settings start from their defaults.";
    DebugLog(FDamageReport);
    return {};
  }
}

// The first try goes without the lock, so reading an intact file does not wait for a writer.
TRegistryData TRegistryStore::Read() {
  std::string Text;
  if (!ReadWholeFile(FPath, Text)) return {};
  try {
    return TRegistryData::Parse(Text);
  } catch (const ERegistryException&) {
    // Set it aside under the lock, so a writer that just replaced it is not undone.
    const size_t Slash = FPath.rfind('/');
    if (Slash != std::string::npos && Slash > 0) ForceDirectories(FPath.substr(0, Slash), 0700);
    TFileLock Lock(FPath + ".lock");
    // Reads the file again, since another process may have replaced or moved it before the lock
    // was granted; only a file that is still damaged is set aside.
    return ReadUnlocked();
  }
}

// Change receives what is on disk now, not a caller's older snapshot. If it throws, nothing is
// written and the lock is released. It must not call Update for the same file: the inner lock
// would wait for the outer one without end.
void TRegistryStore::Update(const std::function<void(TRegistryData&)>& Change) {
  const size_t Slash = FPath.rfind('/');
  if (Slash != std::string::npos && Slash > 0) ForceDirectories(FPath.substr(0, Slash), 0700);
  TFileLock Lock(FPath + ".lock");
  TRegistryData Data = ReadUnlocked();
  Change(Data);
  try {
    WriteStringToFile(FPath, Data.ToText(), 0600);
  } catch (const EFileError& E) {
    throw ERegistryException("Cannot write the registry file " + FPath + ": " + E.SystemText());
  }
}

std::string TRegistryStore::TakeDamageReport() {
  std::string Report;
  // The swap empties the stored report, so one damage is told once.
  Report.swap(FDamageReport);
  return Report;
}

// ---------------------------------------------------------------------------------------------
// TRegistry

TRegistry::TRegistry(TRegistryStore& Store) : FStore(Store) {}

// An exception leaving a destructor would end the program, so a failed write is only logged here.
// A caller that has to know about it calls CloseKey itself.
TRegistry::~TRegistry() {
  try {
    CloseKey();
  } catch (const std::exception& E) {
    DebugLog(std::string("Registry: ") + E.what());
  }
}

// Asks the file, not the snapshot: a key that OpenKey is about to create does not show before
// CloseKey.
bool TRegistry::KeyExists(const std::string& Key) { return FStore.Read().KeyExists(Key); }

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  // Comes first, so that changes queued for the previous key are written before the new snapshot
  // is taken.
  CloseKey();
  FSnapshot = FStore.Read();
  FCurrentKey = NormalizeRegistryKey(Key);
  if (!FSnapshot.KeyExists(FCurrentKey) && !CanCreate) return false;
  // Creation is only noted here; CloseKey then adds the key even if no value was written.
  FCreateKey = !FSnapshot.KeyExists(FCurrentKey);
  FOpen = true;
  return true;
}

void TRegistry::CloseKey() {
  if (!FOpen) return;
  // The key is marked closed and the queue emptied before the update. If that throws, the queued
  // changes are dropped and the destructor does not try them again.
  FOpen = false;
  if (FPending.empty() && !FCreateKey) return;
  auto Pending = std::move(FPending);
  FPending.clear();
  const std::string Key = FCurrentKey;
  FStore.Update([&](TRegistryData& Data) {
    // The key may be new, or may have gone from the file since OpenKey. The queue is applied in
    // order, so the last change to a name wins.
    Data.CreateKey(Key);
    for (const auto& [Name, Value] : Pending) {
      if (Value)
        Data.SetValue(Key, Name, *Value);
      else
        Data.DeleteValue(Key, Name);
    }
  });
}

void TRegistry::RequireOpen() const {
  if (!FOpen) throw ERegistryException("Registry: no key is open");
}

std::optional<TRegValue> TRegistry::ReadValue(const std::string& Name) const {
  RequireOpen();
  // Searched from the newest entry, so the last queued change to a name counts. A queued deletion
  // is an empty optional, which hides the value still in the snapshot.
  for (auto It = FPending.rbegin(); It != FPending.rend(); ++It)
    if (SameText(It->first, Name)) return It->second;
  if (const TRegValue* V = FSnapshot.Find(FCurrentKey, Name)) return *V;
  return std::nullopt;
}

bool TRegistry::ValueExists(const std::string& Name) const { return ReadValue(Name).has_value(); }

static TRegValue RequireType(const std::optional<TRegValue>& V, TRegValueType Type, const std::string& Name) {
  if (!V) throw ERegistryException("Registry: value " + Name + " does not exist");
  if (V->Type != Type) throw ERegistryException("Invalid data type for '" + Name + "'");
  return *V;
}

std::string TRegistry::ReadString(const std::string& Name) const {
  return RequireType(ReadValue(Name), TRegValueType::rtString, Name).Data;
}

int32_t TRegistry::ReadInteger(const std::string& Name) const {
  // The bits are taken as signed: dword:ffffffff reads as -1, and WriteInteger casts the other
  // way.
  return static_cast<int32_t>(RequireType(ReadValue(Name), TRegValueType::rtDWord, Name).DWord);
}

bool TRegistry::ReadBool(const std::string& Name) const { return ReadInteger(Name) != 0; }

std::string TRegistry::ReadBinary(const std::string& Name) const {
  return RequireType(ReadValue(Name), TRegValueType::rtBinary, Name).Data;
}

double TRegistry::ReadFloat(const std::string& Name) const {
  const std::string Bytes = ReadBinary(Name);
  if (Bytes.size() != 8) throw ERegistryException("Invalid data type for '" + Name + "'");
  uint64_t Bits = 0;
  // The bytes are stored lowest first and so gathered from index 7 down, independent of the
  // machine's byte order. 1.0 has the bits 3FF0000000000000 and is stored as six bytes 00, then F0
  // and 3F.
  for (int I = 7; I >= 0; --I) Bits = (Bits << 8) | static_cast<unsigned char>(Bytes[static_cast<size_t>(I)]);
  double Value;
  std::memcpy(&Value, &Bits, sizeof Value);
  return Value;
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  RequireOpen();
  FPending.emplace_back(Name, TRegValue{TRegValueType::rtString, Value, 0});
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  RequireOpen();
  FPending.emplace_back(Name, TRegValue{TRegValueType::rtDWord, {}, static_cast<uint32_t>(Value)});
}

void TRegistry::WriteBool(const std::string& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

void TRegistry::WriteBinary(const std::string& Name, const std::string& Bytes) {
  RequireOpen();
  FPending.emplace_back(Name, TRegValue{TRegValueType::rtBinary, Bytes, 0});
}

void TRegistry::WriteFloat(const std::string& Name, double Value) {
  uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof Bits);
  std::string Bytes(8, '\0');
  for (size_t I = 0; I < 8; ++I) Bytes[I] = static_cast<char>((Bits >> (8 * I)) & 0xFF);
  WriteBinary(Name, Bytes);
}

bool TRegistry::DeleteValue(const std::string& Name) {
  // Also throws if no key is open, before anything is queued. The answer takes the queue into
  // account, so deleting the same value twice gives true, then false.
  const bool Existed = ValueExists(Name);
  FPending.emplace_back(Name, std::nullopt);
  return Existed;
}

}  // namespace twk
