// The bookmark and folder dialogs, the find window and the alert window over a real collection
// file: what they show, what OK writes back (and what a mixed value leaves alone), and the windows
// that follow exploring from the loopback test server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <utime.h>

#include <fstream>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "settings/AppSettings.h"
#include "views/AlertBox.h"
#include "views/BookmarkDialogs.h"
#include "views/FindDlg.h"
#include "views/FolderTreeModel.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/MainView.h"

namespace twk {
namespace {

// Each test gets its own collection file with two folders and three bookmarks, opened in the
// program's resources with a main form attached. The dialogs come from Res and are driven through
// their fields and methods; Read then tells what reached the collection.
class DialogsTest : public ::testing::Test {
protected:
  DialogsTest() {
    File = Temp.Path + "/Bookmarks.twk";
    {
      // Built through a separate collection object that is closed before Res opens the file.
      TUdbBookmarkCollection C;
      C.CreateNew(File);
      C.Open(File);
      News = C.CreateFolder("News");
      // Back to folder 0 first, so that Work lands beside News: a later test counts two subfolders
      // in the root and none in News.
      C.SetCurrentFolder(0);
      Work = C.CreateFolder("Work");
      // Story and Plain get snapshot counts of 3 and 5 while Third keeps the default, and only
      // Story is marked. The test of several bookmarks relies on these differences.
      Story = Add(C, "https://example.org/story", "Story", News, [](TBookmark& B) {
        B.SetMarked(true);
        B.SetAutoSaveSnapshotCount(3);
        B.SetDescription("Daily report from the harbour");
      });
      Plain = Add(C, "https://example.org/plain", "Plain", kRootId, [](TBookmark& B) { B.SetAutoSaveSnapshotCount(5); });
      Third = Add(C, "https://example.org/third", "Third news", kRootId, [](TBookmark&) {});
      C.Close();
    }
    // The main form already exists at this point, since members are constructed before this body
    // runs.
    EXPECT_TRUE(Res.OpenCollection(QString::fromStdString(File), true));
  }
  // Closed while the form, Res and the temporary folder are still there; members are destroyed
  // only after this body.
  ~DialogsTest() override { Res.CloseCollection(); }
  template <class F>
  static int32_t Add(TUdbBookmarkCollection& C, const std::string& Url, const std::string& Name, int32_t Folder, F Set) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Name);
    // Set runs before the append, so its values go in with the new bookmark; the id is read
    // afterwards.
    Set(*B);
    C.AppendBookmark(*B, Folder);
    return B->ID();
  }
  // Asks the collection anew each time, so a check sees what it holds and not the dialog's own
  // fields.
  std::unique_ptr<TBookmark> Read(int32_t Id) { return Res.Collection().GetBookmark(Id); }
  template <class Done>
  static bool Wait(Done Condition, int Ms = 20000) {
    // Events are processed while waiting, because a plain sleep would hold up whatever arrives
    // through the event loop. The condition is tested once more after the loop, so one met during
    // the last slice still counts.
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < Ms && !Condition()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return Condition();
  }

  // The order matters: Temp comes first and so is destroyed last, after everything that uses the
  // file, and Form comes after the Res it is built from.
  test::TTempDir Temp;
  std::string File;
  int32_t News = 0, Work = 0, Story = 0, Plain = 0, Third = 0;
  TCommonRes Res;
  TMainForm Form{Res};
};

// Follows one dialog through two uses: a plain new bookmark, then an address the collection
// already has.
TEST_F(DialogsTest, ANewBookmarkGoesToTheCurrentFolderAndADuplicateCanBeRefused) {
  TNewBookmarkDlg& Dialog = Res.NewBookmarkDlg();
  Res.Collection().SetCurrentFolder(Work);
  Dialog.Load(QString());
  EXPECT_FALSE(Dialog.OkButton()->isEnabled()) << "no URL yet";
  Dialog.UrlField()->setText("  https://example.org/new  ");
  EXPECT_TRUE(Dialog.OkButton()->isEnabled());
  EXPECT_TRUE(Dialog.ExploreNow()->isChecked());
  // Unchecked so that nothing is queued and the test needs no server; the state checked below
  // stays bs_NotLoaded.
  Dialog.ExploreNow()->setChecked(false);
  const int32_t Id = Dialog.Save();
  ASSERT_GT(Id, 0);
  EXPECT_EQ(Read(Id)->Url(), "https://example.org/new");
  EXPECT_EQ(Read(Id)->ParentId(), Work);
  EXPECT_EQ(Res.Collection().CurrentBookmarkId(), Id);
  EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotLoaded) << "not queued without Explore Now";

  // The same address again, and the user says no: nothing is made, the existing one is selected.
  QStringList Questions;
  // Answers in place of the user, and keeps the question so that its text can be checked.
  Dialog.Confirm = [&Questions](const QString& Question) {
    Questions << Question;
    return false;
  };
  Dialog.Load("https://example.org/story");
  EXPECT_EQ(Dialog.Save(), -1);
  ASSERT_EQ(Questions.size(), 1);
  EXPECT_EQ(Questions[0], "The URL you are trying to add:\r\nURL: https://example.org/story\r\nALREADY EXISTS in your "
                          "Bookmark Collection!!!\r\nAre you sure to create the duplicate bookmark?");
  EXPECT_EQ(Res.Collection().FindBookmarksByUrl("https://example.org/story").size(), 1u);
  // Work and the new bookmark were current until now, so these two checks show that the refusal
  // moved the selection to Story and its folder.
  EXPECT_EQ(Res.Collection().CurrentBookmarkId(), Story);
  EXPECT_EQ(Res.Collection().CurrentFolderId(), News);
}

