// tarnwick-cli info and compact, run as separate processes over a collection filled in this
// process with folders, bookmarks, snapshots and their stored pages, part of it erased again: the
// compacted collection reads exactly as before (every table in every index order, compared as
// dumps), is smaller and sound; a compaction killed at any moment leaves the old file or the new
// one, never anything else, and the next one runs; a collection another program holds is refused
// and left alone; a collection above 1.5 GiB is warned about.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "CliRunner.h"
#include "collection/CollectionMaintenance.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/UrlItems.h"
#include "platform/Crc32.h"
#include "platform/DateTimes.h"
#include "platform/StrUtils.h"
#include "support/TestSupport.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udb/udbDumpUtil.h"

namespace twk {
namespace {

using test::ReadBytes;
using test::WriteBytes;

bool Exists(const std::string& Path) { return access(Path.c_str(), F_OK) == 0; }

// "key<TAB>value" lines.
std::map<std::string, std::string> KeyValues(const std::string& Text) {
  std::map<std::string, std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    const size_t Tab = Line.find('\t');
    if (Tab != std::string::npos) Out[Line.substr(0, Tab)] = Line.substr(Tab + 1);
  }
  return Out;
}

// Runs tarnwick-cli with the environment of test::RunCli (its output dropped) and kills it with
// SIGKILL as soon as the file Trigger exists; returns the exit status, 128 + 9 when killed.
int RunCliKilledWhenThere(const std::string& Home, const std::vector<std::string>& Args, const std::string& Trigger) {
  const pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    setenv("TARNWICK_REGISTRY", (Home + "/user.reg").c_str(), 1);
    setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
    const int Null = open("/dev/null", O_RDWR);
    dup2(Null, 0);
    dup2(Null, 1);
    dup2(Null, 2);
    std::vector<char*> Argv{const_cast<char*>(TWK_CLI_PATH)};
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    execv(TWK_CLI_PATH, Argv.data());
    _exit(127);
  }
  int Status = 0;
  while (waitpid(Pid, &Status, WNOHANG) == 0) {
    if (Exists(Trigger)) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
      break;
    }
    usleep(100);
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

class CompactCommandTest : public ::testing::Test {
protected:
  CompactCommandTest() : File(Home + "/Test.twk") { setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1); }

  // Folders with bookmarks, each bookmark with a few snapshots whose pages and texts are stored in
  // Contents; then every third bookmark erased for good with its snapshots, which leaves free
  // space in every table. Returns the IDs of the bookmarks that stay.
  std::vector<int32_t> Build(const std::string& Path, int Bookmarks = 60, int Snapshots = 3) {
    EXPECT_EQ(test::RunCli(Home, {"-c", Path, "new"}).Status, 0);
    std::mt19937 Random(99);
    std::vector<int32_t> Kept, Erased;
    {
      TUdbBookmarkCollection C;
      C.Open(Path);
      TSnapshotManager& M = *C.SnapMgr();
      for (int I = 0; I < Bookmarks; ++I) {
        const int32_t Folder = C.FindFolderByPath("\\Folder " + std::to_string(I % 5), true);
        auto B = MakeItem<TBookmark>();
        B->SetUrl("http://example.org/page/" + std::to_string(I));
        B->SetName("Page " + std::to_string(I));
        C.AppendBookmark(*B, Folder);
        for (int S = 0; S < Snapshots; ++S) {
          std::unique_ptr<TSnapshot> Snap = M.NewSnapshot(*B, EncodeDateTime(2024, 1 + S, 1 + I % 28, 10, 0, 0));
          Snap->SetState(ss_Loaded);
          Snap->Append();
          std::unique_ptr<TURL> U = TURL::Create(B->Url());
          U->SetContentType("text/html");
          U->SetState(us_Loaded);
          std::string Page = "<html><body>";
          for (uint32_t L = 0; L < 20 + Random() % 400; ++L) Page += "<p>line " + std::to_string(Random()) + "</p>";
          Page += "</body></html>";
          const std::string Text = "text of " + std::to_string(I) + "/" + std::to_string(S) + "\r\n";
          U->SetContentHash(M.SaveContentStream(B->GUID(), Page, "CONTENT"));
          U->SetTextHash(M.SaveContentText(B->GUID(), Crc32(Text), "TEXT", Text));
          M.AddUrl(*Snap, *U);
        }
        (I % 3 == 1 ? Erased : Kept).push_back(B->ID());
      }
      C.Close();
    }
    std::vector<std::string> Rm = {"-c", Path, "rm"};
    for (const int32_t Id : Erased) Rm.push_back(std::to_string(Id));
    EXPECT_EQ(test::RunCli(Home, Rm).Status, 0);
    EXPECT_EQ(test::RunCli(Home, {"-c", Path, "empty-trash"}).Status, 0);
    // Erasing marks the snapshots; the desktop program removes them one by one when idle.
    {
      TUdbBookmarkCollection C;
      C.Open(Path);
      for (int I = 0; I <= Bookmarks * Snapshots && C.SnapMgr()->NeedCleanUp(); ++I) C.SnapMgr()->CleanUp_Snapshots();
      EXPECT_FALSE(C.SnapMgr()->NeedCleanUp());
      C.Close();
    }
    return Kept;
  }

