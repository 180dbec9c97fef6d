// Shared helpers of the test suites (header only, so every suite can use them).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <stdexcept>

#include "platform/DebugLog.h"

namespace twk::test {

// A fresh private folder below /tmp, removed with everything in it when the object goes.
class TTempDir {
public:
  TTempDir() {
    char Template[] = "/tmp/twk-test-XXXXXX";
    if (!mkdtemp(Template)) throw std::runtime_error("mkdtemp failed");
    Path = Template;
  }
  ~TTempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string Path;
};

// A file's bytes as they are; empty when it cannot be read (tests compare files that may be gone).
inline std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Overwrites the file in place (the same inode, as a copy over it would).
inline void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Points the per-user secret key at a fresh file in a temporary folder for the test's lifetime.
class TempSecretKey {
public:
  TempSecretKey() { setenv("TARNWICK_SECRET_KEY", Path().c_str(), 1); }
  ~TempSecretKey() { unsetenv("TARNWICK_SECRET_KEY"); }
  std::string Path() const { return Temp.Path + "/secret.key"; }

private:
  TTempDir Temp;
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
