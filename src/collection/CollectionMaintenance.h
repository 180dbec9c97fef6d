// Keeping a collection file in shape: how full it is, the warning when it nears the largest size
// a collection file can have, and compacting it.
//
// A collection file never shrinks and cannot pass 2 GiB (every address in it is 32 bits,
// docs/file-format.md). Above 1.5 GiB the programs warn when they open it; compacting gives back
// the free pages that deleted rows left, and erasing old snapshots makes free pages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "collection/UdbBookmarkCollections.h"
#include "udb/Udb.h"

namespace twk {

// A collection file above this size is near its limit.
constexpr uint64_t kCollectionSizeWarning = uint64_t{3} << 29;  // 1.5 GiB
// The largest size a collection file can reach.
constexpr uint64_t kCollectionSizeLimit = kUdbMaxFileSize;

// True when a file of FileSize bytes is above the warning size.
bool CollectionSizeNeedsWarning(uint64_t FileSize);
// A size for people: "1.6 GiB", "12.3 MiB", "4.0 KiB", "512 bytes".
std::string CollectionSizeText(uint64_t Bytes);
// The warning for a file of FileSize bytes ("PATH is 1.6 GiB, near the 2 GiB a collection file
// can hold"); empty when the file is not above the warning size.
std::string CollectionSizeWarning(const std::string& Path, uint64_t FileSize);
// The same for the file as it is now; empty when it is small or cannot be looked at.
std::string CollectionSizeWarning(const std::string& Path);

// How the open collection's file uses its pages, with the rows and blob bytes of its tables.
TUdbSpaceReport CollectionSpace(TUdbBookmarkCollection& Collection);

// The collection file is open in another program (or another connection of this one).
class ECollectionInUse : public ETwkException {
public:
  explicit ECollectionInUse(const std::string& Path);
};

struct TCollectionCompactOptions {
  // Keep the file as it was before as PATH.bak (an older PATH.bak is replaced).
  bool KeepBackup = false;
  std::function<void(TUdbCompactStage Stage, uint64_t Done, uint64_t Total)> Progress;
};

// Compacts the collection file at Path, which no collection of this program may hold open
// (close it first): ECollectionInUse "The collection is in use by another program: PATH" when
// another program has it open. udbCompact.h says what happens step by step; whatever fails, the
// file at Path is the old one or the complete new one.
TUdbCompactResult CompactCollection(const std::string& Path, const TCollectionCompactOptions& Options = {});

}  // namespace twk
