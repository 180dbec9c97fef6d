#include "explore/HtmlParser.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "explore/Charsets.h"
#include "explore/TextFilters.h"
#include "platform/Crc32.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

namespace {

constexpr std::string_view kStyleMarker = "<!-- TWK_HILIGHT_STYLE -->\r\n";
constexpr std::string_view kHighlightStart = "<span class=\"TWK\">";
constexpr std::string_view kHighlightEnd = "</span>";
constexpr std::string_view kNewLinePrefix = "#--> ";

unsigned char FoldCase(unsigned char C) { return (C >= 'A' && C <= 'Z') ? static_cast<unsigned char>(C | 0x20) : C; }

// Eight bytes at once with ASCII capitals turned into small letters; other bytes, UTF-8 ones
// included, stay as they are.
uint64_t FoldWord(uint64_t W) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  constexpr uint64_t High = 0x8080808080808080ull;
  const uint64_t Low7 = W & ~High;
  const uint64_t AtLeastA = Low7 + Ones * (0x80 - 'A');
  const uint64_t AboveZ = Low7 + Ones * (0x7F - 'Z');
  const uint64_t Capitals = (AtLeastA & ~AboveZ) & ~W & High;
  return W | (Capitals >> 2);
}

uint64_t LoadWord(const char* P, size_t Size) {
  uint64_t W = 0;
  std::memcpy(&W, P, Size);
  return W;
}

bool Blank(std::string_view Text) {
  for (const char C : Text)
    if (static_cast<unsigned char>(C) > 32) return false;
  return true;
}

std::string_view TrimmedView(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= 32) Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= 32) Text.remove_suffix(1);
  return Text;
}

// Bytes equal to C are marked by their high bit; a byte just above a marked one may be marked
// too, so a mark means "perhaps" and no mark means "surely not".
uint64_t MarkBytes(uint64_t Word, char C) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  const uint64_t X = Word ^ (Ones * static_cast<unsigned char>(C));
  return (X - Ones) & ~X & 0x8080808080808080ull;
}

// False when DecodeHtmlText would return Text unchanged: no reference, no line break, no two
// blanks in a row. Most text runs are such, and skipping the call saves two copies per line.
// A true may be wrong (the call then changes nothing), a false never is.
bool NeedsDecoding(std::string_view Text) {
  size_t I = 0;
  uint64_t BlankBefore = 0;
  for (; I + 8 <= Text.size(); I += 8) {
    const uint64_t W = LoadWord(Text.data() + I, 8);
    if (MarkBytes(W, '&') | MarkBytes(W, '\r') | MarkBytes(W, '\n')) return true;
    const uint64_t Blanks = MarkBytes(W, ' ');
    if ((Blanks & (Blanks >> 8)) || (BlankBefore && (Blanks & 0x80))) return true;
    BlankBefore = Blanks >> 63;
  }
  for (; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '&' || C == '\r' || C == '\n' || (C == ' ' && I > 0 && Text[I - 1] == ' ')) return true;
  }
  return false;
}

void TrimInPlace(std::string& Text) {
  const std::string_view Trimmed = TrimmedView(Text);
  if (Trimmed.size() == Text.size()) return;
  const size_t Start = static_cast<size_t>(Trimmed.data() - Text.data());
  Text.resize(Start + Trimmed.size());
  Text.erase(0, Start);
}

// A text run as a text line: read in the page's charset, references decoded, blanks trimmed
// (after decoding: a blank may end a reference). Empty for a blank run.
std::string TextLine(std::string_view Raw, const TTextDecoder& Decoder) {
  if (Blank(Raw)) return {};
  std::string Text;
  const std::string_view Source = Decoder.Convert(Raw, Text) ? std::string_view(Text) : Raw;
  if (NeedsDecoding(Source))
    Text = DecodeHtmlText(Source);
  else if (Source.data() == Raw.data())
    return std::string(TrimmedView(Raw));
  TrimInPlace(Text);
  return Text;
}

}  // namespace

bool TTextLess::operator()(std::string_view A, std::string_view B) const {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const unsigned char X = FoldCase(static_cast<unsigned char>(A[I]));
    const unsigned char Y = FoldCase(static_cast<unsigned char>(B[I]));
    if (X != Y) return X < Y;
  }
  return A.size() < B.size();
}

