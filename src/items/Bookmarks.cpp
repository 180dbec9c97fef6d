/*
 * Defines how bookmarks describe, index, store and display themselves, and how a filter selects
 * them. Each class in the chain publishes a property table linked to its parent's, and its
 * overrides of clearing and of reading and writing index fields call the parent first. A full
 * bookmark owns a schedule, actions and web info, which InitItem creates and nearly all later work
 * dereferences. The web info state drives icon, font and status text, while schedule and last
 * check together give the next check time. The index fields written here are the ones the filter's
 * conditions name, so a renamed field must change in both places.
 */
#include "items/Bookmarks.h"

#include "items/UrlItems.h"
#include "platform/DateTimes.h"
#include "platform/Guids.h"
#include "platform/StrUtils.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// TCommonItem

const TPropTable& TCommonItem::ClassProps() {
  using C = TCommonItem;
  // Built once, on the first call, and shared by all instances. The null parent makes this the
  // root of the chain that the bookmark tables extend.
  static const TPropTable Table(nullptr,
                                {
                                    BooleanProp<C>("Marked", &C::Marked, &C::SetMarked),
                                    DateTimeProp<C>("CreationTime", &C::CreationTime, &C::SetCreationTime),
                                    StringProp<C>("Description", &C::Description, &C::SetDescription),
                                    StringProp<C>("Keywords", &C::Keywords, &C::SetKeywords),
                                });
  return Table;
}

// The virtual entry to the static table: a call through a base reference reaches the table of the
// object's real class. A subclass with its own properties needs its own override.
const TPropTable& TCommonItem::Published() const { return ClassProps(); }

// A cleared item counts as created now, not at time zero. Fields are assigned directly, so the
// comparing setters don't run.
void TCommonItem::Clear() {
  TItem::Clear();
  FMarked = false;
  FCreationTime = Now();
  FDescription.clear();
  FKeywords.clear();
}

void TCommonItem::WriteIndexFields(TDataDriver& Driver) const {
  TItem::WriteIndexFields(Driver);
  Driver.SetBoolean("Marked", FMarked);
}

void TCommonItem::ReadIndexFields(TDataDriver& Driver) {
  TItem::ReadIndexFields(Driver);
  FMarked = Driver.GetBoolean("Marked");
}

// ---------------------------------------------------------------------------------------------
// TBasicBookmark

const TPropTable& TBasicBookmark::ClassProps() {
  using C = TBasicBookmark;
  // Taking the address of the parent's table calls its ClassProps, so the parent is built before
  // this one. The enum names stand in the order of the TBookmarkSource values, 0 to 7; a new
  // source has to be added at the same position in both.
  static const TPropTable Table(
      &TCommonItem::ClassProps(),
      {
          StringProp<C>("Url", &C::Url, &C::SetUrl),
          StringProp<C>("GUID", &C::GUID, &C::SetGUID),
          EnumProp<C, TBookmarkSource>("BookmarkSource", &C::BookmarkSource, &C::SetBookmarkSource,
                                       {"bs_Unknown", "bs_TWK", "bs_QZR", "bs_MSIE", "bs_Netscape", "bs_Opera", "bs_Chromium", "bs_Firefox"}),
          StringProp<C>("BookmarkPath", &C::BookmarkPath, &C::SetBookmarkPath),
      });
  return Table;
}

const TPropTable& TBasicBookmark::Published() const { return ClassProps(); }

// Sets the kind for this class and, through the inherited call in TBookmark::InitItem, for full
// bookmarks too.
void TBasicBookmark::InitItem() { SetItemKind(ik_Bookmark); }

void TBasicBookmark::Clear() {
  TCommonItem::Clear();
  FUrl.clear();
  // Each clear gives a fresh identity, so two newly cleared bookmarks don't share a GUID. Loading
  // or SetGUID may replace it afterwards.
  FGUID = NewGuidString();
  FBookmarkSource = bs_Unknown;
  FBookmarkPath.clear();
}

void TBasicBookmark::WriteIndexFields(TDataDriver& Driver) const {
  TCommonItem::WriteIndexFields(Driver);
  Driver.SetString("GUID", FGUID);
  // The hash is derived from the URL on each write and is not read back by ReadIndexFields, since
  // the URL can't be recovered from it.
  Driver.SetInteger("UrlHash", UrlHashOf(FUrl));
}

void TBasicBookmark::ReadIndexFields(TDataDriver& Driver) {
  TCommonItem::ReadIndexFields(Driver);
  FGUID = Driver.GetString("GUID");
}

int32_t TBasicBookmark::GetImageIndex(bool) const { return 18; }

// Looks for the GUID among the rows already in the table, so it has to run before the new row is
// there. An empty GUID is left empty, and one not found is kept, which lets an imported bookmark
// retain its identity.
void TBasicBookmark::BeforeAppend(TDataDriver& Driver) {
  if (!FGUID.empty() && Driver.Locate("GUID", {FGUID})) FGUID = NewGuidString();
}

