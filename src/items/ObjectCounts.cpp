/*
 * Keeps one process-wide table of live-object counts by class name and prints it to the debug log.
 * TMyObject's constructor and destructor feed Adjust through the two Count functions, and the
 * queries read the same table under the same CountMutex.
 */
#include "items/ObjectCounts.h"

#include <malloc.h>
#include <mutex>

#include "platform/DebugLog.h"

namespace twk {

namespace {
std::mutex CountMutex;
std::vector<std::pair<std::string, int>>& CountTable() {
  // Never deleted, so objects destroyed during static teardown can still be counted. Callers hold
  // CountMutex while they use the reference.
  static auto* Table = new std::vector<std::pair<std::string, int>>();  // lives until exit
  return *Table;
}
void Adjust(std::string_view ClassName, int Delta) {
  std::lock_guard<std::mutex> Guard(CountMutex);
  auto& Table = CountTable();
  for (auto& Row : Table)
    if (Row.first == ClassName) {
      // A row that falls to 0 stays in place, which keeps the order of first creation.
      Row.second += Delta;
      return;
    }
  Table.emplace_back(std::string(ClassName), Delta);
}
}  // namespace

void CountObjectCreated(std::string_view ClassName) { Adjust(ClassName, +1); }
void CountObjectDestroyed(std::string_view ClassName) { Adjust(ClassName, -1); }

std::vector<std::pair<std::string, int>> AllocatedObjects() {
  std::lock_guard<std::mutex> Guard(CountMutex);
  return CountTable();
}

int AllocatedObjectCount(std::string_view ClassName) {
  std::lock_guard<std::mutex> Guard(CountMutex);
  for (const auto& Row : CountTable())
    if (Row.first == ClassName) return Row.second;
  return 0;
}

void ReportAllocatedObjects(const std::string& Title) {
  DebugLog("--- " + Title + " Allocated Objects: ---");
  // The loop walks a copy, so CountMutex is free while DebugLog runs; it is not recursive, and
  // counting an object while holding it would deadlock.
  for (const auto& [Name, Count] : AllocatedObjects()) DebugLog(Name + " (" + std::to_string(Count) + ")");
  DebugLog("------------------------");
}

void ReportTotalAllocated(const std::string& Title) {
  const struct mallinfo2 Info = mallinfo2();
  DebugLog(Title + " TotalAllocated = " + std::to_string(Info.uordblks));
}

TMyObject::TMyObject(const char* ClassName) : FClassName(ClassName) { CountObjectCreated(FClassName); }

// The pointer given to the constructor is read again here, so the text must outlive the object, as
// a string literal does.
TMyObject::~TMyObject() { CountObjectDestroyed(FClassName); }

}  // namespace twk