// Chosen per process, so that a page cannot be written to make its lines or references
// collide in our hash tables and the comparison slow.
const uint64_t kHashSeed = [] {
  std::random_device Source;
  return (static_cast<uint64_t>(Source()) << 32) ^ Source() ^ 0x9E3779B97F4A7C15ull;
}();

size_t TTextHash::operator()(std::string_view Text) const {
  uint64_t H = kHashSeed ^ Text.size();
  size_t I = 0;
  for (; I + 8 <= Text.size(); I += 8) {
    H ^= FoldWord(LoadWord(Text.data() + I, 8));
    H *= 0xFF51AFD7ED558CCDull;
    H ^= H >> 32;
  }
  if (I < Text.size()) {
    H ^= FoldWord(LoadWord(Text.data() + I, Text.size() - I));
    H *= 0xC4CEB9FE1A85EC53ull;
  }
  H ^= H >> 29;
  return static_cast<size_t>(H);
}

bool TTextEqual::operator()(std::string_view A, std::string_view B) const {
  if (A.size() != B.size()) return false;
  if (std::memcmp(A.data(), B.data(), A.size()) == 0) return true;
  size_t I = 0;
  for (; I + 8 <= A.size(); I += 8)
    if (FoldWord(LoadWord(A.data() + I, 8)) != FoldWord(LoadWord(B.data() + I, 8))) return false;
  return I == A.size() ||
         FoldWord(LoadWord(A.data() + I, A.size() - I)) == FoldWord(LoadWord(B.data() + I, B.size() - I));
}

bool TReferenceList::Add(std::string_view Text) {
  // Looked up first: most references on a page repeat, and a lookup allocates nothing.
  if (Contains(Text)) return false;
  FSet.emplace(Text);
  return true;
}

bool TReferenceList::Contains(std::string_view Text) const { return FSet.find(Text) != FSet.end(); }

void TReferenceList::Clear() { FSet.clear(); }

std::vector<std::string> TReferenceList::Strings() const {
  std::vector<std::string> Result(FSet.begin(), FSet.end());
  std::sort(Result.begin(), Result.end(), TTextLess());
  return Result;
}

void TParserText::Add(std::string Line, int32_t Item) {
  FLines.push_back(std::move(Line));
  FInfos.push_back({Item, Item, false});
}

void TParserText::Clear() {
  FLines.clear();
  FInfos.clear();
}

TMyParser::TMyParser() : FTokenizer(std::make_unique<THtmlTokenizer>()) {}
TMyParser::~TMyParser() = default;
TMyParser::TMyParser(TMyParser&&) noexcept = default;
TMyParser& TMyParser::operator=(TMyParser&&) noexcept = default;

void TMyParser::ParseHtml(std::string_view Data) { FTokenizer->Execute(Data); }

void TMyParser::ExtractInfo() {
  TextLines.Clear();
  FrameUrls.Clear();
  LinkUrls.Clear();
  ImageUrls.Clear();
  StyleSheetUrls.Clear();
  MetaDescription.clear();
  MetaKeywords.clear();
  if (Blank(PageCharset)) PageCharset = MetaCharset(*FTokenizer);

  // Script, style and title contents are not text lines: after such a start tag every item up
  // to its own end tag is passed over.
  const TTextDecoder Decoder(PageCharset);
  bool Skip = false;
  std::string_view LastTag;
  const std::vector<THtmlItem>& Items = FTokenizer->Items();
  for (size_t Index = 0; Index < Items.size(); ++Index) {
    const THtmlItem& Item = Items[Index];
    if (Item.Kind == hik_Tag) {
      const std::string_view Name = Item.Name();
      if (Skip && !(Name.size() > 1 && Name[0] == '/' && SameText(Name.substr(1), LastTag))) continue;
      LastTag = Name;
      Skip = Item.Tag == ht_Script || Item.Tag == ht_Style || Item.Tag == ht_Title;
      TakeTag(Item);
    } else if (Item.Kind == hik_Text && !Skip) {
      std::string Line = TextLine(Item.Text, Decoder);
      if (!Line.empty()) TextLines.Add(std::move(Line), static_cast<int32_t>(Index));
    }
  }
}

