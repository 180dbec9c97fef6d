// The HTML tokenizer. Any bytes give an item list; the promises checked beyond "no crash, no
// sanitizer report" are those of its header:
//   - the items rebuilt in order give back the input byte for byte;
//   - every item's offset is where its rebuilt form starts, and every view points into the copy
//     of the input the tokenizer keeps;
//   - a tag's name is the start of its text, and its parameters lie inside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "explore/HtmlTokenizer.h"

using namespace twk;

namespace {

bool Inside(std::string_view Part, std::string_view Whole) {
  return Part.empty() || (Part.data() >= Whole.data() && Part.data() + Part.size() <= Whole.data() + Whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  THtmlTokenizer Tokenizer;
  Tokenizer.Execute(Input);
  const std::string_view Kept = Tokenizer.Data();
  TWK_FUZZ_CHECK(Kept == Input, "");

  std::string Rebuilt;
  for (const THtmlItem& Item : Tokenizer.Items()) {
    TWK_FUZZ_CHECK(Tokenizer.Offset(Item) == Rebuilt.size(), std::string(Item.Text));
    THtmlTokenizer::AppendItem(Rebuilt, Item);
    TWK_FUZZ_CHECK(Inside(Item.Text, Kept), std::string(Item.Text));
    if (Item.Kind != hik_Tag) continue;
    TWK_FUZZ_CHECK(Item.NameLength <= Item.Text.size(), std::string(Item.Text));
    for (const THtmlParam& P : Tokenizer.Params(Item)) {
      TWK_FUZZ_CHECK(Inside(P.Key, Item.Text) && Inside(P.Value, Item.Text), std::string(Item.Text));
      Tokenizer.ParamValue(Item, P.Key);
    }
    Item.IsNamed("script");
  }
  TWK_FUZZ_CHECK(Rebuilt == Input, Rebuilt);
  return 0;
}