TEST_F(DialogsTest, OneBookmarksPropertiesAreWrittenBackAtOk) {
  // A setting shared beyond this dialog, so it is emptied again at the end of the test.
  ConnectionSettings().SetSmtpDefaultRecipients("team@example.org");
  TBookmarkPropertiesEx& Dialog = Res.PropertiesDlg();
  ASSERT_TRUE(Dialog.LoadOne(Plain));
  EXPECT_FALSE(Dialog.MultiMode());
  EXPECT_EQ(Dialog.Control<QLineEdit>("edName")->text(), "Plain");
  EXPECT_EQ(Dialog.Control<QLineEdit>("edSnapshotCount")->text(), "5");
  EXPECT_FALSE(Dialog.Control<QWidget>("gbSchedule")->isEnabled()) << "auto-explore is off";
  EXPECT_EQ(Dialog.Control<QLineEdit>("edEmail")->text(), "team@example.org") << "the default recipients show";
  // "Send now" mails this bookmark through the program's mail window.
  int32_t Mailed = -1;
  // The dialog belongs to Res and the replacement refers to a local variable, so the former
  // handler is kept and put back.
  const auto KeepSend = Dialog.SendByMail;
  Dialog.SendByMail = [&Mailed](int32_t Id) { Mailed = Id; };
  Dialog.Control<QAbstractButton>("btSendNow")->click();
  EXPECT_EQ(Mailed, Plain);
  Dialog.SendByMail = KeepSend;

  Dialog.Control<QLineEdit>("edName")->setText("Plain page");
  Dialog.Control<QPlainTextEdit>("edKeywords")->setPlainText("harbour ships");
  Dialog.Control<QCheckBox>("cbEnableAutoCheck")->setChecked(true);
  EXPECT_TRUE(Dialog.Control<QWidget>("gbSchedule")->isEnabled());
  Dialog.Control<QSpinBox>("edInterval")->setValue(3);
  // The enum value serves as the index, which holds only while the box lists its units in the
  // enum's order; the stored unit is checked below.
  Dialog.Control<QComboBox>("edUnit")->setCurrentIndex(tuDays);
  Dialog.Control<QLineEdit>("edSnapshotCount")->setText("7");
  Dialog.Control<QCheckBox>("cbIgnoreServerError")->setChecked(true);
  Dialog.Control<QCheckBox>("cbUseAlternativeURL")->setChecked(true);
  Dialog.Control<QLineEdit>("edAlternativeURL")->setText("https://example.org/plain?print=1");
  Dialog.Control<QCheckBox>("cbActionIfDead")->setChecked(true);
  Dialog.Control<QCheckBox>("cbSendEmail")->setChecked(true);
  EXPECT_TRUE(Dialog.Control<QWidget>("edEmail")->isEnabled());
  // The group's own check box turns the login on; it comes back as NeedUID.
  Dialog.Control<QGroupBox>("gbRequireLogin")->setChecked(true);
  Dialog.Control<QLineEdit>("edUserName")->setText("reader");
  Dialog.Control<QLineEdit>("edPassword")->setText("s3cret");
  Dialog.Save();

  const std::unique_ptr<TBookmark> B = Read(Plain);
  EXPECT_EQ(B->Name(), "Plain page");
  EXPECT_EQ(B->Keywords(), "harbour ships");
  EXPECT_TRUE(B->AutoCheck());
  EXPECT_EQ(B->Schedule().Interval(), 3);
  EXPECT_EQ(B->Schedule().TimeUnit(), tuDays);
  EXPECT_EQ(B->AutoSaveSnapshotCount(), 7);
  EXPECT_TRUE(B->IgnoreServerError());
  EXPECT_TRUE(B->UseAlternativeURL());
  EXPECT_EQ(B->AlternativeURL(), "https://example.org/plain?print=1");
  EXPECT_TRUE(B->Actions().DoIfDead());
  EXPECT_TRUE(B->Actions().SendEmail());
  EXPECT_EQ(B->Actions().EmailAddresses(), "") << "the default recipients are not copied: they follow the setting";
  EXPECT_TRUE(B->NeedUID());
  EXPECT_EQ(B->UserName(), "reader");
  EXPECT_EQ(B->Password(), "s3cret");
  ConnectionSettings().SetSmtpDefaultRecipients("");
}

