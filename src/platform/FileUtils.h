// Whole-file helpers.
#pragma once

#include <string>

namespace twk {

// The whole content of the file; throws EFileError when it cannot be read.
std::string ReadFileToString(const std::string& Path);
// Creates or replaces the file with Text: written to a temporary file in the same folder,
// fsynced and renamed into place, so the old content survives a failed write.
void WriteStringToFile(const std::string& Path, const std::string& Text, unsigned Mode = 0644);

}  // namespace twk
