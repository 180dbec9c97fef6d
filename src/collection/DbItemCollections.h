// The item collection over a data driver's table: listing, name lookup and the child test that
// the abstract item collection leaves open. It uses only the driver's row operations, so the
// same class serves the collection file's tables and tables held in memory.
#pragma once

#include <string>

#include "items/ItemStorages.h"

namespace twk {

class TDbItemCollection : public TItemCollection {
public:
  explicit TDbItemCollection(TDataDriver* Driver, const char* ClassName = "TDbItemCollection")
      : TItemCollection(Driver, ClassName) {}

  // The fixed children first, then the stored rows the filter's expression selects, in index
  // order, each read and tested again in memory; a Recursive filter descends into every item
  // it accepts. A row whose stored document or class cannot be read as an item is left out and
  // noted in SkippedItems; an engine error (the record, blob or index cannot be read) is raised.
  void GetItemList(TItemList& List, int32_t ParentId, const TItemFilter* Filter, bool LoadContent) override;
  int32_t FindItemByName(int32_t ParentId, const std::string& Name, int32_t ItemKind) override;
  bool HasChildren(int32_t Id) override;
};

}  // namespace twk
