// Bad input to tarnwick-cli: arguments it must refuse, odd files given as the collection, stored
// texts that are not UTF-8 or hold tabs and line breaks, and files damaged on purpose. Whatever
// happens, a command that only reads or is refused leaves the collection file byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "CliRunner.h"
#include "collection/UdbBookmarkCollections.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"
#include "support/CollectionDamage.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

class CollectionBadInputTest : public ::testing::Test {
protected:
  CollectionBadInputTest() : File(Home + "/Test.twk") {}

  test::TCliResult Run(std::vector<std::string> Args) {
    // Args is a copy, so the caller's list still begins with the command name, which the failure
    // messages print.
    Args.insert(Args.begin(), {"-c", File});
    return test::RunCli(Home, Args);
  }
  std::string Ok(const std::vector<std::string>& Args) {
    const test::TCliResult R = Run(Args);
    EXPECT_EQ(R.Status, 0) << Args[0] << ": " << R.Err;
    // The first line of output without its line feed. For add and mkdir this is the ID of the new
    // item, which the tests pass to later commands; output without a line feed is returned whole.
    return R.Out.substr(0, R.Out.find('\n'));
  }
  // Writes through the collection API in this process, the way older files and imports could
  // have stored texts the command line refuses.
  template <class TWork>
  void WithCollection(TWork Work) {
    // The same key file that RunCli names for the child, so this process and the command line work
    // with one key.
    setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1);
    TUdbBookmarkCollection C;
    C.Open(File);
    Work(C);
    // Closed before the test goes on, because the next command opens the same file from another
    // process.
    C.Close();
  }

  test::TTempDir Temp;
  // Members are initialised in the order they are declared: Temp makes the directory, Home takes
  // its path, and the constructor builds File from Home. Changing the order would build paths from
  // strings that do not exist yet.
  std::string Home = Temp.Path, File;
};

TEST_F(CollectionBadInputTest, ReadingAndRefusedCommandsLeaveTheFileAsItWas) {
  Ok({"new"});
  const std::string Folder = Ok({"mkdir", "/A/B"});
  const std::string Bm = Ok({"add", "http://example.com/", "--folder", "/A", "--name", "Example"});
  // One "L" and 256 times "/L" make 257 levels, one more than the limit of 256 named in the
  // expected message.
  const std::string Deep = "/" + [] {
    std::string P = "L";
    for (int I = 1; I < 257; ++I) P += "/L";
    return P;
  }();
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Err;  // a part of the message; empty: none expected
  } Cases[] = {
      {{"ls"}, 0, ""},
      {{"ls", "/A", "--json"}, 0, ""},
      {{"ls", "{Trash}"}, 0, ""},
      {{"ls", Folder}, 0, ""},
      {{"tree"}, 0, ""},
      {{"tree", "--json"}, 0, ""},
      {{"show", Bm}, 0, ""},
      {{"show", Bm, "--xml"}, 0, ""},
      {{"show", Bm, "--json"}, 0, ""},
      {{"find-url", "http://example.com"}, 0, ""},
      {{"config", "get"}, 0, ""},
      {{"ls", "/No/Such"}, 2, "No folder /No/Such"},
      {{"ls", "999"}, 2, "No folder with ID 999"},
      {{"ls", "{Trash}/X"}, 2, "A special folder in braces stands alone, not in a path: {Trash}/X"},
      {{"mkdir", "{Trash}/X"}, 2, "A special folder in braces stands alone"},
      {{"mkdir", "/A/{Changed}"}, 2, "A special folder in braces stands alone"},
      {{"mkdir", "{Trash}"}, 2, "Special folders cannot be made: {Trash}"},
      {{"mkdir", Deep}, 1, "Folders nest at most 256 levels deep; this path would reach 257"},
      {{"show", "999"}, 2, "No item with ID 999"},
      {{"show", "abc"}, 2, "'abc' is not an item ID"},
      {{"mv", Bm, "/No/Such"}, 2, "No folder /No/Such"},
      {{"mv", "999", "/A"}, 2, "No item with ID 999"},
      {{"mv", Folder, "{Changed}"}, 1, "cannot take item"},
      {{"mv", Bm, "999", "/"}, 2, "No item with ID 999"},
      {{"rm", "999"}, 2, "No item with ID 999"},
      {{"rm", "0"}, 2, "Special folders cannot be deleted"},
      {{"add", "http://x/", "--folder", "/No/Such"}, 2, "No folder /No/Such"},
      {{"add", "http://x/", "--folder", "{Changed}"}, 1, "AppendBookmark Error: Invalid Folder ID: -30"},
      {{"add", "http://x/", "--every", "2", "fortnights"}, 2, "is not a time unit"},
      {{"add", "http://\xff/"}, 2, "The URL is not valid UTF-8: http://\xEF\xBF\xBD/"},
      {{"add", "http://x/", "--name", "N\xc3"}, 2, "The name is not valid UTF-8: N\xEF\xBF\xBD"},
      {{"add", "http://x/", "--description", "\xed\xa0\x80"}, 2, "The description is not valid UTF-8"},
      {{"add", "http://x/", "--folder", "/A\xfe"}, 2, "The folder is not valid UTF-8"},
      {{"mkdir", "/A/\xc0\xaf"}, 2, "The folder path is not valid UTF-8"},
      {{"ls", "/\x80"}, 2, "The folder is not valid UTF-8"},
      {{"find-url", "http://\xf5/"}, 2, "The URL is not valid UTF-8"},
  };
  for (const Case& C : Cases) {
    // Read again for each case, so that a changed file is blamed on the command that changed it.
    const std::string Before = ReadFileToString(File);
    const test::TCliResult R = Run(C.Args);
    // Cut to 40 characters because the path in Deep is 514 characters long.
    const std::string What = C.Args[0] + (C.Args.size() > 1 ? " " + C.Args[1].substr(0, 40) : "");
    EXPECT_EQ(R.Status, C.Status) << What << ": " << R.Err;
    if (*C.Err) {
      EXPECT_NE(R.Err.find(C.Err), std::string::npos) << What << ": " << R.Err;
    } else {
      // A case without an expected message demands an empty error stream, so a stray warning on a
      // successful read fails too.
      EXPECT_EQ(R.Err, "") << What;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
    EXPECT_TRUE(ReadFileToString(File) == Before) << What << " changed the file";
  }
  // The refused mkdir with 257 levels must not leave its upper folders behind. B and the bookmark
  // lie inside A, so the root lists A alone.
  EXPECT_EQ(Run({"ls", "/"}).Out, "1\tfolder\tA\t\t\n") << "no folder was made";
}

