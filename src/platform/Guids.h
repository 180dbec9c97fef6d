// GUIDs in the 38-character registry form: "{" 8-4-4-4-12 upper-case hex digits "}".
#pragma once

#include <string>
#include <string_view>

namespace twk {

// A new random (version 4) GUID from the kernel's random source.
std::string NewGuidString();

// True when Text is exactly in the 38-character form (hex digits of either case).
bool IsGuidString(std::string_view Text);

// Fills Size bytes from the kernel's random source (getrandom); throws ETwkException on failure.
void RandomBytes(void* Buffer, size_t Size);

}  // namespace twk
