// Exploring a whole collection against a local web server, beside curl and urlwatch fetching the
// same site. Generates a static site (pages of 10-30 KB, each with one style sheet and three
// images out of a shared pool), serves it with nginx on a free loopback port, fills a collection
// with one bookmark per page and times, with wall clocks:
//   - tarnwick-cli explore --all --connections 8 --per-host 8 (the whole site is one host, and
//     curl too may use 8 connections to it), first run (every page new: pages, style sheets and
//     images are downloaded and stored) and second run (nothing changed);
//   - curl fetching the URLs our first run fetches (every page, every resource once), 8 at a
//     time: through xargs -P 8 with one curl process per URL (the yardstick: what a script that
//     fetches the bookmarks with curl does), and as one curl --parallel --parallel-max 8 process
//     (for information: the bare transfer over reused connections, with nothing stored);
//   - urlwatch over the same page URLs (pages only, its own 10 workers): a run that fills its
//     cache, then a timed run against the filled cache.
// Pages per second are always bookmarks (pages) over the time, whatever else a run fetched. The
// server's access log gives the requests each run made.
// Each figure is the median of --rounds runs (a fresh copy of the new collection per round).
// A missing tool is reported as skipped; the program exits 0 whatever it measured.
//
//   cmake -S . -B build-benchx -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF -DTWK_BUILD_BENCH=ON
//   cmake --build build-benchx -j2 --target tarnwick-cli explore_bench && ./build-benchx/bench/explore_bench
//
// Options: --pages N (1000), --rounds N (1), --connections N (8), --per-host N (as --connections),
// --keep (leave the temporary folder), --cli PATH (another tarnwick-cli).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Crc32.h"
#include "collection/UdbBookmarkCollections.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kStyleSheets = 5;
constexpr int kImages = 200;
constexpr int kImagesPerPage = 3;
constexpr int kSections = 10;

struct TOptions {
  int Pages = 1000;
  int Rounds = 1;
  int Connections = 8;
  int PerHost = -1;  // -1: as many as Connections, since the whole site is one host
  bool Keep = false;
  std::string Cli = TWK_CLI_PATH;
};

