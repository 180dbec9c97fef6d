// Positioned file I/O over POSIX descriptors. Offsets are 64-bit here whatever the caller's
// file format stores; every failure is an EFileError carrying errno and the operation's name.
// TRandomAccessFile is the seam: the engine talks to it, and tests may put a fake in its place
// (for example one that fails the n-th write) without touching the disk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"

namespace twk {

class EFileError : public ETwkException {
public:
  EFileError(const std::string& Operation, const std::string& Path, int ErrorNumber);
  int ErrorNumber() const { return FErrorNumber; }
  const std::string& Operation() const { return FOperation; }
  // The system's text for ErrorNumber ("No such file or directory").
  const std::string& SystemText() const { return FSystemText; }

private:
  int FErrorNumber;
  std::string FOperation;
  std::string FSystemText;
};

// The system's text for an errno value, without touching process-wide state.
std::string SystemErrorText(int ErrorNumber);

class TRandomAccessFile {
public:
  virtual ~TRandomAccessFile() = default;
  // Reads up to Count bytes at Offset and returns how many were read: fewer than Count only at
  // the end of the file. Interrupted and partial reads are retried until then.
  virtual size_t ReadAt(uint64_t Offset, void* Buffer, size_t Count) = 0;
  // Writes all Count bytes at Offset or throws.
  virtual void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) = 0;
  // Writes the parts one after the other from Offset, as WriteAt would write them joined. The
  // POSIX file does it in one system call where it can.
  struct TWritePart {
    const void* Data;
    size_t Count;
  };
  virtual void WriteGatherAt(uint64_t Offset, const TWritePart* Parts, size_t PartCount);
  virtual uint64_t Size() = 0;
  virtual void Sync() = 0;
  virtual void Truncate(uint64_t NewSize) = 0;
  // Open-file-description locks: tied to this open file, released when it is closed or the
  // process dies. Return false when another holder has a conflicting lock.
  virtual bool TryLockRange(uint64_t Offset, uint64_t Length, bool Exclusive) = 0;
  virtual void UnlockRange(uint64_t Offset, uint64_t Length) = 0;
  virtual bool Writable() const = 0;
  virtual const std::string& Path() const = 0;
  // From now on, reads may copy from a shared read-only mapping of the first MaxLength bytes of
  // the file instead of asking the system each time. False, with reads as before, where the file
  // cannot be mapped. The caller promises that no other process shortens the file below the size
  // this handle last learnt (from Size, its own writes and truncations) while it reads there: a
  // mapped page that a truncation removed cannot be read.
  virtual bool MapForReading(uint64_t MaxLength) {
    (void)MaxLength;
    return false;
  }
};

enum class TFileAccess { faReadOnly, faReadWrite };

class TPosixFile final : public TRandomAccessFile {
public:
  // Opens an existing file.
  static std::unique_ptr<TPosixFile> Open(const std::string& Path, TFileAccess Access);
  // Creates a file read-write with mode 0644 (less the umask). With Overwrite false an existing
  // file is an EFileError with EEXIST; with Overwrite true it is truncated to 0 bytes.
  static std::unique_ptr<TPosixFile> Create(const std::string& Path, bool Overwrite);
  // As Create, but the new file gets exactly Permissions (rwx bits), whatever the umask: a file
  // that must stay writable for everyone who may write another one.
  static std::unique_ptr<TPosixFile> CreateWithPermissions(const std::string& Path, bool Overwrite,
                                                           uint32_t Permissions);

  ~TPosixFile() override;
  TPosixFile(const TPosixFile&) = delete;
  TPosixFile& operator=(const TPosixFile&) = delete;

  size_t ReadAt(uint64_t Offset, void* Buffer, size_t Count) override;
  void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) override;
  void WriteGatherAt(uint64_t Offset, const TWritePart* Parts, size_t PartCount) override;
  uint64_t Size() override;
  void Sync() override;
  void Truncate(uint64_t NewSize) override;
  bool TryLockRange(uint64_t Offset, uint64_t Length, bool Exclusive) override;
  void UnlockRange(uint64_t Offset, uint64_t Length) override;
  bool Writable() const override { return FWritable; }
  const std::string& Path() const override { return FPath; }
  bool MapForReading(uint64_t MaxLength) override;

private:
  TPosixFile(int Descriptor, std::string Path, bool Writable);
  void LearnSize(uint64_t AtLeast) { FKnownSize = std::max(FKnownSize, AtLeast); }
  int FDescriptor;
  std::string FPath;
  bool FWritable;
  // The mapping (MapForReading) and the bytes known to exist: a read below FKnownSize copies
  // from the mapping, any other goes to the system.
  const uint8_t* FMap = nullptr;
  uint64_t FMapLength = 0;
  uint64_t FKnownSize = 0;
};

// Makes the folder entry of a new file durable (fsync of the folder holding Path); EFileError.
void SyncDirectoryOf(const std::string& Path);

bool FileExists(const std::string& Path);
// True when the current user may write the file (the stand-in for a clear read-only attribute).
bool FileIsWritable(const std::string& Path);

}  // namespace twk