void TMyParser::TakeTag(const THtmlItem& Tag) {
  const THtmlTokenizer& T = *FTokenizer;
  auto AddParam = [&](TReferenceList& List, std::string_view Key) {
    const std::string_view Value = T.ParamValue(Tag, Key);
    if (!Blank(Value)) AddReference(List, Value);
  };

  AddParam(ImageUrls, "background");
  switch (Tag.Tag) {
    case ht_Frame:
    case ht_IFrame: AddParam(FrameUrls, "src"); break;
    case ht_Meta: TakeMeta(Tag); break;
    case ht_A: AddParam(LinkUrls, "href"); break;
    case ht_Img: AddParam(ImageUrls, "SRC"); break;
    case ht_Base: TakeBase(T.ParamValue(Tag, "href")); break;
    case ht_Link:
      if (ParamIs(Tag, "rel", "stylesheet")) AddParam(StyleSheetUrls, "href");
      break;
    case ht_Input:
      if (ParamIs(Tag, "type", "image")) AddParam(ImageUrls, "src");
      break;
    default: break;
  }
}

bool TMyParser::ParamIs(const THtmlItem& Tag, std::string_view Key, std::string_view Expected) const {
  return SameText(TrimmedView(FTokenizer->ParamValue(Tag, Key)), Expected);
}

void TMyParser::TakeMeta(const THtmlItem& Tag) {
  const std::string_view Content = FTokenizer->ParamValue(Tag, "CONTENT");
  if (ParamIs(Tag, "HTTP-EQUIV", "REFRESH")) {
    // "5; URL=next.html": the target follows the first "=".
    const std::string Refresh = TrimChars(Content, "\"'");
    const size_t Equals = Refresh.find('=');
    if (Equals != std::string::npos) {
      const std::string Target = TrimChars(std::string_view(Refresh).substr(Equals + 1), "\"'");
      if (!Target.empty()) AddReference(FrameUrls, Target);
    }
  }
  if (ParamIs(Tag, "Name", "Description"))
    MetaDescription = TextToUtf8(Content, PageCharset);
  else if (ParamIs(Tag, "Name", "Keywords"))
    MetaKeywords = TextToUtf8(Content, PageCharset);
}

void TMyParser::TakeBase(std::string_view Value) {
  // A BASE href may name a file ("http://h/dir/page.html") or be relative itself: the base is
  // the folder of its resolved form.
  const std::string_view Href = TrimmedView(Value);
  if (Href.empty()) return;
  const bool Relative = !IsAbsoluteUrl(Href) && !Blank(ResolveBase);
  ResolveBase = UrlBase(Relative ? NormalizeLink(ResolveUrl(ResolveBase, Href)) : std::string(Href));
}

void TMyParser::AddReference(TReferenceList& List, std::string_view Reference) {
  const std::string_view Ref = TrimmedView(Reference.substr(0, Reference.find('#')));
  // "#part" names a place in this page, not another resource.
  if (Ref.empty()) return;
  // Pages repeat their references (menus, thumbnails and their links); each distinct one is
  // looked at once per base.
  if (FResolvedBase != ResolveBase) {
    FResolved.clear();
    FResolvedBase = ResolveBase;
  }
  auto Known = FResolved.find(Ref);
  if (Known == FResolved.end()) {
    const bool Relative = !IsAbsoluteUrl(Ref) && !Blank(ResolveBase);
    Known = FResolved.emplace(Ref, Relative ? NormalizeLink(ResolveUrl(ResolveBase, Ref)) : std::string(Ref)).first;
  }
  List.Add(Known->second);
}

