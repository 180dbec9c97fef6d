// Page encryption and the master key: SHA-1 and Blowfish through our wrappers, the strong and weak
// page ciphers, table-name scrambling, the security header, and an encrypted database on disk.
#include <gtest/gtest.h>

#include <random>

#include "UdbTestUtil.h"
#include "udb/udbCryptKeys.h"
#include "udb/udbCryptUnit.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udb/udbDbHeader.h"

namespace twk::test {
namespace {

// Seeding makes the page repeatable: the same seed gives the same bytes on each run, so a failing
// comparison can be reproduced. The cast keeps the low byte of each 32-bit number drawn.
std::vector<uint8_t> RandomPage(uint32_t Seed) {
  std::mt19937 Gen(Seed);
  std::vector<uint8_t> Page(P);
  for (uint8_t& B : Page) B = static_cast<uint8_t>(Gen());
  return Page;
}

TEST(udbCrypt, Sha1WordsAndTheSecurityHeaderDigest) {
  TSha1Stream Sha;
  // The message is split over two writes to show that the digest depends on the bytes alone, not
  // on how they were divided into calls.
  Sha.Write("ab", 2);
  Sha.Write("c", 1);
  const std::array<uint32_t, 5> Abc = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
  EXPECT_EQ(Sha.Digest(), Abc);
  // No reset is called between the two messages. The equal digest holds only if Digest() also left
  // the stream ready for a new message; otherwise this one would cover "abcabc".
  Sha.Write("abc", 3);
  EXPECT_EQ(Sha.Digest(), Abc);
  EXPECT_EQ(MasterKeyDigest(""), (std::array<uint32_t, 5>{}));

  const auto Header = BuildSecurityHeader("abc", 46000.25);
  // The layout checked here is the length 40 at offset 0, the time stamp as a double at 4 to 11,
  // two 16-bit values at 12 and 14, and the digest at 16 to 35. That leaves the last four of the
  // 40 bytes.
  EXPECT_EQ(GetLE32(Header.data()), 40u);
  EXPECT_EQ(GetLEDouble(Header.data() + 4), 46000.25);
  EXPECT_EQ(GetLE16(Header.data() + 12), 1);
  EXPECT_EQ(GetLE16(Header.data() + 14), 1);
  // Each word little-endian: the digest string's bytes reversed within every word.
  const uint8_t Digest[20] = {0x36, 0x3E, 0x99, 0xA9, 0x6A, 0x81, 0x06, 0x47, 0x71, 0x25,
                              0x3E, 0xBA, 0x6C, 0xC2, 0x50, 0x78, 0x9D, 0xD8, 0xD0, 0x9C};
  EXPECT_TRUE(std::equal(Digest, Digest + 20, Header.begin() + 16));
  EXPECT_NO_THROW(CheckSecurityHeader(Header.data(), "abc"));
}

TEST(udbCrypt, BlowfishKnownAnswers) {
  const struct {
    uint64_t Key, Plain, Cipher;
  } Cases[] = {{0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78},
               {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
               {0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096}};
  // Puts the most significant byte first, so 0x0123456789ABCDEF becomes 01 23 45 up to EF. The
  // constants can then be written as they read, whatever the byte order of the machine.
  auto Bytes = [](uint64_t V) {
    std::array<uint8_t, 8> B{};
    for (int I = 0; I < 8; ++I) B[I] = static_cast<uint8_t>(V >> (56 - 8 * I));
    return B;
  };
  for (const auto& C : Cases) {
    TBlowfish Fish;
    const auto Key = Bytes(C.Key);
    Fish.SetKey(Key.data(), Key.size());
    auto Block = Bytes(C.Plain);
    Fish.EncryptBlock(Block.data());
    EXPECT_EQ(Block, Bytes(C.Cipher));
  }
  TBlowfish Fish;
  const std::vector<uint8_t> TooLong(57, 1);
  // Blowfish takes keys of at most 448 bits, which is 56 bytes, so 0 and 57 lie just outside the
  // range on either side. The pointer is valid in both cases, so only the length can be the cause
  // of the error.
  for (size_t Length : {size_t{0}, TooLong.size()})
    ExpectUdbError(ueInternal, [&] { Fish.SetKey(TooLong.data(), Length); });
  // A rejected key must not leave the object looking ready to encrypt.
  EXPECT_FALSE(Fish.HasKey());
}

TEST(udbCrypt, StrongPagesRoundTripAndDependOnlyOnTheirBytes) {
  const std::string Key = "a master key";
  TUdbPageCipher Cipher;
  // With no key set yet, a strong page must raise an error rather than be passed on as if it had
  // been decrypted.
  ExpectUdbError(ueInternal, [&] {
    std::vector<uint8_t> Page(P);
    Cipher.DecryptPage(1, ioStrongEncrypt, Page.data(), P);
  });
  Cipher.SetBlowKeyBuf(reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  const std::vector<uint8_t> Plain = RandomPage(1);
  std::vector<uint8_t> A(P), B(P);
  // The same plain page is encrypted for tables 1 and 9. Equal results show that the strong cipher
  // does not mix in the table id.
  Cipher.EncryptPage(1, ioCache | ioStrongEncrypt, Plain.data(), A.data(), P);
  Cipher.EncryptPage(9, ioCache | ioStrongEncrypt, Plain.data(), B.data(), P);
  EXPECT_NE(A, Plain);
  EXPECT_EQ(A, B);
  // B was encrypted for table 9 and is decrypted here for table 1, in place, which works only
  // because the id plays no part.
  Cipher.DecryptPage(1, ioCache | ioStrongEncrypt, B.data(), P);
  EXPECT_EQ(B, Plain);

  // 8-bit cipher feedback: the register starts as the encryption of eight 0xFF bytes and takes in
  // each cipher-text byte.
  TBlowfish Fish;
  Fish.SetKey(reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  std::array<uint8_t, 8> Register;
  Register.fill(0xFF);
  Fish.EncryptBlock(Register.data());
  // Recomputes the first three cipher bytes by hand. For byte 0 the register is encrypted once
  // more, and the first byte of that result is XORed with Plain[0] to give A[0].
  for (int I = 0; I < 3; ++I) {
    // EncryptBlock overwrites its argument, so it works on a copy; the register itself must stay
    // as it was for the shift below.
    std::array<uint8_t, 8> Stream = Register;
    Fish.EncryptBlock(Stream.data());
    EXPECT_EQ(A[I], Plain[I] ^ Stream[0]) << I;
    // The rotation moves the oldest byte to the end, where the next line replaces it with the
    // cipher byte. Together they shift the register left by one byte.
    std::rotate(Register.begin(), Register.begin() + 1, Register.end());
    Register[7] = A[I];
  }

  // Another key gives other bytes.
  Cipher.SetBlowKeyBuf(kUdbDefaultStrongKey.data(), kUdbDefaultStrongKey.size());
  Cipher.EncryptPage(1, ioStrongEncrypt, Plain.data(), B.data(), P);
  EXPECT_NE(A, B);
}

TEST(udbCrypt, WeakPagesWalkTheKeyByTheTablesStep) {
  // The steps follow the table id modulo 128, plus 1: 100 gives 101, 1025 gives 2 and 2047 gives
  // 128. Table 70 has step 71, so each of its bytes meets key byte 0.
  const struct {
    uint32_t TableId, Step;
  } Cases[] = {{0, 1}, {128, 1}, {5, 6}, {70, 71}, {100, 101}, {1024, 1}, {1025, 2}, {2047, 128}};
  TUdbPageCipher Cipher;
  Cipher.SetXORKeyBuf(kUdbWeakCipherKey.data(), kUdbWeakCipherKey.size());
  // XOR with zero leaves the key stream itself in the output, so it can be compared with the key
  // bytes directly.
  const std::vector<uint8_t> Zero(P, 0);
  for (const auto& C : Cases) {
    EXPECT_EQ(WeakCipherStep(C.TableId), C.Step);
    std::vector<uint8_t> Out(P);
    Cipher.EncryptPage(C.TableId, ioCache | ioWeakEncrypt, Zero.data(), Out.data(), P);
    // Offsets 70 to 72 cover the wrap of the 71-byte key. For table 5 with step 6, byte 70 uses
    // key byte 420 % 71 = 65, byte 71 uses 0 and byte 72 uses 6.
    for (uint32_t I : {0u, 1u, 2u, 70u, 71u, 72u, 4095u})
      EXPECT_EQ(Out[I], kUdbWeakCipherKey[(uint64_t{I} * C.Step) % 71]) << "table " << C.TableId << " byte " << I;
    Cipher.DecryptPage(C.TableId, ioCache | ioWeakEncrypt, Out.data(), P);
    EXPECT_EQ(Out, Zero);
  }
  const std::string Alt = UdbScrambleName("Bookmarks");
  EXPECT_EQ(Alt.size(), 9u);
  // Character 1 takes key byte 1, so names walk the key one byte at a time. Since this is XOR,
  // scrambling twice gives the name back, as the next check shows.
  EXPECT_EQ(static_cast<uint8_t>(Alt[1]), 'o' ^ kUdbWeakCipherKey[1]);
  EXPECT_EQ(UdbScrambleName(Alt), "Bookmarks");
}

TEST(udbCrypt, SecurityHeaderChecks) {
  const auto Good = BuildSecurityHeader("correct key", 46000);
  auto Flipped = Good;
  // Byte 37 lies behind the digest, which ends at 35, while byte 5 of OtherTime is inside the time
  // stamp. Damage to either must be reported as a CRC error even though the key is right.
  Flipped[37] ^= 0x01;
  auto OtherTime = Good;
  OtherTime[5] ^= 0x40;
  std::array<uint8_t, 40> Garbage{};
  std::mt19937 Gen(7);
  for (uint8_t& B : Garbage) B = static_cast<uint8_t>(Gen());
  const struct {
    std::array<uint8_t, 40> Bytes;
    std::string Key;
    const char* Error;
  } Cases[] = {{Good, "correct key", nullptr},
               {Good, "wrong key", "The MasterKey is incorrect"},
               {Good, "", "The MasterKey is incorrect"},
               {Good, "correct keY", "The MasterKey is incorrect"},
               {BuildSecurityHeader("", 46000), "", nullptr},
               {Flipped, "correct key", "The Security Header CRC is incorrect"},
               {OtherTime, "correct key", "The Security Header CRC is incorrect"},
               {Garbage, "correct key", "The Security Header CRC is incorrect"},
               {std::array<uint8_t, 40>{}, "", "The Security Header CRC is incorrect"}};
  for (const auto& C : Cases) {
    try {
      CheckSecurityHeader(C.Bytes.data(), C.Key);
      // Reached only when nothing was raised, so a case that names an error fails here.
      EXPECT_EQ(C.Error, nullptr) << C.Key;
    } catch (const EUdbDatabaseError& E) {
      // Stops the test on an unexpected error, before the null pointer could be compared with the
      // context text.
      ASSERT_NE(C.Error, nullptr) << E.what();
      EXPECT_EQ(E.ErrorCode(), ueDataCorruption);
      EXPECT_EQ(E.Context(), C.Error);
      EXPECT_EQ(E.Caller(), "CheckSecurityHeader");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// An encrypted database on disk

constexpr const char* kSecret = "PLAIN-TEXT-THAT-MUST-NOT-SHOW";

// The tests address these fields by index: 0 is the string kept in the record, 1 the memo that
// goes through blob storage. Changing the order breaks them.
void AddSecretFields(TInternalFields& F) {
  F.AddField("Name", ftString, 60);
  F.AddField("Notes", ftMemo);
  F.SetDefaultOffsets();
}

// Opens a database as the database component connects: read the database header, and for an
// encrypted one give the master key to the disk manager and check it against the security header.
void Connect(TDiskMgr& Disk, const std::string& Path, const std::string& MasterKey) {
  Disk.SetFileName(Path);
  Disk.Open();
  std::array<uint8_t, kDatabaseHeaderSize> Bytes{};
  Disk.ReadDatabaseHeaderBytes(Bytes.data());
  const TUdbDatabaseHeader Header = TUdbDatabaseHeader::Decode(Bytes.data(), true);
  Disk.SetMasterKey(MasterKey);
  // A plain database is opened without any check of the key. For an encrypted one the key must
  // already be set, because this call compares it with the stored digest.
  if (Header.ProtectionLevel != plPlain) Disk.ReadSecurityHeader();
}

TEST(udbCrypt, AnEncryptedDatabaseOpensOnlyWithItsMasterKeyAndHidesItsTables) {
  TTempDir Dir;
  const std::string Path = Dir.File("secret.twk");
  const std::string Key = "the right master key";
  TInternalFields F;
  AddSecretFields(F);
  const uint32_t Levels[] = {ioCache | ioStrongEncrypt, ioCache | ioWeakEncrypt};
  std::vector<std::pair<uint32_t, uint32_t>> Rows;  // (table id, record address)
  // The marker stands at both ends with a long run of one letter between, so clear text left at
  // the start, middle or end of the blob shows up in the searches below.
  const std::string Notes = std::string(kSecret) + std::string(3000, 'n') + kSecret;
  {
    TTestDb Db(Path);
    TUdbDatabaseHeader Header;
    Header.DatabaseName = "secret";
    Header.ProtectionLevel = plEncrypted;
    // The order matters: the header marks the file as encrypted, then the key is set, and only
    // then is the security header written, as its digest is made from that key.
    Db.Disk.WriteDatabaseHeaderBytes(Header.Encode().data());
    Db.Disk.SetMasterKey(Key);
    Db.Disk.WriteSecurityHeader();
    for (const uint32_t Flags : Levels) {
      const uint32_t Id = Db.UserTables.AddTable(0);
      TTestTable Table(Db, F, Id);
      // Records and blobs have separate IO objects, so both need the cipher flags before the first
      // write; otherwise one of them would store clear text.
      Table.RecordIO->SetIOFlags(Flags);
      Table.BlobIO->SetIOFlags(Flags);
      std::vector<uint8_t> Rec(F.RecordSize(), 0);
      F.SetFieldData(Rec.data(), 0, kSecret, static_cast<int32_t>(std::string(kSecret).size()));
      Table.Records.SetBlob(Rec.data(), 1, Notes);
      // Rows are added in the order of Levels, so the same index later finds the flags each table
      // was written with.
      Rows.emplace_back(Id, Table.Insert(Rec));
    }
  }
  const std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  const std::string File(Bytes.begin(), Bytes.end());
  EXPECT_EQ(File.find(kSecret), std::string::npos);
  EXPECT_EQ(File.find("nnnnnnnn"), std::string::npos);
  // The security header starts at file offset 768 and its digest 16 bytes further on, so the five
  // words lie at 784 to 803.
  for (size_t I = 0; I < 5; ++I) EXPECT_EQ(GetLE32(Bytes.data() + 768 + 16 + 4 * I), MasterKeyDigest(Key)[I]);

  for (const std::string& Wrong : {std::string("the wrong master key"), std::string()}) {
    TDiskMgr Disk;
    try {
      Connect(Disk, Path, Wrong);
      ADD_FAILURE() << "opened with \"" << Wrong << "\"";
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), 8451);
      EXPECT_NE(std::string(E.what()).find("The MasterKey is incorrect"), std::string::npos) << E.what();
    }
  }
  // Refused attempts to open must leave the file unchanged byte for byte.
  EXPECT_EQ(ReadFileBytes(Path), Bytes);

  TTestDb Db(Path, false);
  Db.Disk.SetMasterKey(Key);
  Db.Disk.ReadSecurityHeader();
  for (size_t I = 0; I < Rows.size(); ++I) {
    TTestTable Table(Db, F, Rows[I].first);
    // Reading needs the same cipher flags as writing, and a new table object has to be given them
    // again.
    Table.RecordIO->SetIOFlags(Levels[I]);
    Table.BlobIO->SetIOFlags(Levels[I]);
    const std::vector<uint8_t> Rec = Table.Read(Rows[I].second);
    ASSERT_TRUE(Table.Records.IsLiveRecord(Rec.data()));
    char Name[64] = {};
    ASSERT_TRUE(F.GetFieldData(Rec.data(), 0, Name));
    EXPECT_STREQ(Name, kSecret);
    EXPECT_EQ(Table.Records.GetBlob(Rec.data(), 1), Notes);
  }
}

// Through the database component: the master and system tables of an encrypted database, which
// hold the table definitions, are stored with the strong cipher; a plain database shows them.
TEST(udbCrypt, AnEncryptedDatabaseHidesItsTableDefinitions) {
  TTempDir Dir;
  // The plain run is the control: it shows that the searched names do appear in an unencrypted
  // file, without which their absence from the encrypted one would prove nothing.
  for (const bool Encrypted : {false, true}) {
    const std::string Path = Dir.File(Encrypted ? "encrypted.udb" : "plain.udb");
    {
      TUdbDataBase Db;
      Db.SetDataBaseName(Path);
      // Encryption and key are set before CreateDatabase, so the system tables are encrypted from
      // the start.
      Db.SetUseEncryption(Encrypted);
      if (Encrypted) Db.SetMasterKey("four words of key");
      Db.CreateDatabase();
      Db.Open();
      TUdbTable T(&Db);
      T.SetTableName("HiddenDefinitionTable");
      T.AddFieldDef("ID", ftAutoInc);
      T.AddFieldDef("Name", ftString, 30);
      T.AddIndexDef("ID", "ID");
      T.CreateTable();
      T.Open();
      T.Append();
      T.SetString("Name", "row one");
      T.Post();
    }
    const std::vector<uint8_t> Bytes = ReadFileBytes(Path);
    const std::string File(Bytes.begin(), Bytes.end());
    EXPECT_EQ(File.find("HiddenDefinitionTable") != std::string::npos, !Encrypted) << Path;
    EXPECT_EQ(File.find("TTableDef") != std::string::npos, !Encrypted) << Path;
    if (!Encrypted) continue;
    // Reopening gives only the path and the key; SetUseEncryption is not called again.
    TUdbDataBase Db;
    Db.SetDataBaseName(Path);
    Db.SetMasterKey("four words of key");
    Db.Open();
    TUdbTable T(&Db);
    T.SetTableName("HiddenDefinitionTable");
    T.Open();
    T.First();
    ASSERT_FALSE(T.Eof());
    EXPECT_EQ(T.GetString("Name"), "row one");
  }
}

}  // namespace
}  // namespace twk::test
