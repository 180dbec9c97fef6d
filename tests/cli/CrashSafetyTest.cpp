// Commands that change many rows, killed at random moments or run out of disk space part-way:
// afterwards the file opens, the engine's checker calls it sound, and the command is either
// wholly applied or not at all.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

#include "CliRunner.h"
#include "collection/UdbBookmarkCollections.h"
#include "support/TestSupport.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udb/udbJournal.h"

namespace twk {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// What a command can change: every row of the three tables by ID, parent and deleted flag.
std::string Signature(const std::string& Path) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Open();
  std::string Out;
  for (const char* Name : {"Bookmarks", "Snapshots", "Contents"}) {
    TUdbTable T(&Db);
    T.SetTableName(Name);
    T.Open();
    Out += std::string(Name) + ":";
    for (T.First(); !T.Eof(); T.Next()) {
      Out += " " + std::to_string(T.GetInteger("ID"));
      if (std::string(Name) == "Bookmarks")
        Out += "/" + std::to_string(T.GetInteger("ParentId")) + (T.GetBoolean("Deleted") ? "d" : "");
    }
    Out += "\n";
  }
  return Out;
}

class CrashSafetyTest : public ::testing::Test {
protected:
  CrashSafetyTest() { setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1); }

  // A collection with the folders /A (holding Count bookmarks and the folder /A/Sub with a few
  // more) and /B; returns the IDs of the bookmarks directly in /A.
  std::vector<int32_t> MakeCollection(const std::string& Path, int Count) {
    TUdbBookmarkCollection C;
    C.CreateNew(Path);
    if (!C.IsOpen()) C.Open(Path);
    const int32_t A = C.FindFolderByPath("\\A", true);
    C.FindFolderByPath("\\B", true);
    const int32_t Sub = C.FindFolderByPath("\\A\\Sub", true);
    std::vector<int32_t> Ids;
    for (int I = 0; I < Count + 5; ++I) {
      auto B = MakeItem<TBookmark>();
      B->SetUrl("https://example.org/page/" + std::to_string(I));
      B->SetName("Page " + std::to_string(I));
      C.AppendBookmark(*B, I < Count ? A : Sub);
      if (I < Count) Ids.push_back(B->ID());
    }
    Ids.push_back(Sub);
    C.Close();
    return Ids;
  }

  static std::vector<std::string> Texts(const std::vector<int32_t>& Ids) {
    std::vector<std::string> Out;
    for (const int32_t Id : Ids) Out.push_back(std::to_string(Id));
    return Out;
  }

  test::TCliResult Cli(const std::string& Path, std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", Path});
    return test::RunCli(Home, Args);
  }

  void ExpectSound(const std::string& Path, const std::string& Context) {
    const test::TCliResult Check = test::RunProgram(TWK_UDBTOOL, Home, {"check", Path});
    EXPECT_EQ(Check.Status, 0) << Context << ": " << Check.Out << Check.Err;
  }

  test::TTempDir Temp;
  std::string Home = Temp.Path;
};

