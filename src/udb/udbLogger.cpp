/*
 * Collects log lines in a bounded queue and sums named counters, all in one process-wide object
 * whose single mutex guards the lines, the counters and the file name. Lines reach the disk when
 * WriteFile runs, called directly or by the destructor at process end, so a file name set before
 * then is enough to save them.
 */
#include "udb/udbLogger.h"

#include <fstream>

#include "platform/DateTimes.h"
#include "platform/StrUtils.h"

namespace twk {

TDBLogger& TDBLogger::Instance() {
  static TDBLogger Logger;
  return Logger;
}

TDBLogger::~TDBLogger() {
  // An exception leaving a destructor would terminate the process, so one raised while writing is
  // swallowed here.
  try {
    WriteFile();
  } catch (...) {
  }
}

void TDBLogger::Log(const std::string& Name, const std::string& Message) {
  const std::string Line = Format("%10s; %30s : %s", FormatLongDateTime(Now()).c_str(), Name.c_str(), Message.c_str());
  std::lock_guard<std::mutex> Guard(FLock);
  FLines.push_back(Line);
  while (FLines.size() > kMaxLines) FLines.pop_front();
}

std::vector<std::string> TDBLogger::Lines() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return {FLines.begin(), FLines.end()};
}

void TDBLogger::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FLines.clear();
  FCounters.clear();
}

void TDBLogger::SetFileName(const std::string& Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  FFileName = Value;
}

void TDBLogger::WriteFile() const {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFileName.empty()) return;
  // Truncating makes a second call replace the earlier content instead of repeating its lines.
  std::ofstream Out(FFileName, std::ios::binary | std::ios::trunc);
  for (const std::string& Line : FLines) Out << Line << "\n";
}

void TDBLogger::IncCounter(const std::string& Name, int64_t Amount) {
  std::lock_guard<std::mutex> Guard(FLock);
  for (auto& C : FCounters)
    if (C.first == Name) {
      C.second += Amount;
      return;
    }
  FCounters.emplace_back(Name, Amount);
}

int64_t TDBLogger::Counter(const std::string& Name) const {
  std::lock_guard<std::mutex> Guard(FLock);
  for (const auto& C : FCounters)
    if (C.first == Name) return C.second;
  return 0;
}

}  // namespace twk
