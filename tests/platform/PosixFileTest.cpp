// Positioned file I/O: reads through the read-only mapping must answer exactly as reads through
// the system would, while this handle and another one write, grow and shorten the file.
#include <gtest/gtest.h>

#include <string>

#include "platform/PosixFile.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

std::string ReadString(TRandomAccessFile& File, uint64_t Offset, size_t Count) {
  std::string Out(Count, '\0');
  Out.resize(File.ReadAt(Offset, Out.data(), Count));
  return Out;
}

TEST(PosixFile, MappedReadsSeeWhatEveryHandleWrote) {
  test::TTempDir Temp;
  const std::string Path = Temp.Path + "/data";
  auto Writer = TPosixFile::Create(Path, false);
  Writer->WriteAt(0, std::string(8192, 'a').data(), 8192);
  auto Reader = TPosixFile::Open(Path, TFileAccess::faReadWrite);
  ASSERT_TRUE(Reader->MapForReading(uint64_t{1} << 31));
  EXPECT_EQ(ReadString(*Reader, 4090, 4), "aaaa");

  // Another handle overwrites and appends: the overwrite shows at once, the appended bytes once
  // a read reaches past the size this handle knew.
  Writer->WriteAt(4094, "bcde", 4);
  Writer->WriteAt(8192, "tail", 4);
  EXPECT_EQ(ReadString(*Reader, 4092, 8), "aabcdeaa");
  EXPECT_EQ(ReadString(*Reader, 8190, 10), "aatail");
  EXPECT_EQ(ReadString(*Reader, 8192, 4), "tail");

  // This handle's own writes and truncations move the size it reads by.
  Reader->WriteAt(8196, "more", 4);
  EXPECT_EQ(ReadString(*Reader, 8192, 8), "tailmore");
  Reader->Truncate(8194);
  EXPECT_EQ(ReadString(*Reader, 8192, 8), "ta");
  EXPECT_EQ(ReadString(*Reader, 9000, 4), "");

  // Another handle shortens the file: after Size the reader knows, and reads end there.
  Writer->Truncate(100);
  EXPECT_EQ(Reader->Size(), 100u);
  EXPECT_EQ(ReadString(*Reader, 96, 8), "aaaa");
  EXPECT_EQ(ReadString(*Reader, 4096, 4), "");
}

TEST(PosixFile, ReadOnlyHandlesMapToo) {
  test::TTempDir Temp;
  const std::string Path = Temp.Path + "/data";
  test::WriteBytes(Path, "0123456789");
  auto Reader = TPosixFile::Open(Path, TFileAccess::faReadOnly);
  ASSERT_TRUE(Reader->MapForReading(4096));
  EXPECT_EQ(ReadString(*Reader, 3, 4), "3456");
  EXPECT_EQ(ReadString(*Reader, 8, 4), "89");
}

}  // namespace
}  // namespace twk