double Median(std::vector<double> Values) {
  if (Values.empty()) return -1;
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

void WriteFile(const fs::path& Path, const std::string& Bytes) {
  fs::create_directories(Path.parent_path());
  std::ofstream Out(Path, std::ios::binary);
  Out << Bytes;
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// Executable Name found along PATH, or empty.
std::string FindTool(const std::string& Name, const std::vector<std::string>& Extra = {}) {
  std::vector<std::string> Dirs = Extra;
  if (const char* Path = std::getenv("PATH")) {
    std::stringstream S(Path);
    for (std::string Dir; std::getline(S, Dir, ':');)
      if (!Dir.empty()) Dirs.push_back(Dir);
  }
  for (const std::string& Dir : Dirs) {
    const std::string Candidate = Dir + "/" + Name;
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
  }
  return {};
}

// ---- The site -------------------------------------------------------------------------------

const char* const kWords[] = {
    "the",     "council",  "approved", "a",        "new",      "budget",   "for",      "roads",    "and",
    "schools", "while",    "critics",  "said",     "that",     "spending", "on",       "parks",    "was",
    "too",     "low",      "weather",  "forecast", "shows",    "rain",     "across",   "northern", "valleys",
    "market",  "traders",  "reported", "strong",   "sales",    "of",       "local",    "cheese",   "during",
    "autumn",  "festival", "river",    "levels",   "rose",     "after",    "storms",   "in",       "hills",
    "library", "opens",    "late",     "tuesdays", "readers",  "welcome",  "café",     "naïve",    "résumé"};

std::string Sentence(std::mt19937& Random, int Words) {
  std::string S;
  for (int I = 0; I < Words; ++I) {
    if (I) S += ' ';
    S += kWords[Random() % std::size(kWords)];
  }
  S[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(S[0])));
  return S;
}

std::string PagePath(int Page) {
  char Name[64];
  std::snprintf(Name, sizeof Name, "/news/s%d/article-%04d.html", Page % kSections, Page);
  return Name;
}

std::string StyleSheetPath(int Sheet) { return "/css/site" + std::to_string(Sheet) + ".css"; }

std::string ImagePath(int Image) {
  char Name[64];
  std::snprintf(Name, sizeof Name, "/img/photo-%03d.%s", Image, Image % 10 == 0 ? "gif" : "png");
  return Name;
}

// The three distinct images of a page, drawn from the pool.
std::array<int, kImagesPerPage> PageImages(int Page) {
  std::mt19937 Random(static_cast<uint32_t>(Page) * 7919u + 17u);
  std::array<int, kImagesPerPage> Images{};
  for (int I = 0; I < kImagesPerPage; ++I) {
    int Candidate;
    do Candidate = static_cast<int>(Random() % kImages);
    while (std::find(Images.begin(), Images.begin() + I, Candidate) != Images.begin() + I);
    Images[I] = Candidate;
  }
  return Images;
}

std::string GeneratePage(int Page, int Pages) {
  std::mt19937 Random(static_cast<uint32_t>(Page) + 1u);
  const size_t Target = 10 * 1024 + Random() % (20 * 1024);
  const std::array<int, kImagesPerPage> Images = PageImages(Page);
  const std::string Title = "Article " + std::to_string(Page) + ": " + Sentence(Random, 6);
  std::string H =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Title +
      " - The Valley Gazette</title>\n<meta name=\"description\" content=\"" + Sentence(Random, 14) +
      "\">\n<meta name=\"keywords\" content=\"news, valley, " + kWords[Random() % std::size(kWords)] +
      "\">\n<link rel=\"stylesheet\" href=\"" + StyleSheetPath(Page % kStyleSheets) + "\">\n</head>\n<body>\n";
  H += "<header><a href=\"/\">The Valley Gazette</a>\n<nav><ul>\n";
  for (int S = 0; S < kSections; ++S)
    H += "<li><a href=\"/news/s" + std::to_string(S) + "/\">Section " + std::to_string(S) + "</a></li>\n";
  H += "</ul></nav></header>\n<main>\n<article>\n<h1>" + Title + "</h1>\n<p class=\"byline\">By " +
       Sentence(Random, 2) + " &middot; updated daily</p>\n";
  int Placed = 0;
  for (int Block = 0; H.size() < Target; ++Block) {
    if (Block % 4 == 0) H += "<h2>" + Sentence(Random, 5) + "</h2>\n";
    if (Block % 3 == 1 && Placed < kImagesPerPage) {
      H += "<figure><img src=\"" + ImagePath(Images[Placed]) + "\" alt=\"" + Sentence(Random, 3) +
           "\" width=\"240\" height=\"160\"><figcaption>" + Sentence(Random, 8) + "</figcaption></figure>\n";
      ++Placed;
    }
    H += "<p>" + Sentence(Random, 18) + ", <a href=\"" + PagePath(static_cast<int>(Random() % Pages)) + "\">" +
         Sentence(Random, 4) + "</a> " + Sentence(Random, 22) + " &amp; <em>" + Sentence(Random, 3) + "</em> " +
         Sentence(Random, 16) + ".</p>\n";
  }
  for (; Placed < kImagesPerPage; ++Placed)
    H += "<img src=\"" + ImagePath(Images[Placed]) + "\" alt=\"photo\" width=\"240\" height=\"160\">\n";
  H += "</article>\n<aside><h3>Related</h3><ul>\n";
  for (int I = 0; I < 8; ++I)
    H += "<li><a href=\"" + PagePath(static_cast<int>(Random() % Pages)) + "\">" + Sentence(Random, 6) + "</a></li>\n";
  H += "</ul></aside>\n</main>\n<footer><p>&copy; The Valley Gazette &middot; <a href=\"/about.html\">About</a>"
       "</p></footer>\n</body>\n</html>\n";
  return H;
}

std::string GenerateStyleSheet(int Sheet) {
  std::mt19937 Random(1000u + static_cast<uint32_t>(Sheet));
  std::string Css = "/* site style " + std::to_string(Sheet) + " */\nbody { margin: 0; font: 15px/1.5 Georgia, serif; }\n";
  const char* const Selectors[] = {"header", "nav li", "main", "article p", "h1", "h2", "figure", "figcaption",
                                   "aside", "footer", ".byline", "a:hover"};
  while (Css.size() < 3000 + Sheet * 1000u) {
    Css += std::string(Selectors[Random() % std::size(Selectors)]) + ".v" + std::to_string(Random() % 1000) +
           " { color: #" + std::to_string(100000 + Random() % 800000) + "; padding: " + std::to_string(Random() % 20) +
           "px " + std::to_string(Random() % 20) + "px; border-bottom: 1px solid #ddd; }\n";
  }
  return Css;
}

void PutBigEndian(std::string& S, uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) S += static_cast<char>((V >> Shift) & 0xFF);
}