  test::TCliResult Cli(const std::string& Path, std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", Path});
    return test::RunCli(Home, Args);
  }

  // What a user sees of the collection: the tree, a folder's listing, a few bookmarks' snapshots
  // and the stored page of each one's latest (the dumps compare everything else).
  std::string Visible(const std::string& Path, const std::vector<int32_t>& Bookmarks) {
    std::string Out = Cli(Path, {"tree"}).Out + Cli(Path, {"ls", "/Folder 1"}).Out;
    for (size_t I = 0; I < Bookmarks.size(); I += std::max<size_t>(1, Bookmarks.size() / 3)) {
      const int32_t Id = Bookmarks[I];
      const std::string Snapshots = Cli(Path, {"snapshots", std::to_string(Id)}).Out;
      Out += Snapshots;
      const std::string First = Snapshots.substr(0, Snapshots.find('\t'));
      Out += Cli(Path, {"snapshot-html", First}).Out;
    }
    return Out;
  }

  void ExpectSound(const std::string& Path, const std::string& Context) {
    const test::TCliResult Check = test::RunProgram(TWK_UDBTOOL, Home, {"check", Path});
    EXPECT_EQ(Check.Status, 0) << Context << ": " << Check.Out << Check.Err;
  }

  void ExpectNoLeftovers(const std::string& Path, const std::string& Context) {
    for (const std::string& Left : {Path + ".compact-new", Path + ".compact-link", Path + ".compact-old"})
      EXPECT_FALSE(Exists(Left)) << Context << ": " << Left;
  }

  test::TTempDir Temp;
  std::string Home = Temp.Path;
  std::string File;
};

TEST_F(CompactCommandTest, InfoTellsSizeFreeSpaceAndWhatTheTablesTake) {
  Build(File, 30, 2);
  const test::TCliResult Text = Cli(File, {"info"});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_EQ(Text.Err, "");
  std::map<std::string, std::string> V = KeyValues(Text.Out);
  const uint64_t Size = ReadBytes(File).size();
  EXPECT_EQ(V["file"], File);
  EXPECT_EQ(V["size"], std::to_string(Size));
  EXPECT_EQ(V["page size"], "4096");
  EXPECT_EQ(V["pages"], std::to_string(Size / 4096));
  EXPECT_EQ(std::stoull(V["free bytes"]), std::stoull(V["free pages"]) * 4096);
  // Rows and blob bytes as the engine reads them.
  {
    TUdbDataBase Db;
    Db.SetDataBaseName(File);
    Db.SetReadOnly(true);
    Db.Open();
    for (const char* Name : {"Bookmarks", "Snapshots", "Contents"}) {
      TUdbTable T(&Db);
      T.SetTableName(Name);
      T.Open();
      uint64_t BlobBytes = 0;
      for (T.First(); !T.Eof(); T.Next())
        for (const TUdbFieldInfo& F : T.Fields())
          if (IsBlobFieldType(F.DataType)) BlobBytes += T.ReadBlob(F.Name).size();
      const std::string Key = LowerCase(Name);
      EXPECT_EQ(V[Key + " rows"], std::to_string(T.RecordCount())) << Name;
      EXPECT_EQ(V[Key + " blob bytes"], std::to_string(BlobBytes)) << Name;
    }
  }
  EXPECT_EQ(V["snapshots rows"], std::to_string(20 * 2 * 2)) << "each snapshot and its URL item of the 20 bookmarks left";
  for (const char* Key : {"free pages", "bookmarks bytes", "snapshots bytes", "contents bytes", "other bytes"})
    EXPECT_TRUE(V.count(Key)) << Key << "\n" << Text.Out;
  uint64_t Sum = std::stoull(V["free bytes"]) + std::stoull(V["other bytes"]);
  uint64_t Reclaimable = std::stoull(V["free bytes"]);
  for (const char* Table : {"bookmarks", "snapshots", "contents"}) {
    Sum += std::stoull(V[std::string(Table) + " bytes"]);
    Reclaimable += std::stoull(V[std::string(Table) + " free bytes"]);
  }
  EXPECT_EQ(Sum, Size) << Text.Out;
  EXPECT_EQ(V["reclaimable bytes"], std::to_string(Reclaimable));
  EXPECT_GT(std::stoull(V["contents free bytes"]), 0u) << "the erased snapshots' pages left room in Contents";

  const test::TCliResult Json = Cli(File, {"info", "--json"});
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  const nlohmann::json J = nlohmann::json::parse(Json.Out);
  EXPECT_EQ(J["size"], Size);
  EXPECT_EQ(J["freePages"], std::stoull(V["free pages"]));
  EXPECT_EQ(J["sizeWarning"], false);
  ASSERT_EQ(J["tables"].size(), 3u);
  for (const auto& T : J["tables"]) {
    const std::string Name = LowerCase(T["name"].get<std::string>());
    EXPECT_EQ(std::to_string(T["rows"].get<uint64_t>()), V[Name + " rows"]) << Name;
    EXPECT_EQ(std::to_string(T["bytes"].get<uint64_t>()), V[Name + " bytes"]) << Name;
    EXPECT_EQ(std::to_string(T["freeBytes"].get<uint64_t>()), V[Name + " free bytes"]) << Name;
  }
  EXPECT_EQ(ReadBytes(File).size(), Size) << "info only reads";
}

