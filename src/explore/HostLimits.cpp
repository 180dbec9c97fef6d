/*
 * Threads wait here for two things: a free request slot of a host, and a resource another thread
 * is already fetching. A slot is counted per host and given back by its destructor. A cache miss
 * leaves an empty entry as a claim, which Put fills or Abandon removes. Waiters recheck their
 * condition on a wake-up or after 50 ms.
 */
#include "explore/HostLimits.h"

#include <chrono>

#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

void THostLimiter::SetLimit(int PerHost) {
  std::lock_guard<std::mutex> Guard(FLock);
  FLimit = PerHost;
  FFreed.notify_all();
}

int THostLimiter::Limit() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLimit;
}

THostLimiter::TSlot::~TSlot() {
  // A moved-from slot, or one from a cancelled wait, has no owner and gives nothing back.
  if (FOwner) FOwner->Release(FHost);
}

THostLimiter::TSlot THostLimiter::Acquire(const std::string& Url, const std::function<bool()>& Cancelled) {
  const TUrlParts P = SplitUrl(Url);
  std::string Host = LowerCase(P.Host) + ":" + P.Port;
  std::unique_lock<std::mutex> Guard(FLock);
  // The limit is read again on each pass, so SetLimit also affects threads already waiting.
  while (FLimit > 0 && FBusy[Host] >= FLimit) {
    if (Cancelled && Cancelled()) return TSlot();
    FFreed.wait_for(Guard, std::chrono::milliseconds(50));
  }
  // Counted even without a limit, so one set later includes the requests already running.
  ++FBusy[Host];
  return TSlot(this, std::move(Host));
}

void THostLimiter::Release(const std::string& Host) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (auto It = FBusy.find(Host); It != FBusy.end() && --It->second <= 0) FBusy.erase(It);
  // Waiters for different hosts share this condition; waking just one could pick the wrong host's.
  FFreed.notify_all();
}

bool TResourceCache::FindOrClaim(const std::string& Url, TURL& Item, std::string& Content,
                                 const std::function<bool()>& Cancelled) {
  const std::string Key = NormalizeUrl(Url);
  std::unique_lock<std::mutex> Guard(FLock);
  while (true) {
    const auto It = FEntries.find(Key);
    if (It == FEntries.end()) {
      FEntries.emplace(Key, TEntry());  // claimed: this caller fetches it
      return false;
    }
    if (It->second.Item) {
      CopyItem(*It->second.Item, Item);
      Content = It->second.Content;
      return true;
    }
    if (Cancelled && Cancelled()) return false;
    FChanged.wait_for(Guard, std::chrono::milliseconds(50));
  }
}

void TResourceCache::Put(const std::string& Url, const TURL& Item, const std::string& Content) {
  std::lock_guard<std::mutex> Guard(FLock);
  const std::string Key = NormalizeUrl(Url);
  if (FBytes + Content.size() > kMaxBytes) {
    FEntries.erase(Key);  // too much kept already: the next one fetches it itself
  } else {
    TEntry& Entry = FEntries[Key];
    // The first result stays; storing a second would count its bytes twice.
    if (!Entry.Item) {
      Entry.Item = MakeItem<TURL>();
      CopyItem(Item, *Entry.Item);
      Entry.Content = Content;
      FBytes += Content.size();
    }
  }
  FChanged.notify_all();
}

void TResourceCache::Abandon(const std::string& Url) {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto It = FEntries.find(NormalizeUrl(Url));
  // Only an unfilled claim goes; a stored resource stays.
  if (It != FEntries.end() && !It->second.Item) FEntries.erase(It);
  FChanged.notify_all();
}

void TResourceCache::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FEntries.clear();
  FBytes = 0;
  FChanged.notify_all();
}

}  // namespace twk
