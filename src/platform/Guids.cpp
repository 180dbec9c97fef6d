/*
 * Draws bytes from the kernel's random source and builds and checks GUID texts. A new GUID is 16
 * random bytes with the version and variant bits overwritten.
 */
#include "platform/Guids.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace twk {

void RandomBytes(void* Buffer, size_t Size) {
  auto* Out = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Size) {
    // getrandom may return fewer bytes than asked for, so the loop continues behind what is
    // already filled.
    const ssize_t N = getrandom(Out + Done, Size - Done, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw ETwkException("Random source failed");
    }
    Done += static_cast<size_t>(N);
  }
}

std::string NewGuidString() {
  // Items draw a GUID whenever one is made, read ones too: formatted by hand, not by printf.
  uint8_t B[16];
  RandomBytes(B, sizeof B);
  // The high four bits become 4 and the rest stay random: 0xAB turns into 0x4B.
  B[6] = static_cast<uint8_t>((B[6] & 0x0F) | 0x40);  // version 4
  B[8] = static_cast<uint8_t>((B[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string Text = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // Index 0 holds the brace. Four bytes fill 1 to 8, so At reaches 9, a '-', and steps to 10
  // before the next digit.
  size_t At = 1;
  for (size_t I = 0; I < sizeof B; ++I) {
    if (At == 9 || At == 14 || At == 19 || At == 24) ++At;  // past a '-'
    Text[At++] = kHex[B[I] >> 4];
    Text[At++] = kHex[B[I] & 0x0F];
  }
  return Text;
}

bool IsGuidString(std::string_view Text) {
  if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') return false;
  for (size_t I = 1; I < 37; ++I) {
    const char C = Text[I];
    if (I == 9 || I == 14 || I == 19 || I == 24) {
      if (C != '-') return false;
    } else if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace twk
