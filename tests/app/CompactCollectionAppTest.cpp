// The desktop program's "Compact Collection..." over a real collection file: after the question
// the collection is closed, compacted and opened again, and a message gives the sizes; a file
// another program holds is left alone and opened again; the status bar points out a file near
// the largest size a collection file can have.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "items/Bookmarks.h"

namespace twk {
namespace {

class CompactCollectionAppTest : public ::testing::Test {
protected:
  CompactCollectionAppTest() {
    File = Temp.Path + "/Bookmarks.twk";
    TUdbBookmarkCollection C;
    C.CreateNew(File);
    C.Open(File);
    const int32_t Folder = C.CreateFolder("News");
    std::vector<int32_t> Gone;
    for (int I = 0; I < 60; ++I) {
      auto B = MakeItem<TBookmark>();
      B->SetUrl("https://example.org/" + std::to_string(I));
      B->SetName("Page " + std::to_string(I));
      B->SetDescription(std::string(300, 'd'));
      C.AppendBookmark(*B, Folder);
      if (I % 2) Gone.push_back(B->ID());
    }
    // Erased for good: their rows leave free space behind.
    for (const int32_t Id : Gone) C.EraseItemById(Id);
    C.Close();
    Res.SetConfirm([this](const QString& Question) {
      Questions << Question;
      return true;
    });
    // Message boxes are answered as they come up, their texts kept.
    QObject::connect(&Boxes, &QTimer::timeout, [this] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Messages << Box->text();
        Box->done(QMessageBox::Ok);
      }
    });
    Boxes.start(20);
  }
  static ino_t Inode(const std::string& Path) {
    struct stat Status {};
    return stat(Path.c_str(), &Status) == 0 ? Status.st_ino : 0;
  }
  int Rows() {
    TItemList List(true);
    Res.Collection().GetBookmarks(List, Res.Collection().FindFolderByPath("\\News", false), true, nullptr);
    return List.Count();
  }

  test::TTempDir Temp;
  std::string File;
  TCommonRes Res;
  TMainForm Form{Res};
  QTimer Boxes;
  QStringList Questions, Messages;
};

TEST_F(CompactCollectionAppTest, CompactsAndOpensTheCollectionAgain) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File)));
  QAction* Compact = Res.Action("actCompact");
  ASSERT_NE(Compact, nullptr);
  Res.UpdateActions();
  EXPECT_TRUE(Compact->isEnabled());
  const ino_t Before = Inode(File);
  const int RowsBefore = Rows();
  Compact->trigger();
  ASSERT_EQ(Questions.size(), 1);
  EXPECT_TRUE(Questions[0].startsWith(QStringLiteral("Compact the collection ") + QString::fromStdString(File)))
      << Questions[0].toStdString();
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("The collection was compacted.\n\nOld size: ")))
      << Messages[0].toStdString();
  EXPECT_TRUE(Messages[0].contains(QStringLiteral("New size: "))) << Messages[0].toStdString();
  EXPECT_TRUE(Res.Collection().IsOpen());
  EXPECT_EQ(Res.CollectionPath(), QString::fromStdString(File));
  EXPECT_NE(Inode(File), Before) << "the file was replaced";
  EXPECT_EQ(Rows(), RowsBefore);
  EXPECT_FALSE(Form.findChild<QLabel*>(QStringLiteral("SizeWarning"))->isVisibleTo(&Form));

  // Without a yes nothing happens.
  Res.SetConfirm([](const QString&) { return false; });
  const ino_t Now = Inode(File);
  Compact->trigger();
  EXPECT_EQ(Inode(File), Now);
  EXPECT_EQ(Messages.size(), 1);
}

TEST_F(CompactCollectionAppTest, AFileAnotherProgramHoldsIsOpenedAgainAsItWas) {
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File)));
  TUdbBookmarkCollection Other;
  Other.Open(File);
  const ino_t Before = Inode(File);
  Res.Action("actCompact")->trigger();
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("The collection was not compacted and is as it was.\n\n")))
      << Messages[0].toStdString();
  EXPECT_TRUE(Messages[0].contains(QStringLiteral("The collection is in use by another program: ")))
      << Messages[0].toStdString();
  EXPECT_EQ(Inode(File), Before);
  EXPECT_TRUE(Res.Collection().IsOpen());
  EXPECT_EQ(Rows(), 30);
}

// A file of more than 1.5 GiB: pages appended and never written (a sparse file), which the map
// does not describe and nothing reads.
TEST_F(CompactCollectionAppTest, TheStatusBarPointsOutALargeFile) {
  QLabel* Warning = Form.findChild<QLabel*>(QStringLiteral("SizeWarning"));
  ASSERT_NE(Warning, nullptr);
  ASSERT_EQ(truncate(File.c_str(), (off_t{3} << 29) + 4096 * 64), 0);
  ASSERT_TRUE(Res.OpenCollection(QString::fromStdString(File)));
  EXPECT_TRUE(Warning->isVisibleTo(&Form));
  EXPECT_EQ(Warning->text(), QStringLiteral("Collection file 1.5 GiB, near its 2 GiB limit: File / Compact Collection"));
  EXPECT_TRUE(Warning->toolTip().startsWith(QString::fromStdString(File) + " is 1.5 GiB")) << Warning->toolTip().toStdString();
  Res.CloseCollection();
  EXPECT_FALSE(Warning->isVisibleTo(&Form));
}

}  // namespace
}  // namespace twk
