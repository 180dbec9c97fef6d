// The XML form of items, the text stored in the XmlObject column of every row.
//
// Document text (fixed to the byte; earlier files must keep reading):
//   <XMLCONTAINER VERSION='1.0'>                       root; no XML declaration
//     <OBJECT NAME='Item' TYPE='TFolder'>              the stored item; NAME is its role
//       <ID TYPE='Integer' VALUE='12'/>                numbers and flags: VALUE attribute
//       <Name TYPE='String'>News &amp; Weather         strings: escaped element text,
//       </Name>                                        closing tag on its own line
//       <Description TYPE='String'/>                   empty string: self-closing
//       <OBJECT NAME='Schedule' TYPE='TSchedule'>      nested items after the values
//   Two blanks of indent per depth, single-quoted attributes (OBJECT: NAME then TYPE; values:
//   TYPE then VALUE), CR LF between lines and none after the last one.
//   TYPE words: "Integer" (integers, enumerations, sets, published Booleans as 1/0), "Float"
//   (floats and date-times, "." separator, <= 15 significant digits), "Boolean" (explicit
//   Boolean writes: "1"/"0"), "String". Readers ignore TYPE.
//   String escaping on writing: & < > " ' become &amp; &lt; &gt; &quot; &apos; (in that order);
//   on reading &apos; &quot; &gt; &lt; and last &amp; are decoded. Attributes are never escaped.
//
// The parser accepts what the writer writes and fails softly: on any error it keeps the tree
// read so far, so a document cut off anywhere still yields the objects completed before the cut.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "items/ObjectCounts.h"
#include "items/Published.h"
#include "platform/Exceptions.h"

namespace twk {

class TItem;
class TItemCollection;

class EXmlException : public ETwkException {
public:
  using ETwkException::ETwkException;
};

struct TXmlNode {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;  // in insertion order
  std::string Text;
  std::vector<std::unique_ptr<TXmlNode>> Children;
  TXmlNode* Parent = nullptr;
  // Kept by TXmlContainer for its value lookups: whether the names of the children other than
  // OBJECT are known to be unique (-1: not yet looked at), and where the last lookup ended.
  mutable int8_t ValueNamesUnique = -1;
  mutable size_t LookupHint = 0;

  const std::string* Attribute(const std::string& AttrName) const;
  void SetAttribute(const std::string& AttrName, const std::string& Value);
  TXmlNode* AddChild(const std::string& ChildName);
  TXmlNode* FindChild(const std::string& ChildName) const;  // first match, case-sensitive
};

// Parses Text into Root (replacing it). Returns the empty string on success, else the parse error;
// either way Root holds everything read before the error (null when no element was read).
std::string ParseXmlText(const std::string& Text, std::unique_ptr<TXmlNode>& Root);
std::string SerializeXml(const TXmlNode& Root);
// Whether parsing SerializeXml(Root) gives a tree equal to Root back, for a tree the parser
// built and a container wrote to: so for every document this program writes, not where a text
// keeps blanks at its ends (the parser trims them) or holds a "<" (read from a CDATA section),
// nor where an attribute value read between double quotes holds a single one.
bool ReparsesToItself(const TXmlNode& Root);

std::string XmlEscape(const std::string& Text);
std::string XmlUnescape(const std::string& Text);

// Named values and nested named objects, the interface through which items write and read
// themselves. The derived operations are built on the primitives.
class TItemContainer : public TMyObject {
public:
  explicit TItemContainer(const char* ClassName) : TMyObject(ClassName) {}

  virtual void Reset() = 0;
  void WriteItem(const TItem& Item, const std::string& Name);
  // Reads Item from the named object; when there is none, Item is left unchanged and the answer is false.
  bool ReadItem(TItem& Item, const std::string& Name);
  // A new item of the stored class read from the named object; null when there is none.
  std::unique_ptr<TItem> CreateItem(const std::string& Name, TItemCollection* Owner = nullptr);
  virtual bool OpenObject(const std::string& Name, bool Create) = 0;
  virtual void CloseObject(const std::string& Name = "") = 0;
  virtual std::string ReadClassName() = 0;
  virtual void WriteClassName(const std::string& Name) = 0;
  virtual std::string ReadString(const std::string& Name, const std::string& Default) = 0;
  virtual void WriteString(const std::string& Name, const std::string& Value) = 0;
  virtual int32_t ReadInteger(const std::string& Name, int32_t Default) = 0;
  virtual void WriteInteger(const std::string& Name, int32_t Value) = 0;
  virtual double ReadFloat(const std::string& Name, double Default) = 0;
  virtual void WriteFloat(const std::string& Name, double Value) = 0;
  virtual bool ReadBoolean(const std::string& Name, bool Default) = 0;
  virtual void WriteBoolean(const std::string& Name, bool Value) = 0;
  virtual bool HasValue(const std::string& Name) = 0;
  // Why the text the container was filled from could not be read in full; empty when it could.
  virtual std::string ReadError() const { return {}; }

  // Every published property of Object, inherited first; an error on one property is
  // ignored and the walk goes on. Secret properties are stored protected.
  void SaveProperties(const TPersistent& Object);
  void LoadProperties(TPersistent& Object);
};

class TXmlContainer : public TItemContainer {
public:
  TXmlContainer();
  ~TXmlContainer() override;

  void Clear();
  void InitRoot();
  // Blank text gives an empty document; otherwise the parsed tree (as far as it parses).
  void LoadFromText(const std::string& Text);
  std::string SaveToText() const;
  // The error of the last LoadFromText, empty when it parsed whole.
  const std::string& ParseError() const { return FParseError; }
  std::string ReadError() const override { return FParseError; }
  // Whether anything was written since the document was loaded.
  bool Changed() const { return FChanged; }
  // Hands the document over, leaving the container empty; takes one in place of parsing.
  std::unique_ptr<TXmlNode> ReleaseDocument();
  void AdoptDocument(std::unique_ptr<TXmlNode> Document);

  void Reset() override;
  bool OpenObject(const std::string& Name, bool Create) override;
  void CloseObject(const std::string& Name = "") override;
  std::string ReadClassName() override;
  void WriteClassName(const std::string& Name) override;
  std::string ReadString(const std::string& Name, const std::string& Default) override;
  void WriteString(const std::string& Name, const std::string& Value) override;
  int32_t ReadInteger(const std::string& Name, int32_t Default) override;
  void WriteInteger(const std::string& Name, int32_t Value) override;
  double ReadFloat(const std::string& Name, double Default) override;
  void WriteFloat(const std::string& Name, double Value) override;
  bool ReadBoolean(const std::string& Name, bool Default) override;
  void WriteBoolean(const std::string& Name, bool Value) override;
  bool HasValue(const std::string& Name) override;

protected:
  explicit TXmlContainer(const char* ClassName);

private:
  TXmlNode* ValueNode(const std::string& Name, const char* TypeWord);
  TXmlNode* FindValue(const std::string& Name) const;
  std::unique_ptr<TXmlNode> FDocument;
  TXmlNode* FCurrent = nullptr;
  std::string FParseError;
  bool FChanged = false;
};

}  // namespace twk
