// Importing through the running program: the import dialog's first use and what it stores, the
// import settings dialog, and a bookmark file imported through the File menu's command, twice,
// with the progress window and the window that shows what was read.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>

#include "TestSupport.h"
#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "import/SyncEngine.h"
#include "platform/Registry.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/MemoryView.h"
#include "views/SyncDialogs.h"
#include "views/SyncProgressWindow.h"

namespace twk {
namespace {

// Builds the path of an import fixture below the directory named by TWK_FIXTURES_DIR, so
// Fixture("bookmarks.html") ends in "/import/bookmarks.html".
std::string Fixture(const std::string& Name) { return std::string(TWK_FIXTURES_DIR) + "/import/" + Name; }

TEST(ImportDialogs, FirstUseAndWhatOkStores) {
  test::TTempDir Temp;
  // The store's file lies in the temporary directory, so what the dialog saves stays out of the
  // user's own settings. Temp is declared first and so outlives the store.
  TRegistryStore Store(Temp.Path + "/user.reg");
  {
    TSyncMsie Dialog(&Store);
    Dialog.Configure(ss_Msie, 0);
    EXPECT_EQ(Dialog.windowTitle(), "Import from Internet Explorer");
    EXPECT_FALSE(Dialog.SourcePathField()->text().isEmpty());
    EXPECT_TRUE(Dialog.SeparateFolderButton()->isChecked());
    EXPECT_EQ(Dialog.TargetField()->text(), "\\Internet Explorer");
    EXPECT_TRUE(Dialog.ImportSettingsButton()->isEnabled());
    EXPECT_FALSE(Dialog.ExportSettingsButton()->isEnabled());
    // The quotes belong to the stored text: a folder name that holds a blank is quoted in this
    // comma-separated list, as the next test shows with Links and "News Bar".
    EXPECT_EQ(Dialog.Settings().IgnoreFolders(), "\"BACK-UP FOLDER\"");

    // The root, then OK.
    Dialog.RootButton()->click();
    EXPECT_EQ(Dialog.TargetField()->text(), "\\");
    EXPECT_FALSE(Dialog.TargetField()->isEnabled());
    // Emptied before storing, so that the reopening further down can show the default path coming
    // back in place of an empty one.
    Dialog.SourcePathField()->clear();
    // Stores without closing or even showing the dialog, which lets the same object be configured
    // again below.
    Dialog.StoreControls();
    EXPECT_FALSE(Dialog.Settings().UseSeparateFolder());
    EXPECT_EQ(Dialog.Settings().BookmarkFolder(), "\\");

    // Opened again: the root stays chosen, and choosing a folder shows the stored "\"; a cleared
    // source path is the default one again.
    Dialog.Configure(ss_Msie, 0);
    EXPECT_TRUE(Dialog.RootButton()->isChecked());
    Dialog.SeparateFolderButton()->click();
    EXPECT_EQ(Dialog.TargetField()->text(), "\\");
    EXPECT_FALSE(Dialog.SourcePathField()->text().isEmpty());

    // The same object now serves another source, so the title has to follow the argument of
    // Configure and not the source it was first set up for.
    Dialog.Configure(ss_Netscape, 0);
    EXPECT_EQ(Dialog.windowTitle(), "Import from Bookmark File (HTML)");
    // The picture of the dialog for the documentation, when asked for.
    if (const char* Dir = std::getenv("TWK_SCREENSHOT_DIR")) {
      Dialog.SourcePathField()->setText("/home/alice/bookmarks.html");
      Dialog.show();
      // Up to twenty short rounds of the event loop let the window be laid out and painted before
      // it is grabbed.
      for (int I = 0; I < 20; ++I) QApplication::processEvents(QEventLoop::AllEvents, 10);
      Dialog.grab().save(QString::fromLatin1(Dir) + "/import.png");
      TSyncProgressWindow Progress;
      Progress.SetCaption("Loading bookmarks from Bookmark File (HTML)");
      Progress.SetCurrentBookmark("News & Views");
      Progress.SetCurrentFolder("\\Bookmarks Toolbar\\");
      Progress.SetProgress(40, 0, 100);
      Progress.show();
      for (int I = 0; I < 20; ++I) QApplication::processEvents(QEventLoop::AllEvents, 10);
      Progress.grab().save(QString::fromLatin1(Dir) + "/import-progress.png");
      Dialog.hide();
    }
    EXPECT_TRUE(Dialog.Browser().ChooseFile);
    // Replacing the callback gives Execute its answer at once; the checks then need no user in
    // front of a file chooser.
    Dialog.Browser().Choose = [](const QString&) { return QStringLiteral("/tmp/chosen.html"); };
    EXPECT_TRUE(Dialog.Browser().Execute(&Dialog));
    EXPECT_EQ(Dialog.Browser().Folder, "/tmp/chosen.html");
  }
}

TEST(ImportDialogs, IgnoredFoldersAreEditedAsAList) {
  test::TTempDir Temp;
  TRegistryStore Store(Temp.Path + "/user.reg");
  auto Settings = TSyncSettings::ForSource(ss_Msie, false, &Store);
  TImportSyncMode Dialog;
  Dialog.Load(*Settings);
  // This box and UseTimeStamp are the same setting seen from two sides: unchecking it below makes
  // UseTimeStamp false after Store.
  EXPECT_TRUE(Dialog.NewOnly()->isChecked());
  ASSERT_EQ(Dialog.IgnoreList()->count(), 1);
  // Of the four tries only Links and News Bar are new, so the single default entry grows to 1 + 2
  // = 3. The lower-case "back-up folder" counts as a duplicate, which shows that case is ignored.
  for (const char* Text : {"Links", "  ", "back-up folder", "News Bar"}) {
    Dialog.FolderField()->setText(Text);
    Dialog.AddFolder();
  }
  ASSERT_EQ(Dialog.IgnoreList()->count(), 3);  // blank and a second BACK-UP FOLDER are not added
  Dialog.IgnoreList()->setCurrentRow(0);        // sorted: BACK-UP FOLDER first
  // Removes the current row, which is why a row is selected just before.
  Dialog.RemoveFolder();
  Dialog.NewOnly()->setChecked(false);
  Dialog.Store(*Settings);
  // The names are joined by commas, and only the one with a blank gets quotes.
  EXPECT_EQ(Settings->IgnoreFolders(), "Links,\"News Bar\"");
  EXPECT_FALSE(Settings->UseTimeStamp());
}

class ImportCommandInWindow : public ::testing::Test {
protected:
  // The file is created by an object that is gone again before Res opens the same path. Form is a
  // member, so the main window already exists when the collection is opened.
  ImportCommandInWindow() {
    File = Temp.Path + "/Bookmarks.twk";
    {
      TUdbBookmarkCollection C;
      C.CreateNew(File);
    }
    EXPECT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  }
  // Closes the collection while the window still exists and before Temp, the first member, is
  // destroyed as the last.
  ~ImportCommandInWindow() override { Res.CloseCollection(); }

