// A progress line on standard error while a terminal shows it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace twk::cli {

// "Searching 120/5000" on standard error while a terminal shows it, redrawn when the percentage
// moves; cleared before each item printed and at the end.
class TProgressLine {
public:
  TProgressLine() : FEnabled(isatty(STDERR_FILENO) != 0) {}
  ~TProgressLine() { Clear(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;
  void Show(const char* What, int Done, int Count) {
    if (!FEnabled || Count <= 0) return;
    const int Percent = static_cast<int>(100LL * Done / Count);
    if (Percent == FPercent && What == FWhat) return;
    FPercent = Percent, FWhat = What, FShown = true;
    std::fprintf(stderr, "\r%-60s",
                 (std::string(What) + " " + std::to_string(Done) + "/" + std::to_string(Count)).c_str());
    std::fflush(stderr);
  }

  // Takes the line away before other output goes to the terminal; the next Show draws it again.
  void Clear() {
    if (FShown) std::fprintf(stderr, "\r%-60s\r", "");
    FShown = false;
    FPercent = -1;
  }

private:
  bool FEnabled;
  bool FShown = false;
  int FPercent = -1;
  const char* FWhat = nullptr;
};

}  // namespace twk::cli
