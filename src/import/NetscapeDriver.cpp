/*
 * Turns an HTML bookmark file into folders and bookmarks in one forward pass. TScanner yields the
 * tags and the text between them, with entities decoded, and ImportBookmarks reacts to each kind:
 * an H3 heading only stores a name, the DL list after it opens the folder, and the closing tag
 * leaves it. A bookmark made from an A tag is held back until the next entry starts, because its
 * DD description comes after it. Stack has one level for each open list, so pushes and pops must
 * stay paired with the list tags.
 */
#include "import/NetscapeDriver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "import/StoreFiles.h"
#include "import/SyncEngine.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// Appends one code point as one to four bytes: U+00E9 gives C3 A9, U+20AC gives E2 82 AC. Zero,
// surrogates and codes above 10FFFF have no valid form in the text and become U+FFFD.
void AppendUtf8(std::string& Out, uint32_t Code) {
  if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) Code = 0xFFFD;
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

struct TTag {
  std::string Name;  // upper case; "/DL" for a closing tag
  std::vector<std::pair<std::string, std::string>> Attributes;  // names upper case, values decoded
  // The first of several equal names wins. A missing attribute and an empty one both give "".
  std::string Attribute(const char* Key) const {
    for (const auto& [Name, Value] : Attributes)
      if (Name == Key) return Value;
    return "";
  }
};

// A forgiving reader of the tags and text of a bookmark file.
class TScanner {
public:
  // Keeps a reference only: the text must outlive the scanner and stay unchanged while it is in
  // use.
  explicit TScanner(const std::string& Text) : FText(Text) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  size_t Pos() const { return FPos; }
  int LineAt(size_t Pos) {
    for (; FLinePos < Pos && FLinePos < FText.size(); ++FLinePos)
      if (FText[FLinePos] == '\n') ++FLine;
    return FLine;
  }

  // Moves to the next tag and reads it; false at the end of the text. Comments are skipped.
  bool NextTag(TTag& Tag) {
    while (true) {
      const size_t Open = FText.find('<', FPos);
      if (Open == std::string::npos) {
        FPos = FText.size();
        return false;
      }
      FTagStart = Open;
      if (FText.compare(Open, 4, "<!--") == 0) {
        const size_t End = FText.find("-->", Open + 4);
        // A comment that is never closed swallows the rest of the text.
        FPos = End == std::string::npos ? FText.size() : End + 3;
        continue;
      }
      FPos = Open + 1;
      // When it is no tag, FPos is still just behind the "<", so the search goes on from there.
      if (ReadTag(Tag)) return true;
    }
  }
  size_t TagStart() const { return FTagStart; }

  // The text up to the next tag named in Stops (upper case, "/A" for closing tags), with other
  // tags dropped (<BR> becomes a line break) and entities decoded; the scanner stops before it.
  std::string TextUntil(std::initializer_list<const char*> Stops) {
    std::string Raw;
    while (FPos < FText.size()) {
      const size_t Open = FText.find('<', FPos);
      Raw.append(FText, FPos, (Open == std::string::npos ? FText.size() : Open) - FPos);
      if (Open == std::string::npos) {
        FPos = FText.size();
        break;
      }
      const size_t Save = Open;
      FPos = Open + 1;
      TTag Tag;
      if (!ReadTag(Tag)) {
        // A "<" that starts no tag, as in "a < b", is kept as text.
        Raw += '<';
        FPos = Open + 1;
        continue;
      }
      if (std::any_of(Stops.begin(), Stops.end(), [&](const char* S) { return Tag.Name == S; })) {
        // Back to the "<", so that the next NextTag call reads the stop tag itself.
        FPos = Save;
        break;
      }
      if (Tag.Name == "BR") Raw += '\n';
    }
    // Decoded only after the tags are gone, so an escaped "&lt;" in a title cannot be taken for
    // the start of a tag.
    return DecodeHtmlEntities(Raw);
  }

