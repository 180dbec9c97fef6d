// What the import suites share: a registry file of their own, and the tree of a collection as
// text to compare with.
#pragma once

#include <memory>
#include <string>

#include "TestSupport.h"
#include "collection/BookmarkCollections.h"
#include "import/SyncEngine.h"
#include "platform/Registry.h"

namespace twk::test {

// "\A\B\ Name <url>" for every bookmark below Folder, and "\A\B\" for every folder, sorted.
std::string TreeText(TBookmarkCollection& C, int32_t Folder = kRootId);

class TImportFixture {
public:
  TImportFixture() : Store(Temp.Path + "/user.reg") {}
  std::unique_ptr<TSyncSettings> Settings(TSyncSource Source, const std::string& Path) {
    auto S = TSyncSettings::ForSource(Source, false, &Store);
    S->SetSourcePath(Path);
    return S;
  }
  std::string Fixture(const std::string& Name) const { return std::string(TWK_FIXTURES_DIR) + "/import/" + Name; }

  TTempDir Temp;
  TRegistryStore Store;
  TSyncEngine Engine;
};

}  // namespace twk::test
