// twk-window-shot COLLECTION OUT.png WHAT [ARG]: opens COLLECTION in the desktop program's main
// window and saves a picture of one of its windows, as a user sees it:
//   browser ID      the main window with bookmark ID selected and its latest snapshot shown in
//                   the browser pane (after the page has loaded)
//   properties ID [PAGE]  the properties dialog of bookmark ID (on page PAGE, from 0)
//   find WORDS      the find window after finding WORDS (in the stored page texts too)
//   debug ID        the item-table window with item ID inspected
//   style N         the main window in view style N (0 to 4)
// Runs the program's own objects in this process, so no input has to be faked; used by
// tools/screenshot.sh under xvfb-run.
#include <QApplication>
#include <algorithm>
#include <iterator>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "settings/AppSettings.h"
#include "views/BookmarkDialogs.h"
#include "views/DebugFrm.h"
#include "views/Browser.h"
#include "views/FindDlg.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/MainView.h"
#include "views/OfflineWeb.h"

using namespace twk;

namespace {

void Pump(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(QWidget& Window, const char* Path) {
  if (Window.grab().save(QString::fromLocal8Bit(Path))) return true;
  std::fprintf(stderr, "twk-window-shot: cannot write %s\n", Path);
  return false;
}

// The main window with the bookmark selected in its folder.
bool SelectBookmark(TCommonRes& Res, TMainView& View, int32_t Id) {
  std::unique_ptr<TBookmark> B = Res.Collection().GetBookmark(Id);
  if (!B) return false;
  Res.GoToFolder(B->ParentId());
  const int Row = View.ListModel()->RowOf(Id);
  if (Row >= 0) View.BookmarkList()->setCurrentIndex(View.ListModel()->index(Row, TItemListModel::lc_Name));
  Res.Collection().SetCurrentBookmark(Id);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const Kinds[] = {"browser", "urls", "properties", "find", "results", "debug", "style"};
  if (argc < 4 || std::none_of(std::begin(Kinds), std::end(Kinds), [&](const char* K) { return !std::strcmp(argv[3], K); })) {
    std::fprintf(stderr,
                 "usage: twk-window-shot COLLECTION OUT.png browser ID | urls ID | properties ID | find WORDS | "
                 "results WORDS | debug ID | style N\n");
    return 2;
  }
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  const std::string What = argv[3];
  const char* Arg = argc > 4 ? argv[4] : "";
  SettingsModuleStart({});
  RegisterOfflineSchemes();
  int Result = 1;
  {
    QApplication App(argc, argv);
    TCommonRes Res;
    TMainForm Form(Res);
    Form.resize(1280, 800);
    Form.show();
    TMainView& View = *Form.MainView();
    if (!Res.OpenCollection(QString::fromLocal8Bit(argv[1]), true)) {
      std::fprintf(stderr, "twk-window-shot: cannot open %s\n", argv[1]);
    } else if (What == "browser" || What == "urls") {
      bool Loaded = false;
      QObject::connect(View.Browser(), &TBrowser::LoadFinished, [&Loaded](bool) { Loaded = true; });
      if (SelectBookmark(Res, View, std::atoi(Arg))) {
        QElapsedTimer T;
        T.start();
        while (T.elapsed() < 30000 && !Loaded) QApplication::processEvents(QEventLoop::AllEvents, 20);
        Pump(1500);  // the page paints after it has loaded
        // "urls": the browser pane's list of the snapshot's URL items instead of the page.
        if (auto* Tabs = View.Browser()->findChild<QTabWidget*>(); Tabs && What == "urls") {
          for (int I = 0; I < Tabs->count(); ++I)
            if (Tabs->tabText(I) == QStringLiteral("URLs")) Tabs->setCurrentIndex(I);
          Pump(500);
        }
        if (!Loaded) std::fprintf(stderr, "twk-window-shot: the page did not load\n");
        else if (Save(Form, argv[2])) Result = 0;
      }
    } else if (What == "properties") {
      TBookmarkPropertiesEx& Dialog = Res.PropertiesDlg();
      if (SelectBookmark(Res, View, std::atoi(Arg)) && Dialog.LoadOne(std::atoi(Arg))) {
        if (auto* Pages = Dialog.findChild<QTabWidget*>(QStringLiteral("Pages")); Pages && argc > 5)
          Pages->setCurrentIndex(std::atoi(argv[5]));
        Dialog.show();
        Pump(500);
        if (Save(Dialog, argv[2])) Result = 0;
        Dialog.hide();
      }
    } else if (What == "debug") {
      TDebugFrm& Debug = Res.DebugFrm();
      Debug.show();
      Debug.CurrentId()->setText(QString::fromLocal8Bit(Arg));
      Debug.Locate();
      Pump(500);
      if (Save(Debug, argv[2])) Result = 0;
      Debug.hide();
    } else if (What == "style") {
      View.SetViewStyle(std::atoi(Arg));
      Pump(1000);
      if (Save(Form, argv[2])) Result = 0;
    } else {
      TFindBookmarksDlg& Find = Res.FindDlg();
      Find.show();
      Find.SearchField()->setText(QString::fromLocal8Bit(Arg));
      Find.InSnapshots()->setChecked(true);
      Find.Find();
      // "results": the window closed after the find and brought back by Folders / Search Results.
      if (What == "results") {
        Find.hide();
        Pump(200);
        Res.Action("actGoFolderSearchResults")->trigger();
      }
      Pump(500);
      if (Save(Find, argv[2])) Result = 0;
      Find.hide();
    }
    if (Result != 0) std::fprintf(stderr, "twk-window-shot: nothing to show for %s %s\n", What.c_str(), Arg);
    Res.CloseCollection();
  }
  SettingsModuleEnd();
  return Result;
}