TEST_F(CompactCommandTest, CompactKeepsEverythingAndGivesBackTheFreeSpace) {
  const std::vector<int32_t> Kept = Build(File);
  const std::string Original = ReadBytes(File);
  WriteBytes(Home + "/copy.twk", Original);
  const std::string Dump = test::DumpDatabase(File);
  const std::string Seen = Visible(File, Kept);
  std::map<std::string, std::string> InfoBefore = KeyValues(Cli(File, {"info"}).Out);

  const test::TCliResult R = Cli(File, {"compact"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  std::map<std::string, std::string> V = KeyValues(R.Out);
  EXPECT_EQ(V["file"], File);
  EXPECT_EQ(V["old size"], std::to_string(Original.size()));
  const uint64_t NewSize = ReadBytes(File).size();
  EXPECT_EQ(V["new size"], std::to_string(NewSize));
  EXPECT_EQ(V["freed bytes"], std::to_string(Original.size() - NewSize));
  EXPECT_LT(NewSize, Original.size());
  EXPECT_FALSE(V.count("backup"));
  ExpectNoLeftovers(File, "compact");
  EXPECT_FALSE(Exists(File + ".bak"));

  EXPECT_EQ(test::DumpDatabase(File), Dump);
  EXPECT_EQ(Visible(File, Kept), Seen);
  ExpectSound(File, "compact");
  std::map<std::string, std::string> After = KeyValues(Cli(File, {"info"}).Out);
  EXPECT_EQ(After["free pages"], "0");
  // What stays free is the rest of each table's last run of blocks.
  EXPECT_LT(std::stoull(After["reclaimable bytes"]), std::stoull(InfoBefore["reclaimable bytes"]) / 4);

  // The next bookmark gets the ID it would have got in the old file.
  const test::TCliResult Added = Cli(File, {"add", "http://example.org/next"});
  const test::TCliResult AddedBefore = Cli(Home + "/copy.twk", {"add", "http://example.org/next"});
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  EXPECT_EQ(Added.Out, AddedBefore.Out);

  // --keep-backup keeps the file as it was; --json says so.
  const std::string Compacted = ReadBytes(File);
  const test::TCliResult Kept2 = Cli(File, {"compact", "--keep-backup", "--json"});
  ASSERT_EQ(Kept2.Status, 0) << Kept2.Err;
  const nlohmann::json J = nlohmann::json::parse(Kept2.Out);
  EXPECT_EQ(J["backup"], File + ".bak");
  EXPECT_EQ(J["oldSize"], Compacted.size());
  EXPECT_EQ(ReadBytes(File + ".bak"), Compacted);
}

// The file in use by another program (here: this test process, which has it open as a
// collection) is refused with a clear error and left byte for byte as it was.
TEST_F(CompactCommandTest, ACollectionAnotherProgramHoldsIsLeftAlone) {
  Build(File, 10, 1);
  const std::string Original = ReadBytes(File);
  {
    TUdbBookmarkCollection C;
    C.Open(File);
    const test::TCliResult R = Cli(File, {"compact"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "The collection is in use by another program: " + File + "\n");
    EXPECT_EQ(ReadBytes(File), Original);
    ExpectNoLeftovers(File, "refused");
    C.Close();
  }
  EXPECT_EQ(Cli(File, {"compact"}).Status, 0);

  // Not a collection at all, or missing: the messages of opening one, nothing written.
  const std::string Foreign = Home + "/foreign.twk";
  WriteBytes(Foreign, std::string(8 * 4096, 'x'));
  const test::TCliResult Bad = Cli(Foreign, {"compact"});
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_EQ(Bad.Err.rfind("Error opening Bookmark Collection. Invalid file format.\n", 0), 0u) << Bad.Err;
  EXPECT_EQ(ReadBytes(Foreign), std::string(8 * 4096, 'x'));
  const test::TCliResult Missing = Cli(Home + "/missing.twk", {"compact"});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_EQ(Missing.Err, "File not found: " + Home + "/missing.twk\n");
}

// tarnwick-cli compact killed at random moments, and at the moments it writes the new file and
// sets the old one aside: afterwards the file is the old one or the complete new one (the same
// collection either way, and sound), and the next compaction runs over whatever the killed one
// left.
TEST_F(CompactCommandTest, AKilledCompactionLeavesTheOldOrTheNewFile) {
  const std::string Work = Home + "/work.twk";
  Build(Work, 24, 2);
  const std::string Start = ReadBytes(Work);
  const std::string Dump = test::DumpDatabase(Work);
  const auto Began = std::chrono::steady_clock::now();
  ASSERT_EQ(Cli(Work, {"compact"}).Status, 0);
  const long Full =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Began).count();
  // When to kill: after a random time, or once a file of the run appears (empty: the time).
  const std::vector<std::string> Moments = {"", Work + ".compact-new", "", Work + ".compact-link", "",
                                            Work + ".compact-old"};
  std::mt19937 Random(20240601);
  int Kills = 0, Old = 0, New = 0;
  for (int Trial = 0; Trial < 24; ++Trial) {
    WriteBytes(Work, Start);
    const std::string& Moment = Moments[static_cast<size_t>(Trial) % Moments.size()];
    const long Delay = Full / 5 + static_cast<long>(Random() % static_cast<uint32_t>(Full));
    const std::string Context = Moment.empty() ? "killed after " + std::to_string(Delay) + " us" : "killed at " + Moment;
    const std::vector<std::string> Args = {"-c", Work, "compact"};
    const int Status = Moment.empty() ? test::RunCliKilled(Home, Args, Delay).Status
                                      : RunCliKilledWhenThere(Home, Args, Moment);
    if (Status == 128 + SIGKILL) ++Kills;
    ++(ReadBytes(Work) == Start ? Old : New);
    EXPECT_EQ(test::DumpDatabase(Work), Dump) << Context;
    ExpectSound(Work, Context);
    // The next compaction runs over what the killed one left, and clears it away.
    const test::TCliResult Again = Cli(Work, {"compact"});
    EXPECT_EQ(Again.Status, 0) << Context << ": " << Again.Err;
    EXPECT_EQ(test::DumpDatabase(Work), Dump) << Context;
    ExpectNoLeftovers(Work, Context);
  }
  std::cout << "[ figures  ] " << Kills << " kills of 24 runs; the old file stayed " << Old
            << " times, the new one was in place " << New << " times\n";
  EXPECT_GE(Kills, 16);
  EXPECT_GT(Old, 0);
  EXPECT_GT(New, 0);
}

// A collection above 1.5 GiB: every command that opens it warns once on standard error. The
// file is made large by appending pages that are never written (a sparse file), which the
// engine opens like any other: its map does not describe them, so nothing uses them.
TEST_F(CompactCommandTest, ALargeCollectionIsWarnedAbout) {
  Build(File, 5, 1);
  const test::TCliResult Small = Cli(File, {"ls"});
  EXPECT_EQ(Small.Err, "");
  const off_t Large = (off_t{3} << 29) + 4096 * 16;
  ASSERT_EQ(truncate(File.c_str(), Large), 0);
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{{"ls"}, {"info"}, {"tree"}}) {
    const test::TCliResult R = Cli(File, Args);
    EXPECT_EQ(R.Status, 0) << Args[0] << ": " << R.Err;
    EXPECT_EQ(R.Err, "tarnwick-cli: warning: " + File +
                         " is 1.5 GiB, near the 2 GiB a collection file can hold; 'tarnwick-cli compact' gives back "
                         "its free space\n")
        << Args[0];
  }
  EXPECT_EQ(KeyValues(Cli(File, {"info"}).Out)["size"], std::to_string(Large));
  struct stat Status {};
  ASSERT_EQ(stat(File.c_str(), &Status), 0);
  EXPECT_EQ(Status.st_size, Large) << "reading commands leave the file as it was";
}

}  // namespace
}  // namespace twk