void PngChunk(std::string& Png, const char* Type, const std::string& Data) {
  PutBigEndian(Png, static_cast<uint32_t>(Data.size()));
  const std::string Body = std::string(Type, 4) + Data;
  Png += Body;
  PutBigEndian(Png, static_cast<uint32_t>(twk::Crc32(Body)));
}

// An RGB PNG of noisy pixels; the zlib stream holds stored (uncompressed) deflate blocks, which
// keeps the file a few KB, like a small photo.
std::string GeneratePng(int Image) {
  std::mt19937 Random(5000u + static_cast<uint32_t>(Image));
  const uint32_t Width = 16 + Random() % 25, Height = 16 + Random() % 25;
  std::string Raw;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Raw += '\0';  // filter: none
    for (uint32_t X = 0; X < Width * 3; ++X) Raw += static_cast<char>(Random() & 0xFF);
  }
  std::string Zlib = "\x78\x01";
  for (size_t Offset = 0; Offset < Raw.size() || Offset == 0; Offset += 65535) {
    const size_t Len = std::min<size_t>(65535, Raw.size() - Offset);
    Zlib += static_cast<char>(Offset + Len >= Raw.size() ? 1 : 0);
    Zlib += static_cast<char>(Len & 0xFF);
    Zlib += static_cast<char>(Len >> 8);
    Zlib += static_cast<char>(~Len & 0xFF);
    Zlib += static_cast<char>((~Len >> 8) & 0xFF);
    Zlib.append(Raw, Offset, Len);
  }
  uint32_t A = 1, B = 0;
  for (const char C : Raw) {
    A = (A + static_cast<uint8_t>(C)) % 65521;
    B = (B + A) % 65521;
  }
  PutBigEndian(Zlib, (B << 16) | A);
  std::string Header;
  PutBigEndian(Header, Width);
  PutBigEndian(Header, Height);
  Header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  std::string Png = "\x89PNG\r\n\x1a\n";
  PngChunk(Png, "IHDR", Header);
  PngChunk(Png, "IDAT", Zlib);
  PngChunk(Png, "IEND", "");
  return Png;
}

// A 1x1 transparent GIF, as sites use for spacers and counters.
std::string GenerateGif() {
  static const unsigned char Gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                      0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  return std::string(reinterpret_cast<const char*>(Gif), sizeof Gif);
}

struct TSite {
  std::vector<std::string> PagePaths;
  std::vector<std::vector<std::string>> PageResources;  // per page: its style sheet, then its images
  uint64_t PageBytes = 0, ResourceBytes = 0;
};

