/*
 * Brings URLs into one normal form, hashes that form for the index, and implements the URL item
 * and its list lookup on top of it. Create stores the normal form, WriteIndexFields derives the
 * URL hashes from the item's strings, and FindUrl normalizes its argument before comparing, so a
 * change to NormalizeUrl affects stored hashes and lookups alike. The property table drives saving
 * and loading by name. Erase tells the owner which content hashes are no longer referred to by the
 * item.
 */
#include "items/UrlItems.h"

#include "items/EventManagers.h"
#include "items/ItemStorages.h"
#include "platform/Crc32.h"
#include "platform/StrUtils.h"

namespace twk {

std::string NormalizeUrl(const std::string& Url) {
  std::string S = TrimBlanks(Url);
  if (S.empty()) return S;
  std::string Query;
  if (const size_t Q = S.find('?'); Q != std::string::npos) {
    Query = S.substr(Q);
    S.erase(Q);
  }
  if (S.compare(0, 7, "file://") == 0) {
    S = ReplaceAll(ReplaceAll(S, ":", "|"), "\\", "/");
    S[4] = ':';  // the ":" of "file://"
    std::string Rest = S.substr(7);
    if (const size_t Bar = Rest.find('|'); Bar != std::string::npos) {
      const size_t Lead = Rest.find_first_not_of('/');
      Rest.erase(0, Lead == std::string::npos ? Rest.size() : Lead);
      const size_t DriveEnd = Rest.find('|');
      S = "file://" + LowerCase(Rest.substr(0, DriveEnd)) + Rest.substr(DriveEnd);
    }
  }
  if (UrlScheme(S).empty()) S = "http://" + S;
  // Searches from the start after each removal, because one removal can leave another match:
  // "/././a" becomes "/./a" and then "/a".
  for (size_t P; (P = S.find("/./")) != std::string::npos;) S.erase(P + 1, 2);
  if (const size_t Slashes = S.find("//"); Slashes != std::string::npos && S.find('/', Slashes + 2) == std::string::npos)
    S += '/';
  S += Query;
  return ReplaceAll(S, " ", "%20");
}

// Upper and lower case give different hashes, whereas FindUrl ignores case. Different URLs can
// share a CRC-32, so a hash match alone does not prove equality.
int32_t UrlHashOf(const std::string& Url) { return Crc32(NormalizeUrl(Url)); }

// ---------------------------------------------------------------------------------------------
// TURL

const TPropTable& TURL::ClassProps() {
  using C = TURL;
  // Built once, on the first call. The names are the keys under which values are saved, and
  // loading skips a name the document lacks, so a renamed entry would lose its stored value. The
  // enum names follow the numeric order of their enums. Redirected is left out and so is not
  // saved.
  static const TPropTable Table(
      nullptr,
      {
          StringProp<C>("URI", &C::URI, &C::SetURI),
          EnumProp<C, TUrlKind>("UrlKind", &C::UrlKind, &C::SetUrlKind, {"uk_MainUrl", "uk_Frame", "uk_CSS", "uk_Image"}),
          StringProp<C>("GUID", &C::GUID, &C::SetGUID),
          EnumProp<C, TURLState>("State", &C::State, &C::SetState,
                                 {"us_NotLoaded", "us_Quied", "us_Loading", "us_Aborted", "us_Loaded", "us_Error",
                                  "us_NotSupported"}),
          StringProp<C>("Status", &C::Status, &C::SetStatus),
          IntegerProp<C>("ChangeStatus", &C::ChangeStatus, &C::SetChangeStatus),
          IntegerProp<C>("Level", &C::Level, &C::SetLevel),
          DateTimeProp<C>("CheckTime", &C::CheckTime, &C::SetCheckTime),
          StringProp<C>("ContentType", &C::ContentType, &C::SetContentType),
          IntegerProp<C>("ContentSize", &C::ContentSize, &C::SetContentSize),
          StringProp<C>("Charset", &C::Charset, &C::SetCharset),
          DateTimeProp<C>("LastModified", &C::LastModified, &C::SetLastModified),
          StringProp<C>("RealLocation", &C::RealLocation, &C::SetRealLocation),
          StringProp<C>("BaseHREF", &C::BaseHREF, &C::SetBaseHREF),
          BooleanProp<C>("IsHeaderInfoReliable", &C::IsHeaderInfoReliable, &C::SetIsHeaderInfoReliable),
          IntegerProp<C>("ExactCode", &C::ExactCode, &C::SetExactCode),
          IntegerProp<C>("SmartCode", &C::SmartCode, &C::SetSmartCode),
          IntegerProp<C>("ContentHash", &C::ContentHash, &C::SetContentHash),
          IntegerProp<C>("TextHash", &C::TextHash, &C::SetTextHash),
          StringProp<C>("Logfile", &C::Logfile, &C::SetLogfile),
          StringProp<C>("WebDescription", &C::WebDescription, &C::SetWebDescription),
          StringProp<C>("WebKeywords", &C::WebKeywords, &C::SetWebKeywords),
          // Added later than the others: documents written before it simply lack it.
          StringProp<C>("ETag", &C::ETag, &C::SetETag),
      });
  return Table;
}

const TPropTable& TURL::Published() const { return ClassProps(); }

// SetURI stores its argument unchanged, so the normalizing has to happen here; FindUrl compares
// the stored URI with a normal form.
std::unique_ptr<TURL> TURL::Create(const std::string& Url) {
  std::unique_ptr<TURL> Item = MakeItem<TURL>();
  Item->SetURI(NormalizeUrl(Url));
  Item->SetChangeStatus(0);
  return Item;
}

void TURL::InitItem() { SetItemKind(ik_Url); }

void TURL::Clear() {
  TItem::Clear();
  FChangeStatus = 0;
}

// For "text/html; charset=utf-8" the type ends at position 9 and the charset starts at 19, giving
// "text/html" and "utf-8". A value without a charset, or with an empty one, leaves the earlier
// Charset in place.
void TURL::SetContentType(const std::string& Value) {
  const size_t End = Value.find_first_of(" ;");
  FContentType = TrimBlanks(Value.substr(0, End));
  if (const size_t C = Value.find("charset="); C != std::string::npos) {
    const size_t Start = C + 8;
    // Without a closing ";" find returns npos, and the difference is still a huge count that
    // substr cuts to the end of the text.
    const std::string Charset = TrimBlanks(Value.substr(Start, Value.find(';', Start) - Start));
    if (!Charset.empty()) FCharset = Charset;
  }
}

void TURL::WriteIndexFields(TDataDriver& Driver) const {
  TItem::WriteIndexFields(Driver);
  Driver.SetString("GUID", FGUID);
  Driver.SetInteger("UrlHash", UrlHashOf(FURI));
  Driver.SetInteger("RealUrlHash", UrlHashOf(FRealLocation));
  Driver.SetInteger("ContentHash", FContentHash);
  Driver.SetInteger("TextHash", FTextHash);
}

void TURL::ReadIndexFields(TDataDriver& Driver) {
  TItem::ReadIndexFields(Driver);
  // An empty GUID in the row keeps the one the item has, while the two hashes below are
  // overwritten in any case.
  if (std::string Guid = Driver.GetString("GUID"); !Guid.empty()) FGUID = Guid;
  FContentHash = Driver.GetInteger("ContentHash");
  FTextHash = Driver.GetInteger("TextHash");
}

void TURL::Erase() {
  CheckOwner();
  // When the row is not deleted nothing is released, as the item still refers to its content.
  if (!Owner()->DeleteItem(ID(), false)) return;
  // A hash of 0 means there is nothing to release; otherwise each hash sends its own event.
  for (const int32_t Hash : {FContentHash, FTextHash})
    if (Hash != 0) Owner()->SendItemEvent(ice_ContentReleased, ID(), FGUID, Hash, 0);
}

// The list order decides: with AlsoRealLocation, an earlier entry matching by RealLocation wins
// over a later one matching by URI. The flag is written to the found item even though the method
// is const, so it reflects the last lookup that returned it.
TURL* TUrlList::FindUrl(const std::string& Url, bool AlsoRealLocation) const {
  const std::string Normal = NormalizeUrl(Url);
  for (int I = 0; I < Count(); ++I) {
    auto* Item = ItemAs<TURL>(Items(I));
    if (!Item) continue;
    if (SameText(Item->URI(), Normal)) {
      Item->SetRedirected(!SameText(Item->RealLocation(), Normal));
      return Item;
    }
    if (AlsoRealLocation && SameText(Item->RealLocation(), Normal)) {
      Item->SetRedirected(false);
      return Item;
    }
  }
  return nullptr;
}

}  // namespace twk
