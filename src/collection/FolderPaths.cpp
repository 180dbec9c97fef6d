/*
 * Turns folder text typed by a person into a folder ID. ResolveFolder tries the forms in a fixed
 * order: blank or "/", then braces, then a number. What is left goes to the collection's path
 * lookup, after FolderPathArg has converted the separators.
 */
#include "collection/FolderPaths.h"

#include <memory>

#include "collection/BookmarkCollections.h"
#include "items/Folders.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// Text must be UTF-8 to be looked up; What names it in the error ("The folder").
const std::string& RequireUtf8Text(const std::string& Text, const std::string& What) {
  if (!IsValidUtf8(Text)) throw ECollectionInputError(What + " is not valid UTF-8: " + RepairUtf8(Text));
  return Text;
}

}  // namespace

// "{}" has nothing between its braces and so counts as an ordinary name.
bool IsSpecialFolderName(const std::string& Name) {
  return Name.size() > 2 && Name.front() == '{' && Name.back() == '}';
}

std::string FolderPathArg(const std::string& Arg) {
  RequireUtf8Text(Arg, "The folder path");
  // Names are trimmed before the test, so "/News/ {Trash}" is refused too.
  for (const std::string& Name : SplitString(Arg, '/'))
    if (IsSpecialFolderName(TrimBlanks(Name)))
      throw ECollectionInputError("A special folder in braces stands alone, not in a path: " + Arg);
  return ReplaceAll(Arg, "/", "\\");
}

int32_t ResolveFolder(TBookmarkCollection& C, const std::string& Arg) {
  const std::string A = TrimBlanks(RequireUtf8Text(Arg, "The folder"));
  if (A.empty() || A == "/") return kRootId;
  if (IsSpecialFolderName(A)) {
    const std::string Name = A.substr(1, A.size() - 2);
    const TItemList& Fixed = C.Storage()->FixedItems();
    for (int I = 0; I < Fixed.Count(); ++I)
      if (SameText(Fixed.Items(I)->Name(), Name)) return Fixed.Items(I)->ID();
    throw ECollectionInputError("No special folder " + A);
  }
  // A number is taken as an ID before paths are tried, so a root folder named "2024" is reached as
  // "/2024".
  if (int32_t Id = 0; TryStrToInt(A, Id)) {
    std::unique_ptr<TItem> Item;
    // A lookup that throws counts as no item, so the caller gets the same input error either way.
    try {
      Item = C.Storage()->GetItemById(Id, false);
    } catch (const EItemCollectionException&) {
    }
    if (!Item || !ItemAs<TFolder>(Item.get())) throw ECollectionInputError("No folder with ID " + A);
    return Id;
  }
  const int32_t Id = C.FindFolderByPath(FolderPathArg(A), false);
  if (Id == -1) throw ECollectionInputError("No folder " + A);
  return Id;
}

}  // namespace twk