  // Answers the import dialog (path and OK) and the summary box that follows; returns the
  // summary's text.
  QString Import(const char* Action, const std::string& Path) {
    QString Summary;
    bool DialogSeen = false;
    // The trigger below returns only when the dialogs are done, so the answers must come from a
    // timer that ticks inside their event loops.
    QTimer Poll;
    Poll.setInterval(20);
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      // With no modal window this is null and both casts fail, so the tick does nothing.
      QWidget* Modal = QApplication::activeModalWidget();
      if (auto* Dialog = qobject_cast<TSyncMsie*>(Modal)) {
        DialogSeen = true;
        Dialog->SourcePathField()->setText(QString::fromStdString(Path));
        Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      } else if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
        Summary = Box->text();
        Box->accept();
      }
    });
    Poll.start();
    Res.Action(Action)->trigger();
    Poll.stop();
    EXPECT_TRUE(DialogSeen);
    // Stays empty when no message box appeared, which makes the callers' text checks fail.
    return Summary;
  }

  test::TTempDir Temp;
  std::string File;
  TCommonRes Res;
  TMainForm Form{Res};
};

TEST_F(ImportCommandInWindow, ABookmarkFileTwiceThenWhatWasRead) {
  Res.UpdateActions();
  EXPECT_TRUE(Res.Action("actImportNetscape")->isEnabled());
  EXPECT_FALSE(Res.Action("actOpenMemory")->isEnabled());

  const QString First = Import("actImportNetscape", Fixture("bookmarks.html"));
  EXPECT_TRUE(First.startsWith("5 bookmarks added to \\Bookmark File; 0 were there already.")) << First.toStdString();
  TUdbBookmarkCollection& C = Res.Collection();
  const int32_t Toolbar = C.FindFolderByPath("\\Bookmark File\\Bookmarks Toolbar", false);
  ASSERT_NE(Toolbar, -1);
  EXPECT_NE(C.FindBookmarkByUrl("https://news.example/?a=1&b=2", Toolbar), -1);
  EXPECT_FALSE(Res.SyncWindow().isVisible());
  EXPECT_EQ(Res.SyncWindow().windowTitle(), "Loading bookmarks from Bookmark File (HTML)");

  // The file is older than the first import, and "new only" is on: nothing comes twice.
  const QString Second = Import("actImportNetscape", Fixture("bookmarks.html"));
  EXPECT_TRUE(Second.startsWith("0 bookmarks added")) << Second.toStdString();

  Res.UpdateActions();
  ASSERT_TRUE(Res.Action("actOpenMemory")->isEnabled());
  TForm1 Memory;
  // The window only borrows the engine's scratch collection, so it is unbound again before it goes
  // away.
  Memory.Bind(Res.SyncEngine().ScratchCollection());
  EXPECT_EQ(Memory.windowTitle(), "Form1");
  EXPECT_GE(Memory.Tree()->model()->rowCount(), 1);
  Memory.Unbind();
}

TEST_F(ImportCommandInWindow, AStoreThatCannotBeReadIsSaidAndChangesNothing) {
  // The directory "missing" is never created, so the path cannot exist.
  const QString Summary = Import("actImportChromium", Temp.Path + "/missing/Bookmarks");
  EXPECT_EQ(Summary, QString::fromStdString("Cannot find file: \"" + Temp.Path + "/missing/Bookmarks\""));
  TItemList All(true);
  Res.Collection().GetBookmarksDeep(All, kRootId, false, nullptr);
  // Searching from the root down finds nothing, so no part of an import was left behind.
  EXPECT_EQ(All.Count(), 0);
  EXPECT_FALSE(Res.SyncEngine().Busy());
}

}  // namespace
}  // namespace twk