TSite GenerateSite(const fs::path& Root, int Pages) {
  TSite Site;
  for (int S = 0; S < kStyleSheets; ++S) {
    const std::string Css = GenerateStyleSheet(S);
    Site.ResourceBytes += Css.size();
    WriteFile(Root / StyleSheetPath(S).substr(1), Css);
  }
  for (int I = 0; I < kImages; ++I) {
    const std::string Image = I % 10 == 0 ? GenerateGif() : GeneratePng(I);
    Site.ResourceBytes += Image.size();
    WriteFile(Root / ImagePath(I).substr(1), Image);
  }
  WriteFile(Root / "about.html", "<!DOCTYPE html><html><head><title>About</title></head><body><p>About us.</p></body></html>\n");
  for (int P = 0; P < Pages; ++P) {
    const std::string Html = GeneratePage(P, Pages);
    Site.PageBytes += Html.size();
    Site.PagePaths.push_back(PagePath(P));
    std::vector<std::string> Resources{StyleSheetPath(P % kStyleSheets)};
    for (const int Image : PageImages(P)) Resources.push_back(ImagePath(Image));
    Site.PageResources.push_back(std::move(Resources));
    WriteFile(Root / PagePath(P).substr(1), Html);
  }
  return Site;
}

// ---- Processes ------------------------------------------------------------------------------

struct TRun {
  int Status = -1;
  double Seconds = 0;
};

// Runs Argv with standard output (and error) to OutPath and waits for it.
TRun RunTimed(const std::vector<std::string>& Argv, const std::string& OutPath) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  std::vector<char*> Args;
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  TRun R;
  const auto Start = std::chrono::steady_clock::now();
  pid_t Pid = 0;
  if (posix_spawn(&Pid, Args[0], &Actions, nullptr, Args.data(), environ) == 0) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  posix_spawn_file_actions_destroy(&Actions);
  return R;
}

TRun RunShell(const std::string& Command, const std::string& OutPath) {
  return RunTimed({"/bin/sh", "-c", Command}, OutPath);
}

int FreeLoopbackPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof Addr;
  int Port = -1;
  if (bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len) == 0)
    Port = ntohs(Addr.sin_port);
  close(Fd);
  return Port;
}

bool CanConnect(int Port) {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Addr.sin_port = htons(static_cast<uint16_t>(Port));
  const bool Ok = connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0;
  close(Fd);
  return Ok;
}

