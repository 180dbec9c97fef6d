#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "collection/SpecialFolders.h"
#include "collection/UdbBookmarkCollections.h"
#include "platform/FileUtils.h"

namespace twk {
namespace {

class UdbBookmarkCollectionTest : public ::testing::Test {
protected:
  UdbBookmarkCollectionTest() {
    File = Dir + "/Bookmarks.twk";
  }
  int32_t AddBookmark(TBookmarkCollection& C, const std::string& Url, int32_t Folder) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Url);
    C.AppendBookmark(*B, Folder);
    return B->ID();
  }
  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string Dir = Temp.Path, File;
};

TEST_F(UdbBookmarkCollectionTest, CreateOpenAndSettingsAcrossOpens) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  ASSERT_TRUE(C.IsOpen());
  EXPECT_EQ(C.Storage()->FixedChildCount(-1), 4);
  EXPECT_EQ(C.Storage()->FixedChildCount(kAutoSelectId), 6);
  const int32_t Folder = C.FindFolderByPath("\\A\\B", true);
  const int32_t Bm = AddBookmark(C, "http://example.com/", Folder);
  C.SelectBookmark(Bm);
  C.Close();
  EXPECT_FALSE(C.IsOpen());

  TUdbBookmarkCollection Again;
  Again.Open(File);
  EXPECT_EQ(Again.CurrentFolderId(), Folder) << "restored from the settings item";
  EXPECT_EQ(Again.CurrentBookmarkId(), Bm);
  EXPECT_EQ(Again.GetBookmark(Bm)->Url(), "http://example.com/");
  EXPECT_EQ(Again.FindBookmarkByUrl("http://example.com", -1), Bm);
  // The remembered folder and bookmark are gone by the next open: root and none.
  Again.GetBookmark(Bm)->Delete();
  Again.EmptyTrash();
  Again.Storage()->DeleteItem(Folder, true);
  Again.SaveBCSettings();
  Again.Close();
  TUdbBookmarkCollection Third;
  Third.Open(File);
  EXPECT_EQ(Third.CurrentFolderId(), kRootId);
  EXPECT_EQ(Third.CurrentBookmarkId(), -1);
}

TEST_F(UdbBookmarkCollectionTest, FailedOpensLeaveItClosedAndTheFileAlone) {
  test::CapturedLog Log;
  TUdbBookmarkCollection C;
  try {
    C.Open(Dir + "/missing.twk");
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ(std::string(E.what()), "File not found: " + Dir + "/missing.twk");
  }
  EXPECT_FALSE(C.IsOpen());
  EXPECT_TRUE(Log.Contains("Open BC ERROR: File not found"));

  WriteStringToFile(File, std::string(12288, '\x5a'));
  try {
    C.Open(File);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Error opening Bookmark Collection. Invalid file format.\r\n", 0), 0u);
  }
  EXPECT_EQ(ReadFileToString(File), std::string(12288, '\x5a'));

  Log.Lines.clear();
  C.Close();
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"********* TUdbBookmarkCollection.Close ***********",
                                                 "######### TUdbBookmarkCollection.Close ###########"}));
}

TEST_F(UdbBookmarkCollectionTest, ContentsAreSharedAndGoWithTheLastSnapshot) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  const int32_t Bm = AddBookmark(C, "http://page/", 0);
  auto B = C.GetBookmark(Bm);
  TSnapshotManager& M = *C.SnapMgr();
  auto S = M.NewSnapshot(*B, 0);
  S->SetState(ss_Loaded);
  S->Append();
  for (const char* Url : {"http://page/", "http://page/frame"}) {
    auto U = TURL::Create(Url);
    U->SetContentHash(M.SaveContentStream(B->GUID(), "identical bytes", "CONTENT"));
    M.AddUrl(*S, *U);
  }
  EXPECT_EQ(C.DM().tbl_Contents.RecordCount(), 1u);
  ASSERT_TRUE(C.DM().tbl_Contents.Locate("GUID", {B->GUID()}));
  EXPECT_EQ(C.DM().tbl_Contents.GetInteger("LinkCount"), 2);
  EXPECT_EQ(M.GetLatestSnapshot(B->GUID())->ID(), S->ID());

  C.GetBookmark(Bm)->Delete();
  C.EmptyTrash();
  for (int I = 0; I < 10 && M.NeedCleanUp(); ++I) M.CleanUp_Snapshots();
  EXPECT_EQ(C.DM().tbl_Snapshots.RecordCount(), 0u) << "snapshot and URL items gone";
  EXPECT_EQ(C.DM().tbl_Contents.RecordCount(), 0u) << "content rows gone";
}

TEST_F(UdbBookmarkCollectionTest, RepairSetsTheKindOfUrlRows) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  TUdbTable& T = C.DM().tbl_Snapshots;
  auto U = TURL::Create("http://x/");
  U->SetOwner(C.SnapMgr()->Storage());
  U->Append();
  ASSERT_TRUE(T.Locate("ID", {U->ID()}));
  T.Edit();
  T.SetInteger("ItemKind", 77);
  T.Post();
  EXPECT_EQ(C.Repair(), 0);
  ASSERT_TRUE(T.Locate("ID", {U->ID()}));
  EXPECT_EQ(T.GetInteger("ItemKind"), 4000);
}

TEST(MemoryBookmarkCollection, StartsEmptyOnEveryOpen) {
  TMemoryBookmarkCollection C;
  int Closes = 0;
  TEventLink Link;
  Link.SetOnCommonEvent([&](TEventSender, const TEventData& D) { Closes += D.EventType == ice_BeforeCloseCollection; });
  Link.SetActive(true);
  Link.SetEventManager(&C);
  C.Open();
  auto B = MakeItem<TBookmark>();
  B->SetUrl("http://m/");
  C.AppendBookmark(*B, 0);
  EXPECT_EQ(C.ChildCount(0), 1);
  C.Open();
  EXPECT_EQ(C.ChildCount(0), 0) << "a second open starts empty";
  TItemList Top(true);
  C.Storage()->GetFixedChildren(Top, -1, nullptr);
  ASSERT_EQ(Top.Count(), 2);
  EXPECT_EQ(Top.Items(0)->Name(), "Bookmarks");
  EXPECT_EQ(Top.Items(1)->Name(), "Trash");
  Closes = 0;
  C.Close();
  C.Close();
  EXPECT_EQ(Closes, 1);
}

}  // namespace
}  // namespace twk
