// The engine's log. RaiseUdbError writes every engine error here besides the debug log, so this
// unit sits beside udbErrors at the bottom of the engine and depends on nothing in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace twk {

// The engine's log: the last 500 lines in memory, one process-wide instance, plus named counters.
class TDBLogger {
public:
  static TDBLogger& Instance();
  static constexpr size_t kMaxLines = 500;
  // Adds "<date-time>; <name> : <message>".
  void Log(const std::string& Name, const std::string& Message);
  std::vector<std::string> Lines() const;
  void Clear();
  // Written on destruction (and by WriteFile) when a file name is set.
  void SetFileName(const std::string& Value);
  void WriteFile() const;
  void IncCounter(const std::string& Name, int64_t Amount = 1);
  int64_t Counter(const std::string& Name) const;
  ~TDBLogger();

private:
  TDBLogger() = default;
  mutable std::mutex FLock;
  std::deque<std::string> FLines;
  std::vector<std::pair<std::string, int64_t>> FCounters;
  std::string FFileName;
};

}  // namespace twk
