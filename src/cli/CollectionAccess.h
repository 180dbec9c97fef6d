// How a tarnwick-cli command reaches the collection file: which file, opening it for one command,
// and reading the folder and item IDs of the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/CollectionCommands.h"
#include "collection/FolderPaths.h"
#include "collection/UdbBookmarkCollections.h"

namespace twk::cli {

// The -c/--collection file, else the DefaultBC setting.
std::string CollectionPath(const TCollectionOption& Option);

// Opens the collection, runs Work on it and closes it (writing its settings item when the command
// changed it). Items whose stored document cannot be read, left out of what Work listed, fail the
// command after Work printed what it could: "Skipped item ID: REASON", and for the snapshot store
// "Skipped snapshot item ID: REASON" (its IDs are counted apart from the bookmarks').
void WithCollection(const TCollectionOption& Option, const std::function<void(TUdbBookmarkCollection&)>& Work);

// A decimal item ID; anything else is a usage error.
int32_t ParseId(const std::string& S);

// Folders of the command line: IsSpecialFolderName, FolderPathArg and ResolveFolder
// (collection/FolderPaths.h). Their ECollectionInputError is a usage error of the command.

}  // namespace twk::cli
