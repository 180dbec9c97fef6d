// THtmlTokenizer splits an HTML page into the flat item list that the page parser walks: tags,
// text runs and comments in document order. It never builds a tree and never fails: any bytes
// give some item list, in time linear in the input, without recursion.
//
// Items and how they rebuild the input:
//   tag      Text is everything between "<" and ">", as written; it rebuilds as "<" + Text + ">".
//            Name is the start of Text up to the first blank, "/" or the end: "p", "A", "!DOCTYPE",
//            "?xml", and for an end tag "/" + the element name ("/div", or "/" alone for "</>").
//            Params are the key/value pairs after the name, values without their quotes.
//   text     Text as written (character references and line breaks untouched).
//   comment  Text is what lies between "<!--" and "-->".
// Concatenating the rebuilt items gives back the input byte for byte, for every input.
//
// How the input is taken apart:
//   - "<" starts a tag only when followed by a letter, "/", "!" or "?"; otherwise it is text.
//   - A tag ends at the first ">" outside a quoted parameter value (a quote right after "=").
//     When such a quote is never closed, that tag ends at its first ">" and quotes are no longer
//     honoured for the rest of the page (this keeps hostile pages linear). A "<" with no ">"
//     anywhere after it makes the rest of the page one text run.
//   - "<!--" without a later "-->" is text and the scan goes on after it.
//   - After a start tag named script or style (any case), everything up to the matching end tag
//     ("</script" followed by a blank, "/", ">" or the end) is one text run, never split into
//     tags; without an end tag it runs to the end of the page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

enum THtmlItemKind : uint8_t { hik_Tag, hik_Text, hik_Comment };

// The start tags the page parser acts on, told apart once while splitting so that the walks
// over the items do not compare names again. End tags and all other names are ht_Other.
enum THtmlTag : uint8_t {
  ht_Other,
  ht_A,
  ht_Base,
  ht_Body,
  ht_Frame,
  ht_Head,
  ht_IFrame,
  ht_Img,
  ht_Input,
  ht_Link,
  ht_Meta,
  ht_Script,
  ht_Style,
  ht_Title,
};

struct THtmlParam {
  std::string_view Key;
  std::string_view Value;
};

// Text points into the tokenizer's own copy of the input and lives as long as it does.
struct THtmlItem {
  std::string_view Text;
  uint32_t FirstParam = 0;
  uint32_t ParamCount = 0;
  uint32_t NameLength = 0;
  THtmlItemKind Kind = hik_Text;
  THtmlTag Tag = ht_Other;

  // For tags: the start of Text that names the element.
  std::string_view Name() const { return Text.substr(0, NameLength); }
  // For tags: the name without regard to ASCII letter case.
  bool IsNamed(std::string_view TagName) const;
};

class THtmlTokenizer {
public:
  THtmlTokenizer() = default;
  // Items hold views into the buffer, so the tokenizer stays where it was filled.
  THtmlTokenizer(const THtmlTokenizer&) = delete;
  THtmlTokenizer& operator=(const THtmlTokenizer&) = delete;

  // Keeps a copy of Data and splits it; the previous input and items are dropped.
  void Execute(std::string_view Data);

  const std::string& Data() const { return FData; }
  const std::vector<THtmlItem>& Items() const { return FItems; }
  std::span<const THtmlParam> Params(const THtmlItem& Item) const;
  // The value of the first parameter named Key (without regard to case); empty when missing.
  std::string_view ParamValue(const THtmlItem& Item, std::string_view Key) const;
  // Byte offset of an item's rebuilt form within Data.
  size_t Offset(const THtmlItem& Item) const;

  // Appends the item as written in the input.
  static void AppendItem(std::string& Out, const THtmlItem& Item);

private:
  void Split();
  size_t FindTagEnd(size_t From);
  size_t FindRawTextEnd(size_t From, std::string_view Element) const;
  void AddTag(size_t Start, size_t End);
  void AddText(size_t Start, size_t End);

  std::string FData;
  std::vector<THtmlItem> FItems;
  std::vector<THtmlParam> FParams;
  bool FQuotesHonoured = true;
  bool FCommentEndSeen = true;
};

}  // namespace twk
