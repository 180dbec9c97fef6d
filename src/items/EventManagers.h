// The observer mechanism of the program. Whatever others watch (item collections, data drivers,
// the bookmark collection, the snapshot manager, the application) is a TEventManager; a watcher
// owns a TEventLink pointed at a manager and receives each event as a TEventData record through
// the link's handler. Managers chain by owning a link on another manager that re-raises what it
// receives. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "items/ObjectCounts.h"
#include "platform/Exceptions.h"

namespace twk {

enum TItemCollectionEvent : int32_t {
  ice_CurrentItemChanged = 1,
  ice_ItemUpdated = 2,
  ice_ItemMoved = 3,
  ice_ItemAppended = 4,
  ice_ItemDeleted = 7,
  ice_ItemRestored = 8,
  ice_ItemLocked = 9,
  ice_ItemUnlocked = 10,
  ice_RefreshAll = 11,
  ice_ExploreState = 20,
  ice_ExploreStatus = 21,
  ice_ExploreProgress = 22,
  ice_ExploreLog = 23,
  ice_ExploreStarted = 24,
  ice_ExploreFinished = 25,
  ice_ItemSelected = 26,
  ice_SnapshotSelected = 27,
  ice_ItemActivated = 28,
  ice_ShowItem = 29,
  ice_CurrentFolderChanged = 30,
  ice_CurrentBookmarkChanged = 31,
  ice_CurrentSnapshotChanged = 32,
  ice_FolderContentChanged = 33,
  ice_Progress = 40,
  ice_StatusText = 41,
  ice_TitleText = 42,
  ice_ShowAlert = 43,
  ice_BeforeCloseCollection = 100,
  ice_AppRestored = 101,
  ice_AfterOpenCollection = 102,
  ice_ContentReleased = 201,
  ice_SnapshotErased = 202,
  ice_MainViewCommand = 300,
};

struct TEventData {
  int32_t EventType = 0;
  int32_t ItemId = 0;
  std::string Text;
  int32_t ParentId = 0;  // for progress codes: the position
  int32_t ItemKind = 0;  // for progress codes: the maximum
};

// The object that raised an event, compared by identity only; may be null.
using TEventSender = const void*;
using TCommonEvent = std::function<void(TEventSender Sender, const TEventData& EventData)>;

class TEventManagerException : public ETwkException {
public:
  using ETwkException::ETwkException;
};

class TEventLink;

class TEventManager : public TMyObject {
public:
  explicit TEventManager(const char* ClassName = "TEventManager");
  ~TEventManager() override;

  virtual void AddLink(TEventLink* Link);
  virtual void RemoveLink(TEventLink* Link);
  virtual void EnableEvents();
  virtual void DisableEvents();
  virtual void DoEvent(TEventSender Sender, const TEventData& EventData);
  virtual void SendEvent(TEventSender Sender, int32_t EventType, int32_t ItemId, const std::string& Text,
                         int32_t ParentId, int32_t ItemKind);

  bool EventsEnabled() const { return FDisableCount == 0; }
  bool IsBusy() const { return FDispatchDepth > 0; }
  int32_t DisableCount() const { return FDisableCount; }
  size_t LinkCount() const { return FLinks.size(); }

private:
  std::vector<TEventLink*> FLinks;  // not owned
  std::vector<std::ptrdiff_t*> FCursors;  // the positions of the deliveries in progress, innermost last
  int32_t FDisableCount = 0;
  int32_t FDispatchDepth = 0;
};

class TEventLink {
public:
  TEventLink() = default;
  TEventLink(const TEventLink&) = delete;
  TEventLink& operator=(const TEventLink&) = delete;
  virtual ~TEventLink();

  TEventManager* EventManager() const { return FEventManager; }
  void SetEventManager(TEventManager* Manager);

  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }

  const TCommonEvent& OnCommonEvent() const { return FOnCommonEvent; }
  void SetOnCommonEvent(TCommonEvent Handler) { FOnCommonEvent = std::move(Handler); }

  virtual void HandleEvent(TEventSender Sender, const TEventData& EventData);

private:
  friend class TEventManager;
  TEventManager* FEventManager = nullptr;
  bool FActive = false;
  TCommonEvent FOnCommonEvent;
};

}  // namespace twk
