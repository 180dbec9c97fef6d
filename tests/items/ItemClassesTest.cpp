/*
 * Checks the rules of the single item classes: defaults, which setters mark an item as modified,
 * texts and images shown for each state, URL normalization, schedules, and how contents survive
 * storing. Many tests need no storage and work on one object in memory. Those about index columns,
 * passwords and erasing append through an in-memory driver, and some edit its rows or stored text
 * directly before reading the item back. Erasing is observed through an event link attached to the
 * collection, because released content is announced by events.
 */
#include <gtest/gtest.h>

#include "MemoryDriver.h"
#include "TestSupport.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/Snapshots.h"
#include "items/UrlItems.h"
#include "platform/Crc32.h"
#include "platform/DataProtection.h"
#include "platform/DateTimes.h"
#include "platform/Guids.h"

namespace twk {
namespace {

TEST(Bookmark, NewBookmarkDefaults) {
  auto B = MakeItem<TBookmark>();
  EXPECT_EQ(B->BookmarkSource(), bs_TWK);
  EXPECT_EQ(B->Priority(), 2);
  EXPECT_EQ(B->AutoSaveSnapshotCount(), 4);
  EXPECT_FALSE(B->IsContainer());
  EXPECT_TRUE(B->IsMovable());
  EXPECT_EQ(B->ItemKind(), 1000);
  EXPECT_TRUE(IsGuidString(B->GUID()));
  // A GUID belongs to one bookmark, so two new ones must differ.
  EXPECT_NE(B->GUID(), MakeItem<TBookmark>()->GUID());
  EXPECT_TRUE(B->DownloadImages());
  EXPECT_EQ(B->Schedule().TimeUnit(), tuWeeks);
  EXPECT_EQ(B->Schedule().Interval(), 1);
  EXPECT_TRUE(B->Actions().DoIfUpdated());
  EXPECT_TRUE(B->Actions().EmailHighlightContent());
  // Modified stays set once a change has set it, so the setters that must leave it alone are tried
  // first and the one that must set it comes last.
  EXPECT_FALSE(B->Modified());
  B->SetFastCheckEnabled(false);
  EXPECT_FALSE(B->Modified()) << "comparison options do not mark the bookmark";
  B->SetUrl("");
  EXPECT_FALSE(B->Modified()) << "an unchanged URL does not mark it either";
  B->SetPriority(3);
  EXPECT_TRUE(B->Modified());
}

TEST(Bookmark, FieldTextsByStateAndSchedule) {
  auto B = MakeItem<TBookmark>();
  EXPECT_EQ(B->GetFieldText("state"), "Not Explored");
  B->WebInfo().SetState(bs_Changed);
  EXPECT_EQ(B->GetFieldText("STATE"), "Changed!");
  // A state outside the enumeration, as a damaged row could hold, still gets a text.
  B->WebInfo().SetState(static_cast<TBookmarkState>(42));
  EXPECT_EQ(B->GetFieldText("State"), "Unknown Status");

  EXPECT_EQ(B->GetFieldText("NEXTCHECKTIME"), "") << "no AutoCheck: never";
  B->SetAutoCheck(true);
  EXPECT_EQ(B->GetFieldText("NEXTCHECKTIME"), "Now!") << "never checked: due at once";
  // With an interval of one day, counting from 2099 would put off the next check for decades. A
  // last check that lies ahead is therefore replaced by the current time.
  B->WebInfo().SetLastCheck(EncodeDateTime(2099, 5, 17, 9, 5));
  B->Schedule().SetTimeUnit(tuDays);
  EXPECT_GT(B->NextCheckTime(), Now()) << "a last check in the future counts from now";
  EXPECT_EQ(B->GetFieldText("NextCheckTime"), FormatShortDateTime(B->NextCheckTime(), true));
  // One second after a check in 2004 is long past, so the text says the bookmark is due instead of
  // showing an old date.
  B->WebInfo().SetLastCheck(EncodeDateTime(2004, 5, 17, 9, 5));
  B->Schedule().SetTimeUnit(tuSeconds);
  EXPECT_EQ(B->GetFieldText("NextCheckTime"), "Now!");
  // Deletion is tested before the schedule: the bookmark is still due by its times, yet it shows
  // as deleted.
  B->SetDeleted(true);
  EXPECT_EQ(B->GetFieldText("NEXTCHECKTIME"), "n/a (deleted bookmark)");

  EXPECT_EQ(B->GetFieldText("LASTCHANGE"), "");
  B->WebInfo().SetLastChange(EncodeDateTime(2004, 5, 17, 9, 5));
  EXPECT_EQ(B->GetFieldText("LastChange"), "2004, May 17, 09:05");
  EXPECT_EQ(B->GetFieldText("Name"), "New Item");
}

// Each row gives a state and the AutoCheck flag with the image and font they must lead to.
// AutoCheck changes the image of a bookmark that is not loaded: 21 with it, 18 without. The last
// row uses the number 12, which falls back to the look of an unsupported bookmark.
TEST(Bookmark, DisplayByState) {
  struct Case {
    TBookmarkState State;
    bool AutoCheck;
    int32_t Image;
    uint32_t Color;
    bool Bold, Italic;
  } Cases[] = {
      {bs_NotLoaded, true, 21, 0x444444, false, false}, {bs_NotLoaded, false, 18, 0x444444, false, false},
      {bs_Queued, false, 27, 0x123456, false, true},    {bs_Exploring, false, 28, 0x008000, false, true},
      {bs_Aborted, true, 22, 0x123456, false, false},   {bs_NotChanged, false, 20, 0x123456, false, false},
      {bs_Changed, false, 25, 0x0000FF, true, false},   {bs_Visited, true, 22, 0x0000FF, false, false},
      {bs_Unavailable, false, 30, 0xFF0000, false, false}, {bs_NotSupported, false, 19, 0x666666, false, false},
      {static_cast<TBookmarkState>(12), false, 19, 0x666666, false, false},
  };
  for (const Case& C : Cases) {
    auto B = MakeItem<TBookmark>();
    B->WebInfo().SetState(C.State);
    B->SetAutoCheck(C.AutoCheck);
    TItemFont Font;
    // The font starts with a color that no state sets, so rows that expect 0x123456 show that the
    // color was left as it came, as for bs_Queued and bs_NotChanged.
    Font.Color = 0x123456;
    B->ApplyFontColor(Font);
    B->ApplyFontStyle(Font);
    EXPECT_EQ(B->GetImageIndex(false), C.Image) << C.State;
    EXPECT_EQ(Font.Color, C.Color) << C.State;
    EXPECT_EQ(Font.Bold, C.Bold) << C.State;
    EXPECT_EQ(Font.Italic, C.Italic) << C.State;
    EXPECT_FALSE(Font.Underline);
  }
  // Underlining comes from the mark and not from the state, which is why no case above expects it.
  auto Marked = MakeItem<TBookmark>();
  Marked->SetMarked(true);
  TItemFont Font;
  Marked->ApplyFontStyle(Font);
  EXPECT_TRUE(Font.Underline);
  EXPECT_EQ(MakeItem<TBasicBookmark>()->GetImageIndex(false), 18);
}

// A collection without the fixed folders. Items is given the address of Driver, so Driver must be
// declared first and is destroyed after it.
class StoredBookmarkTest : public ::testing::Test {
protected:
  StoredBookmarkTest() : Items(&Driver) {}
  test::TempSecretKey Key;
  test::TMemoryDriver Driver;
  test::TMemoryCollection Items;
};

TEST_F(StoredBookmarkTest, IndexColumnsWinOverTheDocument) {
  auto B = MakeItem<TBookmark>(&Items);
  B->SetUrl("http://example.com");
  B->SetAutoCheck(true);
  B->Append();
  // A reference into the driver's rows: the assignments below change the stored row itself,
  // leaving the document with the older values.
  auto& Row = Driver.Rows()[B->ID()];
  // The hash is taken over the normalized address with its trailing slash, while the bookmark
  // keeps the address as it was typed, as the last check shows.
  EXPECT_EQ(std::get<int32_t>(Row["UrlHash"]), Crc32("http://example.com/"));
  EXPECT_EQ(std::get<std::string>(Row["GUID"]), B->GUID());
  // A bookmark that was never checked is due at once, so the stored time may not lie after the
  // present.
  EXPECT_LE(std::get<double>(Row["NextCheckTime"]), Now());
  Row["Priority"] = 9;
  Row["State"] = static_cast<int32_t>(bs_Queued);
  auto Read = Items.GetItemById(B->ID(), true);
  auto* Bookmark = ItemAs<TBookmark>(Read.get());
  // The document still holds the priority the bookmark was appended with, so 9 can only come from
  // the column.
  EXPECT_EQ(Bookmark->Priority(), 9);
  EXPECT_EQ(Bookmark->WebInfo().State(), bs_Queued);
  EXPECT_EQ(Bookmark->Url(), "http://example.com");
}

TEST_F(StoredBookmarkTest, PasswordIsStoredProtectedAndPlainValuesStillRead) {
  auto B = MakeItem<TBookmark>(&Items);
  B->SetUserName("alice");
  B->SetPassword("s3cret pass");
  B->Append();
  const std::string Xml = Driver.StoredXml(B->ID());
  // The password must not be readable in the stored text, while the user name beside it is kept in
  // clear.
  EXPECT_EQ(Xml.find("s3cret"), std::string::npos);
  EXPECT_NE(Xml.find(">alice"), std::string::npos);
  auto Read = Items.GetItemById(B->ID(), true);
  EXPECT_EQ(ItemAs<TBookmark>(Read.get())->Password(), "s3cret pass");

  // An older document with the password in clear reads it, and the next save protects it.
  std::string Old = Xml;
  // The opening tag is 24 characters long, so Start is the first character of the value. The value
  // runs up to the next line break, and exactly that stretch is replaced, leaving the tags as they
  // were.
  const size_t Start = Old.find("<Password TYPE='String'>") + 24;
  Old.replace(Start, Old.find("\r\n", Start) - Start, "plain-old");
  Driver.Rows()[B->ID()]["XmlObject"] = Old;
  auto Legacy = Items.GetItemById(B->ID(), true);
  // A value that is not in the protected form is taken as it stands, so documents written before
  // protection keep working.
  EXPECT_EQ(ItemAs<TBookmark>(Legacy.get())->Password(), "plain-old");
  // Saving is what converts the value: afterwards the clear text is gone from the row, and reading
  // still gives the same password.
  Legacy->Save(false, true);
  EXPECT_EQ(Driver.StoredXml(B->ID()).find("plain-old"), std::string::npos);
  EXPECT_EQ(ItemAs<TBookmark>(Items.GetItemById(B->ID(), true).get())->Password(), "plain-old");
}

TEST(BookmarkFilter, SelectionInTextAndInMemory) {
  auto F = MakeItem<TBookmarkFilter>();
  F->SetFilterItemKind(ik_Bookmark);
  F->SetFilterMarked(true);
  F->SetFilterByBookmarkState(true);
  F->SetBookmarkState(bs_Changed);
  EXPECT_EQ(F->BuildFilterText(), "(ItemKind = '1000') AND (Marked = True) AND (State = '5')");

  auto B = MakeItem<TBookmark>();
  // Conditions add up. The new bookmark has the right kind but is neither marked nor changed, and
  // it is accepted only after both are set.
  EXPECT_FALSE(F->Accepts(*B));
  B->SetMarked(true);
  B->WebInfo().SetState(bs_Changed);
  EXPECT_TRUE(F->Accepts(*B));
  EXPECT_FALSE(F->Accepts(*MakeItem<TBookmarkFilter>())) << "kind 0 is not a bookmark";

  auto S = MakeItem<TBookmarkFilter>();
  S->SetScheduled(true);
  const std::string Text = S->BuildFilterText();
  EXPECT_EQ(Text.find("(AutoCheck = True) AND (NextCheckTime <= '"), 0u);
  // The time in the middle differs from run to run, so the test compares the beginning, the last
  // 18 characters and the total length. The length fits because the time has a fixed width of 19
  // characters.
  EXPECT_EQ(Text.substr(Text.size() - 18), "AND (State <> '1')");
  EXPECT_EQ(Text.size(), std::string("(AutoCheck = True) AND (NextCheckTime <= 'yyyy-mm-dd hh:mm:ss') AND (State <> '1')").size());
  auto Unscheduled = MakeItem<TBookmark>();
  EXPECT_TRUE(S->Accepts(*Unscheduled)) << "the schedule is tested by the engine only";
}

TEST(UrlNormalForm, Cases) {
  struct Case {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"example.com", "http://example.com/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com/", "http://example.com/"},
      {"  http://Example.COM/Path  ", "http://Example.COM/Path"},
      {"http://h/a/./b/./c", "http://h/a/b/c"},
      {"http://h/a/../b", "http://h/a/../b"},
      {"http://h/p?q=1&r=a b", "http://h/p?q=1&r=a%20b"},
      {"h/a b", "http://h/a%20b"},
      {"http://h?x=./", "http://h/?x=./"},
      {"file://C:\\Docs\\page.html", "file://c|/Docs/page.html"},
      {"file:///C:/x.htm", "file://c|/x.htm"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"ftp://h", "ftp://h/"},
      {"", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(NormalizeUrl(C.In), C.Out) << C.In;
  EXPECT_EQ(UrlHashOf("http://example.com"), UrlHashOf("http://example.com/"));
  // Letter case is kept by the normal form, so paths that differ only in case count as different
  // addresses.
  EXPECT_NE(UrlHashOf("http://example.com/a"), UrlHashOf("http://example.com/A"));
  // A path that starts with a slash counts as http, but a bare host name has no scheme here: the
  // result is empty, and NormalizeUrl is what supplies the default.
  EXPECT_EQ(UrlScheme("/path"), "http");
  EXPECT_EQ(UrlScheme("http:x"), "http");
  EXPECT_EQ(UrlScheme("MailTo:a"), "mailto");
  EXPECT_EQ(UrlScheme("example.com"), "");
  const TUrlParts P = SplitUrl("https://user:pw@host:8080/p/q");
  EXPECT_EQ(P.Scheme, "https");
  EXPECT_EQ(P.User, "user");
  EXPECT_EQ(P.Password, "pw");
  EXPECT_EQ(P.Host, "host");
  EXPECT_EQ(P.Port, "8080");
  EXPECT_EQ(P.Path, "/p/q");
}

TEST(UrlItem, ContentTypeLookupsAndRelease) {
  auto U = TURL::Create("example.com/a");
  EXPECT_EQ(U->URI(), "http://example.com/a");
  EXPECT_EQ(U->ItemKind(), 4000);
  // One header value fills two properties: the part before the semicolon becomes the type, and the
  // charset goes into its own property.
  U->SetContentType("text/html; charset=ISO-8859-1");
  EXPECT_EQ(U->ContentType(), "text/html");
  EXPECT_EQ(U->Charset(), "ISO-8859-1");
  U->SetContentType("image/png");
  EXPECT_EQ(U->ContentType(), "image/png");
  EXPECT_EQ(U->Charset(), "ISO-8859-1") << "no charset= leaves it";

  TUrlList List(true);
  auto Redirected = TURL::Create("http://a/");
  Redirected->SetRealLocation("http://b/");
  auto Plain = TURL::Create("http://c/");
  Plain->SetRealLocation("http://c/");
  List.Add(std::move(Redirected));
  List.Add(std::move(Plain));
  TURL* Found = List.FindUrl("HTTP://A", false);
  ASSERT_NE(Found, nullptr);
  EXPECT_TRUE(Found->Redirected());
  EXPECT_EQ(List.FindUrl("http://b/", false), nullptr);
  Found = List.FindUrl("http://b/", true);
  ASSERT_NE(Found, nullptr);
  EXPECT_FALSE(Found->Redirected());
  // This entry's real location equals its own address, which is no redirection.
  EXPECT_FALSE(List.FindUrl("c", false)->Redirected());
}

TEST(UrlItem, ErasingReleasesOnlyTheStoredContentItRefersTo) {
  test::TMemoryDriver Driver(SnapshotsTableSchema());
  test::TMemoryCollection Items(&Driver);
  std::vector<TEventData> Released;
  TEventLink Link;
  Link.SetOnCommonEvent([&](TEventSender, const TEventData& D) {
    if (D.EventType == ice_ContentReleased) Released.push_back(D);
  });
  Link.SetActive(true);
  Link.SetEventManager(&Items);
  auto U = TURL::Create("http://x/");
  // Create returns an item without an owner, and Append and Erase need the collection to work on.
  U->SetOwner(&Items);
  U->SetGUID("{00000000-0000-4000-8000-000000000001}");
  // This is the only content hash that is set, so erasing announces exactly one release, which
  // carries the hash in ParentId and the GUID in Text.
  U->SetTextHash(77);
  U->Append();
  U->Erase();
  ASSERT_EQ(Released.size(), 1u);
  EXPECT_EQ(Released[0].ParentId, 77);
  EXPECT_EQ(Released[0].Text, "{00000000-0000-4000-8000-000000000001}");
  U->Erase();
  EXPECT_EQ(Released.size(), 1u) << "a row that is gone releases nothing again";
}

TEST(WebInfoActionsSchedule, Rules) {
  auto W = MakeItem<TWebInfo>();
  W->SetSavedState(bs_Changed);
  // Queued and exploring are passing states and are ignored, so the last result remains available
  // for when the exploration ends.
  W->SetSavedState(bs_Queued);
  W->SetSavedState(bs_Exploring);
  EXPECT_EQ(W->SavedState(), bs_Changed);

  auto A = MakeItem<TActions>();
  // The texts follow a fixed order, joined by " / ", and an empty set of actions gives an empty
  // text.
  EXPECT_EQ(A->DescriptionText(), "Do if updated");
  A->SetPlaySound(true);
  A->SetDownload(true);
  EXPECT_EQ(A->DescriptionText(), "Do if updated / Play Sound / Download");
  A->SetDoIfUpdated(false);
  A->SetPlaySound(false);
  A->SetDownload(false);
  EXPECT_EQ(A->DescriptionText(), "");

  auto S = MakeItem<TSchedule>();
  S->SetInterval(2);
  S->SetTimeUnit(tuWeeks);
  // Two weeks are 14 days. From a check 3 days ago that leaves 11; a check 100 days ahead counts
  // as now and gives the full 14. The tolerance of 1e-4 days, about 9 seconds, covers the time
  // that passes between the calls to Now().
  EXPECT_NEAR(S->NextCheckTime(Now() - 3), Now() + 11, 1e-4);
  EXPECT_NEAR(S->NextCheckTime(Now() + 100), Now() + 14, 1e-4);
  EXPECT_EQ(S->DescriptionText(), "Every 2 weeks");
  S->SetTimeUnit(tuMonthes);
  EXPECT_EQ(S->DescriptionText(), "Every 2 monthes");
  // An interval of 1 uses a single word instead of the "Every" form with a number.
  S->SetInterval(1);
  EXPECT_EQ(S->DescriptionText(), "Monthly");
  S->SetTimeUnit(tuHours);
  EXPECT_EQ(S->DescriptionText(), "Hourly");
  // A unit outside the enumeration cannot be turned into a time, so the check is put off for good
  // instead of being due at once.
  S->SetTimeUnit(static_cast<TTimeUnit>(9));
  EXPECT_EQ(S->NextCheckTime(0), kNeverTime);
  S->SetInterval(0);
  EXPECT_EQ(S->Interval(), 1) << "a schedule of no time would always be due";
  S->SetInterval(-5);
  EXPECT_EQ(S->Interval(), 1);
}

TEST(Folder, HoldingBookmarksAndDrawing) {
  auto F = MakeItem<TFolder>();
  EXPECT_EQ(F->ChangedCount(), -1);
  EXPECT_TRUE(F->IsContainer());
  // The answers go by the ID: 0 may hold bookmarks, the negative IDs -100 and -20 may not, and an
  // ordinary stored folder may not once it is deleted.
  F->SetID(0);
  EXPECT_TRUE(F->CanHoldBookmark(nullptr));
  EXPECT_EQ(F->GetImageIndex(false), 3);
  F->SetID(-100);
  EXPECT_FALSE(F->CanHoldBookmark(nullptr));
  EXPECT_EQ(F->GetImageIndex(false), 16);
  F->SetID(-20);
  EXPECT_FALSE(F->CanHoldBookmark(nullptr));
  F->SetID(12);
  EXPECT_EQ(F->GetImageIndex(true), 5);
  EXPECT_EQ(F->GetImageIndex(false), 4);
  F->SetDeleted(true);
  EXPECT_FALSE(F->CanHoldBookmark(nullptr));

  // -1 is the value a new folder starts with and 0 means nothing changed, so only a positive count
  // draws the name bold.
  for (int32_t Count : {-1, 0, 3}) {
    F->SetChangedCount(Count);
    TItemFont Font;
    F->ApplyFontStyle(Font);
    EXPECT_EQ(Font.Bold, Count == 3);
  }
}

TEST(AutoFolder, FilterOfTheWrongClassOrNoneKeepsTheDefault) {
  test::CapturedLog Log;
  // Three bodies: no filter at all, an object of a known class that is not a filter, and a class
  // that is not registered. In each case the folder must still be read, with its name, and keep
  // the filter it was constructed with.
  for (const char* Body : {"", "<OBJECT NAME='AutoFilter' TYPE='TFolder'></OBJECT>",
                           "<OBJECT NAME='AutoFilter' TYPE='TNoSuchClass'></OBJECT>"}) {
    TXmlContainer C;
    C.LoadFromText(std::string("<XMLCONTAINER VERSION='1.0'><OBJECT NAME='Item' TYPE='TAutoFolder'>") +
                   "<Name TYPE='String'>V</Name>" + Body + "</OBJECT></XMLCONTAINER>");
    auto Folder = MakeItem<TAutoFolder>();
    ASSERT_TRUE(C.ReadItem(*Folder, "Item"));
    EXPECT_STREQ(Folder->AutoFilter().ClassName(), "TItemFilter") << Body;
    EXPECT_EQ(Folder->Name(), "V");
  }
  // The rejected object is reported in the log, since the read itself succeeds and the caller
  // would not notice.
  EXPECT_TRUE(Log.Contains("is not a filter"));
}

TEST(Snapshot, FieldsListsAndErase) {
  auto S = MakeItem<TSnapshot>();
  EXPECT_EQ(S->ItemKind(), 3000);
  // Shown as four hexadecimal digits: 26 is 1A, padded to 001A.
  S->SetChangeStatus(26);
  EXPECT_EQ(S->GetFieldText("ChangeStatus"), "001A");
  S->SetState(ss_Loaded);
  EXPECT_EQ(S->GetFieldText("state"), "ss_Loaded");
  S->SetCreationTime(EncodeDateTime(2004, 5, 17, 13, 7));
  EXPECT_EQ(S->GetFieldText("CreationTime"), "Mon, 17 May 2004, 13:07");
  EXPECT_EQ(S->GetFieldText("Name"), "New Item");

  // NewLinks() gives access to the list itself, so the assignment changes the snapshot. In the
  // document each entry takes one line ended by CR LF, including the last.
  S->NewLinks() = {"http://a/", "http://b/", "http://c/"};
  TXmlContainer C;
  C.WriteItem(*S, "Item");
  const std::string Text = C.SaveToText();
  EXPECT_NE(Text.find(">http://a/\r\nhttp://b/\r\nhttp://c/\r\n"), std::string::npos);
  TXmlContainer R;
  R.LoadFromText(Text);
  auto Copy = MakeItem<TSnapshot>();
  R.ReadItem(*Copy, "Item");
  EXPECT_EQ(Copy->NewLinks(), S->NewLinks());
  // A list that was left empty comes back empty, not as one blank entry.
  EXPECT_TRUE(Copy->NewImages().empty());

  test::TMemoryDriver Driver(SnapshotsTableSchema());
  test::TMemoryCollection Items(&Driver);
  auto Stored = MakeItem<TSnapshot>(&Items);
  Stored->SetParentGUID("{00000000-0000-4000-8000-000000000002}");
  Stored->Append();
  auto Url = TURL::Create("http://a/");
  Url->SetOwner(&Items);
  // Makes the URL a child of the stored snapshot, to see what erasing the parent does to it.
  Url->SetParentId(Stored->ID());
  Url->Append();
  int Erased = 0;
  TEventLink Link;
  Link.SetOnCommonEvent([&](TEventSender, const TEventData& D) { Erased += D.EventType == ice_SnapshotErased; });
  Link.SetActive(true);
  Link.SetEventManager(&Items);
  Stored->Erase();
  EXPECT_EQ(Erased, 1);
  // Erasing a snapshot only marks it and sends one event. Its row and the row of its URL both
  // stay, unlike a bookmark, whose row is removed.
  EXPECT_TRUE(Items.GetItemById(Stored->ID(), true)->Deleted());
  EXPECT_TRUE(Items.ItemExists(Url->ID()));
  // The GUID column of a snapshot row holds the GUID of its parent, so rows can be selected by
  // that parent without reading documents.
  EXPECT_EQ(std::get<std::string>(Driver.Rows()[Stored->ID()]["GUID"]), "{00000000-0000-4000-8000-000000000002}");
}

TEST(BCSettings, Defaults) {
  auto S = MakeItem<TBCSettings>();
  EXPECT_EQ(S->CurrentBookmarkId(), -1);
  EXPECT_EQ(S->CurrentFolderId(), 0);
  EXPECT_TRUE(S->FastInfoVisible());
  EXPECT_EQ(S->ViewStyle(), mvs_LeftTopBrowser);
  // Assigning the value already held is no change; only the different value after it marks the
  // settings.
  S->SetCurrentFolderId(0);
  EXPECT_FALSE(S->Modified());
  S->SetCurrentFolderId(5);
  EXPECT_TRUE(S->Modified());
}

}  // namespace
}  // namespace twk
