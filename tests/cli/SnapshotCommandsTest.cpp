// tarnwick-cli over stored exploring results: a collection is filled in this process through the
// collection and snapshot manager, the way an exploring run leaves it, and then read by the
// command-line program as a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "CliRunner.h"
#include "collection/SnapshotReading.h"
#include "collection/UdbBookmarkCollections.h"
#include "explore/UrlContents.h"
#include "platform/Crc32.h"
#include "platform/DateTimes.h"
#include "platform/FileUtils.h"
#include "support/CollectionDamage.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

// Fills collections with hand-made exploring results and checks how the command line reports them:
// logs, snapshot lists, stored texts and pages, changes, and pages exported to a folder. A test
// first calls Build or BuildExport, which write through WithCollection and keep the new IDs in the
// fixture, and then runs commands whose output is compared with texts made from those IDs. Further
// calls to WithCollection add damage such as missing contents. The export tests extend the same
// fixture with a page that refers to other stored resources. Two tests at the end call the reading
// functions directly, without a collection.
constexpr const char* kPageUrl = "http://example.com/page.html";
// The first run's page, and the second run's: its new paragraph in highlight markup, the style
// marker before BODY, and a byte that is not UTF-8 (pages are stored in their own charset).
const std::string kOldPage = "<html><body><p>Hello</p><p>Footer</p></body></html>";
const std::string kNewPage =
    "<!DOCTYPE html>\r\n<html><head><title>T</title></head><!-- TWK_HILIGHT_STYLE -->\r\n"
    "<body><p>Hello</p><span class=\"TWK\"><p>Fresh news \xE9</p></span><p>Footer</p></body></html>";
// Stored texts end their lines with CR LF, and a new line begins with the marker and a space. The
// E9 byte of the page is é in windows-1252 and appears here as its UTF-8 form C3 A9.
const std::string kOldText = "Hello\r\nFooter\r\n";
const std::string kNewText = "Hello\r\n#--> Fresh news \xC3\xA9\r\nFooter\r\n";

