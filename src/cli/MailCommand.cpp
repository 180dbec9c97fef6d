/*
 * Registers a mail subcommand that sends one stored snapshot over SMTP. The action first settles
 * the recipients, so a mistake in them shows before the collection is opened. It then picks a
 * subject and lets one sender object prepare the message and send it, with recipients, log and
 * certificate file set on that object beforehand.
 */
#include "cli/MailCommand.h"

#include <iostream>

#include "cli/CollectionAccess.h"
#include "collection/ContentManagers.h"
#include "comm/SendMail.h"
#include "platform/DebugLog.h"
#include "settings/AppSettings.h"

namespace twk::cli {

namespace {

struct TMailArgs {
  std::string Id;
  std::string To;
  std::string Subject;
  // Lets the action tell a missing --subject from one given as an empty text. The option belongs
  // to the CLI11 app, which must still exist when the action runs.
  CLI::Option* SubjectOption = nullptr;
  bool Highlight = false;
  bool Attach = false;
  bool NoHeader = false;
  bool Verbose = false;
  std::string CaFile;
};

}  // namespace

void RegisterMailCommand(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option) {
  auto Args = std::make_shared<TMailArgs>();
  CLI::App* Mail = App.add_subcommand("mail", "Mail a stored snapshot as an HTML message over the SMTP settings");
  Mail->add_option("SNAPSHOT", Args->Id, "Snapshot ID")->required();
  Mail->add_option("--to", Args->To,
                   "Recipients, separated by \",\" or \";\" (default: the SmtpDefaultRecipients setting)")
      ->type_name("ADDRESSES");
  Args->SubjectOption = Mail->add_option("--subject", Args->Subject, "Subject (default: the bookmark's URL)");
  Mail->add_flag("--highlight", Args->Highlight, "Show the snapshot's new text highlighted");
  Mail->add_flag("--attach", Args->Attach,
                 "Also send the snapshot's other stored files: embedded where the page shows them, else attached");
  Mail->add_flag("--no-header", Args->NoHeader, "Leave out the table describing the bookmark");
  Mail->add_flag("--verbose", Args->Verbose, "Write the SMTP session's steps to standard error");
  Mail->add_option("--ca-file", Args->CaFile, "Trust the certificate authorities in this PEM file instead of the system's");
  Mail->callback([&Action, Args, Option] {
    Action = [Args, Option] {
      const int32_t Id = ParseId(Args->Id);
      RequireUtf8(Args->To, "The recipients");
      RequireUtf8(Args->Subject, "The subject");
      TConnectionSettings& Settings = ConnectionSettings();
      const std::string To = IsBlank(Args->To) ? Settings.SmtpDefaultRecipients() : Args->To;
      if (IsBlank(To)) throw EUsageError("Name the recipients: --to ADDRESSES (or set SmtpDefaultRecipients)");
      // Recipients that do not parse are a usage error, found before the file is opened.
      try {
        // Parsed only as a test, and the result is dropped; the sender gets the text itself below.
        // A text that is not blank may still name nobody.
        if (ParseAddressList(To).empty()) throw EUsageError("Name the recipients: --to ADDRESSES");
      } catch (const ESendMailError& E) {
        throw EUsageError(E.what());
      }
      WithCollection(*Option, [&](TUdbBookmarkCollection& C) {
        TSendMail Sender(C, Settings);
        Sender.SetCaFile(Args->CaFile);
        if (Args->Verbose) Sender.OnLog = [](const std::string& Line) { PrintError(Line); };
        Sender.SetRecipients(To);
        std::string Subject = Args->Subject;
        // An explicit --subject "" has a count of 1 and stays empty; only a missing option brings
        // in the proposed subject.
        if (Args->SubjectOption->count() == 0) {
          // The bookmark's URL, as the mail dialog proposes.
          std::unique_ptr<TSnapshot> S;
          std::unique_ptr<TBookmark> B;
          try {
            // S stays null without a snapshot manager or when reading throws. If only the bookmark
            // cannot be had, B alone stays null and the snapshot's address is used.
            if (C.SnapMgr()) S = C.SnapMgr()->GetSnapshot(Id);
            if (S) B = C.GetBookmark(S->ParentId());
          } catch (const std::exception&) {
            // Reported below, or the snapshot's own address stands in.
          }
          // Thrown outside the try block, whose handler would otherwise swallow it.
          if (!S) throw ESendMailError(Format("Snapshot (%d) not found", Id));
          // A URL can carry a user name and password, which would otherwise reach the recipients
          // in the subject.
          Subject = HideUrlCredentials(B ? B->Url() : S->MainURI());
        }
        // Must come before Send, which takes no arguments and relies on what was prepared here.
        Sender.PrepareMessage(Subject, Id, !Args->NoHeader, Args->Highlight, Args->Attach);
        Sender.Send();
        std::string Names;
        // Names the addresses the sender parsed, not the text as typed, with a comma between them.
        for (const TMailAddress& A : Sender.To()) Names += (Names.empty() ? "" : ", ") + A.Address;
        std::cout << Format("Snapshot %d sent to %s\n", Id, Names.c_str());
      });
    };
  });
}

}  // namespace twk::cli
