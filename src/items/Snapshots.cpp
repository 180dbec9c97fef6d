/*
 * Stores page snapshots and the view settings of a collection as items with named properties. A
 * snapshot goes out in two forms: a few index columns through the data driver, and its full
 * content through a container, where the two link lists are added as joined strings. A snapshot
 * read from its index columns alone is incomplete, so Erase has the rest loaded before saving. The
 * Clear methods put listed fields back to their starting values after the base class has done its
 * part.
 */
#include "items/Snapshots.h"

#include "items/ItemStorages.h"
#include "items/UrlItems.h"
#include "platform/DateTimes.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// The lists are stored as one string value, lines joined by CR LF.
std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string Text;
  // The separator goes between lines and not after the last, so {"a", "b"} becomes "a\r\nb" and an
  // empty list becomes an empty string.
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += Lines[I];
  }
  return Text;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  // Returns no lines at all, so an empty list that was joined and stored comes back empty.
  if (Text.empty()) return Lines;
  for (std::string& Line : SplitString(Text, '\n')) {
    // Splitting at LF leaves the CR on the line: "a\r\nb" splits into "a\r" and "b". Text with
    // bare LF line ends is read as well.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(std::move(Line));
  }
  return Lines;
}

}  // namespace

const TPropTable& TSnapshot::ClassProps() {
  using C = TSnapshot;
  // The new links and images have no entry here, which is why SaveToContainer and
  // LoadFromContainer handle them by hand. The state names must stay in ordinal order, since
  // EnumName uses the ordinal as an index.
  static const TPropTable Table(
      nullptr,
      {
          StringProp<C>("ParentGUID", &C::ParentGUID, &C::SetParentGUID),
          BooleanProp<C>("Permanent", &C::Permanent, &C::SetPermanent),
          BooleanProp<C>("CheckFrames", &C::CheckFrames, &C::SetCheckFrames),
          BooleanProp<C>("DownloadImages", &C::DownloadImages, &C::SetDownloadImages),
          BooleanProp<C>("DownloadCSS", &C::DownloadCSS, &C::SetDownloadCSS),
          StringProp<C>("MainURI", &C::MainURI, &C::SetMainURI),
          EnumProp<C, TSnapshotState>("State", &C::State, &C::SetState,
                                      {"ss_NotLoaded", "ss_Loading", "ss_Loaded", "ss_Error", "ss_Aborted"}),
          DateTimeProp<C>("CreationTime", &C::CreationTime, &C::SetCreationTime),
          DateTimeProp<C>("LastCheckTime", &C::LastCheckTime, &C::SetLastCheckTime),
          IntegerProp<C>("ChangeStatus", &C::ChangeStatus, &C::SetChangeStatus),
          DateTimeProp<C>("LastChange", &C::LastChange, &C::SetLastChange),
      });
  return Table;
}

const TPropTable& TSnapshot::Published() const { return ClassProps(); }

void TSnapshot::Clear() {
  TItem::Clear();
  FMainURI.clear();
  // A cleared snapshot counts as created now, while its other two times start at 0.
  FCreationTime = Now();
  FLastCheckTime = 0;
  FLastChange = 0;
  FChangeStatus = 0;
  SetItemKind(ik_Snapshot);
  SetSortGroup(ik_Snapshot);
  // Comes after the kind and sort group are set, so a modified mark left by those calls does not
  // remain on a freshly cleared snapshot.
  SetModified(false);
  FNewLinks.clear();
  FNewImages.clear();
}

void TSnapshot::WriteIndexFields(TDataDriver& Driver) const {
  TItem::WriteIndexFields(Driver);
  Driver.SetString("GUID", FParentGUID);
  Driver.SetInteger("State", FState);
  // The hash is derived from the address and cannot be turned back into it, so ReadIndexFields
  // does not read this column and leaves FMainURI alone.
  Driver.SetInteger("UrlHash", UrlHashOf(FMainURI));
}

void TSnapshot::ReadIndexFields(TDataDriver& Driver) {
  TItem::ReadIndexFields(Driver);
  FParentGUID = Driver.GetString("GUID");
  // The column holds the plain ordinal, so the enumeration's numbers are part of the stored format
  // and must not be rearranged.
  FState = static_cast<TSnapshotState>(Driver.GetInteger("State"));
}