// The constructor leaves the collection empty; a test has to call Build before it uses any of the
// ID fields, which are 0 until then.
class SnapshotCommandsTest : public ::testing::Test {
protected:
  SnapshotCommandsTest() : File(Home + "/Test.twk") {
    EXPECT_EQ(test::RunCli(Home, {"-c", File, "new"}).Status, 0);
    setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1);
  }

  // Writes through the collection API in this process.
  template <class TWork>
  void WithCollection(TWork Work) {
    // The collection is open just while Work runs, so a command started afterwards finds the file
    // closed. Item objects must not outlive the call; keep their IDs instead.
    TUdbBookmarkCollection C;
    C.Open(File);
    Work(C);
    C.Close();
  }

  static int32_t AddBookmark(TBookmarkCollection& C, const std::string& Url, const std::string& Name, int32_t Folder,
                             TBookmarkState State) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Name);
    // The state is set before the append so that it is stored together with the new bookmark and
    // no second save is needed.
    B->WebInfo().SetState(State);
    C.AppendBookmark(*B, Folder);
    return B->ID();
  }

  // One stored run: the snapshot and its URL items, each with its CONTENT and, for HTML, its TEXT.
  struct TStoredUrl {
    std::string Url, ContentType, Page, Text;
  };
  // Returns the ID of the new snapshot. The order in Urls is the order of storing, which the tests
  // rely on, both for finding the image item and for the numbers of exported files.
  static int32_t AddSnapshot(TSnapshotManager& M, const TBookmark& B, TDateTime Time, int32_t ChangeStatus,
                             const std::vector<TStoredUrl>& Urls, const std::vector<std::string>& NewLinks = {},
                             const std::vector<std::string>& NewImages = {}) {
    std::unique_ptr<TSnapshot> S = M.NewSnapshot(B, Time);
    S->SetState(ss_Loaded);
    S->SetChangeStatus(ChangeStatus);
    S->NewLinks() = NewLinks;
    S->NewImages() = NewImages;
    // All fields of the snapshot are set before Append writes it; the URL items follow, because
    // AddUrl ties them to this snapshot.
    S->Append();
    for (const TStoredUrl& Stored : Urls) {
      std::unique_ptr<TURL> U = TURL::Create(Stored.Url);
      U->SetContentType(Stored.ContentType);
      U->SetState(us_Loaded);
      // An empty Page or Text saves nothing and leaves the hash unset, which is how a test
      // describes a URL that was not loaded or has no text.
      if (!Stored.Page.empty()) U->SetContentHash(M.SaveContentStream(B.GUID(), Stored.Page, "CONTENT"));
      if (!Stored.Text.empty()) U->SetTextHash(M.SaveContentText(B.GUID(), Crc32(Stored.Text), "TEXT", Stored.Text));
      M.AddUrl(*S, *U);
    }
    return S->ID();
  }

  // A folder News with the changed bookmark Example and its two runs, the log of the last run; in
  // the root a changed bookmark without snapshots and one that did not change; one changed
  // bookmark in the Trash.
  void Build() {
    WithCollection([&](TUdbBookmarkCollection& C) {
      TSnapshotManager& M = *C.SnapMgr();
      News = C.FindFolderByPath("\\News", true);
      Example = AddBookmark(C, kPageUrl, "Example", News, bs_Changed);
      Other = AddBookmark(C, "http://other.org/", "Other\tone", kRootId, bs_Changed);
      Quiet = AddBookmark(C, "http://quiet.org/", "Quiet", kRootId, bs_NotChanged);
      // Gone is marked changed like the others, so its absence from the changes list can be due to
      // nothing but its place in the Trash.
      Trashed = AddBookmark(C, "http://gone.org/", "Gone", kRootId, bs_Changed);
      C.GetBookmark(Trashed)->Delete();

      std::unique_ptr<TBookmark> B = C.GetBookmark(Example);
      First = AddSnapshot(M, *B, EncodeDateTime(2024, 3, 1, 10, 0, 0), cs_NewUrl,
                          {{kPageUrl, "text/html", kOldPage, kOldText}});
      // The image is stored first, so only a lookup by the main URL finds the page.
      Second =
          AddSnapshot(M, *B, EncodeDateTime(2024, 3, 2, 11, 30, 15), cs_Content | cs_Text | cs_NewLinks | cs_NewImages,
                      {{"http://example.com/new.png", "image/png", "PNG bytes", ""},
                       {kPageUrl, "text/html; charset=windows-1252", kNewPage, kNewText}},
                      {"http://example.com/new.html"}, {"http://example.com/new.png"});
      TItemList Urls(true);
      // The image was stored first, so item 0 is the image. Its ID belongs to a stored URL and not
      // to a snapshot, which a later test uses as a wrong argument.
      M.GetSnapshotUrls(Second, Urls);
      ImageItem = Urls.Items(0)->ID();
      // The bookmark itself must name its latest snapshot, as an exploring run would leave it, and
      // be saved before the collection closes.
      B->WebInfo().SetSnapshot_id(Second);
      B->Save(false, true);
      M.SaveBookmarkLog(B->GUID(), "Exploring http://example.com/page.html\r\nComparing\r\nDone");
    });
  }

  test::TCliResult Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", File});
    return test::RunCli(Home, Args);
  }
  // The command name goes into the failure message, because a test calls this many times and the
  // line reported is the one in here.
  std::string Ok(const std::vector<std::string>& Args) {
    const test::TCliResult R = Run(Args);
    EXPECT_EQ(R.Status, 0) << Args[0] << ": " << R.Err;
    EXPECT_EQ(R.Err, "") << Args[0];
    return R.Out;
  }
  static std::string Id(int32_t Value) { return std::to_string(Value); }

  test::TTempDir Temp;
  std::string Home = Temp.Path, File;
  int32_t News = 0, Example = 0, Other = 0, Quiet = 0, Trashed = 0, First = 0, Second = 0, ImageItem = 0;
};

