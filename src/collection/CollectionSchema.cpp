/*
 * Describes the three tables of a collection file, each built once on the first call as a
 * function-local static and handed out by reference. Code that opens or checks a file, such as
 * CheckCollectionFile, takes the table names from here.
 */
#include "collection/CollectionSchema.h"

#include "platform/StrUtils.h"

namespace twk {

// Compares names without regard to case, so "parentid" finds ParentId, and answers null for an
// unknown column. The pointer leads into Columns, so it holds only while that vector is unchanged.
const TColumnDef* TTableSchema::FindColumn(const std::string& Column) const {
  for (const TColumnDef& C : Columns)
    if (SameText(C.Name, Column)) return &C;
  return nullptr;
}

// Each listed column gets an ascending single-column index of the same name.
static std::vector<TIndexSpec> SingleColumnIndexes(std::initializer_list<const char*> Columns) {
  std::vector<TIndexSpec> Indexes;
  for (const char* C : Columns) Indexes.push_back({C, C, false});
  return Indexes;
}

const TTableSchema& BookmarksTableSchema() {
  // Name keeps at most 24 bytes, which is why FindItemIdByName selects by NameHash and then
  // compares the full name of the item it reads.
  static const TTableSchema Schema{
      "Bookmarks",
      {
          {"ID", ftAutoInc},        {"ParentId", ftInteger},   {"Name", ftString, 24},
          {"ItemClass", ftString, 18}, {"ItemKind", ftInteger}, {"XmlObject", ftMemo},
          {"NameHash", ftInteger},  {"Deleted", ftBoolean},    {"Marked", ftBoolean},
          {"CreationTime", ftDateTime}, {"UrlHash", ftInteger}, {"State", ftInteger},
          {"Priority", ftInteger},  {"ChangeStatus", ftInteger}, {"NextCheckTime", ftDateTime},
          {"GUID", ftString, 40},   {"AutoCheck", ftBoolean},
      },
      SingleColumnIndexes({"ID", "ParentId", "ItemKind", "NameHash", "Deleted", "Marked", "UrlHash", "State",
                           "Priority", "ChangeStatus", "NextCheckTime", "GUID", "AutoCheck"}),
  };
  return Schema;
}

const TTableSchema& SnapshotsTableSchema() {
  static const TTableSchema Schema = [] {
    TTableSchema S{
        "Snapshots",
        {
            {"ID", ftAutoInc},      {"ParentId", ftInteger},     {"Name", ftString, 24},
            {"ItemClass", ftString, 18}, {"ItemKind", ftInteger}, {"State", ftInteger},
            {"XmlObject", ftMemo},  {"NameHash", ftInteger},     {"Deleted", ftBoolean},
            {"UrlHash", ftInteger}, {"RealUrlHash", ftInteger},  {"ContentHash", ftInteger},
            {"TextHash", ftInteger}, {"GUID", ftString, 40},
        },
        {},
    };
    // ID is indexed in both directions: the descending index serves listings that want the newest
    // snapshot first. Its name differs from its field, which SingleColumnIndexes cannot express.
    S.Indexes = {{"ID", "ID", false}, {"ID_DESC", "ID", true}};
    for (const char* C : {"ParentId", "ItemKind", "State", "Deleted", "UrlHash", "RealUrlHash", "ContentHash",
                          "TextHash", "GUID"})
      S.Indexes.push_back({C, C, false});
    return S;
  }();
  return Schema;
}

const TTableSchema& ContentsTableSchema() {
  static const TTableSchema Schema{
      "Contents",
      {{"ID", ftAutoInc}, {"GUID", ftString, 40}, {"Hash", ftInteger}, {"LinkCount", ftInteger},
       {"Content", ftBlob}, {"Size", ftInteger}, {"Kind", ftString, 8}},
      SingleColumnIndexes({"ID", "GUID", "Hash"}),
  };
  return Schema;
}

}  // namespace twk
