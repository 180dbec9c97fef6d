/*
 * Reads whole files into strings, replaces files through a temporary one, and names file kinds for
 * messages. Reading and writing both loop because one system call may move only part of the data,
 * and both repeat a call that a signal interrupted.
 */
#include "platform/FileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PosixFile.h"

namespace twk {

std::string ReadFileToString(const std::string& Path) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw EFileError("open", Path, errno);
  std::string Text;
  char Buf[65536];
  while (true) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      // errno is saved first because close may overwrite it.
      const int Err = errno;
      close(Fd);
      throw EFileError("read", Path, Err);
    }
    if (N == 0) break;
    Text.append(Buf, static_cast<size_t>(N));
  }
  close(Fd);
  return Text;
}

void WriteStringToFile(const std::string& Path, const std::string& Text, unsigned Mode) {
  // The process id keeps two processes that write the same file from sharing a temporary file.
  const std::string Temp = Path + ".tmp" + std::to_string(getpid());
  const int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode);
  if (Fd < 0) throw EFileError("open", Temp, errno);
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Err = errno;
      close(Fd);
      unlink(Temp.c_str());
      throw EFileError("write", Temp, Err);
    }
    Done += static_cast<size_t>(N);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // pointing at incomplete content.
  if (fsync(Fd) != 0) {
    const int Err = errno;
    close(Fd);
    unlink(Temp.c_str());
    throw EFileError("fsync", Temp, Err);
  }
  close(Fd);
  // rename swaps the file in one step, so readers see either the old or the new content.
  if (rename(Temp.c_str(), Path.c_str()) != 0) {
    const int Err = errno;
    unlink(Temp.c_str());
    throw EFileError("rename", Path, Err);
  }
}

std::string FileKindText(mode_t Mode) {
  if (S_ISREG(Mode)) return "a regular file";
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "a special file";
}

}  // namespace twk