TEST_F(SnapshotCommandsTest, LogSnapshotsAndStoredPages) {
  Build();
  // The log was stored with CR LF and no line end after Done; the command prints plain line feeds
  // and ends the last line too.
  EXPECT_EQ(Ok({"log", Id(Example)}), "Exploring http://example.com/page.html\nComparing\nDone\n");
  EXPECT_EQ(Ok({"log", Id(Quiet)}), "") << "nothing stored";

  // Newest first. The columns are ID, time, state, title, kinds of change, and the counts of new
  // links and new images, so the second run ends in 1 and 1.
  EXPECT_EQ(Ok({"snapshots", Id(Example)}),
            Id(Second) +
                "\t2024-03-02 11:30:15\tloaded\tSnapshot: March 2, 11:30\tcontent,text,new-links,new-images\t1\t1\n" +
                Id(First) + "\t2024-03-01 10:00:00\tloaded\tSnapshot: March 1, 10:00\tnew-url\t0\t0\n");
  EXPECT_EQ(Ok({"snapshots", Id(Quiet)}), "");
  const auto Json = nlohmann::json::parse(Ok({"snapshots", Id(Example), "--json"}));
  ASSERT_EQ(Json.size(), 2u);
  EXPECT_EQ(Json[0]["id"], Second);
  EXPECT_EQ(Json[0]["time"], "2024-03-02 11:30:15");
  EXPECT_EQ(Json[0]["state"], "loaded");
  EXPECT_EQ(Json[0]["changes"], nlohmann::json({"content", "text", "new-links", "new-images"}));
  EXPECT_EQ(Json[0]["newLinkCount"], 1);
  EXPECT_EQ(Json[1]["changes"], nlohmann::json({"new-url"}));

  EXPECT_EQ(Ok({"snapshot-text", Id(Second)}), "Hello\n#--> Fresh news \xC3\xA9\nFooter\n");
  EXPECT_EQ(Ok({"snapshot-text", Id(First)}), "Hello\nFooter\n");

  // The page comes out in its own charset, with the single byte E9 still in it, unlike the text
  // form above, which is UTF-8 with changed line ends.
  EXPECT_EQ(Ok({"snapshot-html", Id(Second)}), kNewPage) << "the bytes exactly as stored";
  EXPECT_EQ(Ok({"snapshot-html", Id(First), "--highlight"}), kOldPage) << "no marker, nothing to replace";
  const std::string Highlighted = Ok({"snapshot-html", Id(Second), "--highlight"});
  std::string Expected = kNewPage;
  // 26 is the length of the style marker, so the replacement takes out exactly the marker and
  // leaves the CR LF after it in place.
  Expected.replace(
      Expected.find("<!-- TWK_HILIGHT_STYLE -->"), 26,
      "<style>\r\n<!--\r\nspan.twk     { background-color: #FFFF00; color: #000000; border-style: outset;\r\n"
      "               border-width: 0; padding-left: 2; padding-right: 2;\r\n"
      "               padding-top: 0; padding-bottom: 0 }\r\n-->\r\n</style>"
      // the rule again in the stored spelling of the class, for pages in standards mode
      "\r\n<style>span.TWK { background-color: #FFFF00; color: #000000 }</style>");
  EXPECT_EQ(Highlighted, Expected);
}