TEST_F(DialogsTest, SeveralBookmarksAtOnceKeepWhatDiffersUnlessItIsEdited) {
  TBookmarkPropertiesEx& Dialog = Res.PropertiesDlg();
  ASSERT_TRUE(Dialog.LoadSeveral({Story, Plain, Third, News}));  // the folder is skipped
  EXPECT_TRUE(Dialog.MultiMode());
  EXPECT_EQ(Dialog.Bookmarks().size(), 3u);
  EXPECT_EQ(Dialog.StatusForm()->StateText(), "Bookmarks Selected: 3");
  // A partly checked box stands for a mixed value, and an empty field does the same for a number.
  // Saving either untouched must leave each bookmark its own value.
  EXPECT_EQ(Dialog.Control<QCheckBox>("cbMarked")->checkState(), Qt::PartiallyChecked) << "one marked, two not";
  EXPECT_EQ(Dialog.Control<QCheckBox>("cbDownloadImages")->checkState(), Qt::Checked) << "the same for all";
  EXPECT_EQ(Dialog.Control<QLineEdit>("edSnapshotCount")->text(), "") << "3, 5 and 4 differ";
  EXPECT_EQ(Dialog.Control<QLineEdit>("edName")->text(), "n/a");
  EXPECT_FALSE(Dialog.Control<QWidget>("edName")->isEnabled());

  Dialog.Control<QCheckBox>("cbDownloadImages")->setCheckState(Qt::Unchecked);
  Dialog.Save();
  const std::unique_ptr<TBookmark> S = Read(Story), P = Read(Plain), T = Read(Third);
  for (const TBookmark* B : {S.get(), P.get(), T.get()}) EXPECT_FALSE(B->DownloadImages()) << B->Name();
  EXPECT_TRUE(S->Marked());
  EXPECT_FALSE(P->Marked());
  EXPECT_EQ(S->AutoSaveSnapshotCount(), 3);
  EXPECT_EQ(P->AutoSaveSnapshotCount(), 5);
  EXPECT_EQ(S->Name(), "Story") << "names are not touched in multi mode";

  // A typed count goes to all; the mixed mark can be set for all too.
  ASSERT_TRUE(Dialog.LoadSeveral({Story, Plain}));
  // Story has 3 and Plain 5, so the two still differ here; a typed 6 replaces both.
  Dialog.Control<QLineEdit>("edSnapshotCount")->setText("6");
  Dialog.Control<QCheckBox>("cbMarked")->setCheckState(Qt::Checked);
  Dialog.Save();
  EXPECT_EQ(Read(Story)->AutoSaveSnapshotCount(), 6);
  EXPECT_EQ(Read(Plain)->AutoSaveSnapshotCount(), 6);
  EXPECT_TRUE(Read(Plain)->Marked());

  // With the folder skipped, no bookmark is left. ExecuteSeveral has to report that through Inform
  // and return by itself, as nothing here would close a dialog.
  QStringList Told;
  Dialog.Inform = [&Told](const QString& Text) { Told << Text; };
  Dialog.ExecuteSeveral({News});
  EXPECT_EQ(Told, QStringList{"No Bookmarks Selected"});
}

TEST_F(DialogsTest, ThePropertiesCommandOpensTheDialogForTheSelection) {
  Form.show();
  Res.Collection().SetCurrentFolder(kRootId);
  TItemListView& List = *Form.MainView()->BookmarkList();
  List.setFocus();
  List.setCurrentIndex(List.ListModel()->index(List.ListModel()->RowOf(Plain), TItemListModel::lc_Name));
  QString Shown;
  // Queued before the trigger because that call does not return while the modal dialog is open;
  // the timer fires inside the dialog's own event loop. If no such dialog came up, Shown stays
  // empty and the check below fails.
  QTimer::singleShot(0, [&] {
    auto* Dialog = qobject_cast<TBookmarkPropertiesEx*>(QApplication::activeModalWidget());
    if (!Dialog) return;
    Shown = Dialog->Control<QLineEdit>("edName")->text();
    Dialog->Control<QCheckBox>("cbMarked")->setChecked(true);
    Dialog->accept();
  });
  Res.Action("actProperties")->trigger();
  EXPECT_EQ(Shown, "Plain");
  EXPECT_TRUE(Read(Plain)->Marked());
}

