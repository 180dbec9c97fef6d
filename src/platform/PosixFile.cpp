/*
 * Wraps a POSIX descriptor for reads, writes, locks and syncs at explicit offsets, so the
 * descriptor's own file position is not used. Factories open or create the descriptor and hand it
 * to an object whose destructor closes it. After MapForReading, ReadAt compares the wanted range
 * with the size recorded in FKnownSize and copies from the mapping when it fits, else it asks the
 * system; Size, the writes and Truncate adjust that record. Both kinds of write go on after an
 * interruption or a short transfer.
 */
#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace twk {

std::string SystemErrorText(int ErrorNumber) {
  char Buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be Buffer.
  const char* Text = strerror_r(ErrorNumber, Buffer, sizeof(Buffer));
  return Text ? std::string(Text) : std::string("Unknown error");
}

EFileError::EFileError(const std::string& Operation, const std::string& Path, int ErrorNumber)
    : ETwkException(Operation + " \"" + Path + "\": " + SystemErrorText(ErrorNumber)),
      FErrorNumber(ErrorNumber),
      FOperation(Operation),
      FSystemText(SystemErrorText(ErrorNumber)) {}

TPosixFile::TPosixFile(int Descriptor, std::string Path, bool Writable)
    : FDescriptor(Descriptor), FPath(std::move(Path)), FWritable(Writable) {}

TPosixFile::~TPosixFile() {
  if (FMap) ::munmap(const_cast<uint8_t*>(FMap), FMapLength);
  if (FDescriptor >= 0) ::close(FDescriptor);
}

// A later call keeps the first mapping, even when it asks for more bytes. MAP_SHARED lets the
// mapping show what is written to the file afterwards, so a mapped read that follows WriteAt sees
// the new bytes.
bool TPosixFile::MapForReading(uint64_t MaxLength) {
  if (FMap) return true;
  if (MaxLength == 0) return false;
  // Mapping beyond the end of the file only reserves addresses; FKnownSize keeps reads off them.
  void* Map = ::mmap(nullptr, MaxLength, PROT_READ, MAP_SHARED, FDescriptor, 0);
  if (Map == MAP_FAILED) return false;
  FMap = static_cast<const uint8_t*>(Map);
  FMapLength = MaxLength;
  return true;
}

