/*
 * Exercises the registry that is kept as a text file, from the inside out. TRegistryData holds
 * keys and values and turns them into text and back; TRegistryStore reads that text from a file
 * and changes it through Update; TRegistry opens one key of a store and reads and writes typed
 * values. The rule behind most tests is that a value comes back byte for byte after its way
 * through the text. Tests that need a file work in a temporary directory of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileUtils.h"
#include "platform/PosixFile.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

using test::TTempDir;

// Key paths leave out the root, which ToText adds as HKEY_CURRENT_USER, and a missing leading or
// extra trailing backslash makes no difference. A value with an empty name is the key's default
// and is written as "@".
TEST(RegistryData, EveryValueFormRoundTrips) {
  TRegistryData D;
  D.SetValue("\\Software\\A", "Text", {TRegValueType::rtString, "C:\\dir \"quoted\" \xc3\xa9", 0});
  // Line ends and tabs do not fit the quoted form, so this string is written as hex(1), UTF-16
  // with the low byte first: "on" becomes 6f,00,6e,00.
  D.SetValue("\\Software\\A", "Lines", {TRegValueType::rtString, "one\r\ntwo\t\xf0\x9f\x98\x80", 0});
  D.SetValue("\\Software\\A", "Count", {TRegValueType::rtDWord, {}, 0xFFFFFFFEu});
  // 102 bytes are enough to make the hex list wrap.
  D.SetValue("\\Software\\A", "Blob", {TRegValueType::rtBinary, std::string(100, '\x7f') + std::string("\0\xff", 2), 0});
  D.SetValue("\\Software\\A", "Empty", {TRegValueType::rtBinary, "", 0});
  D.SetValue("Software\\B\\", "", {TRegValueType::rtString, "default", 0});
  const std::string Text = D.ToText();
  EXPECT_EQ(Text.rfind("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n", 0), 0u);
  EXPECT_NE(Text.find("\"Text\"=\"C:\\\\dir \\\"quoted\\\" \xc3\xa9\"\r\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Count\"=dword:fffffffe\r\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Lines\"=hex(1):6f,00,6e,00"), std::string::npos);
  EXPECT_NE(Text.find(",\\\r\n  7f,"), std::string::npos) << "long hex lists continue on the next line";
  EXPECT_NE(Text.find("@=\"default\""), std::string::npos);

  const TRegistryData Back = TRegistryData::Parse(Text);
  for (const char* Name : {"Text", "Lines", "Count", "Blob", "Empty"}) {
    const TRegValue* A = D.Find("\\Software\\A", Name);
    const TRegValue* B = Back.Find("\\SOFTWARE\\a", Name);  // keys and names ignore case
    ASSERT_NE(B, nullptr) << Name;
    EXPECT_EQ(A->Type, B->Type) << Name;
    EXPECT_EQ(A->Data, B->Data) << Name;
    EXPECT_EQ(A->DWord, B->DWord) << Name;
  }
  // Writing the data read back gives the same text, so order and spelling are stable too.
  EXPECT_EQ(Back.ToText(), Text);
}

// Keys under other roots are skipped without an error, blanks around "=" are allowed, and "=-"
// leaves no value behind. A type without a form of its own, such as hex(b), is still read, with
// its eight bytes.
TEST(RegistryData, ReadsExportsOfOtherEditors) {
  const TRegistryData D = TRegistryData::Parse(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n; a comment\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Skipped\"=\"x\"\n"
      "[HKEY_CURRENT_USER\\Software\\X]\n\"N\" = dword:0000002a\n\"Gone\"=-\n\"H\"=hex(b):01,00,00,00,00,00,00,00\n");
  ASSERT_TRUE(D.KeyExists("\\Software\\X"));
  EXPECT_FALSE(D.KeyExists("\\Software\\Other"));
  EXPECT_EQ(D.Find("\\Software\\X", "n")->DWord, 42u);
  EXPECT_EQ(D.Find("\\Software\\X", "Gone"), nullptr);
  EXPECT_EQ(D.Find("\\Software\\X", "H")->Data.size(), 8u);
}

// Apart from the first text, each has a proper header and one fault, so a single lenient check
// shows up. dword:123456789 has nine digits, one more than 32 bits can hold.
TEST(RegistryData, MalformedTextIsRefusedWithItsLine) {
  const char* Bad[] = {
      "not a registry file",
      "Windows Registry Editor Version 5.00\n\"Orphan\"=\"value before a key\"",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=dword:xyz\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=dword:123456789\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=hex:1,zz\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=\"unterminated\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=\"a\" trailing\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\nN=\"unquoted name\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=qword:1\n",
  };
  for (const char* Text : Bad) EXPECT_THROW(TRegistryData::Parse(Text), ERegistryException) << Text;
  try {
    TRegistryData::Parse("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"N\"=dword:xyz\n");
  } catch (const ERegistryException& E) {
    EXPECT_EQ(std::string(E.what()).rfind("line 3:", 0), 0u);
  }
  // Empty text is an empty registry, not a damaged one.
  EXPECT_NO_THROW(TRegistryData::Parse(""));
}

// Damage must not cost the user the old contents: Read gives an empty registry, the text remains
// under ".bad", and the next Update writes a new file beside it.
TEST(RegistryStore, DamagedFileIsKeptAsideNotOverwritten) {
  TTempDir Dir;
  const std::string File = Dir.Path + "/user.reg";
  WriteStringToFile(File, "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\ngarbage");
  TRegistryStore Store(File);
  EXPECT_FALSE(Store.Read().KeyExists("\\A"));
  EXPECT_EQ(ReadFileToString(File + ".bad").find("garbage") != std::string::npos, true);
  // Taking the report also clears it, so the damage is reported once.
  const std::string Report = Store.TakeDamageReport();
  EXPECT_NE(Report.find("user.reg.bad"), std::string::npos);
  EXPECT_TRUE(Store.TakeDamageReport().empty());

  Store.Update([](TRegistryData& D) { D.SetValue("\\A", "V", {TRegValueType::rtDWord, {}, 1}); });
  struct stat St;
  ASSERT_EQ(stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_TRUE(Store.Read().KeyExists("\\A"));
  EXPECT_NE(ReadFileToString(File + ".bad").find("garbage"), std::string::npos) << "the damaged copy stays";
}

// The writers are processes, each with its own TRegistryStore, so the store must keep them apart
// through the file system and not by a lock in memory. An Update has to read, change and write as
// one step; otherwise a writer starting from old contents would drop another's key.
TEST(RegistryStore, ConcurrentWritersNeverTearOrLoseKeys) {
  TTempDir Dir;
  const std::string File = Dir.Path + "/user.reg";
  constexpr int kWriters = 4, kRounds = 40;
  std::vector<pid_t> Children;
  for (int W = 0; W < kWriters; ++W) {
    const pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      TRegistryStore Store(File);
      for (int R = 1; R <= kRounds; ++R)
        Store.Update([&](TRegistryData& D) {
          D.SetValue("\\Writer" + std::to_string(W), "Round", {TRegValueType::rtDWord, {}, static_cast<uint32_t>(R)});
          // All writers compete for this value. 500 equal letters make a mixture of two writes
          // visible.
          D.SetValue("\\Shared", "Last", {TRegValueType::rtString, std::string(500, static_cast<char>('a' + W)), 0});
        });
      // Ends the child at once, so that it neither goes on with the parent's loop nor runs Dir's
      // destructor or the exit handlers inherited from the test program.
      _exit(0);
    }
    Children.push_back(Pid);
  }
  int TornReads = 0;
  for (int I = 0; I < 200; ++I) {
    // Reads the file directly, without the store, so a half-written state would be seen. A file
    // that does not exist yet is no failure; one that does not parse is.
    try {
      const std::string Text = ReadFileToString(File);
      TRegistryData::Parse(Text);
    } catch (const EFileError&) {
      // not written yet
    } catch (const ERegistryException&) {
      ++TornReads;
    }
  }
  for (pid_t Pid : Children) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  EXPECT_EQ(TornReads, 0);
  const TRegistryData D = TRegistryStore(File).Read();
  // Each writer's key must be there with its last round, 40, even though the others kept rewriting
  // the same file.
  for (int W = 0; W < kWriters; ++W) EXPECT_EQ(D.Find("\\Writer" + std::to_string(W), "Round")->DWord, 40u);
  // Which writer came last is open, so the value is compared with its own first letter.
  const std::string Last = D.Find("\\Shared", "Last")->Data;
  EXPECT_EQ(Last, std::string(500, Last[0])) << "one writer's value whole, never a mix";
}

// Writes wait in the TRegistry until its key is closed, here by the end of the inner block, and
// only then can a second TRegistry on the same store see them.
TEST(Registry, TypedAccessAndDeferredWrites) {
  TTempDir Dir;
  TRegistryStore Store(Dir.Path + "/user.reg");
  {
    TRegistry R(Store);
    EXPECT_FALSE(R.OpenKey("\\Software\\T", false));
    ASSERT_TRUE(R.OpenKey("\\Software\\T", true));
    R.WriteString("S", "text");
    R.WriteInteger("I", -5);
    R.WriteFloat("F", 45000.123456789);
    EXPECT_EQ(R.ReadInteger("I"), -5) << "own writes are visible before closing";
  }
  TRegistry R(Store);
  ASSERT_TRUE(R.OpenKey("Software\\T\\", false));
  EXPECT_EQ(R.ReadString("S"), "text");
  EXPECT_EQ(R.ReadInteger("I"), -5);
  const double F = R.ReadFloat("F"), Expected = 45000.123456789;
  // The number must return with the same bits; a nearly equal one would not do.
  EXPECT_EQ(std::memcmp(&F, &Expected, sizeof F), 0);
  // Reading as the wrong type and reading a missing value both throw; no default is made up.
  EXPECT_THROW(R.ReadInteger("S"), ERegistryException);
  EXPECT_THROW(R.ReadString("Missing"), ERegistryException);
  EXPECT_TRUE(R.DeleteValue("S"));
  R.CloseKey();
  EXPECT_EQ(Store.Read().Find("\\Software\\T", "S"), nullptr);
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// Found by fuzzing: a string ending in NUL bytes is written as hex(1) with one terminating NUL,
// and the reader dropped every trailing NUL, so the value changed on its way through the file.
// Only the one terminator goes; files of other editors still read without it.
TEST(RegistryData, StringsEndingInNulSurviveTheFile) {
  // NUL bytes need an explicit length, since a string made from a bare literal would stop at the
  // first one.
  struct TCase {
    std::string Value;
  } Cases[] = {{std::string("x\0", 2)}, {std::string("\0", 1)}, {std::string("a\r\n\0\0\0", 6)}, {"\x01"}, {""}};
  for (const TCase& Case : Cases) {
    TRegistryData D;
    D.SetValue("\\Software\\A", "V", {TRegValueType::rtString, Case.Value, 0});
    const std::string Text = D.ToText();
    const TRegistryData Read = TRegistryData::Parse(Text);
    const TRegValue* Back = Read.Find("\\Software\\A", "V");
    ASSERT_NE(Back, nullptr) << Text;
    EXPECT_EQ(Back->Data, Case.Value) << Text;
  }
  // "T" ends with a terminator and "U" does not, yet both read as "A". "U" is also of type hex(2),
  // which is read as text like hex(1).
  const TRegistryData Other = TRegistryData::Parse(
      "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"T\"=hex(1):41,00,00,00\r\n"
      "\"U\"=hex(2):41,00\r\n");
  EXPECT_EQ(Other.Find("\\A", "T")->Data, "A");
  EXPECT_EQ(Other.Find("\\A", "U")->Data, "A");

  // The input the fuzzer found: after one read and write, a second gives the same text.
  const std::string Input = ReadFileToString(std::string(TWK_FIXTURES_DIR) + "/fuzz/registry-nul-ended-string.reg");
  // The input may be spelled differently from what ToText writes, so the first output, not the
  // input, is what the second must match.
  const std::string Written = TRegistryData::Parse(Input).ToText();
  EXPECT_EQ(TRegistryData::Parse(Written).ToText(), Written);
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// Found by fuzzing: a string with control characters is written as UTF-16, and bytes in it that
// were not UTF-8 were read as parts of sequences they did not belong to ("/\xd8\x05" came back
// as "/\xd8\x85"), so the value changed when the file was written. Such bytes are now written as
// U+DC80..U+DCFF and read back as the bytes.
TEST(RegistryData, StringsThatAreNotUtf8SurviveTheFile) {
  // Each value contains a control character, which forces the UTF-16 form; without one the stray
  // bytes would not be put to this test.
  const std::string Cases[] = {
      "/\xd8\x05",               // a lead byte before a control character
      "caf\xe9\t",               // Latin-1
      "\xff\x01\x80",            // no lead byte at all
      "\xc0\x80\x01",            // an overlong NUL
      "\xed\xa0\x80\n",          // an encoded surrogate
      "\xf4\x90\x80\x80\x02",    // beyond U+10FFFF
      "\xe2\x82\r",              // a sequence cut short
      "ok \xe2\x82\xac \xf0\x9f\x98\x80\x1f",  // UTF-8 stays UTF-8
  };
  for (const std::string& Value : Cases) {
    TRegistryData D;
    D.SetValue("\\Software\\A", "V", {TRegValueType::rtString, Value, 0});
    // The byte d8 becomes U+DCD8, in the file d8,dc. That range is half of a surrogate pair, which
    // valid UTF-8 cannot encode, so real text is not mistaken for such a byte.
    const std::string Text = D.ToText();
    const TRegistryData Read = TRegistryData::Parse(Text);
    ASSERT_NE(Read.Find("\\Software\\A", "V"), nullptr) << Text;
    EXPECT_EQ(Read.Find("\\Software\\A", "V")->Data, Value) << Text;
  }
  TRegistryData Euro;
  Euro.SetValue("\\A", "V", {TRegValueType::rtString, "\xe2\x82\xac\x01", 0});
  // U+20AC is ac,20, the control character 01,00, and 00,00 the terminator.
  EXPECT_NE(Euro.ToText().find("hex(1):ac,20,01,00,00,00"), std::string::npos) << "other editors read it as text";

  // The input the fuzzer found: after one read and write, a second gives the same text.
  const std::string Input = ReadFileToString(std::string(TWK_FIXTURES_DIR) + "/fuzz/registry-not-utf8-string.reg");
  const std::string Written = TRegistryData::Parse(Input).ToText();
  EXPECT_EQ(TRegistryData::Parse(Written).ToText(), Written);
}

}  // namespace
}  // namespace twk
