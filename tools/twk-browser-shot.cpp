// twk-browser-shot COLLECTION BOOKMARK_ID OUT.png: opens COLLECTION in the desktop program's main
// window, goes to the bookmark's folder, selects the bookmark, waits until the browser pane has
// shown its latest snapshot and saves a picture of the window. Runs the program's own objects in
// this process, so no input has to be faked; used by tools/screenshot.sh under xvfb-run.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "settings/AppSettings.h"
#include "views/Browser.h"
#include "views/ItemListModel.h"
#include "views/MainView.h"
#include "views/OfflineWeb.h"

using namespace twk;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: twk-browser-shot COLLECTION BOOKMARK_ID OUT.png\n");
    return 2;
  }
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  const int32_t Id = std::atoi(argv[2]);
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
    bool Loaded = false;
    QObject::connect(View.Browser(), &TBrowser::LoadFinished, [&Loaded](bool) { Loaded = true; });
    std::unique_ptr<TBookmark> B;
    if (Res.OpenCollection(QString::fromLocal8Bit(argv[1]), true)) B = Res.Collection().GetBookmark(Id);
    if (!B) {
      std::fprintf(stderr, "twk-browser-shot: no bookmark %d in %s\n", Id, argv[1]);
    } else {
      Res.GoToFolder(B->ParentId());
      const int Row = View.ListModel()->RowOf(Id);
      if (Row >= 0) View.BookmarkList()->setCurrentIndex(View.ListModel()->index(Row, 0));
      Res.Collection().SetCurrentBookmark(Id);
      QElapsedTimer T;
      T.start();
      while (T.elapsed() < 30000 && !Loaded) QApplication::processEvents(QEventLoop::AllEvents, 20);
      // The page paints after it has loaded.
      T.restart();
      while (T.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (!Loaded) std::fprintf(stderr, "twk-browser-shot: the page did not load\n");
      else if (!Form.grab().save(QString::fromLocal8Bit(argv[3])))
        std::fprintf(stderr, "twk-browser-shot: cannot write %s\n", argv[3]);
      else Result = 0;
    }
    Res.CloseCollection();
  }
  SettingsModuleEnd();
  return Result;
}