TEST_F(CollectionBadInputTest, OnlyRegularFilesAreOpenedAsCollections) {
  // Opening a FIFO for reading normally waits for a writer, and RunCli sets no time limit, so a
  // command that tried it would hang here instead of failing.
  const std::string Fifo = Home + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  } Cases[] = {
      {{"-c", "", "ls"}, 2, "--collection: the file name is empty"},
      {{"-c", Home, "ls"}, 1, "Not a regular file: " + Home + " is a directory\n"},
      {{"-c", Home, "new"}, 1, "Not a regular file: " + Home + " is a directory\n"},
      {{"-c", Fifo, "tree"}, 1, "Not a regular file: " + Fifo + " is a FIFO\n"},
      {{"-c", "/dev/null", "show", "1"}, 1, "Not a regular file: /dev/null is a character device\n"},
      {{"-c", Home + "/missing.twk", "ls"}, 1, "File not found: " + Home + "/missing.twk\n"},
  };
  for (const Case& C : Cases) {
    // Calls RunCli directly because the fixture's Run would put its own "-c" and File in front of
    // the ones under test.
    const test::TCliResult R = test::RunCli(Home, C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Args[1] << ": " << R.Err;
    // rfind with position 0 can only match at the very start, so this tests a prefix.
    EXPECT_EQ(R.Err.rfind(C.Err, 0), 0u) << R.Err;
  }
}

