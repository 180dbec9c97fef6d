// Text filters: the form a page's text line is compared in, so that what a page changes on every
// visit (its clock, a visitor counter, "5 minutes ago", a session id in a link) does not make the
// page "changed".
//
// Normalize(Line) folds ASCII letters to lower case, replaces every match of the user's patterns
// by the placeholder "{*}", then every predefined noise by "{*}", and finally merges placeholders
// that stand next to each other. Two lines are the same line when their normalized forms are
// equal.
//
// Predefined noise. A word is a run of ASCII letters and digits; every other byte (punctuation,
// blanks, any byte of a non-ASCII character) separates words. A blank is a space, a tab, U+00A0 or
// U+202F; "blanks" below means one to three of them. Items 1 to 5 are looked for where a word
// begins, in this order; item 6 wherever a digit follows a non-digit.
//  1. Links. A word beginning "http://", "https://", "ftp://" or "www." starts a link that runs
//     to the next blank. Inside a link only these are looked for (besides items 2 and 6):
//     - after "?", "&" or ";", the value of "key=value" (up to the next "&", ";", "#", "?" or the
//       link's end) when the key contains "sess", "token", "nonce", "csrf" or "xsrf", or is one
//       of sid, auth, ts, timestamp, _, cb, rnd, rand, random, nocache, cachebuster;
//     - any other such value of 16 to 256 bytes made of letters, digits and "_+/=%.-" that holds
//       a letter and a digit;
//     - a word of 16 or more bytes that holds a letter and a digit (hex and base64 ids).
//  2. Ids: UUIDs (8-4-4-4-12 hex digits joined by "-"), and words of 16 or more hex digits that
//     hold a letter and a digit.
//  3. Relative times:
//     - "yesterday", "today", "tomorrow", "just now";
//     - [QUALIFIER] AMOUNT UNIT, up to three more AMOUNT UNIT after "," and/or "and" (or directly
//       after a unit when the amount is digits: "1h30m"), then "ago"; or the same after "in" and
//       without "ago". QUALIFIER: about, almost, nearly, over, around, under, "less than", "more
//       than". AMOUNT: 1 to 4 digits with an optional "." and 1 or 2 decimals, or a, an, one,
//       few, several, "a few"; "moments" needs none. UNIT (blanks before it optional after
//       digits): s, sec, secs, second(s), m, min, mins, minute(s), h, hr, hrs, hour(s), d, day(s),
//       w, wk, wks, week(s), mo, mos, month(s), y, yr, yrs, year(s), moment(s).
//       "5 minutes ago", "about an hour ago", "3h ago", "1 hour, 5 minutes ago", "in 2 days".
//  4. Dates:
//     - yyyy-m-d, yyyy/m/d, yyyy.m.d (month 1-12, day 1-31), optionally followed by "T" and a
//       time (ISO 8601);
//     - d-m-y, d/m/y, m/d/y, d.m.y: the same separator twice, both first numbers 1-31 and one of
//       them at most 12, a 4-digit year (or 2 digits with "-" or "/");
//     - with English month names, full or abbreviated (jan feb mar apr may jun jul aug sep sept
//       oct nov dec, optional "."): DAY MONTH [YEAR], DAY "of" MONTH [YEAR], MONTH DAY [YEAR],
//       MONTH YEAR; DAY is 1-31 with an optional st/nd/rd/th, YEAR has 4 digits, and the parts
//       are separated by blanks, by one "-", "/" or ".", or by "," and up to three blanks:
//       "15 March 2024", "Mar. 5th, 2024", "15-Jan-2024", "January 2024";
//     - any of these after a weekday (monday..sunday, mon tue tues wed thu thur thurs fri sat
//       sun; optional "." and ","). A weekday or a month name alone is not a date.
//  5. Times: h:mm, h:mm:ss, h:mm:ss.fraction (hour 0-24, minute 0-59, second 0-60), optionally
//     followed by "Z" or an offset (+hh:mm, -hhmm), and by am/pm/a.m./p.m. after at most one
//     blank; an hour 1-12 with am/pm alone ("5pm", "5 p.m.").
//  6. Counters: a number (digits, possibly joined by single ".", ",", "'", U+00A0 or U+202F
//     between digits) is replaced as a whole when one of its digit runs has 3 or more digits:
//     "12345", "1,234,567", "2024", "page1234" -> "page{*}". "Chapter 3", "2.5", "19.99" and
//     "10.15.7" stay.
// Merge: a placeholder whose gap to the previous one, with blanks removed from both ends, is
// empty or one of "," "-" "/" "|" "@" "at" U+2013 U+2014 is dropped along with the gap, so
// "Jan 5, 2024 at 10:30 PM" is one "{*}" as "5 minutes ago" is. Placeholders left by user
// patterns (and a literal "{*}" in the page) merge the same way, also without predefined noise.
//
// User patterns: ECMAScript regular expressions, one per line, ASCII letter case ignored; blank
// lines and lines whose first non-blank character is "#" are ignored. They see the line as bytes
// (\w, \d, \s and [[:alpha:]]-style classes are ASCII; "." is any byte but CR and LF). They run
// only on lines of at most 2000 bytes (longer lines get the predefined noise only), in a matcher
// that never backtracks: a search costs at most (bytes read) x (size of the pattern). Patterns
// with back-references, lookahead, collating elements or \u escapes above 007F, patterns over
// 1000 bytes or too large once repetitions are expanded, and invalid ones are reported in
// Errors() and left out. An empty match replaces nothing.
//
// Volatile lines: lines that a page changed within seconds (LearnVolatileLines). A line whose
// normalized form is that of a volatile line is never new.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "explore/HtmlParser.h"

