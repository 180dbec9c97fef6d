// TSnapshot, one stored exploring result of a bookmark (its URL items are its children), and
// TBCSettings, the per-collection view settings item.
#pragma once

#include <string>
#include <vector>

#include "items/Items.h"

namespace twk {

// The numbers are spelled out because SnapshotStateBit uses them as shift counts. Renumbering a
// state would change the meaning of masks already built, and a new state has to stay within 0 to
// 30 to give a positive int32_t.
enum TSnapshotState : int32_t { ss_NotLoaded = 0, ss_Loading = 1, ss_Loaded = 2, ss_Error = 3, ss_Aborted = 4 };
// A set of snapshot states, stored as a bit mask (bit n for state n).
using TSnapshotStates = int32_t;
// Shifts 1 left by the state's number: ss_NotLoaded gives 1, ss_Loaded gives 4, ss_Error gives 8.
// Sets are built by or-ing such bits, so "loaded or failed" is 4 | 8 = 12, and a state belongs to
// a set when its bit and-ed with the set is not zero.
constexpr TSnapshotStates SnapshotStateBit(TSnapshotState State) { return 1 << State; }

// The setters store what they are given without going through an assign helper, unlike those of
// TBCSettings below. Code that changes a snapshot can't count on a setter to report the change.
class TSnapshot : public TItem {
public:
  // TItemContainer::WriteItem stores this name as the object's type and CreateItem picks the class
  // by it, so it has to stay the name that stored documents carry.
  const char* ClassName() const override { return "TSnapshot"; }
  // Virtual because SaveProperties and LoadProperties see just a TPersistent and must walk the
  // table of the actual class.
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  void Clear() override;
  void WriteIndexFields(TDataDriver& Driver) const override;
  void ReadIndexFields(TDataDriver& Driver) override;
  // WriteItem calls this with the item's object already open and its class name written, so values
  // land inside that object. If it throws, the object is closed again and the exception passed on;
  // ReadItem and CreateItem treat LoadFromContainer the same way.
  void SaveToContainer(TItemContainer& Container) const override;
  void LoadFromContainer(TItemContainer& Container) override;
  std::string GetFieldText(std::string_view FieldName) const override;
  // Marks the snapshot deleted; the snapshot store removes it and its URL items later.
  void Erase() override;

  const std::string& ParentGUID() const { return FParentGUID; }
  void SetParentGUID(const std::string& Value) { FParentGUID = Value; }
  bool Permanent() const { return FPermanent; }
  void SetPermanent(bool Value) { FPermanent = Value; }
  bool CheckFrames() const { return FCheckFrames; }
  void SetCheckFrames(bool Value) { FCheckFrames = Value; }
  bool DownloadImages() const { return FDownloadImages; }
  void SetDownloadImages(bool Value) { FDownloadImages = Value; }
  bool DownloadCSS() const { return FDownloadCSS; }
  void SetDownloadCSS(bool Value) { FDownloadCSS = Value; }
  const std::string& MainURI() const { return FMainURI; }
  void SetMainURI(const std::string& Value) { FMainURI = Value; }
  TSnapshotState State() const { return FState; }
  void SetState(TSnapshotState Value) { FState = Value; }
  double CreationTime() const { return FCreationTime; }
  void SetCreationTime(double Value) { FCreationTime = Value; }
  double LastCheckTime() const { return FLastCheckTime; }
  void SetLastCheckTime(double Value) { FLastCheckTime = Value; }
  int32_t ChangeStatus() const { return FChangeStatus; }
  void SetChangeStatus(int32_t Value) { FChangeStatus = Value; }
  double LastChange() const { return FLastChange; }
  void SetLastChange(double Value) { FLastChange = Value; }

  // New links and images found by the run, one per entry.
  std::vector<std::string>& NewLinks() { return FNewLinks; }
  // For readers of a const snapshot. The non-const overload hands out the member itself, so
  // callers add or clear entries in place, and the reference is good only while the snapshot
  // lives.
  const std::vector<std::string>& NewLinks() const { return FNewLinks; }
  std::vector<std::string>& NewImages() { return FNewImages; }
  const std::vector<std::string>& NewImages() const { return FNewImages; }

private:
  std::string FParentGUID;
  bool FPermanent = false;
  bool FCheckFrames = false;
  bool FDownloadImages = false;
  bool FDownloadCSS = false;
  std::string FMainURI;
  TSnapshotState FState = ss_NotLoaded;
  double FCreationTime = 0;
  double FLastCheckTime = 0;
  int32_t FChangeStatus = 0;
  double FLastChange = 0;
  std::vector<std::string> FNewLinks;
  std::vector<std::string> FNewImages;
};

enum TMainViewStyle : int32_t {
  mvs_LeftTopBrowser = 0,
  mvs_LeftBrowser = 1,
  mvs_TopBrowser = 2,
  mvs_BrowserHidden = 3,
  mvs_BrowserFull = 4,
};

// The two current ids are set through AssignIfChanged and the view settings through
// AssignModified, so a new setter has to pick the helper of the group it belongs to.
class TBCSettings : public TItem {
public:
  const char* ClassName() const override { return "TBCSettings"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void InitItem() override;
  void Clear() override;

  int32_t CurrentFolderId() const { return FCurrentFolderId; }
  void SetCurrentFolderId(int32_t Value) { AssignIfChanged(FCurrentFolderId, Value); }
  int32_t CurrentBookmarkId() const { return FCurrentBookmarkId; }
  void SetCurrentBookmarkId(int32_t Value) { AssignIfChanged(FCurrentBookmarkId, Value); }
  TMainViewStyle ViewStyle() const { return FViewStyle; }
  void SetViewStyle(TMainViewStyle Value) { AssignModified(FViewStyle, Value); }
  bool FastInfoVisible() const { return FFastInfoVisible; }
  void SetFastInfoVisible(bool Value) { AssignModified(FFastInfoVisible, Value); }
  int32_t FolderViewWidth() const { return FFolderViewWidth; }
  void SetFolderViewWidth(int32_t Value) { AssignModified(FFolderViewWidth, Value); }
  int32_t BookmarkViewHeight() const { return FBookmarkViewHeight; }
  void SetBookmarkViewHeight(int32_t Value) { AssignModified(FBookmarkViewHeight, Value); }
  int32_t FastInfoHeight() const { return FFastInfoHeight; }
  void SetFastInfoHeight(int32_t Value) { AssignModified(FFastInfoHeight, Value); }
  const std::string& ListViewCols() const { return FListViewCols; }
  void SetListViewCols(const std::string& Value) { AssignModified(FListViewCols, Value); }

private:
  int32_t FCurrentFolderId = 0;
  // Starts at -1 while the folder id starts at 0, so one test for "still at its initial value"
  // does not fit both.
  int32_t FCurrentBookmarkId = -1;
  TMainViewStyle FViewStyle = mvs_LeftTopBrowser;
  bool FFastInfoVisible = true;
  int32_t FFolderViewWidth = 0;
  int32_t FBookmarkViewHeight = 0;
  int32_t FFastInfoHeight = 0;
  std::string FListViewCols;
};

}  // namespace twk