// nginx in the foreground (master and 2 workers) with everything it writes under Dir; it is
// sent SIGTERM should this program die first.
class TNginx {
public:
  bool Start(const std::string& Binary, const fs::path& Dir, const fs::path& Root) {
    FDir = Dir;
    fs::create_directories(Dir / "temp");
    for (int Attempt = 0; Attempt < 5 && FPid <= 0; ++Attempt) {
      FPort = FreeLoopbackPort();
      const fs::path Conf = Dir / "nginx.conf";
      WriteFile(Conf, Config(Root));
      const pid_t Pid = fork();
      if (Pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int Log = open((Dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(Log, 1);
        dup2(Log, 2);
        execl(Binary.c_str(), Binary.c_str(), "-p", (Dir.string() + "/").c_str(), "-c", Conf.c_str(), nullptr);
        _exit(127);
      }
      for (int Wait = 0; Wait < 100; ++Wait) {
        int Status = 0;
        if (waitpid(Pid, &Status, WNOHANG) == Pid) break;  // failed to start, e.g. the port was taken meanwhile
        if (CanConnect(FPort)) {
          FPid = Pid;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (FPid <= 0) {
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
      }
    }
    return FPid > 0;
  }
  ~TNginx() { Stop(); }
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGQUIT);  // graceful: finish the requests in flight
    for (int Wait = 0; Wait < 100; ++Wait) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  int Port() const { return FPort; }
  fs::path AccessLog() const { return FDir / "access.log"; }
  std::string StartError() const { return ReadFile(FDir / "stderr.log"); }

private:
  std::string Config(const fs::path& Root) const {
    const std::string D = FDir.string(), T = D + "/temp/";
    return "daemon off;\nworker_processes 2;\npid " + D + "/nginx.pid;\nerror_log " + D +
           "/error.log warn;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "  types { text/html html; text/css css; image/png png; image/gif gif; }\n"
           "  default_type application/octet-stream;\n"
           "  log_format twk '$request_method $status $body_bytes_sent';\n"
           "  access_log " + D + "/access.log twk;\n"
           "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
           "  keepalive_timeout 65;\n  keepalive_requests 100000;\n"
           // urlwatch sends the time of its last check as If-Modified-Since, not the page's date.
           "  if_modified_since before;\n"
           "  client_body_temp_path " + T + "body;\n  proxy_temp_path " + T + "proxy;\n"
           "  fastcgi_temp_path " + T + "fastcgi;\n  uwsgi_temp_path " + T + "uwsgi;\n"
           "  scgi_temp_path " + T + "scgi;\n"
           "  server {\n    listen 127.0.0.1:" + std::to_string(FPort) + ";\n    server_name localhost;\n"
           "    root " + Root.string() + ";\n  }\n}\n";
  }

  fs::path FDir;
  int FPort = -1;
  pid_t FPid = -1;
};

// The requests nginx logged since the last call, as "GET 200 x5000, HEAD 200 x1000".
class TRequestCounter {
public:
  explicit TRequestCounter(fs::path Log) : FLog(std::move(Log)) { Take(); }
  std::string Take() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // workers write their lines as requests end
    std::ifstream In(FLog, std::ios::binary);
    In.seekg(static_cast<std::streamoff>(FOffset));
    std::map<std::string, int> Counts;
    std::string Line;
    while (std::getline(In, Line)) {
      FOffset += Line.size() + 1;
      std::istringstream Fields(Line);
      std::string Method, Status;
      Fields >> Method >> Status;
      ++Counts[Method + " " + Status];
    }
    std::string Text;
    for (const auto& [Kind, Count] : Counts) Text += (Text.empty() ? "" : ", ") + Kind + " x" + std::to_string(Count);
    return Text.empty() ? "none" : Text;
  }

private:
  fs::path FLog;
  uint64_t FOffset = 0;
};

// ---- Measurements ---------------------------------------------------------------------------

struct TFigure {
  explicit TFigure(std::string N) : Name(std::move(N)) {}
  std::string Name;
  double Seconds = -1;  // -1: skipped
  std::string Note;     // requests seen by the server, or why it was skipped
};

void PrintFigure(const TFigure& F, int Pages) {
  if (F.Seconds < 0) {
    std::printf("%-58s skipped: %s\n", F.Name.c_str(), F.Note.c_str());
  } else {
    std::printf("%-58s %8.2f s %9.1f pages/s   %s\n", F.Name.c_str(), F.Seconds, Pages / F.Seconds, F.Note.c_str());
  }
  std::fflush(stdout);
}

void PrintRatio(const char* Name, const TFigure& A, const TFigure& B, int Pages, const char* Targets) {
  if (A.Seconds <= 0 || B.Seconds <= 0) {
    std::printf("ratio %s skipped   (%s)\n", Name, Targets);
    return;
  }
  std::printf("ratio %s %.3g   (%s)\n", Name, (Pages / A.Seconds) / (Pages / B.Seconds), Targets);
}

// The summary line tarnwick-cli prints last ("Explored N: ..."), else its last line of output.
std::string CliSummary(const std::string& OutPath) {
  std::istringstream Out(ReadFile(OutPath));
  std::string Summary;
  for (std::string Line; std::getline(Out, Line);) {
    if (Line.rfind("Explored ", 0) == 0 || (!Line.empty() && Summary.rfind("Explored ", 0) != 0)) Summary = Line;
  }
  return Summary;
}

std::optional<TOptions> ParseOptions(int Argc, char** Argv) {
  TOptions O;
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    const bool HasValue = I + 1 < Argc;
    if (A == "--pages" && HasValue) O.Pages = std::max(1, std::atoi(Argv[++I]));
    else if (A == "--rounds" && HasValue) O.Rounds = std::max(1, std::atoi(Argv[++I]));
    else if (A == "--connections" && HasValue) O.Connections = std::clamp(std::atoi(Argv[++I]), 1, 64);
    else if (A == "--per-host" && HasValue) O.PerHost = std::max(0, std::atoi(Argv[++I]));
    else if (A == "--cli" && HasValue) O.Cli = Argv[++I];
    else if (A == "--keep") O.Keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--pages N] [--rounds N] [--connections N] [--per-host N] [--keep] [--cli PATH]\n", Argv[0]);
      return std::nullopt;
    }
  }
  if (O.PerHost < 0) O.PerHost = O.Connections;
  return O;
}

