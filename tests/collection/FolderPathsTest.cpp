// Folders and schedules as people write them, and the texts that are refused.
#include <gtest/gtest.h>

#include <optional>

#include "TestSupport.h"
#include "collection/FolderPaths.h"
#include "collection/ScheduleText.h"
#include "collection/SpecialFolders.h"
#include "collection/UdbBookmarkCollections.h"

namespace twk {
namespace {

// The message of the ECollectionInputError that Action throws; nullopt when it throws none.
template <typename TAction>
std::optional<std::string> InputError(TAction&& Action) {
  // Only ECollectionInputError is turned into text. An exception of another type passes through
  // and fails the test, so a refusal of the wrong kind is not mistaken for the expected one.
  try {
    Action();
  } catch (const ECollectionInputError& E) {
    return std::string(E.what());
  }
  return std::nullopt;
}

TEST(ScheduleText, TimeUnitsInAnyCasePluralOrSingular) {
  const std::pair<const char*, TTimeUnit> Good[] = {
      {"seconds", tuSeconds}, {"second", tuSeconds}, {"MINUTES", tuMinutes}, {"Minute", tuMinutes},
      {"hours", tuHours},     {"hour", tuHours},     {"days", tuDays},       {"DAY", tuDays},
      {"weeks", tuWeeks},     {"week", tuWeeks},     {"months", tuMonthes},  {"month", tuMonthes},
      {"monthes", tuMonthes}, {"Monthes", tuMonthes}};
  // The spelling "monthes" is accepted beside "months" and gives the same unit.
  for (const auto& [Text, Unit] : Good) EXPECT_EQ(ParseTimeUnit(Text), Unit) << Text;

  // The text has to match a whole unit name: abbreviations and blanks around the word are refused,
  // and the message quotes the input unchanged.
  for (const char* Bad : {"fortnights", "", "s", "min", "days ", " days", "dayss", "years"})
    EXPECT_EQ(InputError([&] { ParseTimeUnit(Bad); }),
              "'" + std::string(Bad) + "' is not a time unit (seconds, minutes, hours, days, weeks or months)")
        << "'" << Bad << "'";
}

TEST(FolderPaths, SpecialFolderNamesAndPathsInTheCollectionsForm) {
  // At least one character must stand between the outer braces, so {} is refused while {{}}
  // passes. Blanks before the brace are not skipped here.
  for (const char* Name : {"{Trash}", "{x}", "{{}}"}) EXPECT_TRUE(IsSpecialFolderName(Name)) << Name;
  for (const char* Name : {"{}", "{Trash", "Trash}", " {Trash}", "", "Trash"})
    EXPECT_FALSE(IsSpecialFolderName(Name)) << Name;

  const std::pair<const char*, const char*> Paths[] = {
      {"/A/B", "\\A\\B"}, {"A", "A"}, {"/", "\\"}, {"A/{B", "A\\{B"}, {"/Caf\xC3\xA9", "\\Caf\xC3\xA9"}};
  // Slashes become backslashes and a leading one is kept, so absolute and relative paths stay
  // distinct. A lone opening brace, as in A/{B, is an ordinary part of a name.
  for (const auto& [Arg, Path] : Paths) EXPECT_EQ(FolderPathArg(Arg), Path) << Arg;

  const std::pair<const char*, const char*> Refused[] = {
      {"{Trash}/X", "A special folder in braces stands alone, not in a path: {Trash}/X"},
      {"/A/ {Changed} ", "A special folder in braces stands alone, not in a path: /A/ {Changed} "},
      {"{Trash}", "A special folder in braces stands alone, not in a path: {Trash}"},
      {"/A/\xFE", "The folder path is not valid UTF-8: /A/\xEF\xBF\xBD"}};
  // A part in braces is found even with blanks around it, and {Trash} alone is refused too, since
  // this function handles only paths. The byte FE appears as U+FFFD, which keeps the message valid
  // UTF-8.
  for (const auto& [Arg, Message] : Refused) EXPECT_EQ(InputError([&] { FolderPathArg(Arg); }), Message) << Arg;
}

class FolderPathsTest : public ::testing::Test {
protected:
  FolderPathsTest() {
    C.CreateNew(File);
    C.Open(File);
  }
  test::TempSecretKey Key;
  test::TTempDir Temp;
  // Built from Temp.Path, so it has to be declared after Temp. The constructor body runs when all
  // members exist and can use File and C.
  std::string File = Temp.Path + "/Bookmarks.twk";
  TUdbBookmarkCollection C;
};

TEST_F(FolderPathsTest, ResolvesIdsSpecialFoldersAndPaths) {
  const int32_t A = C.FindFolderByPath("\\A", true);
  const int32_t B = C.FindFolderByPath("\\A\\B", true);
  const std::pair<std::string, int32_t> Cases[] = {
      {"", kRootId},         {"  ", kRootId},           {"/", kRootId},         {"{Trash}", kTrashId},
      {"{trash}", kTrashId}, {"{Changed}", kChangedId}, {"/A/B", B},            {" /A/B ", B},
      {"A/B", B},            {std::to_string(A), A},    {"/A/", A},             {"0", kRootId}};
  // Blank text means the root, a plain number is taken as a folder ID, and names in braces match
  // in any case. Blanks around a path and a slash at its end make no difference.
  for (const auto& [Arg, Id] : Cases) EXPECT_EQ(ResolveFolder(C, Arg), Id) << "'" << Arg << "'";
}

TEST_F(FolderPathsTest, RefusesWhatNamesNoFolderAndCreatesNothing) {
  C.FindFolderByPath("\\A", true);
  auto Bookmark = MakeItem<TBookmark>();
  Bookmark->SetUrl("http://example.com/");
  C.AppendBookmark(*Bookmark, kRootId);
  // This ID belongs to an existing item that is not a folder, so the refusal has to depend on the
  // kind of item and not just on whether the ID is known.
  const std::string BookmarkId = std::to_string(Bookmark->ID());
  TItemList Before(true);
  C.GetFolders(Before, kRootId, false, true);

  const std::pair<std::string, std::string> Refused[] = {
      {"/No/Such", "No folder /No/Such"},
      {"/A/Missing", "No folder /A/Missing"},
      {"999", "No folder with ID 999"},
      {BookmarkId, "No folder with ID " + BookmarkId},
      {"{Nowhere}", "No special folder {Nowhere}"},
      {"{Trash}/X", "A special folder in braces stands alone, not in a path: {Trash}/X"},
      {"/\x80", "The folder is not valid UTF-8: /\xEF\xBF\xBD"}};
  for (const auto& [Arg, Message] : Refused) EXPECT_EQ(InputError([&] { ResolveFolder(C, Arg); }), Message) << Arg;

  TItemList After(true);
  C.GetFolders(After, kRootId, false, true);
  // /A/Missing begins with a folder that exists, so a lookup that creates what it lacks would show
  // up here as one folder more.
  EXPECT_EQ(After.Count(), Before.Count()) << "a refused path made a folder";
}

}  // namespace
}  // namespace twk
