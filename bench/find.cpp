// How fast the find window and `tarnwick-cli find` search a large collection: 10,000 bookmarks in
// 100 folders, each with one stored snapshot whose text is about 20 KB of varied words (made up
// from syllables, so that words of every length occur, some in a few texts and some in many).
// Prints
//   find names ms X                        two words in the names, URLs and descriptions
//   find snapshot text ms X                two words also in the snapshot texts, the index ready
//   find snapshot text, first ms X         the same the first time: the find index is made first
//   find snapshot text, no index ms X      the same, every snapshot text read from the file
//   found names N / found snapshot text N  how many items each search found (a line MISMATCH
//                                          when the search without the index found another number)
//   index MB X                             the size of the find index
// each time also as "... cpu ms X", the processor time of the process, which a busy machine does
// not stretch. Each time is the median of five runs; the first and the one without index run once.
//
//   cmake -S . -B build-search-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_GUI=OFF
//         -DTWK_BUILD_TESTS=OFF -DTWK_BUILD_BENCH=ON
//   cmake --build build-search-rel -j2 --target find_bench && ./build-search-rel/bench/find_bench
//
// Options: --bookmarks N; --keep FILE builds the collection into FILE once and uses it (and its
// index, kept in FILE.cache) on later runs, for profiling; --names-only; --skip-plain leaves out
// the slow search without index.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/UdbBookmarkCollections.h"
#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "items/UrlItems.h"
#include "platform/Crc32.h"
#include "search/FindIndex.h"
#include "search/Search.h"
#include "settings/AppSettings.h"

namespace {

using namespace twk;

// A small deterministic generator, so every run builds the same collection.
class TRandom {
public:
  uint32_t Next() {
    FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(FState >> 33);
  }
  size_t Below(size_t N) { return Next() % N; }

private:
  uint64_t FState = 42;
};

// 20,000 words of two to four syllables.
std::vector<std::string> MakeVocabulary(TRandom& R) {
  static const char* kSyllables[] = {"ka",  "lo",  "mi", "ne", "ru", "sta", "ber", "ton", "vi",  "del", "gra", "pho",
                                     "qui", "zen", "ar", "el", "or", "us",  "tri", "mon", "sal", "ven", "dor", "lix"};
  std::vector<std::string> Words;
  for (int I = 0; I < 20000; ++I) {
    std::string W;
    for (size_t S = 2 + R.Below(3); S > 0; --S) W += kSyllables[R.Below(std::size(kSyllables))];
    Words.push_back(W);
  }
  return Words;
}

// Words drawn with a skewed frequency: a few are common, most are rare.
const std::string& Pick(const std::vector<std::string>& Words, TRandom& R) {
  const size_t A = R.Below(Words.size()), B = R.Below(Words.size());
  return Words[std::min(A, B) * std::min(A, B) / Words.size()];
}

void BuildCollection(const std::string& File, int Bookmarks) {
  TRandom R;
  const std::vector<std::string> Words = MakeVocabulary(R);
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  TSnapshotManager& Snapshots = *C.SnapMgr();
  std::vector<int32_t> Folders;
  {
    TStorageTransaction Transaction(C.Storage()->DataDriver());
    for (int I = 0; I < 100; ++I) Folders.push_back(C.CreateFolder("Folder " + std::to_string(I)));
    Transaction.Commit();
  }
  // One change of the file per hundred bookmarks keeps the journal small.
  for (int First = 0; First < Bookmarks; First += 100) {
    TStorageTransaction Transaction(C.Storage()->DataDriver());
    for (int I = First; I < std::min(Bookmarks, First + 100); ++I) {
      auto B = MakeItem<TBookmark>();
      B->SetName(Pick(Words, R) + " " + Pick(Words, R) + " " + std::to_string(I));
      B->SetUrl("https://" + Pick(Words, R) + ".example.org/" + Pick(Words, R) + "/" + std::to_string(I) + ".html");
      B->SetDescription(Pick(Words, R) + " " + Pick(Words, R));
      C.AppendBookmark(*B, Folders[static_cast<size_t>(I) % Folders.size()]);
      // As an exploring run stores it: the snapshot, then its page's text lines under their
      // CRC-32 as TEXT content, recorded in the URL item.
      std::unique_ptr<TSnapshot> S = Snapshots.NewSnapshot(*B, 0);
      S->SetState(ss_Loaded);
      S->Append();
      std::string Text;
      while (Text.size() < 20000) {
        for (int W = 0; W < 12; ++W) Text += Pick(Words, R) + (W == 11 ? "." : " ");
        Text += "\r\n";
      }
      std::unique_ptr<TURL> U = TURL::Create(B->Url());
      U->SetContentType("text/html");
      U->SetState(us_Loaded);
      U->SetTextHash(Snapshots.SaveContentText(B->GUID(), Crc32(Text), "TEXT", Text));
      Snapshots.AddUrl(*S, *U);
    }
    Transaction.Commit();
  }
  C.Close();
}

double Milliseconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

double CpuMilliseconds() {
  timespec Now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1e3 + static_cast<double>(Now.tv_nsec) / 1e6;
}

// Runs the find Runs times; answers the median time and the number found, and the median
// processor time of the process in Cpu (on a busy machine the time waited for a processor is
// part of the first, not of the second).
double TimeFind(TBookmarkCollection& C, const TFindOptions& Options, int Runs, int& Found, double& Cpu) {
  std::vector<double> Times, CpuTimes;
  for (int I = 0; I < Runs; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    const double CpuStart = CpuMilliseconds();
    Found = FindItems(C, Options, {});
    Times.push_back(Milliseconds(Start));
    CpuTimes.push_back(CpuMilliseconds() - CpuStart);
  }
  std::sort(Times.begin(), Times.end());
  std::sort(CpuTimes.begin(), CpuTimes.end());
  Cpu = CpuTimes[CpuTimes.size() / 2];
  return Times[Times.size() / 2];
}

// "NAME ms X", then "NAME cpu ms X".
void Report(const char* Name, double Milliseconds, double Cpu) {
  std::printf("%s ms %.1f\n%s cpu ms %.1f\n", Name, Milliseconds, Name, Cpu);
}

}  // namespace

