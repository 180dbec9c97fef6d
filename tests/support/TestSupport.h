// Shared helpers of the item tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/DebugLog.h"

namespace twk::test {

// Points the per-user secret key at a fresh file in a temporary folder for the test's lifetime.
class TempSecretKey {
public:
  TempSecretKey() {
    char Template[] = "/tmp/twk-key-XXXXXX";
    Dir = mkdtemp(Template);
    setenv("TARNWICK_SECRET_KEY", (Dir + "/secret.key").c_str(), 1);
  }
  ~TempSecretKey() {
    unsetenv("TARNWICK_SECRET_KEY");
    std::system(("rm -rf '" + Dir + "'").c_str());
  }
  std::string Path() const { return Dir + "/secret.key"; }
  std::string Dir;
};

// Collects debug-log lines while it lives.
class CapturedLog {
public:
  CapturedLog() {
    SetDebugLogSink([this](const std::string& Line) { Lines.push_back(Line); });
  }
  ~CapturedLog() { SetDebugLogSink(nullptr); }
  bool Contains(const std::string& Text) const {
    for (const auto& L : Lines)
      if (L.find(Text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines;
};

}  // namespace twk::test
