// Records: the physical field layout, field values of every type, blobs inside records, and the
// table headers and maps that hold the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Checks that records keep their layout and values when stored through the record manager and read
// back, on disk and in memory, and that table headers and maps follow tables as they are added,
// opened and deleted. TAllTypes fixes an order of fields, FillScalars fills fields 1 to 10 by
// number, and ScalarValues takes a snapshot for comparison. Blob values go in through SetBlob
// before an insert or update, which stores them and leaves their chain references in the record
// buffer. Round-trip tests close the database at the end of an inner scope and open the file
// again, so the values compared come from disk.
void AddBookmarkLayout(TInternalFields& F) {
  AddBookmarkFields(F);
  F.SetDefaultOffsets();
}

// A fixed seed gives the same sequence on each call, so a test can build the expected value again
// instead of keeping it, as with Bytes(1000, 9) below. The bytes can include zeros, so a blob read
// that stopped at a terminator would be caught.
std::string Bytes(size_t Size, uint32_t Seed) {
  std::mt19937 Gen(Seed);
  std::string S(Size, '\0');
  for (char& C : S) C = static_cast<char>(Gen() & 0xFF);
  return S;
}

TEST(udbRecords, BookmarkTableLayout) {
  TInternalFields F;
  AddBookmarkLayout(F);
  EXPECT_EQ(F.Count(), 17u);
  EXPECT_EQ(F.RecordSize(), 181u);
  const TInternalFieldItem* Name = F.FindField("name");
  ASSERT_NE(Name, nullptr);
  // The offsets follow from 14 leading bytes and one null flag per field: 14 + 17 = 31 is where
  // the data of field 0 begins, and Name, field 2, has its flag at 14 + 2 = 16. The two fields
  // before Name fill bytes 31 to 38, so its two-byte length sits at 39 and its characters at 41.
  EXPECT_EQ(Name->SizeMarkerOffset, 39u);
  EXPECT_EQ(Name->DataOffset, 41u);
  EXPECT_EQ(Name->FieldSize, 25u);
  EXPECT_EQ(Name->NullFlagOffset, 16u);
  EXPECT_TRUE(Name->IsVariable);
  EXPECT_EQ(F.GetField(0).DataOffset, 31u);
  EXPECT_EQ(F.AutoIncField(), 0);
  EXPECT_TRUE(F.HasBlobFields());
}

TEST(udbRecords, TwentyTwoRecordsToAPage) {
  TTempDir Dir;
  TTestDb Db(Dir.File("page.udb"));
  TInternalFields F;
  AddBookmarkLayout(F);
  TTestTable T(Db, F, Db.UserTables.AddTable(1));
  std::vector<uint32_t> Addresses;
  // One record more than a page holds: 22 records of 181 bytes take 3982 bytes and leave 114 of
  // 4096, too few for another. The 23rd therefore has to start a new page, since a record is not
  // split over two.
  for (int I = 0; I < 23; ++I) {
    std::vector<uint8_t> Rec(F.RecordSize(), 0);
    Addresses.push_back(T.Insert(Rec));
  }
  for (int I = 1; I < 22; ++I) EXPECT_EQ(Addresses[I], Addresses[0] + 181u * I);
  EXPECT_EQ(Addresses[0] % P, 0u);
  EXPECT_EQ(Addresses[22] % P, 0u);
  EXPECT_NE(Addresses[22] / P, Addresses[0] / P);
  EXPECT_EQ(P - 22 * 181, 114u);
  // Auto-increment values and sequence numbers count up from 1.
  const std::vector<uint8_t> Last = T.Read(Addresses[22]);
  int32_t Id = 0;
  ASSERT_TRUE(F.GetFieldData(Last.data(), 0, &Id));
  EXPECT_EQ(Id, 23);
  EXPECT_EQ(RecordSequenceNo(Last.data()), 23u);
  EXPECT_EQ(RecordSignature(Last.data()), 1u * 16 + 9);
  EXPECT_EQ(RecordStatus(Last.data()), 1);
  EXPECT_EQ(T.Header->LastAutoInc(), 23u);
  EXPECT_EQ(T.Header->LastSequenceNo(), 23u);
}

