// TOfflineManager answers the browser pane's requests while it shows a stored snapshot: every
// page, frame, style sheet and image it asks for is looked up among the snapshot's stored URLs and
// served from the stored contents. It also obeys command URLs (see offline/OfflineUrls.h) that
// switch it to a snapshot and mode.
//
// What a request gets:
//   - om_Online: everything passes through to the network (oa_PassThrough).
//   - om_Snapshot, om_Highlight: a URL the snapshot holds is served from it (oa_Content); a URL it
//     does not hold, or any URL while no snapshot is set, is oa_NotFound. Offline reading never
//     fetches.
//   - A stored HTML page that redirected when it was explored answers oa_Redirect to the place it
//     was really read from, so its relative links resolve there.
//   - A command URL, obeyed only for the program's own navigations, answers oa_Redirect to its
//     target (an http or https URL; any other target is oa_NotFound and changes nothing).
// Requests may come in the own schemes ("twk-http://..."); redirects then point into them too.
//
// Threads: all state is the main thread's. GetData is the one entry for other threads; it hands
// the request to the main thread and waits. The manager must outlive the GetData calls in
// progress; a request still queued when it goes, or dropped because the main thread no longer
// accepts work, answers oa_Failed.
//
// At most one manager exists at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "collection/ContentManagers.h"
#include "explore/MainThread.h"
#include "offline/OfflinePages.h"
#include "offline/OfflineUrls.h"

namespace twk {

enum TOfflineAnswerKind : int32_t {
  oa_PassThrough,  // not ours to answer: the browser fetches the URL as usual
  oa_Content,      // ContentType, Charset and Data are the stored resource
  oa_Redirect,     // go to Location; Data is a redirect page for browsers that cannot be told
  oa_NotFound,     // the snapshot does not hold the URL
  oa_Failed,       // the stored content could not be read; Data is kGetDataFailed
};

struct TOfflineAnswer {
  TOfflineAnswerKind Kind = oa_PassThrough;
  std::string ContentType;  // the stored media type ("text/html", "image/png", ...)
  std::string Charset;      // the stored character set of the content; empty when unknown
  std::string Data;
  std::string Location;
};

// The offline manager's own log: the latest lines, oldest first.
class TOfflineLog {
public:
  static constexpr size_t kMaxLines = 1000;
  void Add(std::string Line);
  void Clear() { FLines.clear(); }
  const std::deque<std::string>& Lines() const { return FLines; }

private:
  std::deque<std::string> FLines;
};

class TOfflineManager {
public:
  // Throws EProgramError "PROGRAM ERROR: NSHandler already installed" while another manager
  // exists. Snapshots and Main must outlive the manager.
  TOfflineManager(TSnapshotManager& Snapshots, TMainThread& Main);
  ~TOfflineManager();
  TOfflineManager(const TOfflineManager&) = delete;
  TOfflineManager& operator=(const TOfflineManager&) = delete;

  // Main thread. A different ID drops the loaded URL list; -1 (or 0) is no snapshot. Set it to
  // -1 when the collection closes: IDs of another file name other snapshots.
  void SetSnapshot(int32_t Id);
  int32_t SnapshotId() const { return FSnapshotId; }
  void SetMode(TOfflineMode Value);
  TOfflineMode Mode() const { return FMode; }
  // The request being (or last) answered, in normal form; the target of a command URL.
  const std::string& RequestUri() const { return FRequestUri; }
  bool UrlsLoaded() const { return FUrlsLoaded; }

  // Main thread: the answer to a request for Url. CommandsAllowed says the request is one of
  // the program's own navigations; otherwise a command URL is an ordinary URL.
  TOfflineAnswer Answer(const std::string& Url, bool CommandsAllowed);
  // Any thread: Answer run on the main thread. A request that cannot be answered there (the
  // main thread drops it, or Answer fails) answers oa_Failed.
  TOfflineAnswer GetData(const std::string& Url, bool CommandsAllowed);

  // Main thread.
  TOfflineLog& Log() { return FLog; }

private:
  void RequireMainThread(const char* Operation) const;
  TOfflineAnswer AnswerRequest(const std::string& Url, bool CommandsAllowed);
  TOfflineAnswer AnswerFromSnapshot(bool OwnScheme);
  TOfflineAnswer RedirectTo(const std::string& RealUrl, bool OwnScheme);
  void LoadUrls();
  // One line to the manager's log and to the debug log.
  void Note(const std::string& Line);

  TSnapshotManager& FSnapshots;
  TMainThread& FMain;
  // Read by jobs that GetData queued: false once the manager is gone (both on the main thread).
  std::shared_ptr<bool> FAlive;
  int32_t FSnapshotId = -1;
  bool FUrlsLoaded = false;
  TUrlList FSnapshotUrls{true};
  // The bookmark of the loaded snapshot: the key of contents whose URL item has no GUID.
  std::string FSnapshotGuid;
  std::string FRequestUri;
  TOfflineMode FMode = om_Online;
  TOfflineLog FLog;
};

}  // namespace twk