TEST_F(SnapshotCommandsTest, ChangesListWhatTheLatestSnapshotFoundNew) {
  Build();
  // One header line per bookmark, then indented lines for what is new. The stored marker is
  // dropped from the text line and a plus sign stands in its place.
  const std::string ExampleBlock = Id(Example) + "\tExample\t" + kPageUrl +
                                   "\t2024-03-02 11:30:15\n"
                                   "  + Fresh news \xC3\xA9\n"
                                   "  link: http://example.com/new.html\n"
                                   "  image: http://example.com/new.png\n";
  // This bookmark has no snapshot, so the time column is empty and no indented lines follow. The
  // tab in its name is escaped to keep the columns apart.
  const std::string OtherLine = Id(Other) + "\tOther\\tone\thttp://other.org/\t\n";
  EXPECT_EQ(Ok({"changes"}), OtherLine + ExampleBlock)
      << "root first, then its folders; the Trash and unchanged bookmarks left out";
  EXPECT_EQ(Ok({"changes", "--folder", "{Changed}"}), ExampleBlock + OtherLine) << "a virtual folder: what it selects";
  EXPECT_EQ(Ok({"changes", "--folder", "/News"}), ExampleBlock);
  EXPECT_EQ(Ok({"changes", "--folder", Id(News)}), ExampleBlock);
  // Naming the Trash as the folder brings out the deleted bookmark that the plain command leaves
  // out.
  EXPECT_NE(Ok({"changes", "--folder", "{Trash}"}).find(Id(Trashed) + "\tGone\t"), std::string::npos);

  const auto Json = nlohmann::json::parse(Ok({"changes", "--json"}));
  ASSERT_EQ(Json.size(), 2u);
  EXPECT_EQ(Json[0]["id"], Other);
  EXPECT_EQ(Json[0]["name"], "Other\tone");
  // A missing snapshot is null in JSON, not 0 and not an absent key, while the list of new text is
  // still there and empty.
  EXPECT_TRUE(Json[0]["snapshotId"].is_null());
  EXPECT_TRUE(Json[0]["newText"].empty());
  EXPECT_EQ(Json[1]["snapshotId"], Second);
  EXPECT_EQ(Json[1]["url"], kPageUrl);
  EXPECT_EQ(Json[1]["newText"], nlohmann::json({"Fresh news \xC3\xA9"}));
  EXPECT_EQ(Json[1]["newLinks"], nlohmann::json({"http://example.com/new.html"}));
  EXPECT_EQ(Json[1]["newImages"], nlohmann::json({"http://example.com/new.png"}));
}

TEST_F(SnapshotCommandsTest, WrongIdsAreRefusedAndReadsLeaveTheFileAsItWas) {
  Build();
  const std::string Before = ReadFileToString(File);
  // The first five rows succeed and are here for the file comparison; their empty Err matches any
  // message. Among the rest, a well-formed ID that leads to no suitable item gives 1, while
  // something that is no ID, or a wrong --folder, gives 2.
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Err;  // a part of the message
  } Cases[] = {
      {{"log", Id(Example)}, 0, ""},
      {{"snapshots", Id(Example), "--json"}, 0, ""},
      {{"snapshot-text", Id(Second)}, 0, ""},
      {{"snapshot-html", Id(Second), "--highlight"}, 0, ""},
      {{"changes", "--json"}, 0, ""},
      {{"log", "999"}, 1, "No item with ID 999"},
      {{"log", Id(News)}, 1, "is a folder, not a bookmark"},
      {{"snapshots", "{Changed}"}, 2, "is not an item ID"},
      {{"snapshots", "-30"}, 1, "Item -30 is a virtual-folder, not a bookmark"},
      {{"snapshot-text", "999"}, 1, "No snapshot with ID 999"},
      {{"snapshot-html", Id(ImageItem)}, 1, "it is a stored URL of snapshot"},
      {{"snapshot-html", "abc"}, 2, "is not an item ID"},
      {{"changes", "--folder", "/No/Such"}, 2, "No folder /No/Such"},
      {{"changes", "--folder", Id(Example)}, 2, "No folder with ID"},
  };
  for (const Case& C : Cases) {
    const test::TCliResult R = Run(C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Args[0] << " " << C.Args[1] << ": " << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    // Comparing inside the loop lets the failure message name the command that changed the file.
    EXPECT_EQ(ReadFileToString(File), Before) << C.Args[0] << " " << C.Args[1] << " changed the file";
  }
}

