// How fast the desktop program shows a large collection: 10,000 bookmarks in 500 folders (nested
// up to 5 deep), opened by the program's own objects on Qt's offscreen platform. Prints
//   root shown ms X           opening the file until the root folder's list is filled and painted
//   all bookmarks shown ms X  choosing "All Bookmarks" until its list is filled and painted
//   peak memory KiB X         the process's peak resident memory (VmHWM)
// The list model holds a copy of every listed bookmark; the view asks for the rows it paints.
//
//   cmake -S . -B build-benchg -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF -DTWK_BUILD_BENCH=ON
//   cmake --build build-benchg -j2 --target gui_open && ./build-benchg/bench/gui_open [--bookmarks N] [--folders N]
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "settings/AppSettings.h"
#include "views/ItemListModel.h"
#include "views/MainView.h"

namespace {

using namespace twk;

long PeakKiB() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmHWM:", 0) == 0) return std::atol(Line.c_str() + 6);
  return -1;
}

// Folders 0..Folders-1: folder i hangs below folder (i-1)/4 while that stays within 5 levels,
// else below the root; bookmarks are dealt round the folders, every tenth into the root.
void BuildCollection(const std::string& File, int Bookmarks, int Folders) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  std::vector<int32_t> Ids;
  std::vector<int> Depth;
  TStorageTransaction Transaction(C.Storage()->DataDriver());
  for (int I = 0; I < Folders; ++I) {
    int Parent = -1;
    if (I > 0 && Depth[static_cast<size_t>((I - 1) / 4)] < 5) Parent = (I - 1) / 4;
    C.SetCurrentFolder(Parent < 0 ? 0 : Ids[static_cast<size_t>(Parent)]);
    Ids.push_back(C.CreateFolder("Folder " + std::to_string(I)));
    Depth.push_back(Parent < 0 ? 1 : Depth[static_cast<size_t>(Parent)] + 1);
  }
  for (int I = 0; I < Bookmarks; ++I) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl("https://example.org/section/" + std::to_string(I % 97) + "/page-" + std::to_string(I) + ".html");
    B->SetName("Bookmark number " + std::to_string(I));
    C.AppendBookmark(*B, I % 10 == 0 ? 0 : Ids[static_cast<size_t>(I % Folders)]);
  }
  Transaction.Commit();
  C.Close();
}

}  // namespace

int main(int argc, char** argv) {
  int Bookmarks = 10000, Folders = 500;
  for (int I = 1; I + 1 < argc; ++I) {
    if (std::strcmp(argv[I], "--bookmarks") == 0) Bookmarks = std::atoi(argv[I + 1]);
    if (std::strcmp(argv[I], "--folders") == 0) Folders = std::atoi(argv[I + 1]);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char Template[] = "/tmp/twk-gui-bench-XXXXXX";
  const std::string Dir = mkdtemp(Template);
  setenv("TARNWICK_REGISTRY", (Dir + "/user.reg").c_str(), 1);
  setenv("TARNWICK_SECRET_KEY", (Dir + "/secret.key").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
  std::filesystem::create_directory(Dir + "/run");
  std::filesystem::permissions(Dir + "/run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (Dir + "/run").c_str(), 1);
  SettingsModuleStart({});
  const std::string File = Dir + "/Bookmarks.twk";
  QElapsedTimer Build;
  Build.start();
  BuildCollection(File, Bookmarks, Folders);
  std::printf("collection: %d bookmarks in %d folders (built in %.1f s, not measured)\n", Bookmarks, Folders,
              Build.elapsed() / 1000.0);
  {
    QApplication App(argc, argv);
    TCommonRes Res;
    TMainForm Form(Res);
    Form.resize(1200, 800);
    Form.show();
    QApplication::processEvents();
    TMainView& View = *Form.MainView();

    QElapsedTimer T;
    T.start();
    Res.OpenCollection(QString::fromStdString(File), true);
    View.BookmarkList()->viewport()->repaint();
    const qint64 Root = T.elapsed();
    const int RootRows = View.ListModel()->rowCount();

    T.restart();
    Res.GoToFolder(-90);
    View.BookmarkList()->viewport()->repaint();
    const qint64 All = T.elapsed();
    const int AllRows = View.ListModel()->rowCount();

    std::printf("root folder: %d bookmarks listed; All Bookmarks: %d listed\n", RootRows, AllRows);
    std::printf("root shown ms %lld\n", static_cast<long long>(Root));
    std::printf("all bookmarks shown ms %lld\n", static_cast<long long>(All));
    Res.CloseCollection();
  }
  std::printf("peak memory KiB %ld\n", PeakKiB());
  SettingsModuleEnd();
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
  return 0;
}