TEST_F(CrashSafetyTest, KilledCommandsAreWhollyAppliedOrNotAtAll) {
  const std::string Base = Home + "/base.twk", Work = Home + "/work.twk";
  const std::vector<int32_t> Ids = MakeCollection(Base, 60);
  const std::vector<std::string> IdTexts = Texts(Ids);
  // A second starting point with everything of /A in the Trash.
  const std::string Trashed = Home + "/trashed.twk";
  WriteBytes(Trashed, ReadBytes(Base));
  {
    std::vector<std::string> Args = {"rm"};
    Args.insert(Args.end(), IdTexts.begin(), IdTexts.end());
    ASSERT_EQ(Cli(Trashed, Args).Status, 0);
  }

  struct TCase {
    const char* Name;
    const std::string* Start;
    std::vector<std::string> Args;
  };
  auto With = [&](std::vector<std::string> Head, const std::vector<std::string>& Tail) {
    Head.insert(Head.begin() + 1, Tail.begin(), Tail.end());
    return Head;
  };
  const std::vector<TCase> Cases = {
      {"mv", &Base, With({"mv", "/B"}, IdTexts)},
      {"rm", &Base, With({"rm"}, IdTexts)},
      {"restore", &Trashed, With({"mv", "/A"}, IdTexts)},
      {"empty-trash", &Trashed, {"empty-trash"}},
      {"add", &Base, {"add", "https://example.org/new", "--folder", "/A/Sub", "--name", "New"}},
  };
  std::mt19937 Random(20261215);
  // Each command is killed 20 times. A run can end before its kill when the machine is faster
  // than during the timed run, so trials go on (up to 40) until the kills are in.
  int Kills = 0, Runs = 0, Applied = 0, NotApplied = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Start = ReadBytes(*Case.Start);
    WriteBytes(Work, Start);
    const std::string Before = Signature(Work);
    const auto Began = std::chrono::steady_clock::now();
    ASSERT_EQ(Cli(Work, Case.Args).Status, 0);
    const long Full =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Began).count();
    const std::string After = Signature(Work);
    ASSERT_NE(Before, After);
    for (int Trial = 0, CaseKills = 0; CaseKills < 20 && Trial < 40; ++Trial, ++Runs) {
      WriteBytes(Work, Start);
      // From the time the program is still starting to the time it is nearly done.
      const long Delay = Full / 5 + static_cast<long>(Random() % static_cast<uint32_t>(Full * 3 / 4));
      std::vector<std::string> Args = {"-c", Work};
      Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
      const test::TCliResult Killed = test::RunCliKilled(Home, Args, Delay);
      if (Killed.Status == 128 + SIGKILL) {
        ++Kills;
        ++CaseKills;
      }
      const std::string Context = std::string(Case.Name) + " killed after " + std::to_string(Delay) + " us";
      // The next command opens the file (rolling back what the killed one left), and the
      // checker finds it sound.
      const test::TCliResult Ls = Cli(Work, {"ls", "/A"});
      EXPECT_EQ(Ls.Status, 0) << Context << ": " << Ls.Err;
      ExpectSound(Work, Context);
      EXPECT_FALSE(TUdbJournal::PendingAt(Home + "/work_twk.jnl")) << Context;
      const std::string Now = Signature(Work);
      if (Now == After)
        ++Applied;
      else if (Now == Before)
        ++NotApplied;
      else
        ADD_FAILURE() << Context << ": half applied\nbefore:\n" << Before << "now:\n" << Now;
    }
  }
  std::cout << "[ figures  ] " << Kills << " kills of " << Runs << " runs: " << Applied
            << " wholly applied, " << NotApplied << " not applied\n";
  EXPECT_GE(Kills, 100);
}

// A disk that fills up part-way through a multi-item command: the command fails and leaves the
// file sound and as it was, whatever the free space; with enough space it succeeds.
TEST_F(CrashSafetyTest, AFullDiskLeavesTheFileAsBeforeTheCommand) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string Mount = Home + "/small";
  ASSERT_EQ(mkdir(Mount.c_str(), 0700), 0);
  if (mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { umount2(Path.c_str(), MNT_DETACH); }
  } Unmount{Mount};

  const std::string Base = Home + "/base.twk";
  const std::vector<int32_t> Ids = MakeCollection(Base, 86);
  std::vector<std::string> Args = {"rm"};
  for (const std::string& Id : Texts(Ids)) Args.push_back(Id);
  const std::string Start = ReadBytes(Base);
  const std::string File = Mount + "/full.twk", Filler = Mount + "/filler";
  bool Succeeded = false;
  int Failures = 0;
  for (long Free = 0; !Succeeded && Free < 4 << 20; Free += 24 << 10) {
    const std::string Context = "free " + std::to_string(Free);
    for (const std::string& Old : {File, Filler, Mount + "/full_twk.jnl", Mount + "/full_twk.lck"})
      std::remove(Old.c_str());
    WriteBytes(File, Start);
    // Fill the rest of the disk but Free bytes, once the lock file and journal exist.
    ASSERT_EQ(Cli(File, {"ls"}).Status, 0);
    {
      struct statvfs Vfs {};
      ASSERT_EQ(statvfs(Mount.c_str(), &Vfs), 0);
      const long Left = static_cast<long>(Vfs.f_bavail * Vfs.f_frsize) - Free;
      if (Left > 0) WriteBytes(Filler, std::string(static_cast<size_t>(Left), 'f'));
    }
    const test::TCliResult R = Cli(File, Args);
    if (R.Status == 0) {
      Succeeded = true;
    } else {
      ++Failures;
      EXPECT_EQ(R.Status, 1) << Context << ": " << R.Err;
      EXPECT_EQ(ReadBytes(File), Start) << Context << ": " << R.Err;
    }
    std::remove(Filler.c_str());
    ASSERT_EQ(Cli(File, {"ls", "/A"}).Status, 0) << Context;
    ExpectSound(File, Context);
  }
  EXPECT_TRUE(Succeeded);
  EXPECT_GT(Failures, 0) << "the disk never filled up";
  std::cout << "[ figures  ] rm of " << Ids.size() << " items failed for lack of space " << Failures
            << " times, the file as before each time\n";
}

}  // namespace
}  // namespace twk
