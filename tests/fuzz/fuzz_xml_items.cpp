// The XML form of items: the document parser, the string escaping, and reading a stored item of
// any registered class from the document, then writing it back.
//
// Promises checked beyond "no crash, no sanitizer report":
//   - unescaping an escaped text gives the text back;
//   - what the writer writes the reader reads whole: an item read from the input, written,
//     read again and written again gives the same document. Protected values (passwords) are
//     encrypted afresh on every write, so those compare by what they decrypt to.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "items/Items.h"
#include "items/XmlContainers.h"
#include "platform/DataProtection.h"

using namespace twk;

namespace {

bool SameDocument(const TXmlNode& A, const TXmlNode& B) {
  if (A.Name != B.Name || A.Attributes != B.Attributes || A.Children.size() != B.Children.size()) return false;
  if (A.Name == "Password") {
    if (UnprotectSecret(XmlUnescape(A.Text)) != UnprotectSecret(XmlUnescape(B.Text))) return false;
  } else if (A.Text != B.Text) {
    return false;
  }
  for (size_t I = 0; I < A.Children.size(); ++I)
    if (!SameDocument(*A.Children[I], *B.Children[I])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::TFuzzScratch::Instance();  // secret key and registry in a scratch folder
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);

  TWK_FUZZ_CHECK(XmlUnescape(XmlEscape(Text)) == Text, Text);

  std::unique_ptr<TXmlNode> Root;
  ParseXmlText(Text, Root);
  if (Root) SerializeXml(*Root);

  TXmlContainer Container;
  Container.LoadFromText(Text);
  Container.SaveToText();
  // "Item" is the role every stored row uses; the others are objects nested in it.
  for (const char* Name : {"Item", "Schedule", "Actions", "WebInfo", "AutoFilter"}) {
    std::unique_ptr<TItem> Item;
    try {
      Container.Reset();
      Item = Container.CreateItem(Name);
    } catch (const ETwkException&) {
      continue;  // an unknown class name and the like: the reader's documented errors
    }
    if (!Item) continue;
    TXmlContainer Writer;
    Writer.WriteItem(*Item, "Item");
    const std::string Stored = Writer.SaveToText();
    TXmlContainer Reader;
    Reader.LoadFromText(Stored);
    TWK_FUZZ_CHECK(Reader.ParseError().empty(), Reader.ParseError() + "\n" + Stored);
    std::unique_ptr<TItem> Copy = Reader.CreateItem("Item");
    TWK_FUZZ_CHECK(Copy != nullptr, Stored);
    TXmlContainer Rewriter;
    Rewriter.WriteItem(*Copy, "Item");
    const std::string Restored = Rewriter.SaveToText();
    std::unique_ptr<TXmlNode> First, Second;
    TWK_FUZZ_CHECK(ParseXmlText(Stored, First).empty() && ParseXmlText(Restored, Second).empty(), Stored);
    TWK_FUZZ_CHECK(SameDocument(*First, *Second), Stored + "\n---- read back and written again:\n" + Restored);
  }
  return 0;
}
