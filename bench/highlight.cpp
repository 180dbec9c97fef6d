// What comparing a page with its stored version costs: ParseHtml + ExtractInfo of both versions,
// MarkNewText and HighlightedHtml, on generated pages where 1% of the text lines changed. Beside
// it, Python's difflib.unified_diff over the very same text lines (the diff alone, no parsing),
// as a yardstick. Prints medians of 5 runs per size (difflib runs once at 10 MB). "MB/s" is the
// new page's size over our total time, "in MB/s" the bytes of both versions over it.
// The last lines time the tokenizer on inputs built to provoke rescans, which must stay linear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "explore/HtmlParser.h"

namespace {

using twk::TMyParser;
using twk::TParserText;

double Seconds(const std::function<void()>& Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

const char* const kWords[] = {"the",     "report",  "shows",   "that",    "market", "prices",   "rose",  "again",
                              "during",  "autumn",  "while",   "local",   "council", "members", "voted", "against",
                              "plans",   "for",     "a",       "new",     "bridge", "over",     "river", "Tarn",
                              "café",    "naïve",   "weather", "forecast", "sunny", "spells",   "and",   "showers"};

std::string Sentence(std::mt19937& Random, int Words) {
  std::string S;
  for (int I = 0; I < Words; ++I) {
    if (I) S += ' ';
    S += kWords[Random() % std::size(kWords)];
  }
  return S;
}

// A news-like page of about Size bytes. With Changed, the opening text of about 1% of the
// paragraphs differs; everything else is the same, drawn from the same seed.
std::string GeneratePage(size_t Size, bool Changed) {
  std::mt19937 Random(7);
  std::mt19937 Changes(99);
  std::string Page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Daily &amp; weekly news</title>\n"
      "<link rel=\"stylesheet\" href=\"/css/site.css\">\n"
      "<style>body { font: 12px sans-serif } .post > h2 { margin: 0 }</style>\n"
      "<script>var pages = []; if (a < b) { document.write('<p>x</p>'); }</script>\n</head>\n<body>\n";
  for (int Block = 0; Page.size() < Size; ++Block) {
    const std::string N = std::to_string(Block);
    Page += "<div class=\"post\" id=\"p" + N + "\"><h2><a href=\"/articles/" + N + ".html\">" + Sentence(Random, 5) +
            "</a></h2>\n";
    for (int Para = 0; Para < 3; ++Para) {
      std::string Opening = Sentence(Random, 12);
      if (Changed && Changes() % 100 < 2) Opening += " (updated " + N + ")";
      Page += "<p>" + Opening + " &amp; " + Sentence(Random, 6) + " <a href=\"related/" +
              std::to_string(Random() % 500) + ".html\">" + Sentence(Random, 3) + "</a> " + Sentence(Random, 10) +
              " &eacute;t&eacute; &#8212; <b>" + Sentence(Random, 2) + "</b>.</p>\n";
    }
    Page += "<img src=\"/img/" + N + ".jpg\" alt=\"photo\" width=\"120\" height=\"80\">\n";
    if (Block % 20 == 0) Page += "<script>track(" + N + ", '<b>');</script><!-- block " + N + " -->\n";
    Page += "</div>\n";
  }
  return Page + "</body></html>\n";
}

struct TOurs {
  double Parse, Mark, Highlight, Total;
  size_t Lines, NewLines;
};

TOurs RunOurs(const std::string& OldPage, const std::string& NewPage) {
  std::vector<double> Parse, Mark, Highlight, Total;
  TOurs R{};
  for (int Round = 0; Round < 5; ++Round) {
    TMyParser Old, New;
    const double P = Seconds([&] {
      for (const auto& Pair : {std::make_pair(&Old, &OldPage), std::make_pair(&New, &NewPage)}) {
        Pair.first->ResolveBase = "http://news.example/";
        Pair.first->ParseHtml(*Pair.second);
        Pair.first->ExtractInfo();
      }
    });
    bool Any = false;
    const double M = Seconds([&] { Any = twk::MarkNewText(New.TextLines, Old.TextLines); });
    std::string Page;
    const double H = Seconds([&] { Page = New.HighlightedHtml(); });
    if (!Any || Page.size() <= NewPage.size()) std::abort();
    Parse.push_back(P);
    Mark.push_back(M);
    Highlight.push_back(H);
    Total.push_back(P + M + H);
    R.Lines = New.TextLines.Count();
    R.NewLines = 0;
    for (size_t I = 0; I < New.TextLines.Count(); ++I) R.NewLines += New.TextLines.TextLineInfo(I).IsNew;
  }
  R.Parse = Median(Parse);
  R.Mark = Median(Mark);
  R.Highlight = Median(Highlight);
  R.Total = Median(Total);
  return R;
}

void WriteLines(const std::string& Path, const TParserText& Text) {
  std::ofstream Out(Path, std::ios::binary);
  for (size_t I = 0; I < Text.Count(); ++I) Out << Text[I] << '\n';
}

// Median seconds of Runs runs of difflib.unified_diff over the two versions' text lines, or -1.
double RunDifflib(const std::string& OldPage, const std::string& NewPage, int Runs) {
  TMyParser Old, New;
  Old.ParseHtml(OldPage);
  Old.ExtractInfo();
  New.ParseHtml(NewPage);
  New.ExtractInfo();
  char OldPath[] = "/tmp/twk-bench-old-XXXXXX";
  char NewPath[] = "/tmp/twk-bench-new-XXXXXX";
  const int OldFd = mkstemp(OldPath);
  const int NewFd = mkstemp(NewPath);
  if (OldFd < 0 || NewFd < 0) return -1;
  close(OldFd);
  close(NewFd);
  WriteLines(OldPath, Old.TextLines);
  WriteLines(NewPath, New.TextLines);
  const std::string Script =
      "import sys, time, difflib\n"
      "read = lambda p: open(p, encoding='utf-8', errors='surrogateescape').read().split('\\n')[:-1]\n"
      "a, b = read(sys.argv[1]), read(sys.argv[2])\n"
      "times = []\n"
      "for _ in range(int(sys.argv[3])):\n"
      "    t = time.perf_counter(); d = list(difflib.unified_diff(a, b, lineterm='')); "
      "times.append(time.perf_counter() - t)\n"
      "print(sorted(times)[len(times) // 2])\n";
  const std::string Command =
      "/usr/bin/python3 -c \"$TWK_DIFFLIB\" " + std::string(OldPath) + " " + std::string(NewPath) + " " +
      std::to_string(Runs);
  setenv("TWK_DIFFLIB", Script.c_str(), 1);
  double Result = -1;
  if (FILE* Pipe = popen(Command.c_str(), "r")) {
    if (std::fscanf(Pipe, "%lf", &Result) != 1) Result = -1;
    pclose(Pipe);
  }
  unlink(OldPath);
  unlink(NewPath);
  return Result;
}

std::string SizeText(size_t Bytes) {
  return Bytes >= 1000000 ? std::to_string(Bytes / 1000000) + " MB" : std::to_string(Bytes / 1000) + " KB";
}

}  // namespace

int main() {
  double RatioAt1MB = 0;
  std::printf("%-7s %6s %5s  %10s %10s %10s %10s %8s %8s  %10s %8s\n", "page", "lines", "new", "parse s",
              "mark s", "highlt s", "ours s", "MB/s", "in MB/s", "difflib s", "ratio");
  for (const size_t Size : {10000u, 100000u, 1000000u, 10000000u}) {
    const std::string OldPage = GeneratePage(Size, false);
    const std::string NewPage = GeneratePage(Size, true);
    const TOurs Ours = RunOurs(OldPage, NewPage);
    // difflib needs over a minute per run at 10 MB; one run says enough there.
    const double Difflib = RunDifflib(OldPage, NewPage, Size > 1000000u ? 1 : 5);
    const double Ratio = Difflib > 0 ? Difflib / Ours.Total : 0;
    if (Size == 1000000u) RatioAt1MB = Ratio;
    std::printf("%-7s %6zu %5zu  %10.6f %10.6f %10.6f %10.6f %8.1f %8.1f  %10.6f %8.1f\n", SizeText(Size).c_str(),
                Ours.Lines, Ours.NewLines, Ours.Parse, Ours.Mark, Ours.Highlight, Ours.Total,
                NewPage.size() / Ours.Total / 1e6, (OldPage.size() + NewPage.size()) / Ours.Total / 1e6, Difflib,
                Ratio);
  }

  // Inputs where a careless tokenizer rescans to the end of the page again and again.
  const std::pair<const char*, std::string> Hostile[] = {
      {"quoted '>' never closing a tag", "<a x='>'"},
      {"unclosed comments", "<!--"},
      {"unclosed quotes", "<a href=\"x "},
      {"script tags never closed", "<script>"},
      {"tags without '>'", "<b "},
  };
  for (const auto& [Name, Unit] : Hostile) {
    std::string Input;
    while (Input.size() < 1000000) Input += Unit;
    std::vector<double> Times;
    for (int Round = 0; Round < 5; ++Round) {
      TMyParser P;
      Times.push_back(Seconds([&] {
        P.ParseHtml(Input);
        P.ExtractInfo();
      }));
    }
    std::printf("hostile 1 MB, %-32s %10.6f s %9.1f MB/s\n", Name, Median(Times), Input.size() / Median(Times) / 1e6);
  }
  std::printf("ratio difflib/ours %.1f\n", RatioAt1MB);
  return 0;
}
