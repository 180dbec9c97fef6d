// Little-endian access to stored bytes. Every integer in a database file is little-endian.
#pragma once

#include <cstdint>
#include <cstring>

namespace twk {

// The bytes combine as int before the cast, so 0x34 0x12 gives 0x1234 whatever the host byte
// order.
inline uint16_t GetLE16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* P) {
  // Each byte is widened to unsigned first; shifting a promoted int with a top byte of 0x80 or
  // more by 24 would reach the sign bit.
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}
inline void PutLE16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void PutLE32(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
  P[2] = static_cast<uint8_t>(V >> 16);
  P[3] = static_cast<uint8_t>(V >> 24);
}
inline double GetLEDouble(const uint8_t* P) {
  uint64_t Bits = GetLE32(P) | (static_cast<uint64_t>(GetLE32(P + 4)) << 32);
  double V;
  // Copying the bit pattern keeps NaN payloads and avoids reading an integer through a double
  // pointer.
  std::memcpy(&V, &Bits, sizeof V);
  return V;
}
inline void PutLEDouble(uint8_t* P, double V) {
  uint64_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  // The low half goes first, matching GetLEDouble.
  PutLE32(P, static_cast<uint32_t>(Bits));
  PutLE32(P + 4, static_cast<uint32_t>(Bits >> 32));
}

}  // namespace twk
