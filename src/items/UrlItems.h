// TURL, one downloaded resource of a snapshot (page, frame, style sheet, image), TUrlList, and
// the URL normal form that decides which URLs count as the same (UrlHash, RealUrlHash, lookups).
#pragma once

#include <memory>
#include <string>

#include "items/Items.h"
#include "platform/UrlHelpers.h"

namespace twk {

// The normal form: trimmed; for file URLs ":" and "\" become "|" and "/" and the drive letter
// is lower-cased; "http://" in front when there is no scheme; "/./" collapsed; "/" appended
// when there is no path; blanks as "%20". Host and path keep their case; "/../" stays. The
// empty URL stays empty.
std::string NormalizeUrl(const std::string& Url);
// CRC-32 of the normal form.
int32_t UrlHashOf(const std::string& Url);

enum TUrlKind : int32_t { uk_MainUrl = 0, uk_Frame = 1, uk_CSS = 2, uk_Image = 3 };

enum TURLState : int32_t {
  us_NotLoaded = 0,
  us_Quied = 1,
  us_Loading = 2,
  us_Aborted = 3,
  us_Loaded = 4,
  us_Error = 5,
  us_NotSupported = 6,
};

class TURL : public TItem {
public:
  const char* ClassName() const override { return "TURL"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  // A new URL item for Url (stored in normal form).
  static std::unique_ptr<TURL> Create(const std::string& Url);

  void InitItem() override;
  void Clear() override;
  void WriteIndexFields(TDataDriver& Driver) const override;
  void ReadIndexFields(TDataDriver& Driver) override;
  // Removes the row, then releases the stored bytes and text it referred to.
  void Erase() override;

  const std::string& URI() const { return FURI; }
  void SetURI(const std::string& Value) { FURI = Value; }
  TUrlKind UrlKind() const { return FUrlKind; }
  void SetUrlKind(TUrlKind Value) { FUrlKind = Value; }
  const std::string& GUID() const { return FGUID; }
  void SetGUID(const std::string& Value) { FGUID = Value; }
  TURLState State() const { return FState; }
  void SetState(TURLState Value) { FState = Value; }
  const std::string& Status() const { return FStatus; }
  void SetStatus(const std::string& Value) { FStatus = Value; }
  int32_t ChangeStatus() const { return FChangeStatus; }
  void SetChangeStatus(int32_t Value) { FChangeStatus = Value; }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t Value) { FLevel = Value; }
  double CheckTime() const { return FCheckTime; }
  void SetCheckTime(double Value) { FCheckTime = Value; }
  const std::string& ContentType() const { return FContentType; }
  // Keeps the media type (up to the first blank or ";"); a "charset=" part becomes Charset.
  void SetContentType(const std::string& Value);
  int32_t ContentSize() const { return FContentSize; }
  void SetContentSize(int32_t Value) { FContentSize = Value; }
  const std::string& Charset() const { return FCharset; }
  void SetCharset(const std::string& Value) { FCharset = Value; }
  double LastModified() const { return FLastModified; }
  void SetLastModified(double Value) { FLastModified = Value; }
  const std::string& RealLocation() const { return FRealLocation; }
  void SetRealLocation(const std::string& Value) { FRealLocation = Value; }
  const std::string& BaseHREF() const { return FBaseHREF; }
  void SetBaseHREF(const std::string& Value) { FBaseHREF = Value; }
  bool IsHeaderInfoReliable() const { return FIsHeaderInfoReliable; }
  void SetIsHeaderInfoReliable(bool Value) { FIsHeaderInfoReliable = Value; }
  int32_t ExactCode() const { return FExactCode; }
  void SetExactCode(int32_t Value) { FExactCode = Value; }
  int32_t SmartCode() const { return FSmartCode; }
  void SetSmartCode(int32_t Value) { FSmartCode = Value; }
  int32_t ContentHash() const { return FContentHash; }
  void SetContentHash(int32_t Value) { FContentHash = Value; }
  int32_t TextHash() const { return FTextHash; }
  void SetTextHash(int32_t Value) { FTextHash = Value; }
  const std::string& Logfile() const { return FLogfile; }
  void SetLogfile(const std::string& Value) { FLogfile = Value; }
  const std::string& WebDescription() const { return FWebDescription; }
  void SetWebDescription(const std::string& Value) { FWebDescription = Value; }
  const std::string& WebKeywords() const { return FWebKeywords; }
  void SetWebKeywords(const std::string& Value) { FWebKeywords = Value; }
  // The server's entity tag of the content, sent back in the next conditional request.
  const std::string& ETag() const { return FETag; }
  void SetETag(const std::string& Value) { FETag = Value; }

  // Runtime: set by lookups when the item was found by URI and was redirected elsewhere.
  bool Redirected() const { return FRedirected; }
  void SetRedirected(bool Value) { FRedirected = Value; }

private:
  std::string FURI;
  TUrlKind FUrlKind = uk_MainUrl;
  std::string FGUID;
  TURLState FState = us_NotLoaded;
  std::string FStatus;
  int32_t FChangeStatus = 0;
  int32_t FLevel = 0;
  double FCheckTime = 0;
  std::string FContentType;
  int32_t FContentSize = 0;
  std::string FCharset;
  double FLastModified = 0;
  std::string FRealLocation;
  std::string FBaseHREF;
  bool FIsHeaderInfoReliable = false;
  int32_t FExactCode = 0;
  int32_t FSmartCode = 0;
  int32_t FContentHash = 0;
  int32_t FTextHash = 0;
  std::string FLogfile;
  std::string FWebDescription;
  std::string FWebKeywords;
  std::string FETag;
  bool FRedirected = false;
};

class TUrlList : public TItemList {
public:
  explicit TUrlList(bool OwnsObjects) : TItemList(OwnsObjects) {}
  // The first entry whose URI (or, with AlsoRealLocation, whose RealLocation) equals the normal
  // form of Url without regard to case; sets its Redirected flag. Null when none.
  TURL* FindUrl(const std::string& Url, bool AlsoRealLocation) const;
};

}  // namespace twk
