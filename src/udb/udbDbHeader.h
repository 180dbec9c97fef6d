// The database header: the first 254 bytes of every database file.
//   0    u16     format number, always 1
//   2    60      database name, UTF-16LE, 30 units (at most 29 used, zero-padded)
//   62   u16     zero
//   64   60      description of the creating machine's operating system, 30 units
//   124  u16     zero
//   126  f64     creation time, days since 1899-12-30
//   134  60      creator name, 30 units
//   194  u16     zero
//   196  u32     reserved, 0
//   200  u32     default sort order: 0 = soANSI, 1 = soASCII
//   204  40      engine version that created the file, 20 units ("1.41.02")
//   244  u16     zero
//   246  u32     protection level: 0 plain, 1 encrypted with a master key, 2 secured and encrypted
//   250  u32     check value: CRC-32 over kDbHeaderCheckPrefix (256 bytes) followed by these 254
//                bytes with this field set to 0
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/DateTimes.h"
#include "udb/udbDisk.h"

namespace twk {

constexpr const char* kUdbEngineVersion = "1.41.02";

enum TUdbSortOrder : uint32_t { soANSI = 0, soASCII = 1 };
enum TUdbProtectionLevel : uint32_t { plPlain = 0, plEncrypted = 1, plSecured = 2 };

// The fixed bytes the check value covers before the header: byte i is (i * 151 + 89) mod 256.
const std::array<uint8_t, 256>& DbHeaderCheckPrefix();

struct TUdbDatabaseHeader {
  uint16_t FormatNumber = 1;
  std::string DatabaseName;  // UTF-8 here, UTF-16LE in the file
  std::string OsText;
  TDateTime CreationTime = 0;
  std::string CreatorName;
  uint32_t Reserved = 0;
  uint32_t SortOrder = soANSI;
  std::string Version = kUdbEngineVersion;
  uint32_t ProtectionLevel = plPlain;
  uint32_t CheckValue = 0;

  // The 254 bytes with a fresh check value (also stored in CheckValue).
  std::array<uint8_t, kDatabaseHeaderSize> Encode();
  // Reads the bytes; with Verify, a check value that does not match is error 8961.
  static TUdbDatabaseHeader Decode(const uint8_t* Bytes, bool Verify, TUdbCaller Caller = TUdbCaller::current());
  static uint32_t ComputeCheckValue(const uint8_t* Bytes);
};

// UTF-8 to UTF-16LE units and back; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& Text);
std::string Utf16ToUtf8(const std::u16string& Text);

}  // namespace twk
