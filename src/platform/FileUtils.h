// Whole-file helpers.
#pragma once

#include <string>
#include <sys/types.h>

namespace twk {

// The whole content of the file; throws EFileError when it cannot be read.
std::string ReadFileToString(const std::string& Path);
// Creates or replaces the file with Text: written to a temporary file in the same folder,
// fsynced and renamed into place, so the old content survives a failed write.
void WriteStringToFile(const std::string& Path, const std::string& Text, unsigned Mode = 0644);
// The kind of file a stat mode describes, for messages: "a regular file", "a directory", "a FIFO",
// "a character device", "a block device", "a socket" or "a special file".
std::string FileKindText(mode_t Mode);

}  // namespace twk
