/*
 * Describes the fields of three kinds of bookmark sub-item by name and computes the texts and
 * times derived from them. Each ClassProps builds its table on the first call and hands out the
 * same one afterwards; Published returns it for code that knows the object only through its base.
 * Values read by name pass through the ordinary setters, so the limits those keep hold for stored
 * data too. Enumeration values are cast from integers without a range check, which is why the
 * TSchedule methods test the unit before using it as an index.
 */
#include "items/Schedules.h"

#include "platform/DateTimes.h"
#include "platform/StrUtils.h"

namespace twk {

// Position is the ordinal: EnumName(5) returns "bs_Changed". The order must therefore follow
// TBookmarkState from 0 to 8, and a new state needs its name at the matching place.
static const std::initializer_list<const char*> kBookmarkStateNames = {
    "bs_NotLoaded", "bs_Queued",  "bs_Exploring",   "bs_Aborted",     "bs_NotChanged",
    "bs_Changed",   "bs_Visited", "bs_Unavailable", "bs_NotSupported"};

const TPropTable& TWebInfo::ClassProps() {
  using C = TWebInfo;
  // The null parent means a walk of this table visits just the properties listed here. State and
  // SavedState are separate entries with the same names but different setters.
  static const TPropTable Table(
      nullptr,
      {
          EnumProp<C, TBookmarkState>("State", &C::State, &C::SetState, kBookmarkStateNames),
          EnumProp<C, TBookmarkState>("SavedState", &C::SavedState, &C::SetSavedState, kBookmarkStateNames),
          IntegerProp<C>("ChangeStatus", &C::ChangeStatus, &C::SetChangeStatus),
          StringProp<C>("Status", &C::Status, &C::SetStatus),
          IntegerProp<C>("ProgressPos", &C::ProgressPos, &C::SetProgressPos),
          DateTimeProp<C>("LastVisited", &C::LastVisited, &C::SetLastVisited),
          DateTimeProp<C>("LastCheck", &C::LastCheck, &C::SetLastCheck),
          DateTimeProp<C>("LastChange", &C::LastChange, &C::SetLastChange),
          IntegerProp<C>("ExactCode", &C::ExactCode, &C::SetExactCode),
          IntegerProp<C>("SmartCode", &C::SmartCode, &C::SetSmartCode),
          StringProp<C>("WebDescription", &C::WebDescription, &C::SetWebDescription),
          StringProp<C>("WebKeywords", &C::WebKeywords, &C::SetWebKeywords),
          IntegerProp<C>("Snapshot_id", &C::Snapshot_id, &C::SetSnapshot_id),
      });
  return Table;
}

const TPropTable& TWebInfo::Published() const { return ClassProps(); }

void TWebInfo::Clear() {
  TItem::Clear();
  // The fields are assigned directly, so these resets do not go through AssignModified as the
  // setters for the same fields do.
  FState = bs_NotLoaded;
  FChangeStatus = 0;
  FLastVisited = FLastCheck = FLastChange = 0;
  FExactCode = FSmartCode = 0;
  FSnapshot_id = 0;
}

void TWebInfo::SetSavedState(TBookmarkState Value) {
  // The two passing states leave the earlier saved state as it was: after bs_Changed, a call with
  // bs_Queued still leaves bs_Changed.
  if (Value == bs_Queued || Value == bs_Exploring) return;
  AssignModified(FSavedState, Value);
}

const TPropTable& TActions::ClassProps() {
  using C = TActions;
  static const TPropTable Table(nullptr,
                                {
                                    BooleanProp<C>("DoIfUpdated", &C::DoIfUpdated, &C::SetDoIfUpdated),
                                    BooleanProp<C>("DoIfDead", &C::DoIfDead, &C::SetDoIfDead),
                                    BooleanProp<C>("ShowNotif", &C::ShowNotif, &C::SetShowNotif),
                                    BooleanProp<C>("StartBrowser", &C::StartBrowser, &C::SetStartBrowser),
                                    BooleanProp<C>("PlaySound", &C::PlaySound, &C::SetPlaySound),
                                    StringProp<C>("SoundFile", &C::SoundFile, &C::SetSoundFile),
                                    BooleanProp<C>("SendEmail", &C::SendEmail, &C::SetSendEmail),
                                    BooleanProp<C>("EmailHighlightContent", &C::EmailHighlightContent,
                                                   &C::SetEmailHighlightContent),
                                    StringProp<C>("EmailAddresses", &C::EmailAddresses, &C::SetEmailAddresses),
                                    BooleanProp<C>("Download", &C::Download, &C::SetDownload),
                                    StringProp<C>("Filename", &C::Filename, &C::SetFilename),
                                    BooleanProp<C>("RunProgram", &C::RunProgram, &C::SetRunProgram),
                                    StringProp<C>("ProgramFile", &C::ProgramFile, &C::SetProgramFile),
                                });
  return Table;
}

const TPropTable& TActions::Published() const { return ClassProps(); }

std::string TActions::DescriptionText() const {
  // The order here is the order of the text and differs from the property table, which has
  // StartBrowser before PlaySound. FEmailHighlightContent is left out, as it is a detail of the
  // e-mail and not an action.
  const std::pair<bool, const char*> Flags[] = {
      {FDoIfUpdated, "Do if updated"}, {FDoIfDead, "Do if dead"},   {FShowNotif, "Message Box"},
      {FPlaySound, "Play Sound"},      {FStartBrowser, "Start Browser"}, {FSendEmail, "Send E-mail"},
      {FDownload, "Download"}, {FRunProgram, "Run Program"}};
  std::string Text;
  for (const auto& [Set, Name] : Flags) {
    if (!Set) continue;
    // The separator is added before a name once some text exists, so skipped flags leave no stray
    // " / ": updated and download alone give "Do if updated / Download".
    if (!Text.empty()) Text += " / ";
    Text += Name;
  }
  return Text;
}

const TPropTable& TSchedule::ClassProps() {
  using C = TSchedule;
  // The unit names follow the ordinals of TTimeUnit, as do kUnitDays, kSingle and kPlural below; a
  // new unit needs an entry in all four and a wider range test. A stored Interval of 0 comes in
  // through SetInterval and becomes 1.
  static const TPropTable Table(
      nullptr,
      {
          EnumProp<C, TTimeUnit>("TimeUnit", &C::TimeUnit, &C::SetTimeUnit,
                                 {"tuSeconds", "tuMinutes", "tuHours", "tuDays", "tuWeeks", "tuMonthes"}),
          IntegerProp<C>("Interval", &C::Interval, &C::SetInterval),
      });
  return Table;
}

const TPropTable& TSchedule::Published() const { return ClassProps(); }

double TSchedule::NextCheckTime(double LastCheck) const {
  // Date-times count in days, so each factor is the length of one unit in days, such as 1/24 for
  // an hour.
  static const double kUnitDays[] = {1.0 / 86400, 1.0 / 1440, 1.0 / 24, 1.0, 7.0, 30.0};
  if (FTimeUnit < tuSeconds || FTimeUnit > tuMonthes) return kNeverTime;
  const double CurrentTime = Now();
  // A LastCheck ahead of the clock, for instance after the clock was set back, would otherwise
  // delay the next check by more than one interval from now.
  const double Base = LastCheck > CurrentTime ? CurrentTime : LastCheck;
  // With a past LastCheck of 45000.0 and 6 hours, the result is 45000.0 + 6 * 1/24 = 45000.25.
  return Base + FInterval * kUnitDays[FTimeUnit];
}

std::string TSchedule::DescriptionText() const {
  static const char* const kSingle[] = {"Every second", "Every minute", "Hourly", "Daily", "Weekly", "Monthly"};
  static const char* const kPlural[] = {"seconds", "minutes", "hours", "days", "weeks", "monthes"};
  if (FTimeUnit < tuSeconds || FTimeUnit > tuMonthes) return {};
  // An interval of 1 has its own wording; the plural form below would give "Every 1 days".
  if (FInterval == 1) return kSingle[FTimeUnit];
  return Format("Every %d %s", FInterval, kPlural[FTimeUnit]);
}

}  // namespace twk
