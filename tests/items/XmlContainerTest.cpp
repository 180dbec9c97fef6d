/*
 * Checks the XML text form of stored items in both directions: items and single values are written
 * through TXmlContainer, and the text is compared, searched or read back into new items.
 * TXmlContainer keeps a current object that WriteItem, ReadItem and the value methods work from,
 * so several tests call Reset before they look for a top-level object again. Later tests go below
 * the container to ParseXmlText, SerializeXml and ReparsesToItself, which work on TXmlNode trees.
 * The rest feeds in damaged input: malformed markup, a bookmark document cut at each length,
 * random bytes and very deep nesting.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/XmlContainers.h"

namespace twk {
namespace {

// Gives the whole document of one item stored under the name "Item", from a container of its own.
// The tests that read such a text back have to ask for that same name.
std::string ItemDocument(const TItem& Item) {
  TXmlContainer C;
  C.WriteItem(Item, "Item");
  return C.SaveToText();
}

TEST(XmlContainer, FolderDocumentIsExactlyTheStoredForm) {
  auto Folder = MakeItem<TFolder>();
  Folder->SetID(12);
  Folder->SetParentId(0);
  Folder->SetName("News & Weather");
  // The value has 15 significant digits, which a double carries through text and back. That lets
  // the same digits stand in the expected document and in the comparison after reading.
  Folder->SetCreationTime(38123.5417013889);

  const std::string Expected =
      "<XMLCONTAINER VERSION='1.0'>\r\n"
      "  <OBJECT NAME='Item' TYPE='TFolder'>\r\n"
      "    <ID TYPE='Integer' VALUE='12'/>\r\n"
      "    <ParentId TYPE='Integer' VALUE='0'/>\r\n"
      "    <Name TYPE='String'>News &amp; Weather\r\n"
      "    </Name>\r\n"
      "    <Deleted TYPE='Boolean' VALUE='0'/>\r\n"
      "    <ItemKind TYPE='Integer' VALUE='100'/>\r\n"
      "    <Marked TYPE='Integer' VALUE='0'/>\r\n"
      "    <CreationTime TYPE='Float' VALUE='38123.5417013889'/>\r\n"
      "    <Description TYPE='String'/>\r\n"
      "    <Keywords TYPE='String'/>\r\n"
      "  </OBJECT>\r\n"
      "</XMLCONTAINER>";
  // An assertion that ends the test, because everything below reads Expected as if the writer had
  // made it.
  ASSERT_EQ(ItemDocument(*Folder), Expected);

  TXmlContainer Reader;
  Reader.LoadFromText(Expected);
  auto Copy = MakeItem<TFolder>();
  ASSERT_TRUE(Reader.ReadItem(*Copy, "Item"));
  EXPECT_EQ(Copy->ID(), 12);
  EXPECT_EQ(Copy->Name(), "News & Weather");
  EXPECT_EQ(Copy->ItemKind(), 100);
  EXPECT_DOUBLE_EQ(Copy->CreationTime(), 38123.5417013889);
  EXPECT_EQ(Copy->Description(), "");
  EXPECT_TRUE(Copy->Loaded());
  // Saving the copy again compares every stored field at once, including those without an
  // expectation of their own above, such as ParentId and Keywords.
  EXPECT_EQ(ItemDocument(*Copy), Expected);
}

TEST(XmlContainer, BookmarkCarriesItsSubObjectsInOrder) {
  // Declared before the bookmark, so it is destroyed after it. The tests that write a bookmark
  // hold one of these, while the folder tests do without.
  test::TempSecretKey Key;
  auto B = MakeItem<TBookmark>();
  B->SetMarked(true);
  B->Schedule().SetInterval(3);
  B->Schedule().SetTimeUnit(tuDays);
  const std::string Text = ItemDocument(*B);

  const size_t Schedule = Text.find("<OBJECT NAME='Schedule' TYPE='TSchedule'>");
  const size_t Actions = Text.find("<OBJECT NAME='Actions' TYPE='TActions'>");
  const size_t WebInfo = Text.find("<OBJECT NAME='WebInfo' TYPE='TWebInfo'>");
  ASSERT_NE(Schedule, std::string::npos);
  ASSERT_NE(Actions, std::string::npos);
  ASSERT_NE(WebInfo, std::string::npos);
  // A missing Password element fails here too: find would return npos, the largest size_t, which
  // is not less than Schedule.
  EXPECT_LT(Text.find("<Password"), Schedule) << "sub-objects follow the values";
  EXPECT_LT(Schedule, Actions);
  EXPECT_LT(Actions, WebInfo);
  // Sub-objects are one level deeper and carry their summary as their name.
  EXPECT_NE(Text.find("\r\n    <OBJECT NAME='Schedule'"), std::string::npos);
  // The summary comes from the interval of 3 and tuDays set above. The closing tag has six blanks
  // in front: two for Item, two for Schedule and two for Name.
  EXPECT_NE(Text.find("<Name TYPE='String'>Every 3 days\r\n      </Name>"), std::string::npos);
  EXPECT_NE(Text.find("<Name TYPE='String'>Do if updated\r\n"), std::string::npos);
  // A published Boolean is an Integer; the Deleted flag is a Boolean.
  EXPECT_NE(Text.find("<Marked TYPE='Integer' VALUE='1'/>"), std::string::npos);
  EXPECT_NE(Text.find("<Deleted TYPE='Boolean' VALUE='0'/>"), std::string::npos);

  TXmlContainer Reader;
  Reader.LoadFromText(Text);
  auto Copy = MakeItem<TBookmark>();
  ASSERT_TRUE(Reader.ReadItem(*Copy, "Item"));
  EXPECT_EQ(Copy->GUID(), B->GUID());
  EXPECT_EQ(Copy->Schedule().Interval(), 3);
  EXPECT_EQ(Copy->Schedule().TimeUnit(), tuDays);
  EXPECT_TRUE(Copy->Marked());
}

TEST(XmlContainer, StringValuesRoundTripEscapedAndTrimmed) {
  // Read differs from Written where blanks or line breaks stand at the ends of a value. A text
  // value is laid out with a line break and indentation before its closing tag, so the reader
  // cannot tell outer white space from layout and drops it. Line breaks inside the value stay.
  struct Case {
    std::string Written, Read;
  } Cases[] = {
      {"a&b<c>d\"e'f", "a&b<c>d\"e'f"},
      {"&amp; stays literal", "&amp; stays literal"},
      {"   leading blanks", "leading blanks"},
      {"trailing line break\r\n", "trailing line break"},
      {"inner\r\nline break", "inner\r\nline break"},
      {"", ""},
  };
  for (const Case& C : Cases) {
    TXmlContainer W;
    W.WriteString("S", C.Written);
    TXmlContainer R;
    R.LoadFromText(W.SaveToText());
    // The default "absent" tells an empty value from a missing one: the case with "" must give ""
    // because its element exists.
    EXPECT_EQ(R.ReadString("S", "absent"), C.Read) << C.Written;
  }
  TXmlContainer W;
  W.WriteString("S", "a&b<c>d\"e'f");
  // The round trips above would also pass if writer and reader shared a wrong escape, so the
  // stored characters themselves are checked here.
  EXPECT_NE(W.SaveToText().find(">a&amp;b&lt;c&gt;d&quot;e&apos;f\r\n"), std::string::npos);
  W.WriteString("Empty", "");
  EXPECT_NE(W.SaveToText().find("<Empty TYPE='String'/>"), std::string::npos);
}

TEST(XmlContainer, ValueReadersTakeTheirDefaultsAndOlderForms) {
  TXmlContainer C;
  // The values stand directly under the root, so they are read without opening an object. They
  // cover a decimal comma, attributes in double quotes, a Boolean other than 0 or 1, and an
  // Integer that is no number.
  C.LoadFromText(
      "<XMLCONTAINER VERSION='1.0'><A TYPE='Float' VALUE='1,5'/><B TYPE=\"Integer\" VALUE=\"-7\"/>"
      "<C TYPE='Boolean' VALUE='5'/><D TYPE='Integer' VALUE='x'/></XMLCONTAINER>");
  EXPECT_DOUBLE_EQ(C.ReadFloat("A", 0), 1.5);
  EXPECT_EQ(C.ReadInteger("B", 0), -7);
  EXPECT_TRUE(C.ReadBoolean("C", false));
  // A value that is present but unreadable throws instead of giving the default. The default is
  // for names that are not there, as the next two checks show.
  EXPECT_THROW(C.ReadInteger("D", 0), EConvertError);
  EXPECT_EQ(C.ReadInteger("Missing", 42), 42);
  EXPECT_EQ(C.ReadString("Missing", "dflt"), "dflt");
}

TEST(XmlContainer, ResavingOverwritesInPlaceAndKeepsUnknownValues) {
  auto Folder = MakeItem<TFolder>();
  Folder->SetName("Old");
  TXmlContainer C;
  C.WriteItem(*Folder, "Item");
  // Back to the top of the document, where "Item" is looked up. The second Reset is needed for the
  // same reason: with Item still open, WriteItem would work inside it instead of overwriting it.
  C.Reset();
  // With false an object is opened if it exists and is not created. Obsolete then goes into Item
  // as a value that TFolder does not write itself.
  C.OpenObject("Item", false);
  C.WriteString("Obsolete", "kept");
  C.Reset();
  Folder->SetName("New");
  Folder->SetDescription("d");
  C.WriteItem(*Folder, "Item");
  const std::string Text = C.SaveToText();
  EXPECT_EQ(Text.find("Old"), std::string::npos);
  // The new name sits where the old one was, before Deleted, so the element was changed in place
  // and not appended after the others.
  EXPECT_LT(Text.find("<Name TYPE='String'>New"), Text.find("<Deleted"));
  EXPECT_LT(Text.find("<Keywords"), Text.find("<Obsolete TYPE='String'>kept"));
}

// Lookups in an object of many values start where the last one ended; whatever the order of
// the questions, each name answers with its first element, a repeated name included.
TEST(XmlContainer, LookupsInAnyOrderFindTheFirstValueOfAName) {
  std::string Doc = "<XMLCONTAINER VERSION='1.0'>";
  for (int I = 0; I < 20; ++I) Doc += "<V" + std::to_string(I) + " TYPE='Integer' VALUE='" + std::to_string(I) + "'/>";
  const std::string Unique = Doc + "</XMLCONTAINER>";
  // The repeated names come last, directly behind V19. A search for V3 that goes on from V19 meets
  // the element with 99 first, yet the answer has to be 3.
  const std::string Repeated = Doc + "<V3 TYPE='Integer' VALUE='99'/><V17 TYPE='Integer' VALUE='98'/></XMLCONTAINER>";
  // Mixes long jumps both ways, steps to a neighbour and names asked twice. The step from 19 to 3
  // is the one that runs into the repeated V3.
  const int Order[] = {0, 19, 3, 2, 17, 18, 5, 3, 0, 11, 10, 12, 19};
  for (const std::string& Text : {Unique, Repeated}) {
    TXmlContainer C;
    C.LoadFromText(Text);
    for (const int I : Order) EXPECT_EQ(C.ReadInteger("V" + std::to_string(I), -1), I) << I;
    // A name that is nowhere must end the search with the default, even when the search starts in
    // the middle of the object.
    EXPECT_EQ(C.ReadInteger("V20", -1), -1);
    // A write goes to the element a read sees, and a new name is added once.
    C.WriteInteger("V3", 33);
    C.WriteInteger("New", 7);
    C.WriteInteger("New", 8);
    const std::string Saved = C.SaveToText();
    // The first and last match coincide when there is a single element. They would also coincide
    // if there were none, which the read of New below rules out.
    EXPECT_EQ(Saved.find("<New "), Saved.rfind("<New "));
    TXmlContainer Again;
    Again.LoadFromText(Saved);
    // Reads give the first V3, so 33 shows that the write went there and not to the later element
    // with 99.
    EXPECT_EQ(Again.ReadInteger("V3", -1), 33);
    EXPECT_EQ(Again.ReadInteger("New", -1), 8);
    EXPECT_EQ(Again.ReadInteger("V17", -1), 17);
  }
}

// Whether a tree read or written is what its text parses back to: where it is not, the text
// decides, never the tree.
TEST(XmlContainer, TreesThatTheirTextWouldNotGiveBackAreToldApart) {
  struct Case {
    const char* Text;
    const char* Written;  // a string value written into the parsed document, or null
    bool Reparses;
  } Cases[] = {
      {"<XMLCONTAINER VERSION='1.0'><A TYPE='Integer' VALUE='1'/><B TYPE='String'>x &amp; y</B></XMLCONTAINER>",
       nullptr, true},
      {"<XMLCONTAINER VERSION='1.0'><A TYPE='Integer' VALUE='1'/></XMLCONTAINER>", "inner  blanks", true},
      {"<XMLCONTAINER VERSION='1.0'><A TYPE='Integer' VALUE='1'/></XMLCONTAINER>", " leading", false},
      {"<XMLCONTAINER VERSION='1.0'><A TYPE='Integer' VALUE='1'/></XMLCONTAINER>", "trailing\r\n", false},
      {"<XMLCONTAINER VERSION='1.0'><B TYPE='String'><![CDATA[a<b]]></B></XMLCONTAINER>", nullptr, false},
      {"<XMLCONTAINER VERSION='1.0'><B TYPE=\"it's\"/></XMLCONTAINER>", nullptr, false},
      {"<XMLCONTAINER VERSION='1.0'><B/ ></XMLCONTAINER>", nullptr, false},
  };
  for (const Case& C : Cases) {
    std::unique_ptr<TXmlNode> Tree;
    ParseXmlText(C.Text, Tree);
    ASSERT_TRUE(Tree) << C.Text;
    // The container takes the tree over for the write and hands it back, so Tree is empty between
    // the two calls.
    if (C.Written) {
      TXmlContainer W;
      W.AdoptDocument(std::move(Tree));
      W.WriteString("S", C.Written);
      Tree = W.ReleaseDocument();
    }
    // The values " leading" and "trailing" with its line break fail because reading trims them:
    // their text would give back a different value from the one in the tree.
    EXPECT_EQ(ReparsesToItself(*Tree), C.Reparses) << C.Text << " / " << (C.Written ? C.Written : "");
    if (C.Reparses) {
      // And then it does: the text of the text's tree is the text.
      const std::string Text = SerializeXml(*Tree);
      std::unique_ptr<TXmlNode> Again;
      EXPECT_EQ(ParseXmlText(Text, Again), "");
      ASSERT_TRUE(Again);
      EXPECT_EQ(SerializeXml(*Again), Text);
    }
  }
}

TEST(XmlContainer, DocumentWithDeclarationReads) {
  TXmlContainer C;
  C.LoadFromText("<?xml version=\"1.0\"?>\r\n<XMLCONTAINER VERSION='1.0'><OBJECT NAME='Item' TYPE='TFolder'>"
                 "<Name TYPE='String'>X</Name></OBJECT></XMLCONTAINER>");
  EXPECT_TRUE(C.ParseError().empty());
  // The declaration and the line break after it are passed over, so Item is found at the top as in
  // a document without them.
  ASSERT_TRUE(C.OpenObject("Item", false));
  EXPECT_EQ(C.ReadClassName(), "TFolder");
  EXPECT_EQ(C.ReadString("Name", ""), "X");
}

TEST(XmlContainer, ParseErrorsKeepWhatWasRead) {
  // Each text breaks off or goes wrong at a different point of the grammar, and the message names
  // what the parser was looking for there.
  struct Case {
    const char* Text;
    const char* Error;
  } Cases[] = {
      {"<?xml version='1.0'", "Missing ?> in xml declaration."},
      {"<R><A x/></R>", "missing = when parsing attributes"},
      {"<R><A x=1/></R>", "missing value delimiter when parsing attributes"},
      {"<R><A x='1/></R>", "Expected closing ' when parsing attributes"},
      {"<R><A>text", "Expected < when parsing text"},
      {"<R><A><![CDATA[never closed</A></R>", "Expected ]]> when parsing CDATA section"},
      {"<R><A", "Missing >"},
      {"no markup at all", "Missing <"},
  };
  for (const Case& C : Cases) {
    std::unique_ptr<TXmlNode> Root;
    EXPECT_EQ(ParseXmlText(C.Text, Root), C.Error) << C.Text;
  }
  std::unique_ptr<TXmlNode> Root;
  // The error lies in B, after A was closed. The result is ignored here because the tree is what
  // matters: A must still be in it with its text.
  ParseXmlText("<R><A TYPE='String'>a</A><B x='1/></R>", Root);
  ASSERT_TRUE(Root);
  ASSERT_TRUE(Root->FindChild("A"));
  EXPECT_EQ(Root->FindChild("A")->Text, "a");
}

TEST(XmlContainer, EveryTruncationYieldsTheObjectsCompletedBeforeTheCut) {
  test::TempSecretKey Key;
  auto B = MakeItem<TBookmark>();
  B->SetName("Cut me");
  B->SetUrl("http://example.com/");
  B->Schedule().SetInterval(5);
  B->Actions().SetPlaySound(true);
  B->WebInfo().SetSnapshot_id(77);
  const std::string Text = ItemDocument(*B);
  // The search starts at the object's own NAME, so it finds the first end tag after it, which
  // closes that sub-object and not Item.
  const size_t ScheduleEnd = Text.find("</OBJECT>", Text.find("NAME='Schedule'"));
  const size_t ActionsEnd = Text.find("</OBJECT>", Text.find("NAME='Actions'"));

  for (size_t Len = 0; Len <= Text.size(); ++Len) {
    TXmlContainer C;
    C.LoadFromText(Text.substr(0, Len));
    auto Read = MakeItem<TBookmark>();
    // Short cuts hold no Item to open, and Read stays a new bookmark. Otherwise Item is now the
    // current object, so Reset goes back to the top before ReadItem looks for it by name.
    if (C.OpenObject("Item", false)) {
      C.Reset();
      C.ReadItem(*Read, "Item");
    }
    // The 9 is the length of the end tag. The interval is expected from one character behind the
    // complete tag onwards; shorter cuts just have to be read without a crash.
    if (Len > ScheduleEnd + 9) {
      EXPECT_EQ(Read->Schedule().Interval(), 5) << Len;
    }
    if (Len > ActionsEnd + 9) {
      EXPECT_TRUE(Read->Actions().PlaySound()) << Len;
    }
  }
}

TEST(XmlContainer, ArbitraryBytesNeverCrashTheParser) {
  // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
  std::mt19937 Rng(20261215);
  const std::string Alphabet = "<>/='\"?![]CDATA -&;x\r\n\0\xff";
  // Odd rounds use arbitrary bytes. Even rounds draw from Alphabet, whose markup characters get
  // the parser further than random bytes would. Lengths run from 0 to 199, and each result is also
  // saved and read as a folder, so damaged trees pass through those paths too.
  for (int Round = 0; Round < 3000; ++Round) {
    std::string Bytes(Rng() % 200, '\0');
    for (char& Ch : Bytes)
      Ch = (Round % 2) ? static_cast<char>(Rng()) : Alphabet[Rng() % Alphabet.size()];
    TXmlContainer C;
    C.LoadFromText(Bytes);
    C.SaveToText();
    auto Folder = MakeItem<TFolder>();
    C.ReadItem(*Folder, "Item");
  }
  // Nesting deep enough to exhaust the stack is cut off.
  std::string Deep;
  for (int I = 0; I < 100000; ++I) Deep += "<a>x";
  TXmlContainer C;
  C.LoadFromText(Deep);
  // The parser has to report the depth as an ordinary error; recursing through 100000 open
  // elements could overflow the stack.
  EXPECT_EQ(C.ParseError(), "XML nesting too deep");
}

TEST(XmlContainer, ObjectNavigationErrors) {
  TXmlContainer C;
  EXPECT_THROW(C.ReadClassName(), EXmlException);
  EXPECT_THROW(C.CloseObject(), ETwkException);
  EXPECT_FALSE(C.OpenObject("Nope", false));
  ASSERT_TRUE(C.OpenObject("A", true));
  // Written out as try and catch because the message is checked as well as the type. The open
  // object is A, so closing it under the name B is refused.
  try {
    C.CloseObject("B");
    FAIL();
  } catch (const ETwkException& E) {
    EXPECT_STREQ(E.what(), "XML Error: CloseObject(B), current item is not object");
  }
  auto Folder = MakeItem<TFolder>();
  // A is still open here. A name that is not found must give false instead of falling back to the
  // current object.
  EXPECT_FALSE(C.ReadItem(*Folder, "Absent")) << "must not read the enclosing object";
  EXPECT_EQ(C.CreateItem("Absent"), nullptr);
}

}  // namespace
}  // namespace twk
