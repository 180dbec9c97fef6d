// Folders as people name them: a path with "/" between folder names ("/News/Daily"), a special
// folder in braces ("{Trash}", "{Changed}") or a folder ID. The collection's own path form
// separates names with "\" (TBookmarkCollection::FindFolderByPath).
#pragma once

#include <cstdint>
#include <string>

#include "collection/CollectionInputError.h"

namespace twk {

class TBookmarkCollection;

// "{Trash}", "{Changed}", ...: a special folder named in braces.
bool IsSpecialFolderName(const std::string& Name);

// A folder path as people write it ("/A/B") in the collection's form ("\A\B"). A special folder
// in braces names a folder only on its own, never as part of a path. ECollectionInputError for a
// text that is not UTF-8 or holds a special folder.
std::string FolderPathArg(const std::string& Arg);

// A folder given as an ID, a special folder in braces ("{Trash}") or a path with "/" between
// folder names (a leading "/" starts at the root, otherwise at the collection's current folder);
// blank or "/" is the root. ECollectionInputError for a folder that does not exist and for a text
// that is not UTF-8.
int32_t ResolveFolder(TBookmarkCollection& C, const std::string& Arg);

}  // namespace twk
