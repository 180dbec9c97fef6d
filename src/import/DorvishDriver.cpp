/*
 * Imports a directory of shortcut files, each describing one bookmark. ImportBookmarks sets
 * FCollection, which ScanBookmarkFolder needs, and the scan has ReadBookmarkFile fill a bookmark
 * from each file that the time stamp lets through. The folder named inside the file, not the
 * directory it lies in, decides where the bookmark goes. A file that fails is reported to the
 * engine and the scan goes on, while cancellation ends it and leaves the time stamp alone.
 */
#include "import/DorvishDriver.h"

#include <cmath>
#include <sstream>

#include "import/StoreFiles.h"
#include "import/SyncEngine.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/IniFiles.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

constexpr const char* kShortcut = "InternetShortcut";

bool IsLeap(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, as it indexes the table. ParseRfc1123Date keeps to that by taking months
// only from its own list of names.
int DaysInMonth(int Year, int Month) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeap(Year) ? 29 : Days[Month - 1];
}

// Minutes east of UTC of a zone text; false for a zone we do not know.
bool ZoneOffset(const std::string& Zone, int& Minutes) {
  static const struct {
    const char* Name;
    int Hours;
  } kZones[] = {{"GMT", 0},  {"UT", 0},   {"Z", 0},   {"EDT", -4}, {"EST", -5}, {"CDT", -5}, {"CST", -6},
                {"MDT", -6}, {"MST", -7}, {"PDT", -7}, {"PST", -8}, {"A", 1},   {"M", 12},  {"N", -1},
                {"Y", -12}};
  for (const auto& Z : kZones)
    if (Zone == Z.Name) {
      Minutes = Z.Hours * 60;
      return true;
    }
  if (Zone.size() == 5 && (Zone[0] == '+' || Zone[0] == '-')) {
    int32_t H = 0, M = 0;
    if (!TryStrToInt(Zone.substr(1, 2), H) || !TryStrToInt(Zone.substr(3, 2), M)) return false;
    // The sign covers hours and minutes alike: "-0330" gives -(3 * 60 + 30) = -210.
    Minutes = (Zone[0] == '-' ? -1 : 1) * (H * 60 + M);
    return true;
  }
  return false;
}

// Checks the range before the cast, so a number in a file that names no unit becomes weeks.
TTimeUnit TimeUnitOf(int32_t Value) {
  return Value >= tuSeconds && Value <= tuMonthes ? static_cast<TTimeUnit>(Value) : tuWeeks;
}

}  // namespace

double ParseRfc1123Date(const std::string& Text) {
  const auto Fail = [&Text]() -> double { throw EConvertError("Invalid RFC1123 Date: " + Text); };
  std::string S = Text;
  // Drops the weekday, the comma and the blank after it: in "Fri, 02 Jan 1970" the comma is at
  // index 3, so five characters go and "02 Jan 1970" stays.
  if (const size_t Comma = S.find(','); Comma != std::string::npos) S.erase(0, Comma + 2);
  std::istringstream In(S);
  std::string DayText, MonthText, YearText, TimeText;
  In >> DayText >> MonthText >> YearText >> TimeText;
  std::string Zone;
  std::getline(In, Zone);
  // The zone names are stored in upper case and compared exactly.
  Zone = UpperCase(TrimBlanks(Zone));
  int32_t Day = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
  if (!TryStrToInt(DayText, Day) || !TryStrToInt(YearText, Year)) return Fail();
  static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int Month = 1;
  for (int I = 0; I < 12; ++I)
    if (UpperCase(MonthText) == kMonths[I]) Month = I + 1;
  const std::vector<std::string> Clock = SplitString(TimeText, ':');
  if (Clock.size() < 2 || Clock.size() > 3 || !TryStrToInt(Clock[0], Hour) || !TryStrToInt(Clock[1], Minute) ||
      (Clock.size() == 3 && !TryStrToInt(Clock[2], Second)))
    return Fail();
  // The year is checked before DaysInMonth uses it, so 29 February passes in 2000 but not in 1900.
  // A leap second, 60, is refused.
  if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInMonth(Year, Month) || Hour < 0 || Hour > 23 || Minute < 0 ||
      Minute > 59 || Second < 0 || Second > 59)
    return Fail();
  const double Value = EncodeDateTime(Year, Month, Day, Hour, Minute, Second);
  int Offset = 0;
  // With a missing or unknown zone the time is returned as written, without a shift.
  if (!ZoneOffset(Zone, Offset)) return Value;
  // Value counts days, so rounding removes the fraction's error. "02 Jan 1970 00:00:00 +0100" is
  // one day after the epoch: 86400 - 60 * 60 = 82800 seconds, which is 23:00 UTC on 1 January.
  const int64_t UtcSeconds = std::llround((Value - UnixToDateTime(0)) * 86400.0) - int64_t{Offset} * 60;
  return UnixToLocalDateTime(UtcSeconds);
}

