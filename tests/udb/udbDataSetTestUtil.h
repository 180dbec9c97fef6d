// Helpers for the database and dataset tests: the collection's three tables and a database file
// created with them.
#pragma once

#include <string>

#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"

namespace twk::test {

// Defines the three collection tables and writes them into a new database file. Each definer
// clears and refills the TUdbTable it is given, so CreateCollectionFile can pass one object
// through all three and call CreateTable after each. The order of those calls matters, because the
// database tests expect the table ids 1, 2 and 3 for Bookmarks, Snapshots and Contents. Index
// names repeat their field's name, with ID_DESC as the one exception.
inline void DefineBookmarks(TUdbTable& T) {
  T.ClearDefs();
  T.SetTableName("Bookmarks");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("ParentId", ftInteger);
  T.AddFieldDef("Name", ftString, 24);
  T.AddFieldDef("ItemClass", ftString, 18);
  T.AddFieldDef("ItemKind", ftInteger);
  T.AddFieldDef("XmlObject", ftMemo);
  T.AddFieldDef("NameHash", ftInteger);
  T.AddFieldDef("Deleted", ftBoolean);
  T.AddFieldDef("Marked", ftBoolean);
  T.AddFieldDef("CreationTime", ftDateTime);
  T.AddFieldDef("UrlHash", ftInteger);
  T.AddFieldDef("State", ftInteger);
  T.AddFieldDef("Priority", ftInteger);
  T.AddFieldDef("ChangeStatus", ftInteger);
  T.AddFieldDef("NextCheckTime", ftDateTime);
  T.AddFieldDef("GUID", ftString, 40);
  T.AddFieldDef("AutoCheck", ftBoolean);
  // Name, ItemClass, XmlObject and CreationTime are left without an index.
  for (const char* Name : {"ID", "ParentId", "ItemKind", "NameHash", "Deleted", "Marked", "UrlHash", "State",
                           "Priority", "ChangeStatus", "NextCheckTime", "GUID", "AutoCheck"})
    T.AddIndexDef(Name, Name);
}

inline void DefineSnapshots(TUdbTable& T) {
  T.ClearDefs();
  T.SetTableName("Snapshots");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("ParentId", ftInteger);
  T.AddFieldDef("Name", ftString, 24);
  T.AddFieldDef("ItemClass", ftString, 18);
  T.AddFieldDef("ItemKind", ftInteger);
  T.AddFieldDef("State", ftInteger);
  T.AddFieldDef("XmlObject", ftMemo);
  T.AddFieldDef("NameHash", ftInteger);
  T.AddFieldDef("Deleted", ftBoolean);
  T.AddFieldDef("UrlHash", ftInteger);
  T.AddFieldDef("RealUrlHash", ftInteger);
  T.AddFieldDef("ContentHash", ftInteger);
  T.AddFieldDef("TextHash", ftInteger);
  T.AddFieldDef("GUID", ftString, 40);
  T.AddIndexDef("ID", "ID");
  // A second index on the ID field, so it needs a name that differs from the plain one above.
  T.AddIndexDef("ID_DESC", "ID", true);
  // NameHash is a field of this table but has no index here, unlike in Bookmarks.
  for (const char* Name : {"ParentId", "ItemKind", "State", "Deleted", "UrlHash", "RealUrlHash", "ContentHash",
                           "TextHash", "GUID"})
    T.AddIndexDef(Name, Name);
}

inline void DefineContents(TUdbTable& T) {
  T.ClearDefs();
  T.SetTableName("Contents");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("GUID", ftString, 40);
  T.AddFieldDef("Hash", ftInteger);
  T.AddFieldDef("LinkCount", ftInteger);
  T.AddFieldDef("Content", ftBlob);
  T.AddFieldDef("Size", ftInteger);
  T.AddFieldDef("Kind", ftString, 8);
  for (const char* Name : {"ID", "GUID", "Hash"}) T.AddIndexDef(Name, Name);
}

// Creates a database file with the three tables and leaves it closed.
inline void CreateCollectionFile(const std::string& Path) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetCreatorName("twk");
  Db.CreateDatabase();
  // Creating the file does not connect to it, and the tables below are created through the open
  // connection.
  Db.Open();
  // Declared after Db, so it is destroyed before the database it points to.
  TUdbTable T(&Db);
  DefineBookmarks(T);
  T.CreateTable();
  DefineSnapshots(T);
  T.CreateTable();
  DefineContents(T);
  T.CreateTable();
  Db.Close();
}

}  // namespace twk::test