TEST_F(CollectionBadInputTest, StoredTextsShowAsEscapedUtf8) {
  Ok({"new"});
  const std::string Controls = "tab\there\nnew\\line\rend";
  // The backslash itself is doubled; otherwise a stored backslash followed by "t" would look the
  // same as an escaped tab.
  const std::string Escaped = "tab\\there\\nnew\\\\line\\rend";
  const std::string Bm = Ok({"add", "http://example.com/a\tb", "--name", Controls, "--description", Controls});
  int32_t BadFolder = 0, BadBookmark = 0;
  WithCollection([&](TUdbBookmarkCollection& C) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the F
    // of Folder is one. The path uses backslashes here, while the command line takes slashes.
    BadFolder = C.FindFolderByPath("\\Bad\xff" "Folder", true);
    auto B = MakeItem<TBookmark>();
    B->SetUrl("http://example.org/\xfe");
    B->SetName("Name\xc3");
    B->SetDescription("\x80 text");
    C.AppendBookmark(*B, BadFolder);
    // Read after AppendBookmark, since the commands below look the bookmark up by the ID it has in
    // the collection.
    BadBookmark = B->ID();
  });
  // The UTF-8 form of U+FFFD, the replacement character. Each bad byte stored above is expected to
  // turn into one of these.
  const std::string Fffd = "\xEF\xBF\xBD";
  const std::string Folder = std::to_string(BadFolder), Bad = std::to_string(BadBookmark);

  // Text forms: one line per item, fields escaped and repaired.
  EXPECT_EQ(Run({"ls"}).Out, Folder + "\tfolder\tBad" + Fffd + "Folder\t\t\n" + Bm + "\tbookmark\t" + Escaped +
                                 "\thttp://example.com/a\\tb\tNot Explored\n");
  // Both kinds of bad byte are covered: C3 opens a two-byte sequence that never continues, and FE
  // cannot occur in UTF-8 at all.
  EXPECT_EQ(Run({"ls", Folder}).Out, Bad + "\tbookmark\tName" + Fffd + "\thttp://example.org/" + Fffd + "\tNot Explored\n");
  EXPECT_NE(Run({"tree"}).Out.find("  Bad" + Fffd + "Folder\t" + Folder + "\n"), std::string::npos);
  const std::string Shown = Run({"show", Bm}).Out;
  EXPECT_NE(Shown.find("\nName: " + Escaped + "\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("\nDescription: " + Escaped + "\n"), std::string::npos) << Shown;
  EXPECT_NE(Run({"show", Bad}).Out.find("\nDescription: " + Fffd + " text\n"), std::string::npos);

  // Every output is UTF-8 and every JSON output parses, holding the repaired texts.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"ls"}, {"ls", Folder}, {"tree"}, {"show", Bad}, {"show", Folder}}) {
    for (const bool Json : {false, true}) {
      // A fresh copy for each pass, so "--json" is added for that pass alone.
      std::vector<std::string> A = Args;
      if (Json) A.push_back("--json");
      const test::TCliResult R = Run(A);
      EXPECT_EQ(R.Status, 0) << A[0] << ": " << R.Err;
      EXPECT_TRUE(IsValidUtf8(R.Out)) << A[0];
      if (Json) {
        // accept checks the syntax without throwing, so a failure reports the output instead of
        // ending the test with an exception.
        EXPECT_TRUE(nlohmann::json::accept(R.Out)) << A[0] << R.Out;
      }
    }
  }
  const auto Listed = nlohmann::json::parse(Run({"ls", Folder, "--json"}).Out);
  EXPECT_EQ(Listed[0]["name"], "Name" + Fffd);
  EXPECT_EQ(Listed[0]["url"], "http://example.org/" + Fffd);
  // JSON has its own escapes for control characters, so parsing gives back Controls and not the
  // Escaped form of the text output.
  EXPECT_EQ(nlohmann::json::parse(Run({"show", Bm, "--json"}).Out)["name"], Controls) << "JSON keeps texts whole";
  // The lone C3 byte comes out unrepaired, so this output is not valid UTF-8; that is why the loop
  // above leaves out "--xml".
  EXPECT_NE(Run({"show", Bad, "--xml"}).Out.find("<Name TYPE='String'>Name\xc3\r\n"), std::string::npos)
      << "the stored document is written as stored";
}

