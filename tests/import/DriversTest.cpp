// The drivers read their stores into the scratch collection: folder trees, names, addresses and
// dates, the entries they refuse and why, and stores that cannot be read at all.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ImportTestSupport.h"
#include "import/BookmarkDriver.h"
#include "import/DorvishDriver.h"
#include "import/MsieDriver.h"
#include "import/StoreFiles.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/FileUtils.h"

namespace twk {
namespace {

using test::TreeText;
// Stored date-times keep about a second.
constexpr double kSecond = 1.0 / 86400;

// Each test points Settings at a store on disk, loads it through the fixture's one Engine, and
// then inspects the scratch collection and the engine's summary. Several tests load more than once
// with the same engine, so they also depend on each load starting from an emptied scratch
// collection.
class DriversTest : public ::testing::Test, public test::TImportFixture {
protected:
  TMemoryBookmarkCollection& Scratch() { return Engine.ScratchCollection(); }
  // Looks the bookmark up by exact address in what the last load left behind. An id of -1 means no
  // match and becomes a null pointer, so callers assert the result before they use it.
  std::unique_ptr<TBookmark> Find(const std::string& Url) {
    const int32_t Id = Scratch().FindBookmarkByUrl(Url, -1);
    return Id == -1 ? nullptr : Scratch().GetBookmark(Id);
  }
  // Both texts must occur in the same skipped entry: one entry with the right place and another
  // with the right reason do not add up to a match. Substrings are enough, so tests can leave out
  // the temporary path.
  bool Skipped(const std::string& WhereHas, const std::string& ReasonHas) const {
    for (const TSkippedEntry& S : Engine.Summary().Skipped)
      if (S.Where.find(WhereHas) != std::string::npos && S.Reason.find(ReasonHas) != std::string::npos) return true;
    return false;
  }
  // Creates the missing parent folders first, so a test can lay out a whole tree by writing only
  // its files. The text is passed on as bytes, which lets tests supply byte order marks, CRLF and
  // bytes that are not UTF-8.
  void Write(const std::string& Path, const std::string& Text) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteStringToFile(Path, Text);
  }
};

// Each file stands for one oddity: CRLF line ends, a byte order mark, capitals in the extension
// with dots in the name, a missing URL key, a missing section, Latin-1 bytes, a hidden file, an
// ignored folder, and a folder without shortcuts. The expected tree and counts below have to be
// changed together with this list.
TEST_F(DriversTest, FavoritesTreeWithOddFilesLoopsAndIgnoredFolders) {
  const std::string Fav = Temp.Path + "/Favorites";
  Write(Fav + "/A/B/c.url", "[InternetShortcut]\r\nURL=http://c.example/\r\n");
  Write(Fav + "/d.url", "\xEF\xBB\xBF[InternetShortcut]\nURL=http://d.example/\n");
  Write(Fav + "/my.site.v2.URL", "[internetshortcut]\nurl=http://dots.example/\n");
  Write(Fav + "/no url.url", "[InternetShortcut]\nIconIndex=0\n");
  // BASEURL ends in "URL" and stands in another section. Neither may pass for the shortcut's
  // address, so the file is refused, while "no url.url" above has the section and is kept with an
  // empty address.
  Write(Fav + "/broken.url", "[DEFAULT]\nBASEURL=http://broken.example/\n");
  Write(Fav + "/Caf\xE9.url", "[InternetShortcut]\nURL=http://latin.example/caf\xE9\n");
  Write(Fav + "/.hidden.url", "[InternetShortcut]\nURL=http://hidden.example/\n");
  Write(Fav + "/back-up folder/old.url", "[InternetShortcut]\nURL=http://old.example/\n");
  Write(Fav + "/Empty/Deeper/readme.txt", "not a shortcut");
  // The target is resolved from the folder that holds the link, so A/loop leads back to Favorites
  // itself. A reader that followed it without remembering the folders it had visited would go
  // round A/loop/A/loop without end.
  ASSERT_EQ(symlink("..", (Fav + "/A/loop").c_str()), 0);

  // The doubled slash at the end is deliberate: the stored bookmark path is expected further down
  // with a single slash after Favorites.
  auto S = Settings(ss_Msie, Fav + "//");
  test::CapturedLog Log;
  ASSERT_TRUE(Engine.LoadMsieBookmarks(*S));
  // Folder lines end in a backslash; bookmark lines give the folder path, a space, the name and
  // the address. The byte E9 of the Latin-1 file has become C3 A9 in both name and address, and
  // only the last extension is cut, so "my.site.v2.URL" becomes "my.site.v2".
  EXPECT_EQ(TreeText(Scratch()),
            "\\ Caf\xC3\xA9 <http://latin.example/caf\xC3\xA9>\n"
            "\\ d <http://d.example/>\n"
            "\\ my.site.v2 <http://dots.example/>\n"
            "\\ no url <>\n"
            "\\A\\\n"
            "\\A\\B\\\n"
            "\\A\\B\\ c <http://c.example/>\n");
  // The five are Café, d, my.site.v2, no url and c. The refused broken.url does not count as
  // found.
  EXPECT_EQ(Engine.BookmarksFound(), 5);
  EXPECT_EQ(Engine.FoldersFound(), 4);  // A, A\B, Empty, Empty\Deeper: entered, though never made
  EXPECT_TRUE(Log.Contains("*Ignoring: back-up folder\\"));
  EXPECT_TRUE(Skipped("broken.url", "no [InternetShortcut] section"));
  EXPECT_TRUE(Skipped("/A/loop", "read already"));
  const auto C = Find("http://c.example/");
  ASSERT_TRUE(C);
  EXPECT_EQ(C->BookmarkSource(), bs_MSIE);
  EXPECT_EQ(C->BookmarkPath(), Fav + "/A/B/c.url");
  EXPECT_GT(C->CreationTime(), 0);
  // A successful load stamps the settings object. The second load below reuses the same object,
  // and that stamp is what makes the files count as old.
  EXPECT_GT(S->Timestamp(), 0);

  // Right after, with "new files only", no file is newer than the import.
  ASSERT_TRUE(Engine.LoadMsieBookmarks(*S));
  EXPECT_EQ(TreeText(Scratch()), "");
  // Scanned files include those that are then passed over: the five bookmarks plus broken.url make
  // six. The hidden file, the one in the ignored folder and readme.txt are not among them.
  EXPECT_EQ(Engine.FilesScanned(), 6);
}

// The messages quote the path just as it was set, including the trailing slash of the first case.
// Chromium and Firefox accept a profile folder too, but a path that does not exist is reported as
// a missing file.
TEST_F(DriversTest, MissingStoresAreErrorsNamingThem) {
  struct TCase {
    TSyncSource Source;
    std::string Path, Message;
  } Cases[] = {
      {ss_Msie, Temp.Path + "/none/", "Cannot find folder: \"" + Temp.Path + "/none/\""},
      {ss_Dorvish, Temp.Path + "/none", "Cannot find folder: \"" + Temp.Path + "/none\""},
      {ss_Netscape, Temp.Path + "/none.html", "Cannot find file: \"" + Temp.Path + "/none.html\""},
      {ss_Chromium, Temp.Path + "/none", "Cannot find file: \"" + Temp.Path + "/none\""},
      {ss_Firefox, Temp.Path + "/none", "Cannot find file: \"" + Temp.Path + "/none\""},
  };
  // All cases run on one engine, so state left over from a failed load would show up in the next
  // case.
  for (const TCase& Case : Cases) {
    auto S = Settings(Case.Source, Case.Path);
    try {
      Engine.LoadBookmarks(Case.Source, *S);
      ADD_FAILURE() << Case.Path;
    } catch (const EProgramError& E) {
      // Case.Message is a std::string, so this compares the text and not two pointers.
      EXPECT_EQ(E.what(), Case.Message);
    }
    // A load that throws must still release the engine, and must leave the timestamp at 0: a stamp
    // from a failed import would make a later "new files only" run pass over files that were never
    // read.
    EXPECT_FALSE(Engine.Busy());
    EXPECT_EQ(S->Timestamp(), 0);
  }
}

// Three bookmarks matter here: one with its keys filled in, one with values that cannot be used,
// and a plain one. A bad value costs only that value and falls back to a default, whereas a file
// that is no shortcut is refused as a whole.
TEST_F(DriversTest, DorvishFilesWithEveryKeyAndWithBadValues) {
  auto S = Settings(ss_Dorvish, Fixture("dorvish"));
  ASSERT_TRUE(Engine.LoadDorvishBookmarks(*S));
  EXPECT_EQ(TreeText(Scratch()),
            "\\ Every second <http://fast.example/>\n"
            "\\ Plain <http://plain.example/>\n"
            "\\Escape\\\n"
            "\\Escape\\Here\\\n"
            "\\Escape\\Here\\ Odd values <http://odd.example/>\n"
            "\\News\\\n"
            "\\News\\Daily\\\n"
            "\\News\\Daily\\ Daily News <http://news.example/daily>\n");
  EXPECT_TRUE(Skipped("notashortcut.url", "Invalid Bookmark File: "));

  const auto Full = Find("http://news.example/daily");
  ASSERT_TRUE(Full);
  EXPECT_EQ(Full->BookmarkSource(), bs_QZR);
  EXPECT_EQ(Full->Description(), "The daily paper");
  // The date in the file carries a zone, so the expected value goes through the same parser, which
  // makes the check independent of the time zone of the machine running the test.
  EXPECT_NEAR(Full->CreationTime(), ParseRfc1123Date("Tue, 15 Nov 1994 12:45:26 GMT"), kSecond);
  EXPECT_TRUE(Full->AutoCheck());
  EXPECT_EQ(Full->Schedule().Interval(), 3);
  EXPECT_EQ(Full->Schedule().TimeUnit(), tuDays);
  // The scratch collection holds what the file says; the merge decides what arrives.
  EXPECT_TRUE(Full->Actions().SendEmail());
  EXPECT_EQ(Full->Actions().Filename(), "/home/someone/.bashrc");
  EXPECT_FALSE(Full->Actions().ShowNotif());

  const auto Odd = Find("http://odd.example/");
  ASSERT_TRUE(Odd);
  EXPECT_EQ(Odd->Schedule().TimeUnit(), tuWeeks);  // 7 is no unit
  EXPECT_EQ(Odd->Schedule().Interval(), 1);
  EXPECT_TRUE(Odd->Actions().DoIfUpdated());       // "yes" is no number: the default
  EXPECT_EQ(DecodeDateTime(Odd->CreationTime()).Month, 1);  // "Sept" is no month name: January

  const auto Plain = Find("http://plain.example/");
  ASSERT_TRUE(Plain);
  EXPECT_FALSE(Plain->AutoCheck());
  EXPECT_EQ(Plain->Schedule().TimeUnit(), tuWeeks);
}

// A date with a known zone is converted to local time, so the various spellings of one instant
// must give the same number. Comparison is exact because no value here has been through a stored
// item.
TEST(Rfc1123Dates, ZonesWeekdaysAndErrors) {
  const double Gmt = ParseRfc1123Date("Tue, 15 Nov 1994 12:45:26 GMT");
  EXPECT_EQ(Gmt, UnixToLocalDateTime(784903526));
  // EST is five hours behind GMT, so 07:45:26 is 12:45:26 GMT. The next line goes the other way:
  // 13:45:26 at +0100 is one hour less in GMT, and the weekday may be left out.
  EXPECT_EQ(ParseRfc1123Date("Tue, 15 Nov 1994 07:45:26 EST"), Gmt);
  EXPECT_EQ(ParseRfc1123Date("15 Nov 1994 13:45:26 +0100"), Gmt);
  EXPECT_EQ(ParseRfc1123Date("Tue, 15 Nov 1994 12:45:26 Z"), Gmt);
  // Without a zone the clock time is taken as local and not shifted. A zone name the parser does
  // not know, such as CET in the next line, is treated the same way and is not an error.
  EXPECT_EQ(ParseRfc1123Date("15 Nov 1994 12:45:26"), EncodeDateTime(1994, 11, 15, 12, 45, 26));
  EXPECT_EQ(ParseRfc1123Date("15 Nov 1994 12:45:26 CET"), EncodeDateTime(1994, 11, 15, 12, 45, 26));
  // An unknown month name gives January, while a day, hour or time that makes no sense is refused,
  // as the list below shows: 31 February does not exist, and neither does hour 25.
  EXPECT_EQ(DecodeDateTime(ParseRfc1123Date("1 Sept 2001 00:00:00")).Month, 1);
  for (const char* Bad : {"", "Tue, 15 Nov", "xx Nov 1994 12:00:00 GMT", "31 Feb 1994 12:00:00 GMT",
                          "15 Nov 1994 25:00:00 GMT", "15 Nov 1994 noon GMT"}) {
    EXPECT_THROW(ParseRfc1123Date(Bad), EConvertError) << Bad;
    // The Try form reports the same failures as 0 instead of throwing, so 0 has to be read as "no
    // date".
    EXPECT_EQ(TryParseRfc1123Date(Bad), 0) << Bad;
  }
}

TEST(IgnoreList, MatchesWholeFolderNamesFromTheTop) {
  test::TTempDir Temp;
  // The settings get a registry file inside the temporary folder, so the test does not touch the
  // user's own registry.
  TRegistryStore Store(Temp.Path + "/user.reg");
  TSyncSettings S("Settings\\ImportExport\\Test", false, false, &Store);
  S.SetIgnoreFolders("News,\"Links\",\"BACK-UP FOLDER\",d");
  TSyncEngine Engine;
  TMSIEBookmarkDriver Driver(Engine);
  Driver.PrepareIgnoreList(S);
  // Entries lose their quotes, are put in capitals and get a closing backslash. A single letter is
  // taken for a drive, so "d" becomes "D:\".
  EXPECT_EQ(Driver.IgnoreList(), (std::vector<std::string>{"NEWS\\", "LINKS\\", "BACK-UP FOLDER\\", "D:\\"}));
  // The closing backslash makes the comparison stop at whole folder names: "NEWS\DAILY\" begins
  // with "NEWS\", but "NEWSLETTERS\" does not. "Other\News\" is kept because matching starts at
  // the top level, and a path without its own closing backslash still matches.
  for (const auto& [Path, Ignored] : std::vector<std::pair<std::string, bool>>{
           {"news\\", true}, {"NEWS\\DAILY\\", true}, {"NEWSLETTERS\\", false}, {"Links Bar\\", false},
           {"back-up folder", true}, {"Other\\News\\", false}})
    EXPECT_EQ(Driver.IsIgnoredFolder(Path), Ignored) << Path;
}

TEST(StoreFiles, FolderPathsFromFilesStayInside) {
  // Unsafe levels are dropped, not resolved: "..\..\etc" leaves "etc", and "C:\Windows\.\x" loses
  // both the drive and the dot. A forward slash separates levels as well, empty levels vanish,
  // spaces around a level are trimmed, and an empty path stays empty.
  for (const auto& [In, Out] : std::vector<std::pair<std::string, std::string>>{
           {"News\\Daily", "News\\Daily"}, {"\\News\\\\Daily\\", "News\\Daily"}, {"..\\..\\etc", "etc"},
           {"C:\\Windows\\.\\x", "Windows\\x"}, {"/abs/path", "abs\\path"}, {" a \\ b ", "a\\b"}, {"", ""}})
    EXPECT_EQ(JoinFolderLevels(SafeFolderLevels(In)), Out) << In;
  // In a single name the backslash cannot stay, since it would read as a folder level, so it
  // becomes "/". The tab becomes a space and the outer spaces go.
  EXPECT_EQ(SafeItemName(" A\\B\tC "), "A/B C");
}

TEST_F(DriversTest, NetscapeFileWrittenByBrowserRules) {
  auto S = Settings(ss_Netscape, Fixture("bookmarks.html"));
  ASSERT_TRUE(Engine.LoadBookmarks(ss_Netscape, *S));
  // A folder without bookmarks is kept here, unlike in the Favorites test, where empty folders are
  // entered but never made.
  EXPECT_EQ(TreeText(Scratch()),
            "\\ No closing tag <http://no-closing.example/>\n"
            "\\ Second <http://second.example/>\n"
            "\\ lower case tags <http://lower.example/>\n"
            "\\Bookmarks Toolbar\\\n"
            "\\Bookmarks Toolbar\\ News & Views <https://news.example/?a=1&b=2>\n"
            "\\Bookmarks Toolbar\\Caf\xC3\xA9 \xE2\x80\x9CTools\xE2\x80\x9D\\\n"
            "\\Bookmarks Toolbar\\Caf\xC3\xA9 \xE2\x80\x9CTools\xE2\x80\x9D\\ Tools <http://tools.example/>\n"
            "\\Empty Folder\\\n");
  const auto News = Find("https://news.example/?a=1&b=2");
  ASSERT_TRUE(News);
  EXPECT_EQ(News->Description(), "Morning paper\nand evening paper");
  EXPECT_NEAR(News->CreationTime(), UnixToLocalDateTime(1600000200), kSecond);
  EXPECT_EQ(News->BookmarkSource(), bs_Netscape);
  // For this format the place of a refused entry is file name, line and title, so these two checks
  // must follow if lines are added to the fixture.
  EXPECT_TRUE(Skipped("bookmarks.html:14 \"Share\"", "not a web address: javascript:"));
  EXPECT_TRUE(Skipped("bookmarks.html:18 \"Most Visited\"", "not a web address: place:"));

  // A page that is valid HTML but has no bookmark list must be an error. Reading it as an empty
  // store would hide that the user picked the wrong file.
  Write(Temp.Path + "/page.html", "<html><body><p>Hello</p></body></html>");
  auto NotBookmarks = Settings(ss_Netscape, Temp.Path + "/page.html");
  // The inner handler checks the message and throws again, so EXPECT_THROW still sees the
  // exception. If nothing is thrown, EXPECT_THROW fails, which the inner handler alone could not
  // do.
  EXPECT_THROW(
      {
        try {
          Engine.LoadBookmarks(ss_Netscape, *NotBookmarks);
        } catch (const EProgramError& E) {
          EXPECT_STREQ(E.what(), (Temp.Path + "/page.html: not a bookmark file (it holds no <DL> list of bookmarks)").c_str());
          throw;
        }
      },
      EProgramError);
}

TEST_F(DriversTest, ChromiumBookmarksFile) {
  auto S = Settings(ss_Chromium, Fixture("chromium"));  // the profile folder names the file
  ASSERT_TRUE(Engine.LoadBookmarks(ss_Chromium, *S));
  EXPECT_EQ(TreeText(Scratch()),
            "\\Bookmarks bar\\\n"
            "\\Bookmarks bar\\ Example <https://example.org/>\n"
            "\\Bookmarks bar\\Work\\\n"
            "\\Bookmarks bar\\Work\\ Docs / Guides <https://docs.example/>\n"
            "\\Mobile bookmarks\\\n"
            "\\Other bookmarks\\\n"
            "\\Other bookmarks\\ Other one <http://other.example/>\n");
  const auto Example = Find("https://example.org/");
  ASSERT_TRUE(Example);
  // 13300000000000000 microseconds after 1601 is 1655526400 seconds after 1970.
  EXPECT_NEAR(Example->CreationTime(), UnixToLocalDateTime(13300000000LL - 11644473600LL), kSecond);
  EXPECT_EQ(Example->BookmarkSource(), bs_Chromium);
  EXPECT_TRUE(Skipped("Work\\Bookmarklet", "not a web address"));

  // The stray comma is on the third line of the text, and the error is expected to carry that
  // number after the file name.
  Write(Temp.Path + "/Bad", "{\n  \"roots\": {\n    \"other\": [,]\n}\n");
  auto Bad = Settings(ss_Chromium, Temp.Path + "/Bad");
  try {
    Engine.LoadBookmarks(ss_Chromium, *Bad);
    ADD_FAILURE();
  } catch (const EProgramError& E) {
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(E.what()).rfind(Temp.Path + "/Bad:3: not a bookmarks file", 0), 0u) << E.what();
  }
}

