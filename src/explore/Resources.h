// Pages compiled into the program, served by res: URLs. The table is generated at build time
// from the files in src/explore/resources/ (cmake/EmbedResources.cmake): each file is one
// entry named by its file name, with the type its extension gives ("HTML" for .htm, .html and
// .css, "GIF", "JPG", "JPEG", "PNG", "BMP" for images, "TEXT" for .txt).
#pragma once

#include <cstddef>
#include <string_view>

namespace twk {

struct TResourceEntry {
  const char* Name;  // file name, e.g. "welcome.htm"
  const char* Type;
  const unsigned char* Data;
  size_t Size;
};

// The entry with this name (without regard to case) and type, or null.
const TResourceEntry* FindResource(std::string_view Name, std::string_view Type);

}  // namespace twk
