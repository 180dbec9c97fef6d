// How fast the desktop program shows a large collection: 10,000 bookmarks in 500 folders (nested
// up to 5 deep), opened by the program's own objects on Qt's offscreen platform. Prints
//   root shown ms X           opening the file until the root folder's list is filled and painted
//   all bookmarks shown ms X  choosing "All Bookmarks" until its list is filled and painted
//   peak memory KiB X         the process's peak resident memory (VmHWM)
// The list model holds a copy of every listed bookmark; the view asks for the rows it paints.
// Then one more bookmark is explored from a small site served here on loopback, the site is shut,
// and its snapshot is read in the browser pane:
//   browser memory KiB X      proportional set size (Pss) of this process and the web engine's
//                             helper processes it started, with the browser pane showing the snapshot
//
//   cmake -S . -B build-benchg -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF -DTWK_BUILD_BENCH=ON
//   cmake --build build-benchg -j2 --target gui_open && ./build-benchg/bench/gui_open [--bookmarks N] [--folders N]
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "settings/AppSettings.h"
#include "views/Browser.h"
#include "views/ItemListModel.h"
#include "views/MainView.h"
#include "views/OfflineWeb.h"

namespace {

using namespace twk;

long PeakKiB() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmHWM:", 0) == 0) return std::atol(Line.c_str() + 6);
  return -1;
}

// Pss of a process in KiB (0 when it is gone or unreadable).
long PssKiB(pid_t Pid) {
  std::ifstream Rollup("/proc/" + std::to_string(Pid) + "/smaps_rollup");
  for (std::string Line; std::getline(Rollup, Line);)
    if (Line.rfind("Pss:", 0) == 0) return std::atol(Line.c_str() + 4);
  return 0;
}

// Every process below Root (children, their children, ...), found through the parent IDs in /proc.
std::vector<pid_t> Descendants(pid_t Root) {
  std::multimap<pid_t, pid_t> Children;
  if (DIR* Proc = opendir("/proc")) {
    while (dirent* Entry = readdir(Proc)) {
      const pid_t Pid = std::atoi(Entry->d_name);
      if (Pid <= 0) continue;
      std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
      std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
      const size_t Close = Text.rfind(')');  // the command name may hold blanks and brackets
      if (Close == std::string::npos) continue;
      std::istringstream Rest(Text.substr(Close + 1));
      std::string State;
      pid_t Parent = 0;
      Rest >> State >> Parent;
      Children.emplace(Parent, Pid);
    }
    closedir(Proc);
  }
  std::vector<pid_t> Found;
  std::vector<pid_t> Open{Root};
  while (!Open.empty()) {
    const pid_t Pid = Open.back();
    Open.pop_back();
    for (auto [It, End] = Children.equal_range(Pid); It != End; ++It) {
      Found.push_back(It->second);
      Open.push_back(It->second);
    }
  }
  return Found;
}

// A small web site on loopback for the one explored bookmark: a page of about 30 KB of text with
// a style sheet and a picture. One request per connection, answered from memory.
class TSite {
public:
  TSite() {
    std::string Body = "<!DOCTYPE html><html><head><title>Field Notes</title><link rel=stylesheet href=\"site.css\">"
                       "</head><body><h1>Field Notes</h1><img src=\"map.gif\" alt=\"map\">";
    for (int I = 0; I < 300; ++I)
      Body += "<p>Entry " + std::to_string(I) + ": the river was higher than last week near marker " +
              std::to_string(I * 7 % 113) + ", and the path along it stayed dry.</p>";
    FFiles["/notes.html"] = {"text/html", Body + "</body></html>"};
    FFiles["/site.css"] = {"text/css", "body { font-family: serif; margin: 2em; } h1 { color: #246; }"};
    // A 1x1 GIF.
    FFiles["/map.gif"] = {"image/gif", std::string("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0"
                                                   ",\0\0\0\0\x01\0\x01\0\0\x02\x02D\x01\0;", 43)};
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Size) != 0 || listen(FSocket, 16) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
      return;
    FPort = ntohs(Address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TSite() { Stop(); }
  void Stop() {
    if (FThread.joinable()) {
      FStop = true;
      shutdown(FSocket, SHUT_RDWR);
      FThread.join();
    }
    if (FSocket >= 0) close(FSocket);
    FSocket = -1;
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }
  bool Running() const { return FPort != 0; }

private:
  void Serve() {
    while (!FStop) {
      const int Client = accept(FSocket, nullptr, nullptr);
      if (Client < 0) continue;
      std::string Request;
      char Buffer[4096];
      ssize_t Got;
      while (Request.find("\r\n\r\n") == std::string::npos && (Got = read(Client, Buffer, sizeof Buffer)) > 0)
        Request.append(Buffer, static_cast<size_t>(Got));
      const size_t Start = Request.find(' ') + 1;
      const std::string Path = Request.substr(Start, Request.find(' ', Start) - Start);
      const auto File = FFiles.find(Path);
      const std::string Reply =
          File == FFiles.end()
              ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
              : "HTTP/1.1 200 OK\r\nContent-Type: " + File->second.first + "\r\nContent-Length: " +
                    std::to_string(File->second.second.size()) + "\r\nConnection: close\r\n\r\n" + File->second.second;
      for (size_t Sent = 0; Sent < Reply.size();) {
        const ssize_t N = write(Client, Reply.data() + Sent, Reply.size() - Sent);
        if (N <= 0) break;
        Sent += static_cast<size_t>(N);
      }
      close(Client);
    }
  }

  std::map<std::string, std::pair<std::string, std::string>> FFiles;  // path: media type, body
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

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
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);  // its sandbox refuses root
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
  RegisterOfflineSchemes();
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
    std::printf("peak memory KiB %ld\n", PeakKiB());
    std::fflush(stdout);

    // One bookmark explored, its site shut, its snapshot read offline in the browser pane.
    TSite Site;
    const int32_t Id = Site.Running() ? Res.AddBookmark(QString::fromStdString(Site.Url("/notes.html"))) : 0;
    if (Id > 0) Res.Engine().QueueBookmark(Id, bc_Explore, 2);
    T.restart();
    while (Id > 0 && T.elapsed() < 30000 &&
           (Res.Engine().HasThreads() || Res.Collection().GetBookmark(Id)->WebInfo().Snapshot_id() <= 0))
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    Site.Stop();
    bool Loaded = false;
    QObject::connect(View.Browser(), &TBrowser::LoadFinished, [&Loaded](bool) { Loaded = true; });
    // The new bookmark is already the current one: the pane is asked to show it again, now offline.
    if (Id > 0 && Res.Collection().GetBookmark(Id)->WebInfo().Snapshot_id() > 0) View.Browser()->ShowBookmark(Id);
    T.restart();
    while (T.elapsed() < 30000 && !Loaded) QApplication::processEvents(QEventLoop::AllEvents, 20);
    T.restart();
    while (T.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);  // painted and settled
    if (!Loaded) {
      std::printf("browser memory: the snapshot was not shown (exploring or the web engine failed)\n");
    } else {
      const long Own = PssKiB(getpid());
      long Helpers = 0;
      const std::vector<pid_t> Pids = Descendants(getpid());
      for (const pid_t Pid : Pids) Helpers += PssKiB(Pid);
      std::printf("browser memory KiB %ld (this process %ld, %zu web engine processes %ld)\n", Own + Helpers, Own,
                  Pids.size(), Helpers);
    }
    Res.CloseCollection();
  }
  SettingsModuleEnd();
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
  return 0;
}