namespace twk {

class TTextPattern;

class TTextFilters {
public:
  static constexpr std::string_view kPlaceholder = "{*}";
  static constexpr size_t kMaxUserPatternLine = 2000;
  static constexpr size_t kMaxPatternLength = 1000;

  // UserPatterns: the patterns, one a line (LF, CR LF accepted).
  TTextFilters(bool Predefined, const std::string& UserPatterns);
  ~TTextFilters();
  TTextFilters(TTextFilters&&) noexcept;
  TTextFilters& operator=(TTextFilters&&) noexcept;

  // The line as compared: lower-cased, noise and pattern matches replaced.
  std::string Normalize(std::string_view Line) const;
  // Whether there is anything to apply: predefined noise, a usable pattern or a volatile line.
  bool Active() const;
  // One entry per left-out pattern: the pattern in quotes, ": ", the reason.
  const std::vector<std::string>& Errors() const { return FErrors; }

  // Lines as they appeared on the page; their normalized forms are never new.
  void AddVolatileLines(const std::vector<std::string>& Lines);
  bool IsVolatileForm(std::string_view NormalizedLine) const;

private:
  bool FPredefined;
  std::vector<std::unique_ptr<TTextPattern>> FPatterns;
  std::vector<std::string> FErrors;
  std::unordered_set<std::string, TTextHash, TTextEqual> FVolatile;
};

// The lines of either fetch whose normalized form (under Filters; lower case only without) the
// other fetch lacks: what the page changes within seconds. The lines are given as on the page,
// each form once, First's before Second's.
std::vector<std::string> LearnVolatileLines(const TParserText& First, const TParserText& Second,
                                            const TTextFilters* Filters = nullptr);

// The stored form of volatile lines: each line followed by LF. Empty lines and lines holding a
// CR or an LF cannot be kept and are left out.
std::string VolatileLinesText(const std::vector<std::string>& Lines);
// Reads that form back: LF or CR LF line ends, empty lines skipped.
std::vector<std::string> ParseVolatileLines(std::string_view Text);

}  // namespace twk