// A table with a field of every stored type.
struct TAllTypes {
  // The order matters, because the tests address fields by number: 0 is the auto-increment field,
  // 1 to 10 are the scalars and 11 to 14 the blobs. A field added in the middle would shift the
  // literals 11, 12 and 13 used below. The offsets are computed once all fields are in.
  TAllTypes() {
    F.AddField("AutoId", ftAutoInc);
    F.AddField("Text", ftString, 20);
    F.AddField("Small", ftSmallint);
    F.AddField("Int", ftInteger);
    F.AddField("Word", ftWord);
    F.AddField("Flag", ftBoolean);
    F.AddField("Float", ftFloat);
    F.AddField("Money", ftCurrency);
    F.AddField("Day", ftDate);
    F.AddField("Clock", ftTime);
    F.AddField("Stamp", ftDateTime);
    F.AddField("Data", ftBlob);
    F.AddField("Memo", ftMemo);
    F.AddField("Picture", ftGraphic);
    F.AddField("Rich", ftFmtMemo);
    F.SetDefaultOffsets();
  }
  TInternalFields F;
};

// Fills every non-blob field with a value derived from Seed, or leaves it null.
void FillScalars(const TInternalFields& F, std::vector<uint8_t>& Rec, int Seed, bool Null) {
  // Field 0 is left out because the insert assigns the auto-increment value itself.
  for (int32_t I = 1; I <= 10; ++I) {
    if (Null) {
      F.SetFieldNull(Rec.data(), I);
      continue;
    }
    const TInternalFieldItem& Field = F.GetField(I);
    switch (Field.DataType()) {
      case ftString: {
        // A string is passed with its real length; the fixed-size types pass -1, which
        // SetFieldData refuses for a string.
        const std::string Text = "value " + std::to_string(Seed);
        F.SetFieldData(Rec.data(), I, Text.data(), static_cast<int32_t>(Text.size()));
        break;
      }
      case ftSmallint: {
        const int16_t V = static_cast<int16_t>(-Seed);
        F.SetFieldData(Rec.data(), I, &V, -1);
        break;
      }
      case ftInteger: {
        const int32_t V = -100000 * Seed;
        F.SetFieldData(Rec.data(), I, &V, -1);
        break;
      }
      case ftWord: {
        // Above 32767 on purpose: with Seed 7 this is 60007, which would come back negative if the
        // field were treated as signed.
        const uint16_t V = static_cast<uint16_t>(60000 + Seed);
        F.SetFieldData(Rec.data(), I, &V, -1);
        break;
      }
      case ftBoolean: {
        const uint8_t V = Seed % 2;
        F.SetFieldData(Rec.data(), I, &V, -1);
        break;
      }
      default: {
        // Float, currency, date, time and date-time all take an eight-byte double here. Eighths
        // are exact in binary, so Seed 7 gives exactly 46001.375 and the bytes can be compared
        // without a tolerance.
        const double V = 46000.5 + Seed / 8.0;
        F.SetFieldData(Rec.data(), I, &V, -1);
        break;
      }
    }
  }
}

// The field values as text, for comparing two records field by field.
std::vector<std::string> ScalarValues(const TInternalFields& F, const std::vector<uint8_t>& Rec) {
  std::vector<std::string> Values;
  for (int32_t I = 0; I <= 10; ++I) {
    // The values are raw field bytes, not formatted text, cut to the length that GetFieldData
    // reports. A null field becomes the marker "<null>", so null and zero do not compare equal.
    std::vector<uint8_t> Buffer(F.GetField(I).FieldSize);
    uint32_t Length = 0;
    if (!F.GetFieldData(Rec.data(), I, Buffer.data(), &Length))
      Values.push_back("<null>");
    else
      Values.emplace_back(reinterpret_cast<const char*>(Buffer.data()), Length);
  }
  return Values;
}

