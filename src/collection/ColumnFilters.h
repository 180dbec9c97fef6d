// A selection by exact column values ("(UrlHash = '123') AND (Deleted = False)"), for the
// lookups that go through the data driver's row listing instead of reading items. Hashes are
// only a first cut: callers compare the real values of the rows it finds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "items/ItemStorages.h"

namespace twk {

class TColumnMatchFilter : public TItemFilter {
public:
  TColumnMatchFilter& Equals(const std::string& Column, int32_t Value);
  TColumnMatchFilter& EqualsBool(const std::string& Column, bool Value);
  TColumnMatchFilter& EqualsText(const std::string& Column, const std::string& Value);

protected:
  void AddConditions() override;

private:
  std::vector<std::string> FConditions;
};

// The IDs of the rows of Driver that Filter selects, in index order.
std::vector<int32_t> SelectIds(TDataDriver& Driver, TItemFilter& Filter);

// The item named Name under ParentId (of that kind unless ItemKind is -1), or -1. The name hash
// narrows the rows; the full names decide (the Name column holds only the first bytes).
int32_t FindItemIdByName(TItemCollection& Items, int32_t ParentId, const std::string& Name, int32_t ItemKind);

}  // namespace twk