// Everything the programs under test read comes from Dir: settings, key, caches; no proxy.
void IsolateEnvironment(const fs::path& Dir) {
  setenv("TARNWICK_REGISTRY", (Dir / "user.reg").c_str(), 1);
  setenv("TARNWICK_SECRET_KEY", (Dir / "secret.key").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (Dir / "cache").c_str(), 1);
  for (const char* Name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(Name);
}

void CreateCollection(const fs::path& File, const std::string& Base, const TSite& Site) {
  twk::TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  // Blank names, as `tarnwick-cli add URL` leaves them: the first run fills them from the titles.
  for (const std::string& Path : Site.PagePaths) {
    auto B = twk::MakeItem<twk::TBookmark>();
    B->SetUrl(Base + Path);
    C.AppendBookmark(*B, twk::kRootId);
  }
  C.Close();
}

int Bench(const TOptions& O, const fs::path& Dir) {
  IsolateEnvironment(Dir);
  const fs::path Root = Dir / "site";
  auto Clock = std::chrono::steady_clock::now();
  const TSite Site = GenerateSite(Root, O.Pages);
  std::printf("site: %d pages (%.1f MB, 10-30 KB each), %d style sheets and %d images (%.2f MB, PNG and GIF);\n"
              "      each page links one style sheet and 3 images of the pool (generated in %.1f s)\n",
              O.Pages, Site.PageBytes / 1e6, kStyleSheets, kImages, Site.ResourceBytes / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - Clock).count());
  // nginx's workers drop root rights: the site must be readable by anyone.
  for (const auto& Entry : fs::recursive_directory_iterator(Dir))
    fs::permissions(Entry.path(), Entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  fs::permissions(Dir, fs::perms(0755));

  const std::string NginxBinary = FindTool("nginx", {"/usr/sbin"});
  if (NginxBinary.empty()) {
    std::printf("nginx not found (Debian package nginx-light): every measurement skipped\n");
    return 0;
  }
  TNginx Server;
  if (!Server.Start(NginxBinary, Dir / "nginx", Root)) {
    std::printf("nginx did not start: every measurement skipped\n%s\n", Server.StartError().c_str());
    return 0;
  }
  const std::string Base = "http://127.0.0.1:" + std::to_string(Server.Port());
  std::printf("server: nginx on %s, 2 workers, sendfile, keep-alive, Last-Modified and ETag\n", Base.c_str());
  TRequestCounter Requests(Server.AccessLog());

  const fs::path Pristine = Dir / "pristine.twk", Work = Dir / "work.twk";
  Clock = std::chrono::steady_clock::now();
  CreateCollection(Pristine, Base, Site);
  std::printf("collection: %d bookmarks with default options (created in %.1f s, not measured)\n", O.Pages,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - Clock).count());
  std::printf("rounds: %d (medians); pages/s = bookmarks (pages) per second of wall time\n\n", O.Rounds);

  const std::string Connections = std::to_string(O.Connections), PerHost = std::to_string(O.PerHost);
  std::printf("ours: tarnwick-cli explore --all --connections %s --per-host %s\n", Connections.c_str(), PerHost.c_str());
  TFigure First{"ours, first run (pages, style sheets, images: all new)"};
  TFigure Second{"ours, second run (nothing changed)"};
  if (access(O.Cli.c_str(), X_OK) != 0) {
    First.Note = Second.Note = "tarnwick-cli not found at " + O.Cli;
  } else {
    std::vector<double> FirstTimes, SecondTimes;
    for (int Round = 0; Round < O.Rounds; ++Round) {
      fs::remove(Work);
      fs::copy_file(Pristine, Work);
      const std::vector<std::string> Argv{O.Cli, "-c", Work.string(), "explore", "--all",
                                          "--connections", Connections, "--per-host", PerHost};
      const std::string Out1 = (Dir / "ours-first.txt").string(), Out2 = (Dir / "ours-second.txt").string();
      const TRun R1 = RunTimed(Argv, Out1);
      First.Note = Requests.Take() + "; " + CliSummary(Out1) + (R1.Status ? "; exit " + std::to_string(R1.Status) : "");
      const TRun R2 = RunTimed(Argv, Out2);
      Second.Note = Requests.Take() + "; " + CliSummary(Out2) + (R2.Status ? "; exit " + std::to_string(R2.Status) : "");
      FirstTimes.push_back(R1.Seconds);
      SecondTimes.push_back(R2.Seconds);
    }
    First.Seconds = Median(FirstTimes);
    Second.Seconds = Median(SecondTimes);
  }
  PrintFigure(First, O.Pages);
  PrintFigure(Second, O.Pages);

  // The URLs ours fetches on a first run, in the same order: each page, then those of its
  // resources not fetched before (one run of the engine fetches a shared resource once).
  const fs::path UrlList = Dir / "urls.txt", CurlConfig = Dir / "curl.cfg";
  size_t UrlCount = 0;
  {
    std::ofstream List(UrlList), Config(CurlConfig);
    std::set<std::string> Listed;
    auto Add = [&](const std::string& Path) {
      if (!Listed.insert(Path).second) return;
      List << Base << Path << "\n";
      Config << "url = \"" << Base << Path << "\"\noutput = \"/dev/null\"\n";
    };
    for (size_t P = 0; P < Site.PagePaths.size(); ++P) {
      Add(Site.PagePaths[P]);
      for (const std::string& R : Site.PageResources[P]) Add(R);
    }
    UrlCount = Listed.size();
  }
  const std::string Urls = std::to_string(UrlCount) + " URLs";
  TFigure CurlXargs{"curl, xargs -P " + Connections + ", a process per URL (" + Urls + ")"};
  TFigure CurlParallel{"curl --parallel-max " + Connections + ", one process (" + Urls + ")"};
  const std::string Curl = FindTool("curl");
  if (Curl.empty()) {
    CurlXargs.Note = CurlParallel.Note = "curl not found (Debian package curl)";
  } else {
    std::vector<double> XargsTimes, ParallelTimes;
    for (int Round = 0; Round < O.Rounds; ++Round) {
      // -q first: no ~/.curlrc; -f: an HTTP error fails the process, so xargs reports it.
      const TRun X = RunShell("xargs -P " + Connections + " -n 1 " + Curl + " -q -s -f -o /dev/null < " + UrlList.string(),
                              (Dir / "curl-xargs.txt").string());
      CurlXargs.Note = Requests.Take() + (X.Status ? "; failures, exit " + std::to_string(X.Status) : "");
      const TRun P = RunTimed({Curl, "-q", "-s", "-f", "--parallel", "--parallel-max", Connections, "-K", CurlConfig.string()},
                              (Dir / "curl-parallel.txt").string());
      CurlParallel.Note = Requests.Take() + (P.Status ? "; failures, exit " + std::to_string(P.Status) : "");
      XargsTimes.push_back(X.Seconds);
      ParallelTimes.push_back(P.Seconds);
    }
    CurlXargs.Seconds = Median(XargsTimes);
    CurlParallel.Seconds = Median(ParallelTimes);
  }
  PrintFigure(CurlXargs, O.Pages);
  PrintFigure(CurlParallel, O.Pages);

  TFigure WatchFill{"urlwatch, first run filling its cache (pages only)"};
  TFigure WatchTimed{"urlwatch, run against the filled cache (pages only)"};
  const std::string Urlwatch = FindTool("urlwatch");
  if (Urlwatch.empty()) {
    WatchFill.Note = WatchTimed.Note = "urlwatch not found (Debian package urlwatch)";
  } else {
    const fs::path W = Dir / "urlwatch";
    fs::create_directories(W);
    {
      std::ofstream Jobs(W / "urls.yaml");
      for (size_t P = 0; P < Site.PagePaths.size(); ++P)
        Jobs << (P ? "---\n" : "") << "name: page " << P << "\nurl: " << Base << Site.PagePaths[P] << "\n";
    }
    WriteFile(W / "hooks.py", "");
    // Merged with urlwatch's defaults: the usual console report, no other reporter.
    WriteFile(W / "urlwatch.yaml",
              "display:\n  new: true\n  error: true\n  unchanged: false\n"
              "report:\n  stdout:\n    enabled: true\n    color: false\n");
    const std::vector<std::string> Argv{Urlwatch,
                                        "--urls",  (W / "urls.yaml").string(),
                                        "--config", (W / "urlwatch.yaml").string(),
                                        "--hooks", (W / "hooks.py").string(),
                                        "--cache", (W / "cache.db").string()};
    std::vector<double> FillTimes, TimedTimes;
    for (int Round = 0; Round < O.Rounds; ++Round) {
      fs::remove(W / "cache.db");
      const TRun Fill = RunTimed(Argv, (W / "fill.txt").string());
      WatchFill.Note = Requests.Take() + (Fill.Status ? "; exit " + std::to_string(Fill.Status) : "");
      const TRun Timed = RunTimed(Argv, (W / "timed.txt").string());
      WatchTimed.Note = Requests.Take() + (Timed.Status ? "; exit " + std::to_string(Timed.Status) : "");
      FillTimes.push_back(Fill.Seconds);
      TimedTimes.push_back(Timed.Seconds);
    }
    WatchFill.Seconds = Median(FillTimes);
    WatchTimed.Seconds = Median(TimedTimes);
  }
  PrintFigure(WatchFill, O.Pages);
  PrintFigure(WatchTimed, O.Pages);

  std::printf("\nours/curl: our first run against curl through xargs -P %s, one curl per URL, fetching the\n"
              "same page + resource URLs and storing nothing. ours/curl-parallel: the same against one curl\n"
              "--parallel process over reused connections, the bare transfer (for information). ours/urlwatch:\n"
              "repeat checks of unchanged pages, our second run against urlwatch's run with a filled cache.\n"
              "first/second: our first run's time over our second's.\n",
              Connections.c_str());
  PrintRatio("ours/curl-parallel", First, CurlParallel, O.Pages, "for information");
  PrintRatio("ours/urlwatch-first", First, WatchFill, O.Pages, "for information: first runs, ours also loads resources");
  PrintRatio("ours/curl", First, CurlXargs, O.Pages, "bar 0.5, goal 0.9");
  PrintRatio("ours/urlwatch", Second, WatchTimed, O.Pages, "bar 1, goal 3");
  if (First.Seconds > 0 && Second.Seconds > 0)
    std::printf("ratio first/second %.3g   (bar 3)\n", First.Seconds / Second.Seconds);
  else
    std::printf("ratio first/second skipped   (bar 3)\n");
  Server.Stop();
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  const std::optional<TOptions> O = ParseOptions(Argc, Argv);
  if (!O) return 2;
  char Template[] = "/tmp/twk-explore-bench-XXXXXX";
  if (!mkdtemp(Template)) {
    std::perror("mkdtemp");
    return 0;
  }
  const fs::path Dir = Template;
  try {
    Bench(*O, Dir);
  } catch (const std::exception& E) {
    std::printf("benchmark stopped: %s\n", E.what());
  }
  if (O->Keep) {
    std::printf("kept %s\n", Dir.c_str());
  } else {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }
  return 0;
}