TEST(udbRecords, EveryFieldTypeNullAndNotNullSurvivesTheFile) {
  TTempDir Dir;
  const std::string Path = Dir.File("types.udb");
  TAllTypes Table;
  const TInternalFields& F = Table.F;
  // The lengths cover one block and several: a 512-byte blob block carries 504 bytes of data, so
  // 600 bytes need two blocks and 3000 need six.
  const std::vector<std::string> BlobValues = {Bytes(10, 1), Bytes(600, 2), "memo text", Bytes(3000, 4)};
  uint32_t Full = 0, Empty = 0;
  std::vector<std::string> FullValues, EmptyValues;
  {
    TTestDb Db(Path);
    TTestTable T(Db, F, Db.UserTables.AddTable(1));
    std::vector<uint8_t> Rec(F.RecordSize(), 0);
    FillScalars(F, Rec, 7, false);
    for (int32_t I = 0; I < 4; ++I) T.Records.SetBlob(Rec.data(), 11 + I, BlobValues[I]);
    Full = T.Insert(Rec);
    // Taken after the insert, because the insert writes the assigned auto-increment value into the
    // buffer; an earlier snapshot would differ from the stored record in field 0.
    FullValues = ScalarValues(F, Rec);

    std::vector<uint8_t> Nulls(F.RecordSize(), 0);
    // Both inserts go through one record manager, whose blob manager still holds the four values
    // set for the first record. It is told to reread before the second buffer is used, as that
    // record's blob fields must end up null.
    T.Records.BlobMgr().MarkAllReread();
    FillScalars(F, Nulls, 0, true);
    Empty = T.Insert(Nulls);
    EmptyValues = ScalarValues(F, Nulls);
  }
  TTestDb Db(Path, false);
  TTestTable T(Db, F, 1);
  const std::vector<uint8_t> A = T.Read(Full);
  EXPECT_EQ(ScalarValues(F, A), FullValues);
  EXPECT_EQ(FullValues[1], "value 7");
  for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(T.Records.GetBlob(A.data(), 11 + I), BlobValues[I]);

  const std::vector<uint8_t> B = T.Read(Empty);
  EXPECT_EQ(ScalarValues(F, B), EmptyValues);
  // The explicit length of 4 keeps the zero bytes of the literal: this is the second insert, so
  // the value is 2 in little-endian order.
  EXPECT_EQ(EmptyValues[0], std::string("\x02\0\0\0", 4));  // the auto-increment field is always set
  for (int32_t I = 1; I <= 14; ++I) EXPECT_TRUE(F.IsFieldNull(B.data(), I)) << I;
  for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(T.Records.GetBlob(B.data(), 11 + I), "");
}

// The parameter is the blob's size in bytes. It covers no blob at all, a single byte, exactly one
// full block (504), one byte into a second block (505), and chains of 139 and 6242 blocks.
class udbRecordBlobs : public ::testing::TestWithParam<size_t> {};

TEST_P(udbRecordBlobs, WrittenReadUpdatedDeletedAndReused) {
  TTempDir Dir;
  const std::string Path = Dir.File("blobs.udb");
  TAllTypes Table;
  const TInternalFields& F = Table.F;
  const int32_t Memo = 12;
  const size_t Size = GetParam();
  const std::string First = Bytes(Size, 11);
  uint32_t Address = 0;
  {
    TTestDb Db(Path);
    TTestTable T(Db, F, Db.UserTables.AddTable(1));
    std::vector<uint8_t> Rec(F.RecordSize(), 0);
    FillScalars(F, Rec, 1, false);
    T.Records.SetBlob(Rec.data(), Memo, First);
    Address = T.Insert(Rec);
    // An empty blob is stored as null, with no chain of its own.
    EXPECT_EQ(F.IsFieldNull(Rec.data(), Memo), Size == 0);
  }
  TTestDb Db(Path, false);
  TTestTable T(Db, F, 1);
  std::vector<uint8_t> Rec = T.Read(Address);
  EXPECT_EQ(T.Records.GetBlob(Rec.data(), Memo), First);

  // Updated in place: the record keeps its address, the chain its first block.
  uint32_t OldChain = 0, OldLength = 0;
  F.GetBlobRef(Rec.data(), Memo, OldChain, OldLength);
  // The new size makes small chains grow and large ones shrink: 504 bytes become 952, from one
  // block to two, while 70000 become 35700, from 139 blocks to 71.
  const std::string Second = Bytes(Size / 2 + 700, 12);
  T.Records.SetBlob(Rec.data(), Memo, Second);
  FillScalars(F, Rec, 2, false);
  T.Update(Address, Rec);
  std::vector<uint8_t> Back = T.Read(Address);
  EXPECT_EQ(ScalarValues(F, Back), ScalarValues(F, Rec));
  EXPECT_EQ(RecordUpdateCount(Back.data()), 1u);
  EXPECT_EQ(T.Records.GetBlob(Back.data(), Memo), Second);
  uint32_t NewChain = 0, NewLength = 0;
  F.GetBlobRef(Back.data(), Memo, NewChain, NewLength);
  // With size 0 there was no chain to keep, so the update has to start one and its address cannot
  // be known beforehand.
  if (OldChain != 0) {
    EXPECT_EQ(NewChain, OldChain);
  }
  EXPECT_EQ(NewLength, Second.size());

  // Deleted: the record block and every blob block are reused by the next insert.
  const uint32_t Pages = Db.Disk.PageCount();
  T.Delete(Address);
  std::vector<uint8_t> Again(F.RecordSize(), 0);
  T.Records.BlobMgr().MarkAllReread();
  T.Records.SetBlob(Again.data(), Memo, Second);
  EXPECT_EQ(T.Insert(Again), Address);
  EXPECT_EQ(Db.Disk.PageCount(), Pages);
  EXPECT_EQ(T.Records.GetBlob(T.Read(Address).data(), Memo), Second);
}

