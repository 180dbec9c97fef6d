#include "items/XmlContainers.h"

#include <algorithm>
#include <string_view>

#include "items/Items.h"
#include "platform/DataProtection.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// Tree

const std::string* TXmlNode::Attribute(const std::string& AttrName) const {
  for (const auto& [N, V] : Attributes)
    if (N == AttrName) return &V;
  return nullptr;
}

void TXmlNode::SetAttribute(const std::string& AttrName, const std::string& Value) {
  for (auto& [N, V] : Attributes)
    if (N == AttrName) {
      V = Value;
      return;
    }
  Attributes.emplace_back(AttrName, Value);
}

TXmlNode* TXmlNode::AddChild(const std::string& ChildName) {
  auto Child = std::make_unique<TXmlNode>();
  Child->Name = ChildName;
  Child->Attributes.reserve(2);  // a value's TYPE and VALUE, an object's NAME and TYPE
  Child->Parent = this;
  Children.push_back(std::move(Child));
  return Children.back().get();
}

TXmlNode* TXmlNode::FindChild(const std::string& ChildName) const {
  for (const auto& C : Children)
    if (C->Name == ChildName) return C.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace {

struct TXmlParseError {
  std::string Message;
};

bool IsBlankChar(char C) { return static_cast<unsigned char>(C) <= 32; }

// Splits the inside of a start tag ("NAME a='1' b=\"2\"") into the element name and attributes.
void ParseTag(std::string_view Tag, TXmlNode& Node) {
  size_t Pos = 0;
  while (Pos < Tag.size() && !IsBlankChar(Tag[Pos])) ++Pos;
  Node.Name.assign(Tag.substr(0, Pos));
  while (true) {
    while (Pos < Tag.size() && IsBlankChar(Tag[Pos])) ++Pos;
    if (Pos >= Tag.size()) return;
    const size_t NameStart = Pos;
    while (Pos < Tag.size() && Tag[Pos] != '=' && !IsBlankChar(Tag[Pos])) ++Pos;
    const std::string_view AttrName = Tag.substr(NameStart, Pos - NameStart);
    while (Pos < Tag.size() && IsBlankChar(Tag[Pos])) ++Pos;
    if (Pos >= Tag.size() || Tag[Pos] != '=') throw TXmlParseError{"missing = when parsing attributes"};
    ++Pos;
    while (Pos < Tag.size() && IsBlankChar(Tag[Pos])) ++Pos;
    if (Pos >= Tag.size() || (Tag[Pos] != '\'' && Tag[Pos] != '"'))
      throw TXmlParseError{"missing value delimiter when parsing attributes"};
    const char Quote = Tag[Pos++];
    const size_t Close = Tag.find(Quote, Pos);
    if (Close == std::string_view::npos)
      throw TXmlParseError{std::string("Expected closing ") + Quote + " when parsing attributes"};
    if (Node.Attributes.empty()) Node.Attributes.reserve(2);  // stored values carry TYPE and VALUE
    Node.Attributes.emplace_back(AttrName, Tag.substr(Pos, Close - Pos));
    Pos = Close + 1;
  }
}

class TXmlParser {
public:
  static constexpr int kMaxDepth = 256;

  TXmlParser(const std::string& Text, std::unique_ptr<TXmlNode>& Root) : FText(Text), FRoot(Root) {}

  void Run() {
    size_t Pos = FText.find('<');
    if (Pos == std::string::npos) throw TXmlParseError{"Missing <"};
    if (Pos + 1 < FText.size() && FText[Pos + 1] == '?') {
      const size_t End = FText.find("?>", Pos);
      if (End == std::string::npos) throw TXmlParseError{"Missing ?> in xml declaration."};
      Pos = End + 2;
    }
    TXmlNode* Current = nullptr;
    int Depth = 0;
    while (true) {
      const size_t Lt = FText.find('<', Pos);
      if (Lt == std::string::npos) {
        if (!FRoot) throw TXmlParseError{"Missing <"};
        return;  // whatever is still open stays as read
      }
      if (FText.compare(Lt, 4, "<!--") == 0) {  // comments carry nothing
        const size_t End = FText.find("-->", Lt + 4);
        if (End == std::string::npos) throw TXmlParseError{"Missing >"};
        Pos = End + 3;
        continue;
      }
      const size_t Gt = FText.find('>', Lt);
      if (Gt == std::string::npos) throw TXmlParseError{"Missing >"};
      std::string_view Tag = std::string_view(FText).substr(Lt + 1, Gt - Lt - 1);
      Pos = Gt + 1;
      if (!Tag.empty() && Tag[0] == '/') {
        // A closing tag closes the current element whatever name it gives.
        if (!Current) return;
        Current = Current->Parent;
        --Depth;
        if (!Current) return;  // the root is complete
        continue;
      }
      const bool Empty = !Tag.empty() && Tag.back() == '/';
      if (Empty) Tag.remove_suffix(1);
      auto Node = std::make_unique<TXmlNode>();
      ParseTag(Tag, *Node);
      TXmlNode* Added;
      if (!FRoot) {
        FRoot = std::move(Node);
        Added = FRoot.get();
      } else if (Current) {
        Node->Parent = Current;
        Current->Children.push_back(std::move(Node));
        Added = Current->Children.back().get();
      } else {
        return;  // a second top-level element: the document ended with the root
      }
      if (Empty) {
        if (!Current && Added == FRoot.get()) return;
        continue;
      }
      // Stored documents nest a few levels; a deeper one is hostile and would exhaust the stack
      // of the recursive writer and destructor.
      if (++Depth > kMaxDepth) throw TXmlParseError{"XML nesting too deep"};
      Current = Added;
      Pos = ReadText(Pos, *Current);
    }
  }

private:
  // The text between a start tag and the next "<" (or a CDATA section), trimmed.
  size_t ReadText(size_t Pos, TXmlNode& Node) {
    const size_t Lt = FText.find('<', Pos);
    if (Lt == std::string::npos) throw TXmlParseError{"Expected < when parsing text"};
    static const char kCData[] = "<![CDATA[";
    if (FText.compare(Lt, sizeof kCData - 1, kCData) == 0) {
      const size_t Start = Lt + sizeof kCData - 1;
      const size_t End = FText.find("]]>", Start);
      if (End == std::string::npos) throw TXmlParseError{"Expected ]]> when parsing CDATA section"};
      Node.Text = TrimBlanks(std::string_view(FText).substr(Start, End - Start));
      return End + 3;
    }
    Node.Text = TrimBlanks(std::string_view(FText).substr(Pos, Lt - Pos));
    return Lt;
  }

  const std::string& FText;
  std::unique_ptr<TXmlNode>& FRoot;
};

void SerializeNode(const TXmlNode& Node, int Depth, std::string& Out) {
  const size_t Indent = static_cast<size_t>(Depth) * 2;
  Out.append(Indent, ' ');
  Out += '<';
  Out += Node.Name;
  for (const auto& [N, V] : Node.Attributes) {
    Out += ' ';
    Out += N;
    Out += "='";
    Out += V;
    Out += '\'';
  }
  if (Node.Text.empty() && Node.Children.empty()) {
    Out += "/>";
    return;
  }
  Out += '>';
  Out += Node.Text;
  for (const auto& Child : Node.Children) {
    Out += "\r\n";
    SerializeNode(*Child, Depth + 1, Out);
  }
  Out += "\r\n";
  Out.append(Indent, ' ');
  Out += "</";
  Out += Node.Name;
  Out += '>';
}

}  // namespace

std::string ParseXmlText(const std::string& Text, std::unique_ptr<TXmlNode>& Root) {
  Root.reset();
  try {
    TXmlParser(Text, Root).Run();
  } catch (const TXmlParseError& E) {
    return E.Message;
  }
  return {};
}

std::string SerializeXml(const TXmlNode& Root) {
  std::string Out;
  Out.reserve(4096);  // a stored item's document is a few KiB
  SerializeNode(Root, 0, Out);
  return Out;
}

bool ReparsesToItself(const TXmlNode& Root) {
  // Checked on every write kept for later, so only what can go wrong with such a tree is looked
  // at. Names come from the parser, which ends them at a blank, an "=" or the tag's ">", or are
  // the plain names items write: only an element name the parser read as "A/" in "<A/ >" would
  // read back as something else. Attribute values the parser read between double quotes may
  // hold the writer's single quote (the parser ends them at the tag's ">" already). Texts may
  // have been written with blanks at their ends, or read from a CDATA section with a "<".
  auto Blank = [](char C) { return static_cast<unsigned char>(C) <= 32; };
  std::vector<const TXmlNode*> Pending{&Root};
  while (!Pending.empty()) {
    const TXmlNode& Node = *Pending.back();
    Pending.pop_back();
    if (Node.Name.empty() || Node.Name.back() == '/') return false;
    for (const auto& Attribute : Node.Attributes)
      if (Attribute.second.find('\'') != std::string::npos) return false;
    if (!Node.Text.empty() &&
        (Blank(Node.Text.front()) || Blank(Node.Text.back()) || Node.Text.find('<') != std::string::npos))
      return false;
    for (const auto& Child : Node.Children) Pending.push_back(Child.get());
  }
  return true;
}

std::string XmlEscape(const std::string& Text) {
  if (Text.find_first_of("&<>\"'") == std::string::npos) return Text;
  std::string S;
  S.reserve(Text.size() + 16);
  for (const char C : Text) {
    switch (C) {
      case '&': S += "&amp;"; break;
      case '<': S += "&lt;"; break;
      case '>': S += "&gt;"; break;
      case '"': S += "&quot;"; break;
      case '\'': S += "&apos;"; break;
      default: S += C; break;
    }
  }
  return S;
}

std::string XmlUnescape(const std::string& Text) {
  if (Text.find('&') == std::string::npos) return Text;
  std::string S = ReplaceAll(Text, "&apos;", "'");
  S = ReplaceAll(S, "&quot;", "\"");
  S = ReplaceAll(S, "&gt;", ">");
  S = ReplaceAll(S, "&lt;", "<");
  return ReplaceAll(S, "&amp;", "&");
}

// ---------------------------------------------------------------------------------------------
// TItemContainer: the derived operations

void TItemContainer::WriteItem(const TItem& Item, const std::string& Name) {
  OpenObject(Name, true);
  try {
    WriteClassName(Item.ClassName());
    Item.SaveToContainer(*this);
  } catch (...) {
    CloseObject();
    throw;
  }
  CloseObject();
}

bool TItemContainer::ReadItem(TItem& Item, const std::string& Name) {
  if (!OpenObject(Name, false)) return false;
  try {
    Item.LoadFromContainer(*this);
  } catch (...) {
    CloseObject();
    throw;
  }
  CloseObject();
  return true;
}

std::unique_ptr<TItem> TItemContainer::CreateItem(const std::string& Name, TItemCollection* Owner) {
  if (!OpenObject(Name, false)) return nullptr;
  std::unique_ptr<TItem> Item;
  try {
    Item = CreateItemByClassName(ReadClassName(), Owner);
    Item->LoadFromContainer(*this);
  } catch (...) {
    CloseObject();
    throw;
  }
  CloseObject();
  return Item;
}

void TItemContainer::SaveProperties(const TPersistent& Object) {
  for (const TPropInfo* P : Object.Published().All()) {
    try {
      const TPropValue Value = P->Get(Object);
      if (IsOrdinalKind(P->Kind))
        WriteInteger(P->Name, PropValueAsInt(Value));
      else if (IsFloatKind(P->Kind))
        WriteFloat(P->Name, PropValueAsFloat(Value));
      else if (P->Secret)
        WriteString(P->Name, ProtectSecret(PropValueAsString(Value)));
      else
        WriteString(P->Name, PropValueAsString(Value));
    } catch (const std::exception& E) {
      DebugLogFmt("SaveField(%s): %s", P->Name.c_str(), E.what());
    }
  }
}

void TItemContainer::LoadProperties(TPersistent& Object) {
  for (const TPropInfo* P : Object.Published().All()) {
    try {
      if (!HasValue(P->Name)) continue;
      if (IsOrdinalKind(P->Kind))
        P->Set(Object, ReadInteger(P->Name, 0));
      else if (IsFloatKind(P->Kind))
        P->Set(Object, ReadFloat(P->Name, 0));
      else if (P->Secret)
        P->Set(Object, UnprotectSecret(ReadString(P->Name, "")));
      else
        P->Set(Object, ReadString(P->Name, ""));
    } catch (const std::exception& E) {
      DebugLogFmt("LoadField(%s): %s", P->Name.c_str(), E.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TXmlContainer

TXmlContainer::TXmlContainer() : TXmlContainer("TXmlContainer") {}

TXmlContainer::TXmlContainer(const char* ClassName) : TItemContainer(ClassName) { Clear(); }

TXmlContainer::~TXmlContainer() = default;

void TXmlContainer::Clear() {
  FDocument = std::make_unique<TXmlNode>();
  InitRoot();
  Reset();
}

void TXmlContainer::InitRoot() {
  FDocument->Name = "XMLCONTAINER";
  FDocument->Attributes.clear();
  FDocument->SetAttribute("VERSION", "1.0");
}

void TXmlContainer::LoadFromText(const std::string& Text) {
  FParseError.clear();
  if (IsBlank(Text)) {
    Clear();
    return;
  }
  std::unique_ptr<TXmlNode> Root;
  FParseError = ParseXmlText(Text, Root);
  if (!FParseError.empty()) DebugLog("XML parse error: " + FParseError);
  if (Root) {
    FDocument = std::move(Root);
    Reset();
  } else {
    Clear();
  }
}

std::string TXmlContainer::SaveToText() const { return SerializeXml(*FDocument); }

std::unique_ptr<TXmlNode> TXmlContainer::ReleaseDocument() {
  std::unique_ptr<TXmlNode> Document = std::move(FDocument);
  Clear();
  return Document;
}

void TXmlContainer::AdoptDocument(std::unique_ptr<TXmlNode> Document) {
  FDocument = std::move(Document);
  FParseError.clear();
  FChanged = false;
  Reset();
}

void TXmlContainer::Reset() { FCurrent = FDocument.get(); }

bool TXmlContainer::OpenObject(const std::string& Name, bool Create) {
  for (const auto& Child : FCurrent->Children) {
    if (Child->Name != "OBJECT") continue;
    const std::string* N = Child->Attribute("NAME");
    if (Name.empty() || (N && *N == Name)) {
      FCurrent = Child.get();
      FCurrent->LookupHint = 0;
      return true;
    }
  }
  if (!Create) return false;
  FChanged = true;
  TXmlNode* Node = FCurrent->AddChild("OBJECT");
  if (!Name.empty()) Node->SetAttribute("NAME", Name);
  FCurrent = Node;
  return true;
}

void TXmlContainer::CloseObject(const std::string& Name) {
  const std::string* N = FCurrent->Attribute("NAME");
  if (FCurrent->Name != "OBJECT" || (!Name.empty() && (!N || *N != Name)))
    throw ETwkException("XML Error: CloseObject(" + Name + "), current item is not object");
  if (!FCurrent->Parent) throw ETwkException("XML Error: CloseObject(" + Name + "), parentNode is not assigned");
  FCurrent = FCurrent->Parent;
}

std::string TXmlContainer::ReadClassName() {
  if (FCurrent->Name != "OBJECT") throw EXmlException("XML Error: ReadClassName, current item is not object");
  const std::string* T = FCurrent->Attribute("TYPE");
  return T ? *T : std::string();
}

void TXmlContainer::WriteClassName(const std::string& Name) {
  if (FCurrent->Name != "OBJECT") throw EXmlException("XML Error: WriteClassName, current item is not object");
  FChanged = true;
  FCurrent->SetAttribute("TYPE", Name);
}

namespace {

// Whether no two children other than OBJECT share a name. Equal hashes count as equal names:
// a collision only costs the quick lookup, never a wrong answer.
bool ValueNamesAreUnique(const TXmlNode& Object) {
  std::vector<size_t> Hashes;
  Hashes.reserve(Object.Children.size());
  for (const auto& C : Object.Children)
    if (C->Name != "OBJECT") Hashes.push_back(std::hash<std::string>{}(C->Name));
  std::sort(Hashes.begin(), Hashes.end());
  return std::adjacent_find(Hashes.begin(), Hashes.end()) == Hashes.end();
}

}  // namespace

// Items read and write their values in nearly the order they are stored, so a lookup starts
// where the last one ended and works outwards, instead of starting at the first child. That
// finds the first child of the name only when no name repeats, which is checked once per
// object (a damaged or foreign document may repeat one); OBJECT, the name every nested object
// shares, is always looked up from the start. A value is only added after a lookup found none,
// so adding one keeps the names unique.
TXmlNode* TXmlContainer::FindValue(const std::string& Name) const {
  const TXmlNode& Object = *FCurrent;
  const auto& Children = Object.Children;
  constexpr size_t kFewChildren = 8;
  if (Children.size() < kFewChildren || Name == "OBJECT") return Object.FindChild(Name);
  if (Object.ValueNamesUnique < 0) Object.ValueNamesUnique = ValueNamesAreUnique(Object) ? 1 : 0;
  if (Object.ValueNamesUnique == 0) return Object.FindChild(Name);
  const size_t Count = Children.size();
  const size_t Hint = std::min(Object.LookupHint, Count - 1);
  const size_t Reach = std::max(Hint, Count - 1 - Hint);
  auto Found = [&](size_t I) {
    Object.LookupHint = I;  // a read often asks for the same name twice (HasValue, then the value)
    return Children[I].get();
  };
  for (size_t Step = 0; Step <= Reach; ++Step) {
    if (Hint + Step < Count && Children[Hint + Step]->Name == Name) return Found(Hint + Step);
    if (Step > 0 && Step <= Hint && Children[Hint - Step]->Name == Name) return Found(Hint - Step);
  }
  return nullptr;
}

TXmlNode* TXmlContainer::ValueNode(const std::string& Name, const char* TypeWord) {
  FChanged = true;
  TXmlNode* Node = FindValue(Name);
  if (!Node) Node = FCurrent->AddChild(Name);
  Node->SetAttribute("TYPE", TypeWord);
  return Node;
}

bool TXmlContainer::HasValue(const std::string& Name) { return FindValue(Name) != nullptr; }

std::string TXmlContainer::ReadString(const std::string& Name, const std::string& Default) {
  const TXmlNode* Node = FindValue(Name);
  return Node ? XmlUnescape(Node->Text) : Default;
}

void TXmlContainer::WriteString(const std::string& Name, const std::string& Value) {
  ValueNode(Name, "String")->Text = XmlEscape(Value);
}

int32_t TXmlContainer::ReadInteger(const std::string& Name, int32_t Default) {
  const TXmlNode* Node = FindValue(Name);
  if (!Node) return Default;
  const std::string* V = Node->Attribute("VALUE");
  return StrToInt(V ? *V : std::string());
}

void TXmlContainer::WriteInteger(const std::string& Name, int32_t Value) {
  ValueNode(Name, "Integer")->SetAttribute("VALUE", std::to_string(Value));
}

double TXmlContainer::ReadFloat(const std::string& Name, double Default) {
  const TXmlNode* Node = FindValue(Name);
  if (!Node) return Default;
  const std::string* V = Node->Attribute("VALUE");
  // Older documents may carry a "," as the decimal separator.
  return StrToFloat(ReplaceAll(V ? *V : std::string(), ",", "."));
}

void TXmlContainer::WriteFloat(const std::string& Name, double Value) {
  ValueNode(Name, "Float")->SetAttribute("VALUE", FloatToStr(Value));
}

bool TXmlContainer::ReadBoolean(const std::string& Name, bool Default) {
  const TXmlNode* Node = FindValue(Name);
  if (!Node) return Default;
  const std::string* V = Node->Attribute("VALUE");
  return StrToInt(V ? *V : std::string()) != 0;
}

void TXmlContainer::WriteBoolean(const std::string& Name, bool Value) {
  ValueNode(Name, "Boolean")->SetAttribute("VALUE", Value ? "1" : "0");
}

}  // namespace twk