void TSnapshot::SaveToContainer(TItemContainer& Container) const {
  TItem::SaveToContainer(Container);
  Container.WriteString("NewLinks", JoinLines(FNewLinks));
  Container.WriteString("NewImages", JoinLines(FNewImages));
}

void TSnapshot::LoadFromContainer(TItemContainer& Container) {
  TItem::LoadFromContainer(Container);
  // A container without this value yields the "" default and so an empty list; whatever the list
  // held before is replaced.
  FNewLinks = SplitLines(Container.ReadString("NewLinks", ""));
  FNewImages = SplitLines(Container.ReadString("NewImages", ""));
}

std::string TSnapshot::GetFieldText(std::string_view FieldName) const {
  std::string Text = TItem::GetFieldText(FieldName);
  if (Text != "???") return Text;
  if (SameText(FieldName, "ParentGUID")) return FParentGUID;
  if (SameText(FieldName, "CheckFrames")) return FCheckFrames ? "True" : "False";
  if (SameText(FieldName, "DownloadImages")) return FDownloadImages ? "True" : "False";
  if (SameText(FieldName, "DownloadCSS")) return FDownloadCSS ? "True" : "False";
  // Find cannot return null here, as "State" is in the table above. A state without a name is
  // shown as its number.
  if (SameText(FieldName, "State")) return ClassProps().Find("State")->EnumName(FState);
  if (SameText(FieldName, "CreationTime")) return FormatLongDateTime(FCreationTime);
  if (SameText(FieldName, "LastCheckTime")) return FormatLongDateTime(FLastCheckTime);
  if (SameText(FieldName, "LastChange")) return FormatLongDateTime(FLastChange);
  // Shown in hexadecimal with at least four digits, so 5 appears as "0005".
  if (SameText(FieldName, "ChangeStatus")) return IntToHex(FChangeStatus, 4);
  return Text;
}

void TSnapshot::Erase() {
  CheckLoaded();  // a snapshot read from its index columns only is completed before it is rewritten
  // The mark is set before Save so that it is written with the record, and the event follows so
  // that receivers are told after the save. The snapshot needs an owner, because the event is sent
  // through it.
  SetDeleted(true);
  Save(false, true);
  Owner()->SendItemEvent(ice_SnapshotErased, ID(), "", 0, 0);
}

// ---------------------------------------------------------------------------------------------
// TBCSettings

const TPropTable& TBCSettings::ClassProps() {
  using C = TBCSettings;
  // The view style names follow the ordinals of TMainViewStyle, so a new style needs its name at
  // the matching position.
  static const TPropTable Table(
      nullptr,
      {
          IntegerProp<C>("CurrentFolderId", &C::CurrentFolderId, &C::SetCurrentFolderId),
          IntegerProp<C>("CurrentBookmarkId", &C::CurrentBookmarkId, &C::SetCurrentBookmarkId),
          EnumProp<C, TMainViewStyle>("ViewStyle", &C::ViewStyle, &C::SetViewStyle,
                                      {"mvs_LeftTopBrowser", "mvs_LeftBrowser", "mvs_TopBrowser", "mvs_BrowserHidden",
                                       "mvs_BrowserFull"}),
          BooleanProp<C>("FastInfoVisible", &C::FastInfoVisible, &C::SetFastInfoVisible),
          IntegerProp<C>("FolderViewWidth", &C::FolderViewWidth, &C::SetFolderViewWidth),
          IntegerProp<C>("BookmarkViewHeight", &C::BookmarkViewHeight, &C::SetBookmarkViewHeight),
          IntegerProp<C>("FastInfoHeight", &C::FastInfoHeight, &C::SetFastInfoHeight),
          StringProp<C>("ListViewCols", &C::ListViewCols, &C::SetListViewCols),
      });
  return Table;
}

const TPropTable& TBCSettings::Published() const { return ClassProps(); }

void TBCSettings::InitItem() { SetItemKind(ik_BCSettings); }

void TBCSettings::Clear() {
  TItem::Clear();
  FCurrentFolderId = 0;
  // The bookmark id starts at -1, unlike the folder id, which starts at 0; code that tests for a
  // cleared value must treat the two differently.
  FCurrentBookmarkId = -1;
  FViewStyle = mvs_LeftTopBrowser;
  FFastInfoVisible = true;
  FFolderViewWidth = 0;
  FBookmarkViewHeight = 0;
  FFastInfoHeight = 0;
}

}  // namespace twk