INSTANTIATE_TEST_SUITE_P(Sizes, udbRecordBlobs,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{504}, size_t{505}, size_t{70000},
                                           size_t{3} * 1024 * 1024 + 5));

// The copy's buffer still refers to the original's chain when it is inserted. Were that chain
// reused, storing "copy" would overwrite "original", and deleting the copy would free blocks the
// first record still needs.
TEST(udbRecords, AnInsertedCopyGetsChainsOfItsOwn) {
  TTempDir Dir;
  TTestDb Db(Dir.File("copy.udb"));
  TAllTypes Table;
  const TInternalFields& F = Table.F;
  TTestTable T(Db, F, Db.UserTables.AddTable(1));
  std::vector<uint8_t> Rec(F.RecordSize(), 0);
  T.Records.SetBlob(Rec.data(), 12, "original");
  const uint32_t Original = T.Insert(Rec);
  // The copy starts from the stored record's bytes, references included.
  std::vector<uint8_t> Copy = T.Read(Original);
  T.Records.SetBlob(Copy.data(), 12, "copy");
  const uint32_t Second = T.Insert(Copy);
  EXPECT_EQ(T.Records.GetBlob(T.Read(Original).data(), 12), "original");
  EXPECT_EQ(T.Records.GetBlob(T.Read(Second).data(), 12), "copy");
  T.Delete(Second);
  EXPECT_EQ(T.Records.GetBlob(T.Read(Original).data(), 12), "original");
}

TEST(udbRecords, EmptyingAMemoFreesItsChain) {
  TTempDir Dir;
  const std::string Path = Dir.File("memo.udb");
  TTestDb Db(Path);
  TAllTypes Table;
  const TInternalFields& F = Table.F;
  TTestTable T(Db, F, Db.UserTables.AddTable(1));
  std::vector<uint8_t> Rec(F.RecordSize(), 0);
  // 2000 bytes at 504 to a block make a chain of four.
  T.Records.SetBlob(Rec.data(), 12, Bytes(2000, 5));
  const uint32_t Address = T.Insert(Rec);
  uint32_t Chain = 0, Length = 0;
  F.GetBlobRef(Rec.data(), 12, Chain, Length);
  ASSERT_NE(Chain, 0u);

  T.Records.SetBlob(Rec.data(), 12, "");
  T.Update(Address, Rec);
  std::vector<uint8_t> Back = T.Read(Address);
  EXPECT_TRUE(F.IsFieldNull(Back.data(), 12));
  uint32_t After = 0;
  F.GetBlobRef(Back.data(), 12, After, Length);
  EXPECT_EQ(After, 0u);
  EXPECT_EQ(Length, 0u);
  // The four freed blocks head the table's blob free chain.
  EXPECT_NE(T.Header->BlobFreeHead(), 0u);
  const uint32_t Pages = Db.Disk.PageCount();
  T.Blob.WriteNewBlob(Bytes(2000, 6));
  EXPECT_EQ(Db.Disk.PageCount(), Pages);

  // An empty stream on a null memo writes nothing at all.
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  T.Records.SetBlob(Back.data(), 12, "");
  // Back already has a null memo, so there is neither a chain to free nor data to store. The whole
  // file is compared byte for byte, which would show even a header written again with a changed
  // counter.
  T.Change([&] { T.Records.WriteBlobs(Back.data()); });
  EXPECT_EQ(ReadFileBytes(Path), Before);
  ExpectUdbError(ueFieldNotBlob, [&] { T.Records.SetBlob(Back.data(), 3, "x"); });
}