TEST_F(DialogsTest, FolderPropertiesShowWhatAFolderHoldsAndTheTrashCannotChange) {
  TFolderProperties& Dialog = Res.FolderPropertiesDlg();
  ASSERT_TRUE(Dialog.Load(News));
  EXPECT_EQ(Dialog.Control<QLabel>("lbContains")->text(), "0 Subfolders and 1 Bookmarks");
  EXPECT_EQ(Dialog.Control<QLineEdit>("edLocation")->text().toStdString(), Res.Collection().GetAbsFolderName(News, true));
  EXPECT_TRUE(Dialog.Control<QPushButton>("btSetBookmarkProperties")->isEnabled());
  Dialog.Control<QLineEdit>("edName")->setText("  Headlines ");
  Dialog.Control<QCheckBox>("cbMarked")->setChecked(true);
  Dialog.Save();
  EXPECT_EQ(Res.Collection().GetFolder(News)->Name(), "Headlines");
  EXPECT_TRUE(Res.Collection().GetFolder(News)->Marked());

  ASSERT_TRUE(Dialog.Load(kRootId));
  // The folders are Work and the renamed News. The bookmarks are Plain and Third plus Story, which
  // lies in a subfolder, so the count reaches below the first level.
  EXPECT_EQ(Dialog.Control<QLabel>("lbContains")->text(), "2 Subfolders and 3 Bookmarks");
  ASSERT_TRUE(Dialog.Load(kTrashId));
  EXPECT_FALSE(Dialog.Control<QPushButton>("btOK")->isEnabled());
  EXPECT_TRUE(Dialog.Control<QLineEdit>("edName")->isReadOnly());
  EXPECT_FALSE(Dialog.Control<QCheckBox>("cbMarked")->isEnabled());
  EXPECT_EQ(Dialog.Control<QLabel>("lbCreated")->text(), "n/a");
}

TEST_F(DialogsTest, SelectFolderRestoresTheFolderOnCancelAndDeletesOnlyWhatItMade) {
  Res.Collection().SetCurrentFolder(Work);
  TChangeFolderDlg& Dialog = Res.ChangeFolderDlg();
  // Prepare notes the current folder, here Work, and Finish(false) goes back to it even after two
  // other folders were chosen in between.
  Dialog.Prepare();
  EXPECT_FALSE(Dialog.DeleteButton()->isEnabled());
  auto Choose = [&](int32_t Id) {
    Res.Collection().SetCurrentFolder(Id);  // as a click in the tree does
    QApplication::processEvents();
  };
  Choose(News);
  Choose(kRootId);
  Dialog.Finish(false);
  EXPECT_EQ(Res.Collection().CurrentFolderId(), Work) << "Cancel puts back the folder current before";

  Dialog.Prepare();
  Choose(News);
  EXPECT_FALSE(Dialog.DeleteButton()->isEnabled()) << "an older folder";
  // The folder is made inside the current one, News, and becomes current itself. Being made since
  // Prepare, it may be deleted, unlike News a moment ago.
  Dialog.CreateFolder();
  const int32_t Made = Res.Collection().CurrentFolderId();
  EXPECT_GT(Made, Story);
  EXPECT_EQ(Res.Collection().GetParentId(Made), News);
  EXPECT_TRUE(Dialog.DeleteButton()->isEnabled());
  Dialog.Confirm = [](const QString&) { return true; };
  Dialog.DeleteFolder();
  EXPECT_EQ(Res.Collection().GetParentId(Made), kTrashId) << "deleted into the Trash";
  EXPECT_EQ(Res.Collection().CurrentFolderId(), News);
  Choose(Work);
  Dialog.Finish(true);
  EXPECT_EQ(Res.Collection().CurrentFolderId(), Work) << "OK keeps the choice";
}

