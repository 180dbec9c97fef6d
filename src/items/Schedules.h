// The sub-items every bookmark owns: TWebInfo (the result of the last exploring), TActions
// (what to do when the page changed or died) and TSchedule (how often to explore it).
#pragma once

#include <string>

#include "items/Items.h"

namespace twk {

enum TBookmarkState : int32_t {
  bs_NotLoaded = 0,
  bs_Queued = 1,
  bs_Exploring = 2,
  bs_Aborted = 3,
  bs_NotChanged = 4,
  bs_Changed = 5,
  bs_Visited = 6,
  bs_Unavailable = 7,
  bs_NotSupported = 8,
};

// "Never" as a date-time: far beyond any real date.
constexpr double kNeverTime = 999999.99;

class TWebInfo : public TItem {
public:
  const char* ClassName() const override { return "TWebInfo"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();
  void Clear() override;

  TBookmarkState State() const { return FState; }
  void SetState(TBookmarkState Value) { AssignModified(FState, Value); }
  TBookmarkState SavedState() const { return FSavedState; }
  // Keeps only lasting states: bs_Queued and bs_Exploring are ignored.
  void SetSavedState(TBookmarkState Value);
  int32_t ChangeStatus() const { return FChangeStatus; }
  void SetChangeStatus(int32_t Value) { AssignIfChanged(FChangeStatus, Value); }
  const std::string& Status() const { return FStatus; }
  void SetStatus(const std::string& Value) { FStatus = Value; }
  int32_t ProgressPos() const { return FProgressPos; }
  void SetProgressPos(int32_t Value) { FProgressPos = Value; }
  double LastVisited() const { return FLastVisited; }
  void SetLastVisited(double Value) { AssignModified(FLastVisited, Value); }
  double LastCheck() const { return FLastCheck; }
  void SetLastCheck(double Value) { AssignModified(FLastCheck, Value); }
  double LastChange() const { return FLastChange; }
  void SetLastChange(double Value) { AssignModified(FLastChange, Value); }
  int32_t ExactCode() const { return FExactCode; }
  void SetExactCode(int32_t Value) { AssignModified(FExactCode, Value); }
  int32_t SmartCode() const { return FSmartCode; }
  void SetSmartCode(int32_t Value) { AssignModified(FSmartCode, Value); }
  const std::string& WebDescription() const { return FWebDescription; }
  void SetWebDescription(const std::string& Value) { AssignModified(FWebDescription, Value); }
  const std::string& WebKeywords() const { return FWebKeywords; }
  void SetWebKeywords(const std::string& Value) { AssignModified(FWebKeywords, Value); }
  int32_t Snapshot_id() const { return FSnapshot_id; }
  void SetSnapshot_id(int32_t Value) { AssignModified(FSnapshot_id, Value); }

private:
  TBookmarkState FState = bs_NotLoaded;
  TBookmarkState FSavedState = bs_NotLoaded;
  int32_t FChangeStatus = 0;
  std::string FStatus;
  int32_t FProgressPos = 0;
  double FLastVisited = 0, FLastCheck = 0, FLastChange = 0;
  int32_t FExactCode = 0, FSmartCode = 0;
  std::string FWebDescription, FWebKeywords;
  int32_t FSnapshot_id = 0;
};

class TActions : public TItem {
public:
  const char* ClassName() const override { return "TActions"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  // The set flags joined by " / " ("Do if updated / Play Sound"); empty when none is set.
  std::string DescriptionText() const;

  bool DoIfUpdated() const { return FDoIfUpdated; }
  void SetDoIfUpdated(bool Value) { FDoIfUpdated = Value; }
  bool DoIfDead() const { return FDoIfDead; }
  void SetDoIfDead(bool Value) { FDoIfDead = Value; }
  bool ShowNotif() const { return FShowNotif; }
  void SetShowNotif(bool Value) { FShowNotif = Value; }
  bool StartBrowser() const { return FStartBrowser; }
  void SetStartBrowser(bool Value) { FStartBrowser = Value; }
  bool PlaySound() const { return FPlaySound; }
  void SetPlaySound(bool Value) { FPlaySound = Value; }
  const std::string& SoundFile() const { return FSoundFile; }
  void SetSoundFile(const std::string& Value) { FSoundFile = Value; }
  bool SendEmail() const { return FSendEmail; }
  void SetSendEmail(bool Value) { FSendEmail = Value; }
  bool EmailHighlightContent() const { return FEmailHighlightContent; }
  void SetEmailHighlightContent(bool Value) { FEmailHighlightContent = Value; }
  const std::string& EmailAddresses() const { return FEmailAddresses; }
  void SetEmailAddresses(const std::string& Value) { FEmailAddresses = Value; }
  bool Download() const { return FDownload; }
  void SetDownload(bool Value) { FDownload = Value; }
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& Value) { FFilename = Value; }
  // The user's own program, started with the bookmark's URL and the changed page's file as its
  // two arguments (never through a shell).
  bool RunProgram() const { return FRunProgram; }
  void SetRunProgram(bool Value) { FRunProgram = Value; }
  const std::string& ProgramFile() const { return FProgramFile; }
  void SetProgramFile(const std::string& Value) { FProgramFile = Value; }

private:
  bool FDoIfUpdated = true;
  bool FDoIfDead = false;
  bool FShowNotif = false;
  bool FStartBrowser = false;
  bool FPlaySound = false;
  std::string FSoundFile;
  bool FSendEmail = false;
  bool FEmailHighlightContent = true;
  std::string FEmailAddresses;
  bool FDownload = false;
  std::string FFilename;
  bool FRunProgram = false;
  std::string FProgramFile;
};

enum TTimeUnit : int32_t { tuSeconds = 0, tuMinutes = 1, tuHours = 2, tuDays = 3, tuWeeks = 4, tuMonthes = 5 };

class TSchedule : public TItem {
public:
  const char* ClassName() const override { return "TSchedule"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  // LastCheck (or now, when LastCheck lies in the future) plus Interval units; a month is 30
  // days. An unknown unit gives kNeverTime.
  double NextCheckTime(double LastCheck) const;
  // "Every second", "Hourly", "Every 3 days", ...
  std::string DescriptionText() const;

  TTimeUnit TimeUnit() const { return FTimeUnit; }
  void SetTimeUnit(TTimeUnit Value) { AssignModified(FTimeUnit, Value); }
  int32_t Interval() const { return FInterval; }
  // A schedule of 0 or fewer units would be due all the time: the interval is at least 1.
  void SetInterval(int32_t Value) { AssignModified(FInterval, Value < 1 ? 1 : Value); }

private:
  TTimeUnit FTimeUnit = tuWeeks;
  int32_t FInterval = 1;
};

}  // namespace twk