TEST(udbRecords, InMemoryTablesUseTheSameRecordManager) {
  TAllTypes Table;
  const TInternalFields& F = Table.F;
  // Headers, records and blobs each get a store of their own, since an IO interface has a single
  // block size. The record manager is the same class the disk tables use and sees just the
  // interfaces.
  TMemoryIOInterface HeaderIO, RecordIO, BlobIO;
  HeaderIO.SetBlockSize(256);
  RecordIO.SetBlockSize(static_cast<int32_t>(F.RecordSize()));
  BlobIO.SetBlockSize(64);
  for (TMemoryIOInterface* IO : {&HeaderIO, &RecordIO, &BlobIO}) {
    IO->SetUsage(puRecord);
    IO->Open();
  }
  const std::vector<uint8_t> Empty(256, 0);
  TTableHeader Header(HeaderIO, HeaderIO.AllocateNewAddress(256, Empty.data()), 0);
  Header.InitializeNew(1);
  Header.WriteHeader();
  TBlobInterface Blob;
  Blob.SetIOInterface(&BlobIO);
  Blob.SetBlockSize(64);
  Blob.Open();
  TRecordMgr Records(F);
  Records.Open(&RecordIO, &Blob);

  std::vector<uint8_t> Rec(F.RecordSize(), 0);
  FillScalars(F, Rec, 3, false);
  Records.SetBlob(Rec.data(), 13, Bytes(1000, 9));
  const uint32_t Address = Records.InsertRecord(Rec.data(), Header);
  // A 64-byte block carries 56 bytes of data, and adding 55 rounds the division up: 1055 / 56 = 18
  // blocks for 1000 bytes.
  EXPECT_EQ(BlobIO.BlockCount(), (1000 + 55) / 56);
  std::vector<uint8_t> Back(F.RecordSize());
  Records.ReadRecord(Address, Back.data(), true);
  EXPECT_EQ(ScalarValues(F, Back), ScalarValues(F, Rec));
  EXPECT_EQ(Records.GetBlob(Back.data(), 13), Bytes(1000, 9));
  Records.SetBlob(Back.data(), 13, "small");
  Records.UpdateRecord(Address, Back.data());
  // The shorter value fits one block, so the update must have released the other 17.
  EXPECT_EQ(BlobIO.BlockCount(), 1u);
  // FreeBlobs works from the chain references in the buffer, so it needs the record as last
  // updated; DeleteRecord is given the address alone.
  Records.FreeBlobs(Back.data());
  Records.DeleteRecord(Address);
  EXPECT_EQ(BlobIO.BlockCount(), 0u);
  EXPECT_EQ(RecordIO.BlockCount(), 0u);
  EXPECT_EQ(Header.LastSequenceNo(), 1u);
}

TEST(udbRecords, StringFieldLimits) {
  TInternalFields F;
  F.AddField("Name", ftString, 24);
  F.SetDefaultOffsets();
  // The buffer starts as 0xEE rather than zero, so the terminator found after the 24th character
  // must have been written by SetFieldData.
  std::vector<uint8_t> Rec(F.RecordSize(), 0xEE);
  const std::string Full(24, 'n');
  F.SetFieldData(Rec.data(), 0, Full.data(), 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Rec.data() + F.GetField(0).DataOffset), 24), Full);
  EXPECT_EQ(Rec[F.GetField(0).DataOffset + 24], 0);
  EXPECT_EQ(FileLE16(Rec, F.GetField(0).SizeMarkerOffset), 24u);
  const std::string TooLong(25, 'n');
  ExpectUdbError(ueInternal, [&] { F.SetFieldData(Rec.data(), 0, TooLong.data(), 25); });
  ExpectUdbError(ueInternal, [&] { F.SetFieldData(Rec.data(), 0, Full.data(), -1); });

  TInternalFields Bad;
  // A string field may declare 1 to 255 characters. The refused calls leave the field list usable,
  // and the same name is accepted right after them.
  ExpectUdbError(ueInvalidFieldLength, [&] { Bad.AddField("S", ftString, 0); });
  ExpectUdbError(ueInvalidFieldLength, [&] { Bad.AddField("S", ftString, 256); });
  EXPECT_NO_THROW(Bad.AddField("S", ftString, 255));
  // The casts give the enumerators and the plain 99 one common type, which the braced list needs
  // for its element type to be deduced.
  for (int32_t Type : {int32_t{ftBCD}, int32_t{ftBytes}, int32_t{ftLargeint}, int32_t{ftGuid}, 99})
    ExpectUdbError(ueInvalidFieldType, [&] { Bad.AddField("T", Type); });
}