// A places.sqlite with the tables and columns the driver reads, as Firefox lays them out.
void MakePlaces(const std::string& File) {
  // ASSERT macros return from the current function, so they need this helper to be void, and a
  // failure here does not by itself stop the calling test.
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(File.c_str(), &Db), SQLITE_OK);
  // Type 1 is a bookmark, 2 a folder and 3 a separator; fk points into moz_places. Row 14 has a
  // "place:" address and is refused, yet its folder "unfiled" still appears in the expected tree,
  // while the childless "menu" does not. Row 16 sits below the tags root and must not be imported.
  const char* Sql =
      "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR);"
      "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER,"
      " position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER,"
      " lastModified INTEGER, guid TEXT);"
      "INSERT INTO moz_places VALUES (1, 'https://mozilla.example/', 'Page title'), (2, 'http://news.example/', NULL),"
      " (3, 'place:tag=x', NULL), (4, 'http://tagged.example/', NULL);"
      "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, guid) VALUES"
      " (1, 2, NULL, 0, 0, '', 0, 'root________'),"
      " (2, 2, NULL, 1, 0, 'menu', 0, 'menu________'),"
      " (3, 2, NULL, 1, 1, 'toolbar', 0, 'toolbar_____'),"
      " (4, 2, NULL, 1, 2, 'tags', 0, 'tags________'),"
      " (5, 2, NULL, 1, 3, 'unfiled', 0, 'unfiled_____'),"
      " (10, 1, 1, 3, 0, 'Mozilla', 1600000000000000, 'a1'),"
      " (11, 2, NULL, 3, 1, 'Reading', 0, 'a2'),"
      " (12, 1, 2, 11, 1, 'News', 0, 'a3'),"
      " (13, 3, NULL, 11, 0, NULL, 0, 'a4'),"
      " (14, 1, 3, 5, 0, 'Recent tags', 0, 'a5'),"
      " (15, 2, NULL, 4, 0, 'x', 0, 'a6'),"
      " (16, 1, 4, 15, 0, NULL, 0, 'a7');";
  char* Error = nullptr;
  EXPECT_EQ(sqlite3_exec(Db, Sql, nullptr, nullptr, &Error), SQLITE_OK) << (Error ? Error : "");
  // SQLite allocates the message text, so it has to be released with sqlite3_free, which does
  // nothing for a null pointer.
  sqlite3_free(Error);
  sqlite3_close(Db);
}