TEST_F(CollectionBadInputTest, ErrorLinesEndInLineFeedsOnly) {
  // A regular file that exists, so opening it gets past the checks on path and file type and fails
  // on the content.
  WriteStringToFile(File, std::string(8192, 'x'));
  const test::TCliResult R = Run({"ls"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err.rfind("Error opening Bookmark Collection. Invalid file format.\n", 0), 0u) << R.Err;
  EXPECT_EQ(R.Err.find('\r'), std::string::npos) << R.Err;
  // One line feed ends the headline, so a second one proves that more text follows it.
  EXPECT_GE(std::count(R.Err.begin(), R.Err.end(), '\n'), 2) << "the engine's message follows on lines of its own";
}

TEST_F(CollectionBadInputTest, DamagedItemsAreReportedNotDropped) {
  Ok({"new"});
  const std::string Folder = Ok({"mkdir", "/F"});
  const std::string Good = Ok({"add", "http://good/", "--folder", "/F", "--name", "Good"});
  const std::string Damaged = Ok({"add", "http://damaged/", "--folder", "/F", "--name", "Damaged"});
  const std::string Later = Ok({"add", "http://later/", "--folder", "/F", "--name", "Later"});

  // A document that no longer parses: the listing shows the rest, then names what it left out.
  test::BreakDocumentText(File, "Damaged");
  // Taken after the damage was done, so the comparison further down measures only what the
  // commands did.
  const std::string Before = ReadFileToString(File);
  // Ends where the parser's own explanation begins; the tests compare just this fixed part.
  const std::string Skipped = "Skipped item " + Damaged + ": its stored document is damaged: ";
  for (const bool Json : {false, true}) {
    const test::TCliResult R = Json ? Run({"ls", "/F", "--json"}) : Run({"ls", "/F"});
    // The status is 1 although the other items are listed, so a script can tell that the listing
    // is incomplete.
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_EQ(R.Err.rfind(Skipped, 0), 0u) << R.Err;
    if (Json) {
      const auto Listed = nlohmann::json::parse(R.Out);
      // ASSERT stops the test here when the size is wrong, because indexing a const JSON array
      // past its end is undefined.
      ASSERT_EQ(Listed.size(), 2u);
      EXPECT_EQ(Listed[0]["name"], "Good");
      EXPECT_EQ(Listed[1]["name"], "Later");
    } else {
      EXPECT_EQ(R.Out, Good + "\tbookmark\tGood\thttp://good/\tNot Explored\n" + Later +
                           "\tbookmark\tLater\thttp://later/\tNot Explored\n");
    }
  }
  // Whether the damaged bookmark matches cannot be decided, so the search has to report it even
  // though it finds nothing.
  const test::TCliResult Found = Run({"find-url", "http://damaged/"});
  EXPECT_EQ(Found.Status, 1) << "a bookmark whose URL cannot be read is named, not passed over";
  EXPECT_EQ(Found.Err.rfind(Skipped, 0), 0u) << Found.Err;
  const test::TCliResult Shown = Run({"show", Damaged});
  EXPECT_EQ(Shown.Status, 1);
  EXPECT_EQ(Shown.Err.rfind("Item " + Damaged + ": its stored document is damaged", 0), 0u) << Shown.Err;
  EXPECT_NE(Shown.Out.find("ID: " + Damaged + "\n"), std::string::npos) << "what could be read is shown";
  // Moving or deleting saves the item again, which would drop what could not be read.
  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{"mv", Good, Damaged, "/"}, {"rm", Good, Damaged}}) {
    // Good stands before the damaged item in both commands. Since the file must stay unchanged,
    // they have to refuse before moving or deleting Good, not halfway through.
    const test::TCliResult R = Run(Args);
    EXPECT_EQ(R.Status, 1) << Args[0];
    EXPECT_EQ(R.Err.rfind("Item " + Damaged + ": its stored document is damaged", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find("; it is left as it is"), std::string::npos) << R.Err;
  }
  // The root holds just the folder F, and listing it does not read the documents of the bookmarks
  // inside.
  EXPECT_EQ(Run({"ls", "/"}).Status, 0) << "listings that do not meet the item are not affected";
  // Covers every command since the damage, the refused mv and rm included.
  EXPECT_TRUE(ReadFileToString(File) == Before) << "reporting damage writes nothing";

  // A record whose document cannot be read at all is an engine error, not a shorter listing.
  test::BreakDocumentChain(File, "Later");
  // BreakDocumentChain has changed the file, so the earlier copy no longer serves for comparison.
  const std::string Broken = ReadFileToString(File);
  const test::TCliResult R = Run({"ls", "/F"});
  EXPECT_EQ(R.Status, 1);
  // The skip message belongs to documents that can be read but not parsed; this damage must end
  // the command instead.
  EXPECT_EQ(R.Err.find("Skipped item"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("Data structure corruption"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Err.find('\r'), std::string::npos);
  // Good comes before Later in the folder, so its absence shows that no rows are printed ahead of
  // the error.
  EXPECT_EQ(R.Out.find(Good), std::string::npos) << "no partial listing passes for a whole one: " << R.Out;
  EXPECT_TRUE(ReadFileToString(File) == Broken);
  (void)Folder;
}

}  // namespace
}  // namespace twk