TEST(udbTableHeaders, TablesAreAddedCountedAndDeleted) {
  TTempDir Dir;
  const std::string Path = Dir.File("tables.udb");
  TTestDb Db(Path);
  EXPECT_EQ(Db.UserTables.AddTable(1), 1u);
  EXPECT_EQ(Db.UserTables.AddTable(2), 2u);
  EXPECT_EQ(Db.UserTables.AddTable(32), 3u);
  EXPECT_EQ(Db.SystemTables.AddTable(1), 1024u);
  const uint32_t Third = Db.UserTables.Map()[2].second;
  Db.UserTables.DeleteTable(2);
  std::vector<uint8_t> B = ReadFileBytes(Path);
  // Map entries are eight bytes, an id and then a header address. With tables 1 and 3 left, the
  // entry of table 3 has moved up into the second place, at 8 and 12, and the zero id at 16
  // follows the last entry.
  EXPECT_EQ(FileLE32(B, 12288 + 8), 3u);
  EXPECT_EQ(FileLE32(B, 12288 + 12), Third);
  EXPECT_EQ(FileLE32(B, 12288 + 16), 0u);
  // The freed id is the next one given.
  EXPECT_EQ(Db.UserTables.AddTable(1), 2u);
  ExpectUdbError(ueObjectNotFound, [&] { Db.UserTables.DeleteTable(9); });
  ExpectUdbError(ueInternal, [&] { Db.UserTables.OpenTable(9); });
  ExpectUdbError(ueInternal, [&] { Db.UserTables.AddTable(35); });  // more than 34 index slots

  // Opening a table twice yields the same header object and counts the opens, so each open needs
  // its own close.
  TTableHeader* H = Db.UserTables.OpenTable(3);
  EXPECT_EQ(H->IndexCount(), 32u);
  EXPECT_EQ(Db.UserTables.OpenTable(3), H);
  EXPECT_EQ(H->OpenCount(), 2);
  H->SetIndexRoot(31, 0x12345);
  H->SetIndexDepth(31, 2);
  ExpectUdbError(ueInternal, [&] { H->IndexRoot(32); });
  // A header is 256 bytes long: a four-byte read at 254 would run past its end, and a write at 256
  // would start there.
  ExpectUdbError(ueInternal, [&] { H->InternalGetHdrItemDWord(254); });
  ExpectUdbError(ueInternal, [&] { H->InternalSetHdrItemWord(256, 1); });
  Db.UserTables.CloseTable(H);
  // One of the two opens is still outstanding, so the delete is refused. The second close ends the
  // last one, and a third has nothing left to close.
  ExpectUdbError(ueTableIsOpen, [&] { Db.UserTables.DeleteTable(3); });
  Db.UserTables.CloseTable(H);
  ExpectUdbError(ueInternal, [&] { Db.UserTables.CloseTable(H); });
  B = ReadFileBytes(Path);
  // An index slot takes six bytes from 0x30 on, a four-byte root and a two-byte depth. Slot 31 is
  // the last of this table's 32 and starts at 48 + 186 = 234; the 34 slots allowed would end at
  // 252, within the 256 bytes.
  EXPECT_EQ(FileLE32(B, Third + 0x30 + 6 * 31), 0x12345u);
  EXPECT_EQ(FileLE16(B, Third + 0x34 + 6 * 31), 2u);
  EXPECT_EQ(FileLE32(B, Third + 0x04), 2u);  // written on creation and on close
}

TEST(udbTableHeaders, TheThousandAndFirstTableIsRefused) {
  TTempDir Dir;
  TTestDb Db(Dir.File("many.udb"));
  // ASSERT stops at the first wrong id, so the last check runs with exactly 1000 tables present.
  // User ids thus stay below 1024, where the system tables' ids begin.
  for (uint32_t I = 1; I <= 1000; ++I) ASSERT_EQ(Db.UserTables.AddTable(1), I);
  ExpectUdbError(ueTableLimit, [&] { Db.UserTables.AddTable(1); });
}

}  // namespace
}  // namespace twk::test
