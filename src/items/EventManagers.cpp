#include "items/EventManagers.h"

#include <algorithm>

namespace twk {

TEventManager::TEventManager(const char* ClassName) : TMyObject(ClassName) {}

TEventManager::~TEventManager() {
  // Detach every link, last to first, so none keeps pointing at a dead manager.
  while (!FLinks.empty()) FLinks.back()->SetEventManager(nullptr);
}

void TEventManager::AddLink(TEventLink* Link) {
  if (std::find(FLinks.begin(), FLinks.end(), Link) != FLinks.end())
    throw TEventManagerException("TEventManager.AddLink: Link already exists.");
  FLinks.push_back(Link);
}

void TEventManager::RemoveLink(TEventLink* Link) {
  const auto It = std::find(FLinks.begin(), FLinks.end(), Link);
  if (It == FLinks.end()) throw TEventManagerException("TEventManager.RemoveLink: Link not found.");
  const std::ptrdiff_t Position = It - FLinks.begin();
  FLinks.erase(It);
  // Deliveries in progress step back over the removed place, so that the link after it is still
  // reached (a handler that closes its window unsubscribes in the middle of a delivery).
  for (std::ptrdiff_t* Cursor : FCursors)
    if (Position <= *Cursor) --*Cursor;
}

void TEventManager::EnableEvents() {
  if (FDisableCount > 0) --FDisableCount;
}

void TEventManager::DisableEvents() { ++FDisableCount; }

void TEventManager::DoEvent(TEventSender Sender, const TEventData& EventData) {
  struct TDepthGuard {
    int32_t& Depth;
    explicit TDepthGuard(int32_t& D) : Depth(D) { ++Depth; }
    ~TDepthGuard() { --Depth; }
  } Guard(FDispatchDepth);
  // The count is re-read before every delivery, so links added by a handler are reached;
  // RemoveLink moves the cursor back over a link removed meanwhile, so none is skipped or
  // reached after its removal.
  std::ptrdiff_t I = 0;
  FCursors.push_back(&I);
  struct TCursorGuard {
    std::vector<std::ptrdiff_t*>& Cursors;
    ~TCursorGuard() { Cursors.pop_back(); }
  } CursorGuard{FCursors};
  for (; I < static_cast<std::ptrdiff_t>(FLinks.size()); ++I) {
    FLinks[static_cast<size_t>(I)]->HandleEvent(Sender, EventData);
    if (!EventsEnabled()) break;
  }
}

void TEventManager::SendEvent(TEventSender Sender, int32_t EventType, int32_t ItemId, const std::string& Text,
                              int32_t ParentId, int32_t ItemKind) {
  if (!EventsEnabled()) return;
  DoEvent(Sender, TEventData{EventType, ItemId, Text, ParentId, ItemKind});
}

TEventLink::~TEventLink() { SetEventManager(nullptr); }

void TEventLink::SetEventManager(TEventManager* Manager) {
  if (Manager == FEventManager) return;
  if (FEventManager) {
    TEventManager* Old = FEventManager;
    FEventManager = nullptr;
    Old->RemoveLink(this);
  }
  if (Manager) Manager->AddLink(this);
  FEventManager = Manager;
}

void TEventLink::HandleEvent(TEventSender Sender, const TEventData& EventData) {
  if (FActive && FOnCommonEvent) FOnCommonEvent(Sender, EventData);
}

}  // namespace twk
