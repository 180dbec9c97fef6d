// Live-object bookkeeping for diagnostics: a process-wide table of class name -> number of live
// instances, kept by TMyObject and TItem, and the two reports that print it to the debug log.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

void CountObjectCreated(std::string_view ClassName);
void CountObjectDestroyed(std::string_view ClassName);

// Rows in the order their classes were first created. Thread-safe.
std::vector<std::pair<std::string, int>> AllocatedObjects();
int AllocatedObjectCount(std::string_view ClassName);

// "--- <Title> Allocated Objects: ---", one line "<class> (<count>)" per class, "------------------------".
void ReportAllocatedObjects(const std::string& Title);
// "<Title> TotalAllocated = <bytes allocated on the heap>".
void ReportTotalAllocated(const std::string& Title);

// Base of the non-item support classes (event managers, data drivers, item containers). The
// class name is passed up by each constructor because the dynamic type is not known yet there.
class TMyObject {
public:
  explicit TMyObject(const char* ClassName);
  TMyObject(const TMyObject&) = delete;
  TMyObject& operator=(const TMyObject&) = delete;
  virtual ~TMyObject();

  const char* ClassName() const { return FClassName; }

private:
  const char* FClassName;
};

}  // namespace twk