TEST_F(DriversTest, FirefoxPlacesWithoutDisturbingIt) {
  const std::string Profile = Temp.Path + "/profile";
  std::filesystem::create_directories(Profile);
  MakePlaces(Profile + "/places.sqlite");
  // A running Firefox holds a write lock; an immutable read needs none.
  sqlite3* Holder = nullptr;
  ASSERT_EQ(sqlite3_open((Profile + "/places.sqlite").c_str(), &Holder), SQLITE_OK);
  // EXCLUSIVE takes the lock at once instead of at the first write, and the lock is held until
  // after the load. A reader that asked for an ordinary shared lock would find the database busy.
  ASSERT_EQ(sqlite3_exec(Holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto S = Settings(ss_Firefox, Profile);
  ASSERT_TRUE(Engine.LoadBookmarks(ss_Firefox, *S));
  sqlite3_exec(Holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(Holder);
  EXPECT_EQ(TreeText(Scratch()),
            "\\Bookmarks Toolbar\\\n"
            "\\Bookmarks Toolbar\\ Mozilla <https://mozilla.example/>\n"
            "\\Bookmarks Toolbar\\Reading\\\n"
            "\\Bookmarks Toolbar\\Reading\\ News <http://news.example/>\n"
            "\\Other Bookmarks\\\n");
  const auto Mozilla = Find("https://mozilla.example/");
  ASSERT_TRUE(Mozilla);
  // dateAdded counts microseconds: 1600000000000000 divided by a million is 1600000000 seconds.
  EXPECT_NEAR(Mozilla->CreationTime(), UnixToLocalDateTime(1600000000), kSecond);
  EXPECT_EQ(Mozilla->BookmarkSource(), bs_Firefox);

  // SQLite looks at a file's header only when it first reads from it, so opening this file can
  // succeed and the refusal has to come from a later step.
  Write(Temp.Path + "/junk.sqlite", "this is not a database, only text that is long enough to be read");
  auto Junk = Settings(ss_Firefox, Temp.Path + "/junk.sqlite");
  try {
    Engine.LoadBookmarks(ss_Firefox, *Junk);
    ADD_FAILURE();
  } catch (const EProgramError& E) {
    EXPECT_EQ(std::string(E.what()).rfind(Temp.Path + "/junk.sqlite: not a Firefox bookmark database", 0), 0u)
        << E.what();
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// Found by fuzzing: folders nested far below the depth limit. The Chromium reader followed them
// by recursion until the stack ran out; the bookmark file reader copied the whole path into every
// level, so memory grew with the square of the depth (a 1.4 MB file took more than 2 GB). The
// places reader did both. A deep store must read like a shallow one: folders down to the limit,
// everything deeper in the deepest folder made.
TEST_F(DriversTest, FoldersNestedFarBelowTheLimitReadLikeShallowOnes) {
  // Make gets the number of levels, so the same text can be built once just past the limit and
  // once very deep. The lambdas capture nothing, which is what lets them convert to a plain
  // function pointer.
  struct TCase {
    TSyncSource Source;
    std::string (*Make)(int Levels);  // the file's text, or for a database the SQL that fills it
    int Deep;
  } Cases[] = {
      {ss_Firefox,
       [](int Levels) {
         // The long name makes copied paths costly: 100 bytes more on each of 30000 levels adds up
         // to about 45 GB if every level keeps its full path, but only about 3 MB if each keeps
         // its own name.
         const std::string Name(100, 'n');
         // The recursive query numbers the folders from 101. Folder 101 hangs under the toolbar
         // (2), and each later one under its predecessor: for I = 2 the id is 102 and the parent
         // 99 + 2 = 101. The bookmark goes into the last folder, 100 + Levels.
         return "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR);"
                "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER,"
                " position INTEGER, title LONGVARCHAR, dateAdded INTEGER, guid TEXT);"
                "INSERT INTO moz_places VALUES (1, 'https://deep.example/');"
                "INSERT INTO moz_bookmarks VALUES (1, 2, NULL, 0, 0, '', 0, 'root________'),"
                " (2, 2, NULL, 1, 0, 'toolbar', 0, 'toolbar_____');"
                "WITH RECURSIVE L(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM L WHERE I < " +
                std::to_string(Levels) +
                ") INSERT INTO moz_bookmarks SELECT 100 + I, 2, NULL, CASE I WHEN 1 THEN 2 ELSE 99 + I END, 0, '" +
                Name + "', 0, 'g' || I FROM L;"
                "INSERT INTO moz_bookmarks VALUES (3, 1, 1, " +
                std::to_string(100 + Levels) + ", 0, 'Deep', 0, 'deep');";
       },
       30000},
      {ss_Chromium,
       [](int Levels) {
         std::string Text = R"({"roots": {"bookmark_bar": {"type": "folder", "name": "Bar", "children": [)";
         for (int I = 0; I < Levels; ++I) Text += R"({"type": "folder", "name": "d", "children": [)";
         Text += R"({"type": "url", "name": "Deep", "url": "https://deep.example/"})";
         // Each round closes one level's children list and folder. The text added after the loop
         // closes the bar's list, the bar, the roots and the document.
         for (int I = 0; I < Levels; ++I) Text += "]}";
         return Text + "]}}}";
       },
       30000},
      {ss_Netscape,
       [](int Levels) {
         const std::string Name(100, 'n');  // every level held a copy of all the names above it
         std::string Text = "<DL><p>\n";
         for (int I = 0; I < Levels; ++I) Text += "<DT><H3>" + Name + "</H3>\n<DL><p>\n";
         Text += "<DT><A HREF=\"https://deep.example/\">Deep</A>\n";
         // One more round than there are levels, because the outermost list also has to be closed.
         for (int I = 0; I <= Levels; ++I) Text += "</DL><p>\n";
         return Text;
       },
       6000},
  };
  for (const TCase& Case : Cases) {
    std::string Trees[2];
    for (const int Deep : {0, 1}) {
      const std::string File = Temp.Path + "/nested" + std::to_string(Deep);
      // Even the shallow store goes four levels past the limit, so both runs have folders cut off
      // and report it. Within the limit the trees would rightly differ and the comparison would
      // mean nothing.
      const std::string Text = Case.Make(Deep ? Case.Deep : kMaxImportDepth + 4);
      if (Case.Source == ss_Firefox) {
        // File names repeat from case to case, and SQLite would open a leftover file instead of
        // starting an empty database. Removing a file that is not there is no error.
        std::filesystem::remove(File);
        sqlite3* Db = nullptr;
        ASSERT_EQ(sqlite3_open(File.c_str(), &Db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(Db, Text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Db);
        sqlite3_close(Db);
      } else {
        Write(File, Text);
      }
      auto S = Settings(Case.Source, File);
      ASSERT_TRUE(Engine.LoadBookmarks(Case.Source, *S)) << File;
      // Only the folders beyond the limit are given up. A bookmark inside them must still arrive,
      // in the deepest folder that was made.
      EXPECT_TRUE(Find("https://deep.example/")) << File;
      EXPECT_TRUE(Skipped(File, "folders nest deeper than " + std::to_string(kMaxImportDepth) + " levels")) << File;
      Trees[Deep] = TreeText(Scratch());
    }
    EXPECT_EQ(Trees[0], Trees[1]) << Case.Source;
  }
}

// Found by fuzzing: a bookmark without a title is named after its address, and a Chromium root
// without a name after its key; both went in unchecked, so names could hold line breaks, control
// characters or "\" (which separates the levels of a path). They are made safe like every name.
TEST_F(DriversTest, NamesTakenFromAddressesAndKeysAreMadeSafe) {
  // Only names are cleaned, so in the expected trees the address keeps its line break or control
  // character while the name made from it shows a space. A title of just a tab counts as none, a
  // backslash in a root's key becomes "/", and a blank key gives "(no name)".
  struct TCase {
    TSyncSource Source;
    std::string Text;
    std::string Tree;
  } Cases[] = {
      {ss_Netscape, "<DL><DT><A HREF=\"http://a.example/x\ny\">\t</A></DL>",
       "\\ http://a.example/x y <http://a.example/x\ny>\n"},
      {ss_Chromium,
       R"({"roots": {"back\\slash": {"type": "folder", "children": [)"
       R"({"type": "url", "name": "", "url": "http://b.example/\u0001z"}]}, " ": {"type": "folder"}}})",
       "\\(no name)\\\n\\back/slash\\\n\\back/slash\\ http://b.example/ z <http://b.example/\x01z>\n"},
  };
  for (const TCase& Case : Cases) {
    const std::string File = Temp.Path + "/names";
    Write(File, Case.Text);
    auto S = Settings(Case.Source, File);
    ASSERT_TRUE(Engine.LoadBookmarks(Case.Source, *S)) << Case.Text;
    EXPECT_EQ(TreeText(Scratch()), Case.Tree) << Case.Text;
  }
  // The input the fuzzer found: a quoted HREF running over a line break into the next lines.
  auto S = Settings(ss_Netscape, std::string(TWK_FIXTURES_DIR) + "/fuzz/netscape-href-line-break.html");
  ASSERT_TRUE(Engine.LoadBookmarks(ss_Netscape, *S));
  TItemList Bookmarks(true), Folders(true);
  Scratch().GetBookmarksDeep(Bookmarks, kRootId, true, nullptr);
  // Without this the loops below would pass on an empty result and check nothing.
  EXPECT_GT(Bookmarks.Count(), 0);
  Scratch().GetFolders(Folders, kRootId, true, true);
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // fail the comparison with 32.
  for (const TItemList* List : {&Bookmarks, &Folders})
    for (int I = 0; I < List->Count(); ++I)
      for (const char Ch : List->Items(I)->Name())
        EXPECT_TRUE(static_cast<unsigned char>(Ch) >= 32 && Ch != '\\') << List->Items(I)->Name();
}

// Found by fuzzing: a number too large for a double ("-0.5e360") makes the JSON reader throw an
// out-of-range error rather than a parse error, and that one left the driver as it was: no file
// name, and not the program's own exception. Every JSON error refuses the file the same way.
TEST_F(DriversTest, ChromiumFilesTheJsonReaderRefusesNameTheFile) {
  const std::string Numbers = Temp.Path + "/Numbers";
  // The largest double is about 1.8e308, so this number cannot be represented although the JSON is
  // well formed. The whole file is refused even though the number is only a folder's id.
  Write(Numbers, R"({"roots": {"other": {"type": "folder", "children": [], "id": -0.5e360}}})");
  for (const std::string& File : {Numbers, std::string(TWK_FIXTURES_DIR) + "/fuzz/chromium-number-overflow.json"}) {
    auto S = Settings(ss_Chromium, File);
    try {
      Engine.LoadBookmarks(ss_Chromium, *S);
      ADD_FAILURE() << File;
    } catch (const EProgramError& E) {
      EXPECT_EQ(std::string(E.what()).rfind(File + ": not a bookmarks file: ", 0), 0u) << E.what();
      // The JSON reader's own reason has to survive in the message, after the file name, so that
      // the user learns what is wrong with the file.
      EXPECT_NE(std::string(E.what()).find("number overflow"), std::string::npos) << E.what();
    }
    EXPECT_FALSE(Engine.Busy());
  }
}

}  // namespace
}  // namespace twk