// ---------------------------------------------------------------------------------------------
// TBookmark

const TPropTable& TBookmark::ClassProps() {
  using C = TBookmark;
  // The names of Command follow the TBookmarkCommand values 0 to 2. Password is marked secret,
  // which sets it apart from the plain string properties; keep the mark when editing this entry.
  static const TPropTable Table(
      &TBasicBookmark::ClassProps(),
      {
          BooleanProp<C>("UseAlternativeURL", &C::UseAlternativeURL, &C::SetUseAlternativeURL),
          StringProp<C>("AlternativeURL", &C::AlternativeURL, &C::SetAlternativeURL),
          BooleanProp<C>("DisableProxy", &C::DisableProxy, &C::SetDisableProxy),
          BooleanProp<C>("DisableFrameCheck", &C::DisableFrameCheck, &C::SetDisableFrameCheck),
          BooleanProp<C>("DownloadImages", &C::DownloadImages, &C::SetDownloadImages),
          BooleanProp<C>("IgnoreServerError", &C::IgnoreServerError, &C::SetIgnoreServerError),
          BooleanProp<C>("FastCheckEnabled", &C::FastCheckEnabled, &C::SetFastCheckEnabled),
          BooleanProp<C>("MarkIfWebContentChanged", &C::MarkIfWebContentChanged, &C::SetMarkIfWebContentChanged),
          BooleanProp<C>("ApplyPreDefinedTextFilters", &C::ApplyPreDefinedTextFilters,
                         &C::SetApplyPreDefinedTextFilters),
          BooleanProp<C>("ApplyUserDefinedTextFilters", &C::ApplyUserDefinedTextFilters,
                         &C::SetApplyUserDefinedTextFilters),
          BooleanProp<C>("MarkIfNewImagesFound", &C::MarkIfNewImagesFound, &C::SetMarkIfNewImagesFound),
          IntegerProp<C>("MarkNewImagesCount", &C::MarkNewImagesCount, &C::SetMarkNewImagesCount),
          BooleanProp<C>("MarkIfNewLinksFound", &C::MarkIfNewLinksFound, &C::SetMarkIfNewLinksFound),
          IntegerProp<C>("MarkNewLinksCount", &C::MarkNewLinksCount, &C::SetMarkNewLinksCount),
          IntegerProp<C>("AutoSaveSnapshotCount", &C::AutoSaveSnapshotCount, &C::SetAutoSaveSnapshotCount),
          IntegerProp<C>("Priority", &C::Priority, &C::SetPriority),
          EnumProp<C, TBookmarkCommand>("Command", &C::Command, &C::SetCommand,
                                        {"bc_Unassigned", "bc_Explore", "bc_Check"}),
          BooleanProp<C>("AutoCheck", &C::AutoCheck, &C::SetAutoCheck),
          IntegerProp<C>("VisitCount", &C::VisitCount, &C::SetVisitCount),
          BooleanProp<C>("NeedUID", &C::NeedUID, &C::SetNeedUID),
          StringProp<C>("UserName", &C::UserName, &C::SetUserName),
          StringProp<C>("Password", &C::Password, &C::SetPassword).AsSecret(),
      });
  return Table;
}

const TPropTable& TBookmark::Published() const { return ClassProps(); }

// Returns a reference to the one process-wide hook, so assigning to the result installs it. Until
// then it is an empty function, which Save tests for before calling.
std::function<void(TBookmark&)>& TBookmark::RefreshBeforeSave() {
  static std::function<void(TBookmark&)> Hook;
  return Hook;
}

// Has to run before the index, container and display methods, since they dereference these three
// pointers without a null check.
void TBookmark::InitItem() {
  TBasicBookmark::InitItem();
  FSchedule = MakeItem<TSchedule>();
  FActions = MakeItem<TActions>();
  FWebInfo = MakeItem<TWebInfo>();
}

// The inherited call must come first: it resets the source to bs_Unknown, which is then replaced
// by bs_TWK here. The option values repeat the member initialisers in the class, such as 4
// snapshots and priority 2, so change both together.
void TBookmark::Clear() {
  TBasicBookmark::Clear();
  FDownloadImages = true;
  FFastCheckEnabled = true;
  FMarkIfWebContentChanged = true;
  FApplyPreDefinedTextFilters = true;
  FApplyUserDefinedTextFilters = false;
  FMarkIfNewImagesFound = false;
  FMarkNewImagesCount = 0;
  FMarkIfNewLinksFound = false;
  FMarkNewLinksCount = 0;
  FAutoSaveSnapshotCount = 4;
  FPriority = 2;
  FNeedUID = false;
  FUserName.clear();
  FPassword.clear();
  SetBookmarkSourceQuietly(bs_TWK);
  SetReadOnly(false);
  SetIsContainer(false);  // nothing can be dropped into a bookmark
  SetIsMovable(true);
}

