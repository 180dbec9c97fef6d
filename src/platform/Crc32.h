// The standard reflected CRC-32 (polynomial 0xEDB88320, register preset to all ones, result
// complemented), the hash behind NameHash, UrlHash, content keys and friends. Stored as a
// signed 32-bit integer; the empty string hashes to 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace twk {

uint32_t Crc32Update(uint32_t Register, const void* Data, size_t Size);
int32_t Crc32(std::string_view Bytes);

}  // namespace twk
