// The per-user registry file reader (the .reg export form) and its writer, then the store that
// reads the file: a text that is no registry export gives ERegistryException, and the store
// sets such a file aside as "<file>.bad" and reads it as empty.
//
// Promise checked beyond "no crash, no sanitizer report": what the writer writes the reader
// reads back to the same content, so that a save never loses or changes a value: after one
// read and write, reading and writing again gives the same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/Registry.h"

using namespace twk;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::TFuzzScratch::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  bool Parsed = false;
  try {
    const TRegistryData Content = TRegistryData::Parse(Text);
    Parsed = true;
    const std::string Written = Content.ToText();
    TRegistryData Again;
    try {
      Again = TRegistryData::Parse(Written);
    } catch (const ERegistryException& E) {
      fuzz::Broken("the reader refuses what the writer wrote", std::string(E.what()) + "\n" + Written);
    }
    TWK_FUZZ_CHECK(Again.ToText() == Written, Written + "\n---- read back and written again:\n" + Again.ToText());
    for (const char* Key : {"\\Software\\Velloran\\Tarnwick\\StartUp", "\\", "Software"}) {
      for (const std::string& Name : Content.ValueNames(Key)) {
        const TRegValue* Value = Content.Find(Key, Name);
        TWK_FUZZ_CHECK(Value != nullptr, Name);
      }
    }
  } catch (const ERegistryException&) {
    // Not a .reg export: the reader's documented error, naming the line.
  }

  // The same bytes as the user's file: a damaged one is set aside, never overwritten.
  const std::string Path = fuzz::TFuzzScratch::Instance().File("config/user.reg");
  fuzz::WriteInput(Path, Data, Size);
  TRegistryStore Store(Path);
  Store.Read();
  const std::string Damage = Store.TakeDamageReport();
  TWK_FUZZ_CHECK(Damage.empty() == Parsed, Damage);
  if (!Parsed) {
    TWK_FUZZ_CHECK(access((Path + ".bad").c_str(), F_OK) == 0, Damage);
    unlink((Path + ".bad").c_str());
  }
  return 0;
}