void TBookmark::WriteIndexFields(TDataDriver& Driver) const {
  TBasicBookmark::WriteIndexFields(Driver);
  Driver.SetInteger("State", FWebInfo->State());
  Driver.SetInteger("Priority", FPriority);
  // Stored although it is computed, so that the filter can select due bookmarks by a condition on
  // the index. It goes stale if the schedule, the last check or AutoCheck changes without the
  // index fields being written again.
  Driver.SetDateTime("NextCheckTime", NextCheckTime());
  Driver.SetInteger("ChangeStatus", FWebInfo->ChangeStatus());
  Driver.SetBoolean("AutoCheck", FAutoCheck);
}

// NextCheckTime is not read, because it is worked out on demand from the schedule and web info.
// The state is cast without a range check, which is why the display methods have a default branch
// and StateText tests its range.
void TBookmark::ReadIndexFields(TDataDriver& Driver) {
  TBasicBookmark::ReadIndexFields(Driver);
  FWebInfo->SetState(static_cast<TBookmarkState>(Driver.GetInteger("State")));
  FPriority = Driver.GetInteger("Priority");
  FWebInfo->SetChangeStatus(Driver.GetInteger("ChangeStatus"));
  FAutoCheck = Driver.GetBoolean("AutoCheck");
}

// Although the method is const, it renames the sub-items it owns: constness doesn't reach through
// the unique_ptr members. The names passed to WriteItem are the keys LoadFromContainer reads by,
// so they must stay equal.
void TBookmark::SaveToContainer(TItemContainer& Container) const {
  TBasicBookmark::SaveToContainer(Container);
  // The sub-items carry a readable summary as their name.
  FSchedule->SetName(FSchedule->DescriptionText());
  Container.WriteItem(*FSchedule, "Schedule");
  FActions->SetName(FActions->DescriptionText());
  Container.WriteItem(*FActions, "Actions");
  Container.WriteItem(*FWebInfo, "WebInfo");
}

// Reads into the sub-items that already exist rather than creating them, so InitItem must have
// run.
void TBookmark::LoadFromContainer(TItemContainer& Container) {
  TBasicBookmark::LoadFromContainer(Container);
  Container.ReadItem(*FSchedule, "Schedule");
  Container.ReadItem(*FActions, "Actions");
  Container.ReadItem(*FWebInfo, "WebInfo");
}

// Without AutoCheck the schedule isn't consulted at all. Callers compare against kNeverTime to
// recognise "no check planned".
double TBookmark::NextCheckTime() const {
  return FAutoCheck ? FSchedule->NextCheckTime(FWebInfo->LastCheck()) : kNeverTime;
}

// The argument is ignored, as a bookmark doesn't expand. AutoCheck picks between two icons for
// resting states: a visited bookmark gets 22 with it and 20 without. States not listed get 19.
int32_t TBookmark::GetImageIndex(bool) const {
  switch (FWebInfo->State()) {
    case bs_NotLoaded: return FAutoCheck ? 21 : 18;
    case bs_Queued: return 27;
    case bs_Exploring: return 28;
    case bs_Aborted:
    case bs_NotChanged:
    case bs_Visited: return FAutoCheck ? 22 : 20;
    case bs_Changed: return 25;
    case bs_Unavailable: return 30;
    default: return 19;
  }
}

// States that only break keep the colour the caller put into the font, so the font must come in
// already initialised.
void TBookmark::ApplyFontColor(TItemFont& Font) const {
  switch (FWebInfo->State()) {
    case bs_NotLoaded: Font.Color = 0x444444; break;
    case bs_Queued:
    case bs_Aborted:
    case bs_NotChanged: break;
    case bs_Exploring: Font.Color = 0x008000; break;
    case bs_Changed:
    case bs_Visited: Font.Color = 0x0000FF; break;
    case bs_Unavailable: Font.Color = 0xFF0000; break;
    default:
      if (FWebInfo->State() >= bs_NotSupported) Font.Color = 0x666666;
  }
}

// Flags are only switched on, never off, and they add up: a changed bookmark that is also marked
// becomes bold and underlined.
void TBookmark::ApplyFontStyle(TItemFont& Font) const {
  const TBookmarkState State = FWebInfo->State();
  if (State == bs_Queued || State == bs_Exploring) Font.Italic = true;
  if (State == bs_Changed) Font.Bold = true;
  if (Marked()) Font.Underline = true;
}

