// The special folders of an open collection: the root, the "Auto-Select" virtual folders, the
// exploring folders and the Trash. They are fixed items built in memory at every open and never
// stored in the file.
#pragma once

#include "items/ItemStorages.h"

namespace twk {

// Special folder IDs.
constexpr int32_t kAutoSelectId = -22;
constexpr int32_t kChangedId = -30;
constexpr int32_t kMarkedId = -35;
constexpr int32_t kNotExploredId = -38;
constexpr int32_t kDeadLinksId = -40;
constexpr int32_t kAutoExploreId = -37;
constexpr int32_t kAllBookmarksId = -90;
constexpr int32_t kExploringNowId = -80;
constexpr int32_t kQueuedId = -70;

// Adds them to Storage as fixed items, in their fixed order.
void AddSpecialFolders(TItemCollection& Storage);

}  // namespace twk