  // Skips the tag the scanner stopped before.
  void SkipTag() {
    TTag Tag;
    NextTag(Tag);
  }

private:
  // Reads "NAME attr=value ...>" after a "<"; false (nothing consumed) when it is no tag.
  bool ReadTag(TTag& Tag) {
    // Works on a copy of the position; FPos moves only once a name has been found, which is what
    // lets the callers retry after a false result.
    size_t P = FPos;
    Tag = {};
    if (P < FText.size() && FText[P] == '/') Tag.Name = "/", ++P;
    const size_t NameStart = P;
    while (P < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[P])) || FText[P] == '!')) ++P;
    if (P == NameStart) return false;
    Tag.Name += UpperCase(FText.substr(NameStart, P - NameStart));
    while (P < FText.size() && FText[P] != '>') {
      if (std::isspace(static_cast<unsigned char>(FText[P])) || FText[P] == '/') {
        ++P;
        continue;
      }
      // The key is empty at a stray "=". The branch for "=" still moves P forward, so the loop
      // cannot stall, and the nameless pair is dropped below.
      const size_t KeyStart = P;
      while (P < FText.size() && FText[P] != '=' && FText[P] != '>' && !std::isspace(static_cast<unsigned char>(FText[P])))
        ++P;
      std::string Key = UpperCase(FText.substr(KeyStart, P - KeyStart));
      while (P < FText.size() && std::isspace(static_cast<unsigned char>(FText[P]))) ++P;
      std::string Value;
      if (P < FText.size() && FText[P] == '=') {
        ++P;
        while (P < FText.size() && std::isspace(static_cast<unsigned char>(FText[P]))) ++P;
        if (P < FText.size() && (FText[P] == '"' || FText[P] == '\'')) {
          const char Quote = FText[P++];
          const size_t End = FText.find(Quote, P);
          // A quoted value may hold blanks and ">". Without its closing quote it runs to the end
          // of the text.
          const size_t Stop = End == std::string::npos ? FText.size() : End;
          Value = FText.substr(P, Stop - P);
          P = End == std::string::npos ? Stop : End + 1;
        } else {
          const size_t ValueStart = P;
          while (P < FText.size() && FText[P] != '>' && !std::isspace(static_cast<unsigned char>(FText[P]))) ++P;
          Value = FText.substr(ValueStart, P - ValueStart);
        }
      }
      if (!Key.empty()) Tag.Attributes.emplace_back(std::move(Key), DecodeHtmlEntities(Value));
    }
    // A tag cut off by the end of the text, without its ">", still counts as read.
    FPos = P < FText.size() ? P + 1 : P;
    return true;
  }

  const std::string& FText;
  size_t FPos = 0;
  size_t FTagStart = 0;
  // FLinePos and FLine belong together: FLine is the line number at FLinePos.
  size_t FLinePos = 0;
  int FLine = 1;
};

// Seconds since 1970 as a local date-time; 0 for no date or one that is not a number.
double UnixDate(const std::string& Text) {
  int64_t Seconds = 0;
  const std::string T = TrimBlanks(Text);
  // Twelve digits at most keep std::stoll from overflowing. A sign, a fraction or a 13-digit count
  // of milliseconds gives no date.
  if (T.empty() || T.size() > 12 || !std::all_of(T.begin(), T.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return 0;
  Seconds = std::stoll(T);
  return Seconds > 0 ? UnixToLocalDateTime(Seconds) : 0;
}

}  // namespace

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". References that are unknown or malformed stay in the text as they are.
std::string DecodeHtmlEntities(const std::string& Text) {
  if (Text.find('&') == std::string::npos) return Text;
  static const struct {
    const char* Name;
    uint32_t Code;
  } kNames[] = {{"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},   {"apos", '\''},
                {"hellip", 0x2026}, {"mdash", 0x2014},
                {"ndash", 0x2013}, {"euro", 0x20AC}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
                {"rdquo", 0x201D}, {"bull", 0x2022}, {"trade", 0x2122}};
  // The Latin-1 names, U+00A0 to U+00FF in order.
  static const char* const kLatin1[96] = {
      "nbsp",   "iexcl", "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
      "laquo",  "not",   "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
      "para",   "middot", "cedil", "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
      "Aacute", "Acirc", "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
      "Igrave", "Iacute", "Icirc", "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
      "times",  "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
      "acirc",  "atilde", "auml",  "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
      "iacute", "icirc", "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
      "oslash", "ugrave", "uacute", "ucirc", "uuml",   "yacute", "thorn",  "yuml"};
  std::string Out;
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] != '&') {
      Out += Text[I++];
      continue;
    }
    const size_t Semi = Text.find(';', I + 1);
    // The reference between "&" and ";" has at most 9 characters. That also bounds the digits
    // given to std::stoul below: 8 decimal or 7 hexadecimal ones fit even a 32-bit unsigned long.
    if (Semi == std::string::npos || Semi - I > 10) {
      Out += Text[I++];
      continue;
    }
    const std::string Ref = Text.substr(I + 1, Semi - I - 1);
    bool Done = false;
    if (Ref.size() > 1 && Ref[0] == '#') {
      const bool Hex = Ref[1] == 'x' || Ref[1] == 'X';
      const std::string Digits = Ref.substr(Hex ? 2 : 1);
      if (!Digits.empty() && std::all_of(Digits.begin(), Digits.end(),
                                         [Hex](char C) { return Hex ? std::isxdigit(static_cast<unsigned char>(C)) != 0
                                                                    : (C >= '0' && C <= '9'); })) {
        // Anything too large is clamped to 110000 hex, the first code past Unicode, which
        // AppendUtf8 turns into U+FFFD.
        AppendUtf8(Out, static_cast<uint32_t>(std::min(std::stoul(Digits, nullptr, Hex ? 16 : 10), 0x110000UL)));
        Done = true;
      }
    } else {
      // Names are compared with case, since "Eacute" and "eacute" are different letters.
      for (const auto& N : kNames)
        if (Ref == N.Name) {
          AppendUtf8(Out, N.Code);
          Done = true;
        }
      for (uint32_t I = 0; I < 96 && !Done; ++I)
        if (Ref == kLatin1[I]) {
          // The position in the table is the offset from U+00A0: "copy" is at index 9 and gives
          // U+00A9. An entry added or moved would shift the letters after it.
          AppendUtf8(Out, 0xA0 + I);
          Done = true;
        }
    }
    if (Done) {
      I = Semi + 1;
    } else {
      // Only the "&" is copied; the characters after it are looked at again, so a real reference
      // that follows closely is still found.
      Out += Text[I++];
    }
  }
  return Out;
}