// Damage is never passed off as an empty result: a stored text that went missing, a page that was
// never stored and a snapshot marked deleted each fail with a message naming them.
TEST_F(SnapshotCommandsTest, MissingContentsFailTheCommand) {
  Build();
  int32_t Broken = 0, Unloaded = 0;
  WithCollection([&](TUdbBookmarkCollection& C) {
    TSnapshotManager& M = *C.SnapMgr();
    std::unique_ptr<TBookmark> B = C.GetBookmark(Example);
    // Erasing First leaves its ID known, so the command can say that the snapshot is deleted
    // instead of that there is none with this ID.
    M.GetSnapshot(First)->Erase();
    const int32_t Dead = AddBookmark(C, "http://dead.org/", "Dead", News, bs_Changed);
    // The only URL of this snapshot has neither page nor text, so asking for its page must fail
    // and name the address that was not loaded.
    Unloaded = AddSnapshot(M, *C.GetBookmark(Dead), EncodeDateTime(2024, 3, 3), 0, {{"http://dead.org/", "", "", ""}});
    // March 4 is later than the two runs made by Build, so changes has to read this snapshot and
    // runs into its missing text.
    Broken = AddSnapshot(M, *B, EncodeDateTime(2024, 3, 4), cs_Text, {{kPageUrl, "text/html", kNewPage, ""}});
    // The newest run's text is recorded but not stored.
    std::unique_ptr<TURL> Url = M.GetMainUrl(*M.GetSnapshot(Broken));
    // No text was saved for this URL, so the invented hash points at nothing. That differs from an
    // unset hash, which would mean that no text was ever recorded.
    Url->SetTextHash(4242);
    Url->Save(false, true);
  });
  const std::string Before = ReadFileToString(File);
  struct Case {
    std::vector<std::string> Args;
    const char* Err;
  } Cases[] = {
      {{"snapshot-text", Id(Broken)}, "The stored text of snapshot"},
      {{"snapshot-html", Id(Unloaded)}, "holds no page: http://dead.org/ was not loaded"},
      {{"snapshot-text", Id(First)}, "is deleted"},
      {{"changes", "--folder", "/News"}, "Bookmark "},
  };
  for (const Case& C : Cases) {
    const test::TCliResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 1) << C.Args[0] << ": " << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFileToString(File), Before);
  }
  // Example's header line goes to the output before its text is read, so a failed run can still
  // carry useful lines; the status and the error stream tell that they are incomplete.
  const test::TCliResult Changes = Run({"changes", "--folder", "/News"});
  EXPECT_NE(Changes.Out.find(Id(Example) + "\tExample\t"), std::string::npos) << "listed before the failure";
  EXPECT_NE(Changes.Err.find("Bookmark " + Id(Example) + ": The stored text of snapshot " + Id(Broken)),
            std::string::npos)
      << Changes.Err;
}

TEST_F(SnapshotCommandsTest, DamagedSnapshotDocumentsAreNamed) {
  Build();
  // This is the title of the first run's snapshot, as the list in an earlier test shows, so that
  // document is damaged and the second run's stays readable.
  test::BreakDocumentText(File, "Snapshot: March 1, 10:00");
  const test::TCliResult Listed = Run({"snapshots", Id(Example)});
  EXPECT_EQ(Listed.Status, 1);
  EXPECT_EQ(Listed.Out.find(Id(Second) + "\t"), 0u) << "the readable snapshot is listed";
  // Exactly one line end proves that the damaged snapshot did not leave a partial row in the
  // output.
  EXPECT_EQ(std::count(Listed.Out.begin(), Listed.Out.end(), '\n'), 1) << Listed.Out;
  EXPECT_NE(Listed.Err.find("Skipped snapshot item " + Id(First) + ": "), std::string::npos) << Listed.Err;
  const test::TCliResult Text = Run({"snapshot-text", Id(First)});
  EXPECT_EQ(Text.Status, 1);
  EXPECT_EQ(Text.Err.find("Snapshot " + Id(First) + ": its stored document"), 0u) << Text.Err;
}

