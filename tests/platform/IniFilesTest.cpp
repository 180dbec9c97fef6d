// The reader of INI-style files behind Internet shortcuts: line ends, byte-order marks, letter
// case, repeated names, code pages and line numbers.
#include <gtest/gtest.h>

#include "platform/IniFiles.h"
#include "platform/PosixFile.h"

namespace twk {
namespace {

TEST(IniFiles, SectionsKeysAndValuesAsWindowsWritesThem) {
  const TIniFile Ini = TIniFile::Parse(
      "\xEF\xBB\xBF[InternetShortcut]\r\n"
      "URL = http://example.org/a=b \r\n"
      "\r\n"
      "; a comment\r"
      "url=http://second.example/\r\n"
      "Name=Caf\xE9\n"
      "Utf=Caf\xC3\xA9\n"
      "no equals sign\n"
      "=no key\n"
      "[Schedule]\n"
      "Interval=12\n"
      "Autocheck=0\n"
      "Bad=twelve\n"
      "[internetshortcut]\n"
      "IconIndex=3");
  ASSERT_EQ(Ini.Sections().size(), 2u);
  EXPECT_TRUE(Ini.HasSection("INTERNETSHORTCUT"));
  EXPECT_FALSE(Ini.HasSection("Actions"));
  EXPECT_EQ(Ini.ReadString("internetshortcut", "url"), "http://example.org/a=b");  // the first wins
  EXPECT_EQ(Ini.Find("InternetShortcut", "URL")->Line, 2);
  EXPECT_EQ(Ini.ReadString("InternetShortcut", "Name"), "Caf\xC3\xA9");  // Windows Latin-1 made UTF-8
  EXPECT_EQ(Ini.ReadString("InternetShortcut", "Utf"), "Caf\xC3\xA9");
  EXPECT_EQ(Ini.ReadString("InternetShortcut", "IconIndex"), "3");  // a repeated section is one
  EXPECT_EQ(Ini.Find("InternetShortcut", "IconIndex")->Line, 15);
  EXPECT_EQ(Ini.ReadString("InternetShortcut", "Missing", "x"), "x");
  EXPECT_EQ(Ini.ReadInteger("Schedule", "Interval", 1), 12);
  EXPECT_EQ(Ini.ReadInteger("Schedule", "Bad", 7), 7);
  EXPECT_FALSE(Ini.ReadBool("Schedule", "Autocheck", true));
  EXPECT_TRUE(Ini.ReadBool("Schedule", "Bad", true));
}

TEST(IniFiles, WhatIsNotAnIniFile) {
  EXPECT_TRUE(TIniFile::Parse("").Sections().empty());
  EXPECT_TRUE(TIniFile::Parse("URL=http://outside.example/\n[broken\nKey=1\n").Sections().empty());
  EXPECT_THROW(TIniFile::Load("/nonexistent/file.url"), EFileError);
  EXPECT_THROW(TIniFile::Load("/proc/self/exe", 16), EFileError);  // larger than a shortcut can be
}

}  // namespace
}  // namespace twk