// Two pages that change and that announce it (the notification action): the alert window
// collects both, the find window finds them by a word only their stored text holds.
TEST_F(DialogsTest, TheAlertWindowCollectsChangedBookmarksAndFindLooksIntoStoredText) {
  test::TTempDir Site;
  auto Write = [&Site](const std::string& Name, const std::string& Line, time_t Stamp) {
    std::ofstream(Site.Path + "/" + Name, std::ios::trunc)
        << "<html><head><title>" << Name << "</title></head><body><p>" << Line << "</p></body></html>";
    // Fixed times make the second version 100 seconds newer (1600000000, then 1600000100), however
    // quickly the test runs.
    const utimbuf Times{Stamp, Stamp};
    utime((Site.Path + "/" + Name).c_str(), &Times);
  };
  Write("a.html", "first text", 1600000000);
  Write("b.html", "first text", 1600000000);
  test::TTestHttpServer Server(Site.Path);
  std::vector<int32_t> Ids;
  for (const char* Name : {"a.html", "b.html"}) {
    const int32_t Id = Res.AddBookmark(QString::fromStdString(Server.Url(std::string("/files/") + Name)));
    std::unique_ptr<TBookmark> B = Read(Id);
    B->Actions().SetShowNotif(true);
    B->Save(false, true);
    Ids.push_back(Id);
  }
  auto ExploreAll = [&](TBookmarkState Expected) {
    Res.Engine().QueueBookmarks(Ids, bc_Explore, 2);
    // A state alone could be seen while a thread is still at work, so the wait also asks for no
    // threads.
    return Wait([&] {
      return !Res.Engine().HasThreads() && Read(Ids[0])->WebInfo().State() == Expected &&
             Read(Ids[1])->WebInfo().State() == Expected;
    });
  };
  // The first visit has no earlier text to compare with and counts as not changed; it gives the
  // base for the change below.
  ASSERT_TRUE(ExploreAll(bs_NotChanged));
  TAlertBox& Alerts = Res.AlertBox();
  EXPECT_FALSE(Alerts.isVisible()) << "nothing changed yet";
  // The text closes the first paragraph and opens a second, so the old words stay and new ones are
  // added.
  Write("a.html", "first text</p><p>zeppelin sighted", 1600000100);
  Write("b.html", "first text</p><p>a zeppelin again", 1600000100);
  ASSERT_TRUE(ExploreAll(bs_Changed));
  // The rows get a wait of their own, so the window may fill a little after the threads end.
  ASSERT_TRUE(Wait([&] { return Alerts.List()->ListModel()->rowCount() == 2; }, 5000));
  EXPECT_TRUE(Alerts.isVisible());
  // Choosing one shows it in its folder.
  Alerts.List()->setCurrentIndex(Alerts.List()->ListModel()->index(1, TItemListModel::lc_Name));
  EXPECT_EQ(Res.Collection().CurrentBookmarkId(), Alerts.List()->ListModel()->ItemId(1));
  Alerts.close();
  EXPECT_EQ(Alerts.List()->ListModel()->rowCount(), 0) << "closing empties it";

  TFindBookmarksDlg& Find = Res.FindDlg();
  Find.show();
  Find.SearchField()->setText("zeppelin");
  Find.Find();
  EXPECT_EQ(Find.Results()->ListModel()->rowCount(), 0) << "the word is only in the pages";
  EXPECT_EQ(Find.StatusText(), "Found: 0 items");
  Find.InSnapshots()->setChecked(true);
  Find.Find();
  EXPECT_EQ(Find.Results()->ListModel()->rowCount(), 2);
  EXPECT_EQ(Find.StatusText(), "Found: 2 items");

  // Names and descriptions, every word needed, folders only when asked; nothing to find: no Find.
  Find.InSnapshots()->setChecked(false);
  // Matches "Daily report from the harbour": "harb" is only part of a word, and that is enough.
  Find.SearchField()->setText("DAILY harb");
  Find.Find();
  ASSERT_EQ(Find.Results()->ListModel()->rowCount(), 1);
  EXPECT_EQ(Find.Results()->ListModel()->ItemId(0), Story) << "both words in its description, any letter case";
  // Story has "daily" and Plain has "plain", but neither has both.
  Find.SearchField()->setText("daily plain");
  Find.Find();
  EXPECT_EQ(Find.Results()->ListModel()->rowCount(), 0) << "every word must occur in one item";
  // Story lies in News but is not found: a folder's name does not count for what it holds.
  Find.SearchField()->setText("news");
  Find.FindFolders()->setChecked(true);
  Find.Find();
  EXPECT_EQ(Find.Results()->ListModel()->rowCount(), 2) << "the bookmark Third news and the folder News";
  Find.FindBookmarks()->setChecked(false);
  Find.FindFolders()->setChecked(false);
  EXPECT_FALSE(Find.FindButton()->isEnabled());
  EXPECT_FALSE(Find.InSnapshots()->isEnabled());
  Find.close();
}

}  // namespace
}  // namespace twk