// A page with a style sheet, an image, a frame, a resource stored under a hostile URL and one
// that did not load, as exploring stores them; the page carries scripts and the style marker.
class SnapshotExportTest : public SnapshotCommandsTest {
protected:
  static constexpr const char* kMain = "http://example.com/dir/page.html";
  static constexpr const char* kLogo = "http://example.com/img/logo.gif";
  // The relative addresses are resolved against /dir/: style.css lies beside the page and
  // ../img/logo.gif one level up, in /img/. Each reference stands for one outcome of the export: a
  // local file, an address on the web, or a fragment left alone.
  inline static const std::string kPage =
      "<html><head><title>T</title><link rel=\"stylesheet\" href=\"style.css\"><script>alert(1)</script></head>"
      "<!-- TWK_HILIGHT_STYLE -->\r\n<body onload=\"x()\"><p>Hi</p><img src=\"../img/logo.gif\">"
      "<img src=\"http://h/../../etc/x\"><iframe src=\"frame.html\"></iframe>"
      "<a href=\"other.html#s\">o</a><a href=\"#top\">t</a><img src=\"dead.png\"></body></html>";
  // One reference leads to a stored image and the other to more.css, which the snapshot does not
  // hold.
  inline static const std::string kCss = "body{background:url(../img/logo.gif)} @import \"more.css\";";
  inline static const std::string kFrame = "<p>Frame</p><a href=\"page.html\">back</a><img src=\"../img/logo.gif\">";
  // The length is given because the data contains a zero byte: 6 letters, the zero and the 01 make
  // 8. Without it the string would end after GIF89a.
  inline static const std::string kGif = std::string("GIF89a\0\x01", 8);

  void BuildExport() {
    WithCollection([&](TUdbBookmarkCollection& C) {
      const int32_t Id = AddBookmark(C, kMain, "Page", kRootId, bs_Changed);
      // The order of the entries sets the numbers of the exported files: style sheet 001, logo
      // 002, x 003, frame 004. The page itself becomes index.html, and dead.png has no content and
      // gets no number.
      Snapshot = AddSnapshot(*C.SnapMgr(), *C.GetBookmark(Id), EncodeDateTime(2024, 3, 1), cs_Text,
                             {{kMain, "text/html", kPage, ""},
                              {"http://example.com/dir/style.css", "text/css", kCss, ""},
                              {kLogo, "image/gif", kGif, ""},
                              {"http://h/../../etc/x", "image/png", "not really a png", ""},
                              {"http://example.com/dir/frame.html", "text/html", kFrame, ""},
                              {"http://example.com/dir/dead.png", "image/png", "", ""}});
    });
  }
  // The files below Dir, as paths relative to it.
  static std::set<std::string> FilesBelow(const std::string& Dir) {
    // A set makes the comparison independent of the order in which the directory is walked, which
    // the standard leaves open.
    std::set<std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir))
      if (!Entry.is_directory()) Files.insert(std::filesystem::relative(Entry.path(), Dir).string());
    return Files;
  }
  static bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

  int32_t Snapshot = 0;
};