std::string TBookmark::StateText(int32_t State) {
  static const char* const kTexts[] = {"Not Explored", "Queued to Explore", "Exploring Bookmark",
                                       "Connection Aborted", "Not Changed", "Changed!", "Visited", "Error",
                                       "Not Supported"};
  // The texts are indexed by state value, so their order must match TBookmarkState. State 5 gives
  // "Changed!", while -1 is caught here before it can index outside the array.
  if (State < 0 || State > bs_NotSupported) return "Unknown Status";
  return kTexts[State];
}

std::string TBookmark::GetFieldText(std::string_view FieldName) const {
  if (SameText(FieldName, "STATE")) return StateText(FWebInfo->State());
  // The order of the tests matters. A deleted bookmark is never shown as due, kNeverTime gives an
  // empty text instead of a far date, and a time already reached is not formatted: 45000.5 with
  // Now() at 45000.75 gives "Now!".
  if (SameText(FieldName, "NEXTCHECKTIME")) {
    if (Deleted()) return "n/a (deleted bookmark)";
    const double Next = NextCheckTime();
    if (Next >= kNeverTime) return "";
    if (Next <= Now()) return "Now!";
    return FormatShortDateTime(Next, true);
  }
  if (SameText(FieldName, "LASTCHANGE"))
    return FormatShortDateTime(FWebInfo->LastChange(), true);
  return TBasicBookmark::GetFieldText(FieldName);
}

// The hook has to run before the inherited Save, because it may swap the web info that is about to
// be written.
void TBookmark::Save(bool IgnoreLock, bool WriteContent) {
  if (const auto& Refresh = RefreshBeforeSave()) Refresh(*this);
  TBasicBookmark::Save(IgnoreLock, WriteContent);
}

// The release events go out only if the deletion succeeded. They cover the two contents kept under
// reserved hashes, the exploring log and the volatile lines. ID and GUID are still read from this
// object after its row is deleted.
void TBookmark::Erase() {
  CheckOwner();
  if (Owner()->DeleteItem(ID(), true)) {
    Owner()->SendItemEvent(ice_ContentReleased, ID(), GUID(), kExploreLogContentHash, 0);
    Owner()->SendItemEvent(ice_ContentReleased, ID(), GUID(), kVolatileLinesContentHash, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// TBookmarkFilter

const TPropTable& TBookmarkFilter::ClassProps() {
  using C = TBookmarkFilter;
  // The state names must follow the order of TBookmarkState, just like the texts in StateText.
  static const TPropTable Table(
      &TItemFilter::ClassProps(),
      {
          BooleanProp<C>("FilterByBookmarkState", &C::FilterByBookmarkState, &C::SetFilterByBookmarkState),
          EnumProp<C, TBookmarkState>("BookmarkState", &C::BookmarkState, &C::SetBookmarkState,
                                      {"bs_NotLoaded", "bs_Queued", "bs_Exploring", "bs_Aborted", "bs_NotChanged",
                                       "bs_Changed", "bs_Visited", "bs_Unavailable", "bs_NotSupported"}),
          BooleanProp<C>("FilterMarked", &C::FilterMarked, &C::SetFilterMarked),
          BooleanProp<C>("AutoCheck", &C::AutoCheck, &C::SetAutoCheck),
          BooleanProp<C>("Scheduled", &C::Scheduled, &C::SetScheduled),
      });
  return Table;
}

const TPropTable& TBookmarkFilter::Published() const { return ClassProps(); }

// Each option that is on adds its conditions to those of the base filter. Scheduled needs three:
// automatic checking is on, the stored next check time is not later than now, and the bookmark
// isn't queued already, so it won't be picked a second time while it waits.
void TBookmarkFilter::AddConditions() {
  TItemFilter::AddConditions();
  if (FAutoCheck) AddCondition(BoolCondition("AutoCheck", "=", true));
  if (FFilterMarked) AddCondition(BoolCondition("Marked", "=", true));
  if (FFilterByBookmarkState) AddCondition(IntCondition("State", "=", FBookmarkState));
  if (FScheduled) {
    AddCondition(BoolCondition("AutoCheck", "=", true));
    AddCondition(StrCondition("NextCheckTime", "<=", FormatFilterDateTime(Now())));
    AddCondition(IntCondition("State", "<>", bs_Queued));
  }
}

// Tests an item in memory, using its current values instead of the index. An item that isn't a
// TBookmark, such as a folder, passes once the base filter accepts it, since the bookmark options
// don't apply to it.
bool TBookmarkFilter::Accepts(const TItem& Item) const {
  if (!TItemFilter::Accepts(Item)) return false;
  const auto* Bookmark = ItemAs<TBookmark>(&Item);
  if (!Bookmark) return true;
  if (FAutoCheck && !Bookmark->AutoCheck()) return false;
  if (FFilterMarked && !Bookmark->Marked()) return false;
  return !FFilterByBookmarkState || Bookmark->WebInfo().State() == FBookmarkState;
}

}  // namespace twk