double TryParseRfc1123Date(const std::string& Text) {
  try {
    return ParseRfc1123Date(Text);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TDorvishBookmarkDriver::ReadBookmarkFile(TBookmark& Bookmark, const std::string& FileName) {
  const TIniFile Ini = TIniFile::Load(FileName);
  if (!Ini.HasSection(kShortcut)) throw EProgramError("Invalid Bookmark File: " + FileName);
  Bookmark.SetBookmarkSource(bs_QZR);
  const std::string Folder = JoinFolderLevels(SafeFolderLevels(Ini.ReadString(kShortcut, "Folder")));
  Bookmark.SetName(SafeItemName(Ini.ReadString(kShortcut, "Name")));
  Bookmark.SetUrl(Ini.ReadString(kShortcut, "URL"));
  Bookmark.SetDescription(Ini.ReadString(kShortcut, "Description"));
  // Without the key the bookmark keeps the creation time it has; an unreadable date sets 0 instead
  // of costing the whole bookmark.
  if (const std::string Created = Ini.ReadString(kShortcut, "CreationDate"); !Created.empty())
    Bookmark.SetCreationTime(TryParseRfc1123Date(Created));
  Bookmark.SetAutoCheck(Ini.ReadBool("Schedule", "Autocheck", false));
  // The last argument stands in for a missing key, so a file without a schedule gets an interval
  // of one week.
  Bookmark.Schedule().SetInterval(Ini.ReadInteger("Schedule", "Interval", 1));
  Bookmark.Schedule().SetTimeUnit(TimeUnitOf(Ini.ReadInteger("Schedule", "TimeUnit", tuWeeks)));
  TActions& A = Bookmark.Actions();
  A.SetDoIfUpdated(Ini.ReadBool("Actions", "DoIfUpdated", true));
  A.SetDoIfDead(Ini.ReadBool("Actions", "DoIfDead", false));
  A.SetShowNotif(Ini.ReadBool("Actions", "ShowNotif", true));
  A.SetStartBrowser(Ini.ReadBool("Actions", "StartBrowser", false));
  A.SetPlaySound(Ini.ReadBool("Actions", "PlaySound", true));
  A.SetSoundFile(Ini.ReadString("Actions", "SoundFile"));
  A.SetSendEmail(Ini.ReadBool("Actions", "SendEmail", false));
  A.SetEmailAddresses(Ini.ReadString("Actions", "EmailAddresses"));
  A.SetDownload(Ini.ReadBool("Actions", "Download", false));
  A.SetFilename(Ini.ReadString("Actions", "Filename"));
  return Folder;
}

bool TDorvishBookmarkDriver::ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) {
  DebugLog("DORVISH IMPORT. Timestamp: " + FormatLongDateTime(Settings.Timestamp()));
  FCollection = &Collection;
  // Taken before the scan, so that a file written while it runs is later than the new time stamp
  // and is picked up by the next import.
  const double Start = Now();
  // Created before the folder check, so its line is logged even when that check throws.
  TImportSummaryLog Summary(Engine(), "Dorvish");
  if (!IsDirectoryPath(Settings.SourcePath()))
    throw EProgramError("Cannot find folder: \"" + Settings.SourcePath() + "\"");
  PrepareIgnoreList(Settings);
  // After a cancelled scan the old time stamp must stay, or the next import would pass over the
  // files not reached.
  if (ScanBookmarkFolder(Settings.SourcePath(), Settings)) {
    Collection.SetCurrentFolder(kRootId);
    Settings.SetTimestamp(Start);
  }
  return !Engine().Cancelled();
}

bool TDorvishBookmarkDriver::ScanBookmarkFolder(const std::string& Folder, TSyncSettings& Settings) {
  TSyncEngine& E = Engine();
  if (E.Cancelled()) return false;
  E.SetCurrentFolder(Folder);
  E.SetFolderFiles(0);
  for (const TStoreEntry& File : ListShortcutFiles(Folder)) {
    if (E.Cancelled()) return false;
    E.SetFilesScanned(E.FilesScanned() + 1);
    // A time stamp of 0 lets every file through. Passing over an old file still calls
    // ProcessMessages, as a long run of them would otherwise go without it.
    if (Settings.UseTimeStamp() && Settings.Timestamp() != 0 && File.WriteTime <= Settings.Timestamp()) {
      E.ProcessMessages();
      continue;
    }
    try {
      auto Bookmark = MakeItem<TBookmark>();
      const std::string Path = ReadBookmarkFile(*Bookmark, File.Path);
      E.SetCurrentFolder(Path);
      E.SetCurrentBookmark(Bookmark->Name());
      // 64 levels are accepted and 65 are not. Checking before FindFolderByPath keeps a refused
      // file from leaving folders behind.
      if (SafeFolderLevels(Path).size() > static_cast<size_t>(kMaxImportDepth)) {
        E.Skip(File.Path, Format("its folder nests deeper than %d levels", kMaxImportDepth), false);
        continue;
      }
      const int32_t FolderId = FCollection->FindFolderByPath("\\" + Path, true);
      FCollection->AppendBookmark(*Bookmark, FolderId);
    } catch (const std::exception& Error) {
      E.Skip(File.Path, Error.what(), true);
    }
    E.ProcessMessages();
  }
  return !E.Cancelled();
}

}  // namespace twk