TEST_F(SnapshotExportTest, TheFolderShowsTheSnapshotOffline) {
  BuildExport();
  const std::string Dir = Temp.Path + "/out";
  EXPECT_EQ(Ok({"snapshot-html", Id(Snapshot), "--out", Dir}), Dir + "/index.html\n");
  // The names are a number and the last part of the address. The resource x has no extension of
  // its own and gets .png, in line with its stored type image/png.
  EXPECT_EQ(FilesBelow(Dir), (std::set<std::string>{"index.html", "files/001-style.css", "files/002-logo.gif",
                                                    "files/003-x.png", "files/004-frame.html"}));
  EXPECT_FALSE(std::filesystem::exists(Temp.Path + "/etc")) << "the hostile URL named nothing outside the folder";

  const std::string Index = ReadFileToString(Dir + "/index.html");
  // The policy must stand before everything else in the page, so that it is in force before the
  // browser meets any content.
  EXPECT_TRUE(
      Index.starts_with("<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
                        "object-src 'none'; form-action 'none'\"><html>"))
      << Index;
  // Stored resources turn into local paths, while other.html and dead.png, which have no stored
  // content, become full web addresses. The fragment #top stays as it is, and so does the style
  // marker without --highlight.
  for (const char* Part : {"href=\"files/001-style.css\"", "src=\"files/002-logo.gif\"", "src=\"files/003-x.png\"",
                           "src=\"files/004-frame.html\"", "href=\"http://example.com/dir/other.html#s\"",
                           "href=\"#top\"", "src=\"http://example.com/dir/dead.png\"", "<!-- TWK_HILIGHT_STYLE -->"})
    EXPECT_TRUE(Has(Index, Part)) << Part << " in " << Index;
  // The opening bracket matters: the policy line itself contains script-src, so a search for the
  // bare word would always find something.
  EXPECT_FALSE(Has(Index, "<script")) << Index;
  EXPECT_FALSE(Has(Index, "onload")) << Index;

  // The style sheet lies in the files folder itself, so its path to the logo has no files/ in
  // front, unlike the path in index.html.
  EXPECT_EQ(ReadFileToString(Dir + "/files/001-style.css"),
            "body{background:url(002-logo.gif)} @import \"http://example.com/dir/more.css\";");
  EXPECT_EQ(ReadFileToString(Dir + "/files/002-logo.gif"), kGif);
  const std::string Frame = ReadFileToString(Dir + "/files/004-frame.html");
  // The link back to the main page leads out of the files folder to index.html, and the logo
  // shares the one copy the page uses.
  EXPECT_TRUE(Has(Frame, "<a href=\"../index.html\">back</a><img src=\"002-logo.gif\">")) << Frame;

  // The highlighted export needs a folder of its own, since one that already has files in it is
  // refused.
  const std::string Lit = Temp.Path + "/lit";
  EXPECT_EQ(Ok({"snapshot-html", Id(Snapshot), "--out", Lit, "--highlight"}), Lit + "/index.html\n");
  const std::string Highlighted = ReadFileToString(Lit + "/index.html");
  EXPECT_TRUE(Has(Highlighted, std::string(kHighlightStyleBlock) + "\r\n<style>span.TWK")) << Highlighted;
  EXPECT_FALSE(Has(Highlighted, "<!-- TWK_HILIGHT_STYLE -->"));
}

