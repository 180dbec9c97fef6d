// Damage done on purpose to a collection file, byte by byte, for the tests of how damage is
// reported. Offsets follow docs/file-format.md: a record of the Bookmarks table (17 fields, data
// from offset 31) holds the Name length marker (u16) at 39 and the name's bytes from 41, and the
// XmlObject blob reference (u32 first block, u32 length) at 91. Documents are stored as plain
// text in blob blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/FileUtils.h"

namespace twk::test {

// The offset of the only occurrence of Pattern in Bytes; an error when there is none or more.
inline size_t OnlyOccurrence(const std::string& Bytes, const std::string& Pattern) {
  const size_t At = Bytes.find(Pattern);
  if (At == std::string::npos || Bytes.find(Pattern, At + 1) != std::string::npos)
    throw std::runtime_error("expected exactly one occurrence of a pattern in the file");
  return At;
}

// The offset of the Bookmarks record whose Name column holds Name (at most 24 bytes, and the
// only such record in the file).
inline size_t BookmarkRecordOffset(const std::string& Bytes, const std::string& Name) {
  std::string Stored(2, '\0');
  Stored[0] = static_cast<char>(Name.size());
  return OnlyOccurrence(Bytes, Stored + Name + '\0') - 39;
}

// Makes the record's document length disagree with its blob chain: reading the document is
// then an engine error.
inline void BreakDocumentChain(const std::string& Path, const std::string& Name) {
  std::string Bytes = ReadFileToString(Path);
  const size_t LengthAt = BookmarkRecordOffset(Bytes, Name) + 91 + 4;
  uint32_t Length;
  std::memcpy(&Length, Bytes.data() + LengthAt, 4);
  Length += 1;
  std::memcpy(Bytes.data() + LengthAt, &Length, 4);
  WriteStringToFile(Path, Bytes);
}

// Replaces the quotes around "String" in the document's "<Name TYPE='String'>Name" by '?': the
// engine still reads the document (same length), the XML parser no longer does.
inline void BreakDocumentText(const std::string& Path, const std::string& Name) {
  std::string Bytes = ReadFileToString(Path);
  const size_t At = OnlyOccurrence(Bytes, "<Name TYPE='String'>" + Name);
  Bytes[At + 11] = '?';
  Bytes[At + 18] = '?';
  WriteStringToFile(Path, Bytes);
}

}  // namespace twk::test