std::string TMyParser::HighlightedHtml() const {
  const std::vector<THtmlItem>& Items = FTokenizer->Items();
  std::string Out;
  Out.reserve(FTokenizer->Data().size() + FTokenizer->Data().size() / 8 + kStyleMarker.size());
  // Lines come in item order, so one cursor walks them alongside the items.
  size_t Line = 0;
  bool Highlighted = false;
  for (size_t Index = 0; Index < Items.size(); ++Index) {
    const THtmlItem& Item = Items[Index];
    if (Item.Tag == ht_Body) Out += kStyleMarker;
    const auto At = static_cast<int32_t>(Index);
    while (Line < TextLines.Count() && TextLines.TextLineInfo(Line).LastItem < At) ++Line;
    bool Now = false;
    if (Line < TextLines.Count()) {
      const TTextLineInfo& Info = TextLines.TextLineInfo(Line);
      Now = Info.IsNew && Info.FirstItem <= At && At <= Info.LastItem;
    }
    if (Now != Highlighted) Out += Now ? kHighlightStart : kHighlightEnd;
    Highlighted = Now;
    THtmlTokenizer::AppendItem(Out, Item);
  }
  // A page that ends inside new text still gets well-formed markup.
  if (Highlighted) Out += kHighlightEnd;
  return Out;
}

std::string TMyParser::HtmlWithBase() const {
  // A quote in the base would end the attribute early; as "%22" it stays part of the URL.
  const std::string BaseElement = "\r\n<BASE href=\"" + ReplaceAll(ResolveBase, "\"", "%22") + "\">\r\n";
  std::string Out;
  Out.reserve(FTokenizer->Data().size() + 2 * BaseElement.size());
  for (const THtmlItem& Item : FTokenizer->Items()) {
    THtmlTokenizer::AppendItem(Out, Item);
    if (Item.Tag == ht_Head) {
      Out += "\r\n";
      Out += BaseElement;
      Out += "\r\n";
    }
  }
  return Out;
}

bool MarkNewText(TParserText& NewText, const TParserText& OldText, const TTextFilters* Filters) {
  // An open-addressing set of the old lines: each slot holds a line's hash and its index + 1
  // (0 for an empty slot), at most half of the slots are used.
  struct TSlot {
    size_t Hash;
    size_t Line;
  };
  size_t Capacity = 16;
  while (Capacity < 2 * OldText.Count()) Capacity *= 2;
  std::vector<TSlot> Slots(Capacity, TSlot{0, 0});
  const TTextHash Hash;
  const TTextEqual Equal;
  auto SlotOf = [&](std::string_view Line, size_t H) -> TSlot& {
    for (size_t I = H & (Capacity - 1);; I = (I + 1) & (Capacity - 1)) {
      TSlot& Slot = Slots[I];
      if (Slot.Line == 0 || (Slot.Hash == H && Equal(OldText[Slot.Line - 1], Line))) return Slot;
    }
  };
  for (size_t I = 0; I < OldText.Count(); ++I) {
    const size_t H = Hash(OldText[I]);
    TSlot& Slot = SlotOf(OldText[I], H);
    if (Slot.Line == 0) Slot = {H, I + 1};
  }
  // Every lookup is done before any line changes, in case both texts are the same object.
  std::vector<size_t> NewLines;
  for (size_t I = 0; I < NewText.Count(); ++I)
    if (SlotOf(NewText[I], Hash(NewText[I])).Line == 0) NewLines.push_back(I);
  // Old lines are normalized only when some line is new by its text: most runs of an unchanged
  // page end before this.
  if (Filters && Filters->Active() && !NewLines.empty()) {
    std::unordered_set<std::string, TTextHash, TTextEqual> OldForms;
    OldForms.reserve(OldText.Count());
    for (size_t I = 0; I < OldText.Count(); ++I) OldForms.insert(Filters->Normalize(OldText[I]));
    std::erase_if(NewLines, [&](size_t I) {
      const std::string Form = Filters->Normalize(NewText[I]);
      return OldForms.contains(Form) || Filters->IsVolatileForm(Form);
    });
  }
  for (const size_t I : NewLines) {
    NewText.TextLineInfo(I).IsNew = true;
    NewText[I].insert(0, kNewLinePrefix);
  }
  return !NewLines.empty();
}

int32_t TextHash(const TParserText& Text) {
  uint32_t Register = 0xFFFFFFFFu;
  for (size_t I = 0; I < Text.Count(); ++I) {
    Register = Crc32Update(Register, Text[I].data(), Text[I].size());
    Register = Crc32Update(Register, "\r\n", 2);
  }
  return static_cast<int32_t>(~Register);
}

}  // namespace twk
