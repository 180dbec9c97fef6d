// What the exploring threads share within one run of the engine: a limit on the requests that go
// to one host at once (politeness towards the sites explored), and the style sheets and images
// already fetched, so that resources shared by many bookmarks of one site are fetched once.
// Both are safe to use from several threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "items/UrlItems.h"

namespace twk {

class THostLimiter {
public:
  // At most PerHost requests to one host at once; 0 or less: no limit.
  void SetLimit(int PerHost);
  int Limit() const;

  // Holds one request slot of a host until it goes.
  class TSlot {
  public:
    TSlot() = default;
    TSlot(TSlot&& Other) noexcept : FOwner(Other.FOwner), FHost(std::move(Other.FHost)) { Other.FOwner = nullptr; }
    TSlot& operator=(TSlot&&) = delete;
    ~TSlot();

  private:
    friend class THostLimiter;
    TSlot(THostLimiter* Owner, std::string Host) : FOwner(Owner), FHost(std::move(Host)) {}
    THostLimiter* FOwner = nullptr;
    std::string FHost;
  };

  // Waits for a free slot of Url's host (host and port, letter case ignored). The wait ends
  // early, with no slot, when Cancelled turns true (it is asked every 50 ms).
  TSlot Acquire(const std::string& Url, const std::function<bool()>& Cancelled);

private:
  void Release(const std::string& Host);

  mutable std::mutex FLock;
  std::condition_variable FFreed;
  std::map<std::string, int> FBusy;
  int FLimit = 2;
};

class TResourceCache {
public:
  // Resources beyond this many bytes in all are not kept.
  static constexpr size_t kMaxBytes = 64u << 20;

  // A copy of the URL item and the content fetched for Url in this run: true when there is one,
  // waiting while another thread is fetching it. False when the caller is to fetch it: it must
  // then call Put, or Abandon when the fetch failed, so that waiting threads go on. Cancelled
  // ends a wait early (asked every 50 ms).
  bool FindOrClaim(const std::string& Url, TURL& Item, std::string& Content, const std::function<bool()>& Cancelled);
  void Put(const std::string& Url, const TURL& Item, const std::string& Content);
  void Abandon(const std::string& Url);
  void Clear();

private:
  struct TEntry {
    std::unique_ptr<TURL> Item;  // null while its fetch runs
    std::string Content;
  };
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::unordered_map<std::string, TEntry> FEntries;  // by the URL's normal form
  size_t FBytes = 0;
};

}  // namespace twk
