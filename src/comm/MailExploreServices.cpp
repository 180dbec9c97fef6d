/*
 * Builds the mail about a changed snapshot in two stages. PrepareSnapshotChangeMail does the work
 * that needs the collection and returns an object that holds the finished TSendMail; Send and
 * Abort on that object just pass the call on.
 */
#include "comm/MailExploreServices.h"

#include "comm/SendMail.h"

namespace twk {

namespace {

class TSnapshotChangeMail : public TChangeMail {
public:
  explicit TSnapshotChangeMail(std::unique_ptr<TSendMail> Mail) : FMail(std::move(Mail)) {}
  void Send(const std::function<void(const std::string&)>& Log) override {
    // The log hook is set before sending, so it receives the session's messages from the start.
    FMail->OnLog = Log;
    FMail->Send();
  }
  void Abort() override { FMail->Abort(); }

private:
  std::unique_ptr<TSendMail> FMail;
};

}  // namespace

std::unique_ptr<TChangeMail> PrepareSnapshotChangeMail(TBookmarkCollection& Collection, TConnectionSettings& Settings,
                                                       const TSnapshot& Snapshot, const std::string& Recipients,
                                                       const std::string& Subject, const std::string& CaFile) {
  auto Mail = std::make_unique<TSendMail>(Collection, Settings);
  Mail->SetCaFile(CaFile);
  Mail->SetRecipients(Recipients);
  std::string OneLine = Subject;
  // Header text with such characters is refused with an exception, so they are replaced one for
  // one: a CR LF pair becomes two blanks.
  for (char& C : OneLine)
    if (C == '\r' || C == '\n' || C == '\0') C = ' ';
  // Change mails always show what changed.
  Mail->PrepareMessage(OneLine, Snapshot.ID(), true, true, false);
  // The wrapper takes ownership; if preparing throws, the mail is freed here.
  return std::make_unique<TSnapshotChangeMail>(std::move(Mail));
}

std::unique_ptr<TChangeMail> TMailExploreServices::PrepareChangeMail(TBookmarkCollection& Collection, const TBookmark&,
                                                                     const TSnapshot& Snapshot,
                                                                     const std::string& Recipients,
                                                                     const std::string& Subject) {
  return PrepareSnapshotChangeMail(Collection, FSettings, Snapshot, Recipients, Subject, FCaFile);
}

}  // namespace twk