int main(int argc, char** argv) {
  int Bookmarks = 10000;
  std::string Keep;  // a collection file built by an earlier run, kept for profiling
  bool NamesOnly = false, SkipPlain = false;
  for (int I = 1; I + 1 < argc; ++I) {
    if (std::strcmp(argv[I], "--bookmarks") == 0) Bookmarks = std::atoi(argv[I + 1]);
    if (std::strcmp(argv[I], "--keep") == 0) Keep = argv[I + 1];
  }
  for (int I = 1; I < argc; ++I) {
    NamesOnly = NamesOnly || std::strcmp(argv[I], "--names-only") == 0;
    SkipPlain = SkipPlain || std::strcmp(argv[I], "--skip-plain") == 0;
  }
  char Template[] = "/tmp/twk-find-bench-XXXXXX";
  const std::string Dir = mkdtemp(Template);
  setenv("TARNWICK_REGISTRY", (Dir + "/user.reg").c_str(), 1);
  setenv("TARNWICK_SECRET_KEY", (Dir + "/secret.key").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
  // A kept collection keeps its find index too.
  setenv("XDG_CACHE_HOME", (Keep.empty() ? Dir + "/cache" : Keep + ".cache").c_str(), 1);
  SettingsModuleStart({});
  const std::string File = Keep.empty() ? Dir + "/Find.twk" : Keep;
  if (!std::filesystem::exists(File)) {
    const auto Start = std::chrono::steady_clock::now();
    BuildCollection(File, Bookmarks);
    std::printf("collection built ms %.0f (%d bookmarks, %.0f MB)\n", Milliseconds(Start), Bookmarks,
                static_cast<double>(std::filesystem::file_size(File)) / 1e6);
  }

  TUdbBookmarkCollection C;
  C.Open(File);
  TFindOptions Names;
  Names.Words = "kalo ber";
  int FoundNames = 0;
  double Cpu = 0;
  const double NamesTime = TimeFind(C, Names, 5, FoundNames, Cpu);
  Report("find names", NamesTime, Cpu);

  if (!NamesOnly) {
    TFindOptions Texts = Names;
    Texts.Words = "kalomi zenar";
    Texts.InSnapshots = true;
    int FoundTexts = 0, FoundPlain = 0;
    const double FirstTime = TimeFind(C, Texts, 1, FoundTexts, Cpu);
    Report("find snapshot text, first", FirstTime, Cpu);
    const double TextTime = TimeFind(C, Texts, 5, FoundTexts, Cpu);
    Report("find snapshot text", TextTime, Cpu);
    TFindOptions Plain = Texts;
    Plain.UseIndex = false;
    FoundPlain = FoundTexts;
    if (!SkipPlain) {
      const double PlainTime = TimeFind(C, Plain, 1, FoundPlain, Cpu);
      Report("find snapshot text, no index", PlainTime, Cpu);
    }
    std::printf("found names %d\nfound snapshot text %d\n", FoundNames, FoundTexts);
    if (FoundPlain != FoundTexts) std::printf("MISMATCH: without the index %d found\n", FoundPlain);
    std::error_code Error;
    const auto IndexSize = std::filesystem::file_size(TFindIndex::IndexFileFor(File), Error);
    if (!Error) std::printf("index MB %.0f\n", static_cast<double>(IndexSize) / 1e6);
  }
  C.Close();
  SettingsModuleEnd();
  std::filesystem::remove_all(Dir);
  return 0;
}