std::unique_ptr<TPosixFile> TPosixFile::Open(const std::string& Path, TFileAccess Access) {
  const bool Writable = Access == TFileAccess::faReadWrite;
  const int Fd = ::open(Path.c_str(), (Writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (Fd < 0) throw EFileError("open", Path, errno);
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    const int Err = S_ISDIR(St.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(Fd);
    throw EFileError("open", Path, Err);
  }
  auto File = std::unique_ptr<TPosixFile>(new TPosixFile(Fd, Path, Writable));
  // Recorded at once, so mapped reads work without a prior call of Size.
  File->FKnownSize = static_cast<uint64_t>(St.st_size);
  return File;
}

std::unique_ptr<TPosixFile> TPosixFile::Create(const std::string& Path, bool Overwrite) {
  const int Flags = O_RDWR | O_CREAT | O_CLOEXEC | (Overwrite ? O_TRUNC : O_EXCL);
  const int Fd = ::open(Path.c_str(), Flags, 0644);
  if (Fd < 0) throw EFileError("create", Path, errno);
  return std::unique_ptr<TPosixFile>(new TPosixFile(Fd, Path, true));
}

std::unique_ptr<TPosixFile> TPosixFile::CreateWithPermissions(const std::string& Path, bool Overwrite,
                                                              uint32_t Permissions) {
  auto File = Create(Path, Overwrite);
  // The mode given to open loses the umask bits; fchmod ignores the umask, hence this second step.
  // The mask 0777 drops the set-user-ID, set-group-ID and sticky bits. With Overwrite, a file that
  // already existed gets these permissions too.
  if (::fchmod(File->FDescriptor, static_cast<mode_t>(Permissions & 0777)) != 0) {
    // Saved first, because closing and unlinking may change errno.
    const int Err = errno;
    File.reset();
    if (!Overwrite) ::unlink(Path.c_str());  // only a file this call made
    throw EFileError("chmod", Path, Err);
  }
  return File;
}

size_t TPosixFile::ReadAt(uint64_t Offset, void* Buffer, size_t Count) {
  // The whole range must lie below both limits; a read is not split between the mapping and the
  // system. With FKnownSize 1000 and FMapLength 4096, 100 bytes at 850 end at 950 and are copied,
  // while 100 bytes at 950 end at 1050 and go to pread, which delivers 50 if the file still has
  // 1000 bytes.
  if (FMap && Offset + Count <= std::min(FKnownSize, FMapLength)) {
    std::memcpy(Buffer, FMap + Offset, Count);
    return Count;
  }
  auto* Out = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::pread(FDescriptor, Out + Done, Count - Done, static_cast<off_t>(Offset + Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EFileError("read", FPath, errno);
    }
    if (N == 0) break;
    Done += static_cast<size_t>(N);
  }
  LearnSize(Offset + Done);
  return Done;
}

void TPosixFile::WriteAt(uint64_t Offset, const void* Buffer, size_t Count) {
  if (!FWritable) throw EFileError("write", FPath, EBADF);
  const auto* In = static_cast<const uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::pwrite(FDescriptor, In + Done, Count - Done, static_cast<off_t>(Offset + Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EFileError("write", FPath, errno);
    }
    // A write that moves no bytes counts as an error, since retrying it could loop without end.
    if (N == 0) throw EFileError("write", FPath, EIO);
    Done += static_cast<size_t>(N);
  }
  LearnSize(Offset + Count);
}

// Fallback for implementations without a gathering write: a failure midway leaves the earlier
// parts written.
void TRandomAccessFile::WriteGatherAt(uint64_t Offset, const TWritePart* Parts, size_t PartCount) {
  for (size_t I = 0; I < PartCount; ++I) {
    WriteAt(Offset, Parts[I].Data, Parts[I].Count);
    Offset += Parts[I].Count;
  }
}

void TPosixFile::WriteGatherAt(uint64_t Offset, const TWritePart* Parts, size_t PartCount) {
  if (!FWritable) throw EFileError("write", FPath, EBADF);
  // A working copy of the part list, because a short write moves the start of the part it stopped
  // in.
  std::vector<iovec> Vector(PartCount);
  for (size_t I = 0; I < PartCount; ++I)
    Vector[I] = iovec{const_cast<void*>(Parts[I].Data), Parts[I].Count};
  size_t First = 0;
  uint64_t Pos = Offset;
  while (First < Vector.size()) {
    // One pwritev takes at most IOV_MAX parts; a longer list goes out over several rounds.
    const int N = static_cast<int>(std::min<size_t>(Vector.size() - First, IOV_MAX));
    const ssize_t Done = ::pwritev(FDescriptor, Vector.data() + First, N, static_cast<off_t>(Pos));
    if (Done < 0) {
      if (errno == EINTR) continue;
      throw EFileError("write", FPath, errno);
    }
    if (Done == 0) throw EFileError("write", FPath, EIO);
    // A short write leaves the rest for the next round, part by part.
    Pos += static_cast<uint64_t>(Done);
    size_t Left = static_cast<size_t>(Done);
    // Passes over the parts written in full, then trims the one cut short. With parts of 10 and 20
    // bytes and 15 written, Left drops to 5, First becomes 1, and that part continues from its
    // byte 5 with 15 bytes to go.
    while (Left > 0 && Left >= Vector[First].iov_len) {
      Left -= Vector[First].iov_len;
      ++First;
    }
    if (Left > 0) {
      Vector[First].iov_base = static_cast<uint8_t*>(Vector[First].iov_base) + Left;
      Vector[First].iov_len -= Left;
    }
  }
  LearnSize(Pos);
}

uint64_t TPosixFile::Size() {
  struct stat St {};
  if (::fstat(FDescriptor, &St) != 0) throw EFileError("stat", FPath, errno);
  // Unlike LearnSize, this can also lower the recorded size.
  FKnownSize = static_cast<uint64_t>(St.st_size);
  return FKnownSize;
}

// fdatasync: the data and whatever is needed to read it back (the length), not the times.
void TPosixFile::Sync() {
  if (::fdatasync(FDescriptor) != 0) throw EFileError("fsync", FPath, errno);
}

void TPosixFile::Truncate(uint64_t NewSize) {
  // Whatever happens, bytes beyond NewSize may be gone.
  FKnownSize = std::min(FKnownSize, NewSize);
  if (::ftruncate(FDescriptor, static_cast<off_t>(NewSize)) != 0) throw EFileError("truncate", FPath, errno);
}

bool TPosixFile::TryLockRange(uint64_t Offset, uint64_t Length, bool Exclusive) {
  // The zeroed structure matters: open-file-description locks require l_pid to be 0. F_OFD_SETLK
  // does not wait, and a Length of 0 covers everything from Offset to the end of the file, however
  // far it grows.
  struct flock Lock {};
  Lock.l_type = static_cast<short>(Exclusive ? F_WRLCK : F_RDLCK);
  Lock.l_whence = SEEK_SET;
  Lock.l_start = static_cast<off_t>(Offset);
  Lock.l_len = static_cast<off_t>(Length);
  if (::fcntl(FDescriptor, F_OFD_SETLK, &Lock) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  // A write lock on a read-only descriptor (EBADF) is simply not obtainable.
  if (errno == EBADF) return false;
  throw EFileError("lock", FPath, errno);
}

void TPosixFile::UnlockRange(uint64_t Offset, uint64_t Length) {
  struct flock Lock {};
  Lock.l_type = F_UNLCK;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = static_cast<off_t>(Offset);
  Lock.l_len = static_cast<off_t>(Length);
  if (::fcntl(FDescriptor, F_OFD_SETLK, &Lock) != 0) throw EFileError("unlock", FPath, errno);
}

void SyncDirectoryOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  // "a.dat" gives ".", "/a.dat" gives "/" and "/x/a.dat" gives "/x".
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) throw EFileError("open", Folder, errno);
  const int Result = ::fsync(Fd);
  const int Err = errno;
  ::close(Fd);
  // EINVAL is how a file system says that it cannot sync a folder; that is not treated as a
  // failure.
  if (Result != 0 && Err != EINVAL) throw EFileError("fsync", Folder, Err);
}

bool FileExists(const std::string& Path) {
  struct stat St {};
  // stat follows symbolic links, so a link to a regular file counts; a failed stat of whatever
  // cause gives false.
  return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool FileIsWritable(const std::string& Path) { return ::access(Path.c_str(), W_OK) == 0; }

}  // namespace twk