bool IsWebAddress(const std::string& Url) {
  const std::string Lower = LowerCase(TrimBlanks(Url).substr(0, 8));
  return Lower.rfind("http://", 0) == 0 || Lower.rfind("https://", 0) == 0;
}

bool TNetscapeBookmarkDriver::ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) {
  TSyncEngine& E = Engine();
  const std::string& File = Settings.SourcePath();
  DebugLog("BOOKMARK FILE IMPORT: " + File);
  TImportSummaryLog Summary(E, "bookmark file");
  const double Start = Now();
  if (!IsRegularFile(File)) throw EProgramError("Cannot find file: \"" + File + "\"");
  std::string Text = ReadFileToString(File);
  // The whole text is converted when any part of it is not valid UTF-8, so that the names stored
  // later are UTF-8 in either case.
  if (!IsValidUtf8(Text)) Text = Windows1252ToUtf8(Text);
  if (Text.find("<DL") == std::string::npos && Text.find("<dl") == std::string::npos)
    throw EProgramError(File + ": not a bookmark file (it holds no <DL> list of bookmarks)");
  PrepareIgnoreList(Settings);

  TScanner Scan(Text);
  // Lists nest as deep as the file says, but folders are made only down to kMaxImportDepth and
  // deeper ones do not lengthen the path: every level keeps only the length of its path within
  // Path, so that a hostile nesting costs memory in proportion to the file, not its square.
  struct TLevel {
    int32_t Id;
    size_t PathLength;  // of its path "A\B\" below the root (for the ignore list) within Path
    bool Ignored;
  };
  std::string Path;  // the path of the innermost folder made; outer levels' paths start it
  // The bottom level stands for the root folder and is never popped, so Stack.back() is valid
  // throughout.
  std::vector<TLevel> Stack{{kRootId, 0, false}};
  std::string PendingFolder;  // the name of an <H3> whose <DL> has not come yet
  bool HavePending = false;
  std::unique_ptr<TBookmark> Bookmark;  // read, waiting for a <DD> description
  int Entries = 0;
  const bool NewOnly = Settings.UseTimeStamp() && Settings.Timestamp() != 0;
  // Moves the scanner's line count forward, so it has to be called with positions in file order.
  const auto Where = [&](size_t Pos, const std::string& Name) {
    return File + ":" + std::to_string(Scan.LineAt(Pos)) + (Name.empty() ? "" : " \"" + Name + "\"");
  };
  // Hands over the waiting bookmark, if there is one, to the folder it was created for. Bookmarks
  // are counted here and not when their tag is read.
  const auto Flush = [&] {
    if (!Bookmark) return;
    Collection.AppendBookmark(*Bookmark, Bookmark->ParentId());
    E.SetBookmarksFound(E.BookmarksFound() + 1);
    Bookmark.reset();
  };
  TTag Tag;
  while (Scan.NextTag(Tag)) {
    if (E.Cancelled()) return false;
    // Ends the reading but not the import: what was read so far is kept, and the waiting bookmark
    // is still added after the loop.
    if (Entries > kMaxImportEntries) {
      E.Skip(File, Format("it holds more than %d entries; the rest was not read", kMaxImportEntries), true);
      break;
    }
    if (Tag.Name == "DD") {
      const std::string Description = TrimBlanks(Scan.TextUntil({"DT", "DL", "/DL", "H3", "A", "DD"}));
      // A description after a folder heading finds no waiting bookmark and is dropped. A second
      // one for the same bookmark replaces the first.
      if (Bookmark) Bookmark->SetDescription(Description);
      continue;
    }
    // Only the tags that start another entry end a bookmark's wait for its description.
    if (Tag.Name != "DT" && Tag.Name != "DL" && Tag.Name != "/DL" && Tag.Name != "H3" && Tag.Name != "A") continue;
    Flush();
    if (Tag.Name == "H3") {
      // The other stop tags end the name when the closing H3 is missing, so that it does not
      // swallow the next entry.
      PendingFolder = SafeItemName(Scan.TextUntil({"/H3", "DL", "/DL", "DT", "A"}));
      if (PendingFolder.empty()) PendingFolder = "(no name)";
      HavePending = true;
    } else if (Tag.Name == "DL") {
      // A copy, because push_back may move the levels in memory.
      const TLevel Top = Stack.back();
      // Drops what a closed sibling left behind: after "News\Daily\" the level of News has length
      // 5, so Path is "News\" again before "Sports\" is added.
      Path.resize(Top.PathLength);
      if (!HavePending) {
        Stack.push_back(Top);  // a list without a heading: its entries belong to the folder around it
        continue;
      }
      HavePending = false;
      const std::string SubPath = Path + PendingFolder + "\\";
      // Starts as a copy of the level around it, so a folder inside an ignored one is ignored too,
      // and a folder that is not made passes its entries to the one above.
      TLevel Level{Top.Id, Top.PathLength, Top.Ignored};
      if (!Level.Ignored && IsIgnoredFolder(SubPath)) {
        DebugLog("*Ignoring: " + SubPath);
        Level.Ignored = true;
      }
      // Stack includes the root level and lists without a heading, so those use up depth as well.
      if (Stack.size() > static_cast<size_t>(kMaxImportDepth)) {
        E.Skip(Where(Scan.TagStart(), PendingFolder),
               Format("folders nest deeper than %d levels; its bookmarks go to the folder above", kMaxImportDepth),
               false);
      } else {
        // Path grows for an ignored folder too, although none is made in the collection; the
        // folders within it need the right path to be tested and reported.
        Path = SubPath;
        Level.PathLength = Path.size();
        if (!Level.Ignored) {
          Level.Id = Collection.FindSubfolder(PendingFolder, Top.Id, true);
          E.SetCurrentFolder("\\" + Path);
          E.SetFoldersFound(E.FoldersFound() + 1);
          ++Entries;
        }
      }
      Stack.push_back(Level);
    } else if (Tag.Name == "/DL") {
      // A heading whose list never came must not give its name to a later list.
      HavePending = false;
      // Surplus closing tags are harmless: the root level stays.
      if (Stack.size() > 1) Stack.pop_back();
    } else if (Tag.Name == "A") {
      HavePending = false;
      const size_t At = Scan.TagStart();
      const std::string Url = TrimBlanks(Tag.Attribute("HREF"));
      std::string Name = SafeItemName(Scan.TextUntil({"/A", "DT", "DL", "/DL", "DD", "H3"}));
      if (Name.empty()) Name = SafeItemName(Url);  // a quoted HREF may hold line breaks
      // Checked only after the name has been read, so the scanner is already past the link.
      // Ignored links do not count as entries.
      if (Stack.back().Ignored) continue;
      ++Entries;
      if (!IsWebAddress(Url)) {
        E.Skip(Where(At, Name), "not a web address: " + (Url.empty() ? std::string("no HREF") : Url.substr(0, 60)),
               false);
        continue;
      }
      const double Added = UnixDate(Tag.Attribute("ADD_DATE"));
      const double Modified = UnixDate(Tag.Attribute("LAST_MODIFIED"));
      // The later of the two dates decides: a bookmark added in January and changed in March is
      // imported again with a stamp from February. One without an ADD_DATE cannot be judged and is
      // let through.
      if (NewOnly && Added != 0 && std::max(Added, Modified) <= Settings.Timestamp()) continue;
      // Only created here; Flush appends it when the next entry begins or the file ends.
      Bookmark = Collection.NewBookmark(Stack.back().Id);
      if (!Bookmark) throw ESyncEngineException(Where(At, Name) + ": cannot add a bookmark to its folder");
      Bookmark->SetName(Name);
      Bookmark->SetUrl(Url);
      Bookmark->SetBookmarkSource(bs_Netscape);
      Bookmark->SetCreationTime(Added);
      E.SetCurrentBookmark(Name);
      // At entries 256, 512 and so on, to keep the cost of reporting low. Position and size are
      // given in units of 1024 bytes.
      if ((Entries & 255) == 0) {
        E.SetProgress(static_cast<int>(Scan.Pos() >> 10), 0, static_cast<int>(Text.size() >> 10));
        E.ProcessMessages();
      }
    }
  }
  // The last bookmark may have no further tag behind it that would have handed it over.
  Flush();
  if (E.Cancelled()) return false;
  Collection.SetCurrentFolder(kRootId);
  // The time from before the file was read, so that bookmarks changed during the import are newer
  // than the stamp.
  Settings.SetTimestamp(Start);
  return true;
}

}  // namespace twk
