// Reads the bookmark folder of the Dorvish bookmark program: one Internet shortcut file per
// bookmark (.url, section [InternetShortcut]) with extra keys for its folder, description,
// creation date, checking schedule ([Schedule]) and actions ([Actions]). Subfolders of the
// bookmark folder are never read; a bookmark's folder comes from its Folder key.
#pragma once

#include <string>

#include "import/BookmarkDriver.h"

namespace twk {

class TBookmark;

class TDorvishBookmarkDriver : public TBookmarkDriver {
public:
  using TBookmarkDriver::TBookmarkDriver;
  bool ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) override;
  bool ScanBookmarkFolder(const std::string& Folder, TSyncSettings& Settings);
  // Fills Bookmark from one file and returns the file's folder path ("News\Daily", "" for the
  // root), made safe (no "..", no drive, no absolute path). Throws EProgramError "Invalid
  // Bookmark File: <file>" when the file has no [InternetShortcut] section.
  static std::string ReadBookmarkFile(TBookmark& Bookmark, const std::string& FileName);

private:
  TBookmarkCollection* FCollection = nullptr;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" (weekday optional; zones GMT, UT, Z, the US zones, the military
// letters A, M, N, Y, and +hhmm/-hhmm) as a local date-time; a time without a known zone is taken
// as written. An unknown month name gives January. Throws EConvertError "Invalid RFC1123 Date: "
// with the text when the text is not such a date.
double ParseRfc1123Date(const std::string& Text);
// The same, 0 when the text cannot be read.
double TryParseRfc1123Date(const std::string& Text);

}  // namespace twk