TEST_F(SnapshotExportTest, AFolderInUseIsRefusedAndKeptAsItWas) {
  BuildExport();
  const std::string Used = Temp.Path + "/used";
  std::filesystem::create_directory(Used);
  WriteStringToFile(Used + "/keep.txt", "mine");
  const std::string AFile = Temp.Path + "/a-file";
  WriteStringToFile(AFile, "mine");
  // The third folder fails because its parent does not exist either; the command does not create a
  // chain of folders. An empty name is a wrong command line and gives 2, the others 1.
  const struct {
    std::string Dir;
    int Status;
    std::string Err;
  } Cases[] = {
      {Used, 1, "The folder " + Used + " is not empty"},
      {AFile, 1, AFile + " is not a folder"},
      {Temp.Path + "/no/such", 1, "Cannot create the folder " + Temp.Path + "/no/such: "},
      {"", 2, "--out needs a folder"},
  };
  for (const auto& C : Cases) {
    const test::TCliResult R = Run({"snapshot-html", Id(Snapshot), "--out", C.Dir});
    EXPECT_EQ(R.Status, C.Status) << C.Dir;
    EXPECT_TRUE(R.Err.starts_with(C.Err)) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  // The refusals must come before anything is written: the folder still holds its single file, and
  // both files keep their contents.
  EXPECT_EQ(FilesBelow(Used), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(ReadFileToString(Used + "/keep.txt"), "mine");
  EXPECT_EQ(ReadFileToString(AFile), "mine");
}

TEST_F(SnapshotExportTest, AMissingResourceIsNamedAndItsReferencesLeadToTheWeb) {
  BuildExport();
  // The logo's content is removed but its URL item stays, with a hash that leads nowhere. That is
  // damage and gives status 1, unlike dead.png, which never had content and lets the export
  // succeed.
  WithCollection([&](TUdbBookmarkCollection& C) {
    TItemList Urls(true);
    C.SnapMgr()->GetSnapshotUrls(Snapshot, Urls);
    for (int I = 0; I < Urls.Count(); ++I)
      if (const auto* U = ItemAs<TURL>(Urls.Items(I)); U && U->URI() == kLogo)
        C.SnapMgr()->DeleteAllContents(U->GUID(), U->ContentHash());
  });
  const std::string Dir = Temp.Path + "/out";
  const test::TCliResult R = Run({"snapshot-html", Id(Snapshot), "--out", Dir});
  EXPECT_EQ(R.Status, 1);
  // The export is still finished and its path printed; just the logo is absent, and its reference
  // is resolved to the full web address.
  EXPECT_EQ(R.Out, Dir + "/index.html\n");
  EXPECT_TRUE(Has(R.Err, "the stored content of these URLs is missing") && Has(R.Err, kLogo)) << R.Err;
  EXPECT_EQ(FilesBelow(Dir).count("files/002-logo.gif"), 0u);
  EXPECT_TRUE(Has(ReadFileToString(Dir + "/index.html"), "src=\"http://example.com/img/logo.gif\""));
}

// Lines are split at CR LF alone, so a single CR or LF stays inside a line, and a final CR LF does
// not add an empty line. A line is new if it begins with the marker including its space: in the
// third case b and an empty text are new, while #-->x in the fourth is an ordinary line.
TEST(SnapshotReading, StoredLinesAndTheirNewOnes) {
  const struct {
    std::string Text;
    std::vector<std::string> Lines, New;
  } Cases[] = {
      {"", {}, {}},
      {"a\r\nb\r\n", {"a", "b"}, {}},
      {"a\r\n#--> b\r\n\r\n#--> \r\n", {"a", "#--> b", "", "#--> "}, {"b", ""}},
      {"no end\r\n#-->x", {"no end", "#-->x"}, {}},
      {"lone\rCR\nLF\r\n", {"lone\rCR\nLF"}, {}},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(StoredTextLines(C.Text), C.Lines) << C.Text;
    EXPECT_EQ(NewTextLines(C.Lines), C.New) << C.Text;
  }
}

TEST(SnapshotReading, HighlightStyleGoesOnlyIntoHtmlAndOnlyOnce) {
  const std::string Marker(kHighlightStyleMarker);
  auto Html = TURL::Create("http://x/");
  // The type is compared without regard to case, and the charset after it does not get in the way.
  Html->SetContentType("Text/HTML; charset=utf-8");
  auto Plain = TURL::Create("http://x/a.txt");
  Plain->SetContentType("text/plain");
  // With two markers in the page the first becomes the style block and the second stays, so the
  // expected text still ends with a marker. The same page as text/plain comes back unchanged.
  const std::string Page = "a" + Marker + "b" + Marker;
  EXPECT_EQ(WithHighlightStyle(*Html, Page),
            "a" + std::string(kHighlightStyleBlock) +
                "\r\n<style>span.TWK { background-color: #FFFF00; color: #000000 }</style>b" + Marker);
  EXPECT_EQ(WithHighlightStyle(*Plain, Page), Page);
}

}  // namespace
}  // namespace twk
