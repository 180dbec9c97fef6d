// Bookmark items: TCommonItem (what folders and bookmarks share), TBasicBookmark (a URL with a
// GUID that survives import from other stores), TBookmark (the full bookmark with its schedule,
// actions and web info) and TBookmarkFilter (the selection behind the virtual folders).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "items/ItemStorages.h"
#include "items/Schedules.h"

namespace twk {

class TCommonItem : public TItem {
public:
  const char* ClassName() const override { return "TCommonItem"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void Clear() override;
  void WriteIndexFields(TDataDriver& Driver) const override;
  void ReadIndexFields(TDataDriver& Driver) override;

  bool Marked() const { return FMarked; }
  void SetMarked(bool Value) { AssignModified(FMarked, Value); }
  double CreationTime() const { return FCreationTime; }
  void SetCreationTime(double Value) { AssignModified(FCreationTime, Value); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& Value) { AssignModified(FDescription, Value); }
  const std::string& Keywords() const { return FKeywords; }
  void SetKeywords(const std::string& Value) { AssignModified(FKeywords, Value); }

private:
  bool FMarked = false;
  double FCreationTime = 0;
  std::string FDescription;
  std::string FKeywords;
};

enum TBookmarkSource : int32_t {
  bs_Unknown = 0,
  bs_TWK = 1,
  bs_QZR = 2,
  bs_MSIE = 3,
  bs_Netscape = 4,
  bs_Opera = 5,
  bs_Chromium = 6,  // a Chromium-family browser's Bookmarks file
  bs_Firefox = 7,   // a Firefox profile's places.sqlite
};

class TBasicBookmark : public TCommonItem {
public:
  const char* ClassName() const override { return "TBasicBookmark"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void InitItem() override;
  void Clear() override;
  void WriteIndexFields(TDataDriver& Driver) const override;
  void ReadIndexFields(TDataDriver& Driver) override;
  int32_t GetImageIndex(bool Expanded) const override;
  // A GUID already in the table (a copy, an import) would merge two bookmarks' snapshots:
  // the appended bookmark gets a new one.
  void BeforeAppend(TDataDriver& Driver) override;

  const std::string& Url() const { return FUrl; }
  void SetUrl(const std::string& Value) { AssignIfChanged(FUrl, Value); }
  const std::string& GUID() const { return FGUID; }
  void SetGUID(const std::string& Value) { AssignIfChanged(FGUID, Value); }
  TBookmarkSource BookmarkSource() const { return FBookmarkSource; }
  void SetBookmarkSource(TBookmarkSource Value) { AssignIfChanged(FBookmarkSource, Value); }
  const std::string& BookmarkPath() const { return FBookmarkPath; }
  void SetBookmarkPath(const std::string& Value) { AssignIfChanged(FBookmarkPath, Value); }

protected:
  void SetBookmarkSourceQuietly(TBookmarkSource Value) { FBookmarkSource = Value; }

private:
  std::string FUrl;
  std::string FGUID;
  TBookmarkSource FBookmarkSource = bs_Unknown;
  std::string FBookmarkPath;
};

enum TBookmarkCommand : int32_t { bc_Unassigned = 0, bc_Explore = 1, bc_Check = 2 };

// The log of a bookmark's exploring runs is stored as content under this hash.
constexpr int32_t kExploreLogContentHash = 111;
// The lines a bookmark's page changes by itself within seconds (learned at its first exploring,
// one line per LF) are stored as content under this hash.
constexpr int32_t kVolatileLinesContentHash = 112;
// Hashes that never name a page's content: 0 (none) and the two above.
constexpr bool IsReservedContentHash(int32_t Hash) {
  return Hash == 0 || Hash == kExploreLogContentHash || Hash == kVolatileLinesContentHash;
}

class TBookmark : public TBasicBookmark {
public:
  const char* ClassName() const override { return "TBookmark"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  // Installed by the check engine: replaces the web info of a bookmark that is being explored
  // right now by the live one, so that saving an edited copy keeps the exploring result.
  static std::function<void(TBookmark&)>& RefreshBeforeSave();

  void InitItem() override;
  void Clear() override;
  void WriteIndexFields(TDataDriver& Driver) const override;
  void ReadIndexFields(TDataDriver& Driver) override;
  void SaveToContainer(TItemContainer& Container) const override;
  void LoadFromContainer(TItemContainer& Container) override;
  int32_t GetImageIndex(bool Expanded) const override;
  void ApplyFontColor(TItemFont& Font) const override;
  void ApplyFontStyle(TItemFont& Font) const override;
  std::string GetFieldText(std::string_view FieldName) const override;
  void Save(bool IgnoreLock, bool WriteContent) override;
  void Erase() override;

  // With AutoCheck: when the schedule is next due after WebInfo.LastCheck; else kNeverTime.
  double NextCheckTime() const;
  // "Not Explored", "Changed!", ... by WebInfo.State.
  static std::string StateText(int32_t State);

  TSchedule& Schedule() const { return *FSchedule; }
  TActions& Actions() const { return *FActions; }
  TWebInfo& WebInfo() const { return *FWebInfo; }
  void SetWebInfo(std::unique_ptr<TWebInfo> Value) { FWebInfo = std::move(Value); }

  bool UseAlternativeURL() const { return FUseAlternativeURL; }
  void SetUseAlternativeURL(bool Value) { AssignModified(FUseAlternativeURL, Value); }
  const std::string& AlternativeURL() const { return FAlternativeURL; }
  void SetAlternativeURL(const std::string& Value) { AssignModified(FAlternativeURL, Value); }
  bool DisableProxy() const { return FDisableProxy; }
  void SetDisableProxy(bool Value) { AssignModified(FDisableProxy, Value); }
  bool DisableFrameCheck() const { return FDisableFrameCheck; }
  void SetDisableFrameCheck(bool Value) { AssignModified(FDisableFrameCheck, Value); }
  bool DownloadImages() const { return FDownloadImages; }
  void SetDownloadImages(bool Value) { AssignModified(FDownloadImages, Value); }
  bool IgnoreServerError() const { return FIgnoreServerError; }
  void SetIgnoreServerError(bool Value) { AssignModified(FIgnoreServerError, Value); }
  // The setters of the comparison options below do not mark the bookmark modified.
  bool FastCheckEnabled() const { return FFastCheckEnabled; }
  void SetFastCheckEnabled(bool Value) { FFastCheckEnabled = Value; }
  bool MarkIfWebContentChanged() const { return FMarkIfWebContentChanged; }
  void SetMarkIfWebContentChanged(bool Value) { FMarkIfWebContentChanged = Value; }
  bool ApplyPreDefinedTextFilters() const { return FApplyPreDefinedTextFilters; }
  void SetApplyPreDefinedTextFilters(bool Value) { FApplyPreDefinedTextFilters = Value; }
  bool ApplyUserDefinedTextFilters() const { return FApplyUserDefinedTextFilters; }
  void SetApplyUserDefinedTextFilters(bool Value) { FApplyUserDefinedTextFilters = Value; }
  bool MarkIfNewImagesFound() const { return FMarkIfNewImagesFound; }
  void SetMarkIfNewImagesFound(bool Value) { FMarkIfNewImagesFound = Value; }
  int32_t MarkNewImagesCount() const { return FMarkNewImagesCount; }
  void SetMarkNewImagesCount(int32_t Value) { FMarkNewImagesCount = Value; }
  bool MarkIfNewLinksFound() const { return FMarkIfNewLinksFound; }
  void SetMarkIfNewLinksFound(bool Value) { FMarkIfNewLinksFound = Value; }
  int32_t MarkNewLinksCount() const { return FMarkNewLinksCount; }
  void SetMarkNewLinksCount(int32_t Value) { FMarkNewLinksCount = Value; }
  int32_t AutoSaveSnapshotCount() const { return FAutoSaveSnapshotCount; }
  void SetAutoSaveSnapshotCount(int32_t Value) { FAutoSaveSnapshotCount = Value; }
  int32_t Priority() const { return FPriority; }
  void SetPriority(int32_t Value) { AssignModified(FPriority, Value); }
  TBookmarkCommand Command() const { return FCommand; }
  void SetCommand(TBookmarkCommand Value) { AssignModified(FCommand, Value); }
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool Value) { AssignModified(FAutoCheck, Value); }
  int32_t VisitCount() const { return FVisitCount; }
  void SetVisitCount(int32_t Value) { AssignModified(FVisitCount, Value); }
  bool NeedUID() const { return FNeedUID; }
  void SetNeedUID(bool Value) { AssignModified(FNeedUID, Value); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { AssignModified(FUserName, Value); }
  // In memory the password is plain; it is stored only in the protected form.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { AssignModified(FPassword, Value); }

private:
  std::unique_ptr<TSchedule> FSchedule;
  std::unique_ptr<TActions> FActions;
  std::unique_ptr<TWebInfo> FWebInfo;
  bool FUseAlternativeURL = false;
  std::string FAlternativeURL;
  bool FDisableProxy = false;
  bool FDisableFrameCheck = false;
  bool FDownloadImages = true;
  bool FIgnoreServerError = false;
  bool FFastCheckEnabled = true;
  bool FMarkIfWebContentChanged = true;
  bool FApplyPreDefinedTextFilters = true;
  bool FApplyUserDefinedTextFilters = false;
  bool FMarkIfNewImagesFound = false;
  int32_t FMarkNewImagesCount = 0;
  bool FMarkIfNewLinksFound = false;
  int32_t FMarkNewLinksCount = 0;
  int32_t FAutoSaveSnapshotCount = 4;
  int32_t FPriority = 2;
  TBookmarkCommand FCommand = bc_Unassigned;
  bool FAutoCheck = false;
  int32_t FVisitCount = 0;
  bool FNeedUID = false;
  std::string FUserName;
  std::string FPassword;
};

class TBookmarkFilter : public TItemFilter {
public:
  const char* ClassName() const override { return "TBookmarkFilter"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  bool Accepts(const TItem& Item) const override;

  bool FilterByBookmarkState() const { return FFilterByBookmarkState; }
  void SetFilterByBookmarkState(bool Value) { AssignModified(FFilterByBookmarkState, Value); }
  TBookmarkState BookmarkState() const { return FBookmarkState; }
  void SetBookmarkState(TBookmarkState Value) { AssignModified(FBookmarkState, Value); }
  bool FilterMarked() const { return FFilterMarked; }
  void SetFilterMarked(bool Value) { AssignModified(FFilterMarked, Value); }
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool Value) { AssignModified(FAutoCheck, Value); }
  bool Scheduled() const { return FScheduled; }
  void SetScheduled(bool Value) { AssignModified(FScheduled, Value); }

protected:
  void AddConditions() override;

private:
  bool FFilterByBookmarkState = false;
  TBookmarkState FBookmarkState = bs_NotLoaded;
  bool FFilterMarked = false;
  bool FAutoCheck = false;
  bool FScheduled = false;
};

}  // namespace twk
