// What the fuzz targets share: a private scratch folder for the process, with every per-user
// file the code may touch (registry, secret key, config and runtime folders) pointed into it, so
// that a fuzzing run never reads or writes the real user's files; a writer for the inputs that
// the code under test only reads from files; and a check that stops the run with a message when
// a property the code promises does not hold.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace twk::fuzz {

class TFuzzScratch {
public:
  static TFuzzScratch& Instance() {
    static TFuzzScratch Scratch;
    return Scratch;
  }
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
  TFuzzScratch() {
    char Template[] = "/tmp/twk-fuzz-XXXXXX";
    if (!mkdtemp(Template)) {
      std::perror("mkdtemp");
      std::abort();
    }
    FPath = Template;
    chmod(FPath.c_str(), 0700);
    for (const char* Sub : {"/config", "/data", "/cache", "/runtime", "/home"})
      mkdir((FPath + Sub).c_str(), 0700);
    setenv("HOME", (FPath + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FPath + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (FPath + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (FPath + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (FPath + "/runtime").c_str(), 1);
    setenv("TARNWICK_REGISTRY", (FPath + "/config/user.reg").c_str(), 1);
    setenv("TARNWICK_SECRET_KEY", (FPath + "/config/secret.key").c_str(), 1);
    // The handler runs after this object is destroyed, so it keeps its own copy of the path.
    static char Kept[sizeof Template];
    std::memcpy(Kept, Template, sizeof Template);
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(Kept, Ignored);
    });
  }
  std::string FPath;
};

// Replaces the file at Path with the bytes Data[0..Size).
inline void WriteInput(const std::string& Path, const uint8_t* Data, size_t Size) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (Fd < 0) {
    std::perror(Path.c_str());
    std::abort();
  }
  for (size_t Done = 0; Done < Size;) {
    const ssize_t N = write(Fd, Data + Done, Size - Done);
    if (N <= 0) {
      std::perror(Path.c_str());
      std::abort();
    }
    Done += static_cast<size_t>(N);
  }
  close(Fd);
}

// A promise of the code under test that the input broke: reported as a crash with this input.
[[noreturn]] inline void Broken(const char* What, const std::string& Detail = "") {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

}  // namespace twk::fuzz

#define TWK_FUZZ_CHECK(Condition, Detail) \
  do {                                    \
    if (!(Condition)) ::twk::fuzz::Broken(#Condition, Detail); \
  } while (0)
