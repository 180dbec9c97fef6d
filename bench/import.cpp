// How fast a large bookmark file is imported: a generated Netscape bookmark file of 50,000
// bookmarks in 2,000 folders (nested up to three deep, names with entities and descriptions on
// some), read into the scratch collection and merged into an empty collection file, as
// `tarnwick-cli import netscape` does. Prints
//   import read seconds X     the file into the scratch collection
//   import merge seconds X    the scratch collection into the collection file
//   import seconds X          both
//   bookmarks per second X
//   imported N                how many bookmarks the collection holds afterwards
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_GUI=OFF
//         -DTWK_BUILD_TESTS=OFF -DTWK_BUILD_BENCH=ON
//   cmake --build build-bench -j2 --target import_bench && ./build-bench/bench/import_bench
//
// Options: --bookmarks N, --folders N.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "collection/UdbBookmarkCollections.h"
#include "import/SyncEngine.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"

using namespace twk;

namespace {

double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

std::string MakeFile(int Bookmarks, int Folders) {
  std::string Out =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  const int PerFolder = Bookmarks / Folders;
  int Made = 0;
  int Open = 0;  // folder lists open now
  for (int F = 0; F < Folders; ++F) {
    // Folders come in groups of four: one at the top, its child, its grandchild, then a second
    // child of the first.
    const int Depth = F % 4 == 3 ? 1 : F % 4;
    for (; Open > Depth; --Open) Out += "</DL><p>\n";
    Out += std::string(static_cast<size_t>(Depth + 1) * 4, ' ') + "<DT><H3 ADD_DATE=\"1600000000\">Folder " +
           std::to_string(F) + " &amp; more</H3>\n<DL><p>\n";
    ++Open;
    const int Count = F == Folders - 1 ? Bookmarks - Made : PerFolder;
    for (int B = 0; B < Count; ++B, ++Made) {
      Out += "<DT><A HREF=\"https://site" + std::to_string(Made % 977) + ".example/page/" + std::to_string(Made) +
             "?a=1&amp;b=2\" ADD_DATE=\"" + std::to_string(1600000000 + Made) + "\">Page " + std::to_string(Made) +
             " &#8211; caf&eacute;</A>\n";
      if (Made % 10 == 0) Out += "<DD>A description of page " + std::to_string(Made) + "\n";
    }
  }
  for (; Open > 0; --Open) Out += "</DL><p>\n";
  Out += "</DL><p>\n";
  return Out;
}

}  // namespace

int main(int argc, char** argv) {
  int Bookmarks = 50000, Folders = 2000;
  for (int I = 1; I + 1 < argc; I += 2) {
    if (std::strcmp(argv[I], "--bookmarks") == 0) Bookmarks = std::atoi(argv[I + 1]);
    if (std::strcmp(argv[I], "--folders") == 0) Folders = std::atoi(argv[I + 1]);
  }
  char Template[] = "/tmp/twk-import-bench-XXXXXX";
  if (!mkdtemp(Template)) return 1;
  const std::string Dir = Template;
  setenv("TARNWICK_SECRET_KEY", (Dir + "/secret.key").c_str(), 1);
  TRegistryStore Store(Dir + "/user.reg");
  const std::string File = Dir + "/bookmarks.html";
  WriteStringToFile(File, MakeFile(Bookmarks, Folders));

  TUdbBookmarkCollection C;
  C.CreateNew(Dir + "/Bench.twk");
  C.Open(Dir + "/Bench.twk");
  auto Settings = TSyncSettings::ForSource(ss_Netscape, false, &Store);
  Settings->SetSourcePath(File);
  Settings->SetBookmarkFolder("\\");
  TSyncEngine Engine;
  const auto Start = std::chrono::steady_clock::now();
  Engine.LoadBookmarks(ss_Netscape, *Settings);
  const double Read = Seconds(Start);
  const auto MergeStart = std::chrono::steady_clock::now();
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *Settings);
  const double Merge = Seconds(MergeStart);
  const double Total = Seconds(Start);
  TItemList All(true);
  C.GetBookmarksDeep(All, kRootId, false, nullptr);
  std::printf("import read seconds %.2f\nimport merge seconds %.2f\nimport seconds %.2f\n", Read, Merge, Total);
  std::printf("bookmarks per second %.0f\nimported %d\n", Engine.Summary().Added / Total, All.Count());
  C.Close();
  std::filesystem::remove_all(Dir);
  return 0;
}
