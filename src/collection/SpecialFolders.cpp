/*
 * Builds the fixed folders of a collection from one constant table and hands them to the storage.
 * Each row describes one folder; AddSpecialFolders makes a plain folder of it when it has no
 * filter, and otherwise an auto folder whose contents are chosen by the filter FilterOf builds.
 * Rows are added in table order, and a parent's row stands before those of its children.
 */
#include "collection/SpecialFolders.h"

#include "items/Bookmarks.h"
#include "items/Folders.h"

namespace twk {

namespace {

// The test an auto folder applies to items; fkNone marks a row that becomes a plain folder.
enum TFilterKind { fkNone, fkState, fkMarked, fkAutoCheck, fkAll };

// One row of the table. The last four fields before Description matter only to auto folders, since
// only FilterOf reads them.
struct TSpecialFolder {
  const char* Name;
  int32_t Id;
  // -1 puts the folder at the top level, beside the root rather than under it.
  int32_t ParentId;
  bool IsContainer;
  bool Expanded;
  TFilterKind Filter;
  // Read only when Filter is fkState. "Not Explored" really selects bs_NotLoaded, while in the
  // rows with another filter kind the same value is just a filler.
  TBookmarkState State;
  bool AutoHide;
  bool HideDeleted;
  const char* Description;
};

// Descriptions use CR LF line breaks.
const TSpecialFolder kSpecialFolders[] = {
    {"Bookmarks", kRootId, -1, true, true, fkNone, bs_NotLoaded, false, false,
     "The Root folder for all your bookmarks."},
    {"Auto-Select", kAutoSelectId, -1, false, true, fkNone, bs_NotLoaded, false, false,
     "\"Auto-Select\" folders for quick-accessing your bookmarks. \r\n\r\nThese are the \"Virtual\" folders that "
     "auto-select bookmarks for you in compliance with some criteria. \r\n\r\nIf you delete or modify the bookmark "
     "in these folders, the bookmark will also be deleted or modified in it`s \"real\" folder."},
    {"Changed", kChangedId, kAutoSelectId, false, false, fkState, bs_Changed, false, true,
     "\"Changed\" bookmarks. \r\n\r\nReview these web-pages - they are updated since your last visit them. "
     "\r\n\r\nThe Tarnwick internal browser will highlight the new web content for you."},
    {"Marked", kMarkedId, kAutoSelectId, false, false, fkMarked, bs_NotLoaded, false, true,
     "\"Marked\" bookmarks. Mark your hottest bookmarks to quick access them via this folder.\r\n\r\n To mark the "
     "bookmark select it and click \"Edit / Mark\" menu item."},
    {"Not Explored", kNotExploredId, kAutoSelectId, false, false, fkState, bs_NotLoaded, false, true,
     "The bookmarks, auto-selected in this folder are not explored yet. \r\n\r\nClick \"Tools / Explore\" menu item "
     "to explore and make the web-page snapshots for these bookmarks."},
    {"Dead Links", kDeadLinksId, kAutoSelectId, false, false, fkState, bs_Unavailable, true, true,
     "\"Dead Links\" - these bookmarks are probably \"dead\". \r\n\r\nCheck out and correct or delete them."},
    {"Auto-Explore", kAutoExploreId, kAutoSelectId, false, false, fkAutoCheck, bs_NotLoaded, false, true,
     "The bookmarks, auto-selected in this folder are marked to auto-explore periodically by schedule."},
    {"All Bookmarks", kAllBookmarksId, kAutoSelectId, false, false, fkAll, bs_NotLoaded, false, true,
     "The \"super-folder\" where you can see and control all your bookmarks."},
    {"Exploring Now", kExploringNowId, -1, false, true, fkState, bs_Exploring, true, false,
     "\"Connected\" bookmarks. Tarnwick is currently exploring these bookmarks. \r\n\r\nYou can stop exploring any "
     "or all bookmarks by selecting them and pressing the \"Abort\" button. Or, just click \"Tools / Abort All\" "
     "menu item."},
    {"Queued", kQueuedId, kExploringNowId, false, false, fkState, bs_Queued, true, false,
     "\"Queued\" bookmarks. Tarnwick will explore these bookmarks as soon as possible. \r\n\r\nYou can remove any "
     "or all bookmarks from queue by selecting them and pressing the \"Abort\" button. Or, just click \"Tools / "
     "Abort All\" menu item."},
    {"Trash", kTrashId, -1, true, false, fkNone, bs_NotLoaded, false, false,
     "\"Deleted\" bookmarks and folders. \r\n\r\nTo undelete any item just drag and drop it to apropriate folder. "
     "\r\n\r\nTo empty trash and permanently delete these items click \"File / Empty Trash\" menu item."},
};

// Translates a row into a filter object that the caller owns. Must not be called for an fkNone
// row, which would get a bookmark filter with all three tests switched off.
std::unique_ptr<TItemFilter> FilterOf(const TSpecialFolder& F) {
  std::unique_ptr<TItemFilter> Filter;
  if (F.Filter == fkAll) {
    // "All Bookmarks" sets no bookmark test, so the plain base filter is enough.
    Filter = MakeItem<TItemFilter>();
  } else {
    auto B = MakeItem<TBookmarkFilter>();
    // Each switch is set explicitly, so exactly one is on for each kind: fkMarked gives false for
    // the state, true for marked and false for auto-check.
    B->SetFilterByBookmarkState(F.Filter == fkState);
    if (F.Filter == fkState) B->SetBookmarkState(F.State);
    B->SetFilterMarked(F.Filter == fkMarked);
    B->SetAutoCheck(F.Filter == fkAutoCheck);
    Filter = std::move(B);
  }
  // The filter is not tied to one parent, so an auto folder can gather items from different
  // folders.
  Filter->SetFilterParentId(AnyParent);
  Filter->SetAutoHideItem(F.AutoHide);
  // The folders under "Auto-Select" hide deleted items; "Exploring Now" and "Queued" show them as
  // well.
  Filter->SetShowDeletedMode(F.HideDeleted ? sdm_HideDeletedItems : sdm_ShowAllItems);
  return Filter;
}

}  // namespace

// Call it once on a storage without these folders, as the IDs are constants and a second call
// would add the same ones again.
void AddSpecialFolders(TItemCollection& Storage) {
  for (const TSpecialFolder& F : kSpecialFolders) {
    std::unique_ptr<TFolder> Folder;
    if (F.Filter == fkNone) {
      Folder = MakeItem<TFolder>();
    } else {
      // Kept in a variable of the derived type because SetAutoFilter is needed before the object
      // is handed on as a TFolder.
      auto Auto = MakeItem<TAutoFolder>();
      Auto->SetAutoFilter(FilterOf(F));
      Folder = std::move(Auto);
    }
    Folder->SetName(F.Name);
    Folder->SetID(F.Id);
    Folder->SetParentId(F.ParentId);
    Folder->SetDescription(F.Description);
    Folder->SetIsContainer(F.IsContainer);
    Folder->SetExpanded(F.Expanded);
    Folder->SetReadOnly(true);
    Folder->SetIsMovable(false);
    // The sort group is the ID with its sign turned: "Not Explored" (-38) gets 38 and
    // "Auto-Explore" (-37) gets 37. The groups therefore follow the IDs and not the table order,
    // where "Not Explored" comes first.
    Folder->SetSortGroup(-F.Id);
    Storage.AddFixedItem(std::move(Folder));
  }
}

}  // namespace twk
