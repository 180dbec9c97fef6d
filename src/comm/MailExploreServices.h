// The change mail of exploring, sent through TSendMail: the new snapshot with its changes
// highlighted and the bookmark table, to the action's addresses.
#pragma once

#include <memory>
#include <string>

#include "explore/Tarnwick.h"

namespace twk {

class TConnectionSettings;

// Reads the snapshot for the change mail (main thread); the result sends it (any thread).
// Line breaks in the subject (a bookmark name may hold them) become blanks. Throws
// ESendMailError or TSnapshotManagerException when the mail cannot be built.
std::unique_ptr<TChangeMail> PrepareSnapshotChangeMail(TBookmarkCollection& Collection, TConnectionSettings& Settings,
                                                       const TSnapshot& Snapshot, const std::string& Recipients,
                                                       const std::string& Subject, const std::string& CaFile = "");

// The services of a front end that has no sound and no browser: mail only.
class TMailExploreServices : public TExploreServices {
public:
  explicit TMailExploreServices(TConnectionSettings& Settings) : FSettings(Settings) {}
  std::unique_ptr<TChangeMail> PrepareChangeMail(TBookmarkCollection& Collection, const TBookmark& Bookmark,
                                                 const TSnapshot& Snapshot, const std::string& Recipients,
                                                 const std::string& Subject) override;
  void SetCaFile(const std::string& Value) { FCaFile = Value; }

private:
  TConnectionSettings& FSettings;
  std::string FCaFile;
};

}  // namespace twk
