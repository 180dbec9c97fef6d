/*
 * Computes CRC-32 one byte per step, using a 256-entry table built during static initialization.
 */
#include "platform/Crc32.h"

#include <array>

namespace twk {

static const std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> T{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    T[I] = C;
  }
  return T;
}();

// Neither presets nor complements the register, so long data can be fed in pieces, passing each
// result into the next call; Crc32 does both around a single call.
uint32_t Crc32Update(uint32_t Register, const void* Data, size_t Size) {
  const auto* P = static_cast<const uint8_t*>(Data);
  for (size_t I = 0; I < Size; ++I) Register = (Register >> 8) ^ kTable[(Register ^ P[I]) & 0xFF];
  return Register;
}

int32_t Crc32(std::string_view Bytes) {
  const uint32_t R = ~Crc32Update(0xFFFFFFFFu, Bytes.data(), Bytes.size());
  return static_cast<int32_t>(R);
}

}  // namespace twk
