#include "offline/SnapshotExport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <utility>

#include "collection/SnapshotReading.h"
#include "offline/LinkRewriting.h"
#include "offline/OfflinePages.h"
#include "platform/PosixFile.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

namespace {

constexpr std::string_view kFilesFolder = "files/";

// One file of the folder: the stored resource, its name below the folder, its bytes.
struct TExportFile {
  const TURL* Item;
  std::string Name;
  std::string Content;
};

// Closes a descriptor when the scope ends.
class TFileHandle {
public:
  explicit TFileHandle(int Fd) : FFd(Fd) {}
  ~TFileHandle() {
    if (FFd >= 0) close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return FFd; }
  // Hands the descriptor to the caller.
  int Release() { return std::exchange(FFd, -1); }
  // Closes now and reports whether the close succeeded (a delayed write error shows here).
  bool Close() {
    const int Fd = std::exchange(FFd, -1);
    return Fd < 0 || close(Fd) == 0;
  }

private:
  int FFd;
};

// The file extension of a stored media type; "bin" for the types a browser should not be asked
// to interpret by name.
std::string ExtensionOf(const std::string& ContentType) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"text/html", "html"},    {"text/css", "css"},        {"text/plain", "txt"},
      {"image/gif", "gif"},     {"image/png", "png"},       {"image/jpeg", "jpg"},
      {"image/pjpeg", "jpg"},   {"image/webp", "webp"},     {"image/avif", "avif"},
      {"image/bmp", "bmp"},     {"image/x-icon", "ico"},    {"image/vnd.microsoft.icon", "ico"},
      {"image/svg+xml", "svg"}, {"application/pdf", "pdf"},
  };
  for (const auto& [Type, Extension] : kTypes)
    if (SameText(ContentType, Type)) return std::string(Extension);
  return "bin";
}

// The last segment of the URL's path without its extension, each run of bytes outside
// A-Z a-z 0-9 . _ - turned into one "_", at most 40 bytes, leading dots removed; "file" when
// nothing is left.
std::string SafeName(std::string_view Url) {
  std::string Segment = UrlLastSegment(Url.substr(0, Url.find_first_of("?#")));
  if (const size_t Dot = Segment.rfind('.'); Dot != std::string::npos && Dot > 0) Segment.resize(Dot);
  std::string Name;
  for (const char C : Segment) {
    if (Name.size() >= 40) break;
    const bool Kept =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '_' || C == '-';
    if (!Kept && !Name.empty() && Name.back() == '_') continue;  // one "_" for a run
    Name += Kept ? C : '_';
  }
  Name.erase(0, Name.find_first_not_of('.'));
  return Name.empty() ? "file" : Name;
}

// Older files left the GUID of some URL items blank; their snapshot knows it.
const std::string& ContentGuid(const TSnapshot& Snapshot, const TURL& Url) {
  return Url.GUID().empty() ? Snapshot.ParentGUID() : Url.GUID();
}

// The base exploring resolved the resource's references against before any BASE element: the
// folder of the place it was read from (of its URL when that place is a local path).
std::string InitialBase(const TURL& Url) {
  const std::string& Location = IsBlank(Url.RealLocation()) ? Url.URI() : Url.RealLocation();
  return UrlBase(Location.find("://") != std::string::npos ? Location : Url.URI());
}

std::string LookupKey(const std::string& Url) { return LowerCase(NormalizeUrl(Url)); }

// Opens Dir, creating it when it does not exist; refuses anything but an empty folder.
int OpenEmptyFolder(const std::string& Dir) {
  if (Dir.empty()) throw ESnapshotExportError("No folder given to write the snapshot into");
  if (mkdir(Dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw ESnapshotExportError("Cannot create the folder " + Dir + ": " + SystemErrorText(errno));
  const int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    const int Error = errno;
    if (Error == ENOTDIR) throw ESnapshotExportError(Dir + " is not a folder");
    throw ESnapshotExportError("Cannot open the folder " + Dir + ": " + SystemErrorText(Error));
  }
  TFileHandle Handle(Fd);
  const int ListFd = dup(Fd);
  DIR* List = ListFd < 0 ? nullptr : fdopendir(ListFd);
  if (!List) {
    const int Error = errno;
    if (ListFd >= 0) close(ListFd);
    throw ESnapshotExportError("Cannot read the folder " + Dir + ": " + SystemErrorText(Error));
  }
  bool Empty = true;
  while (const dirent* Entry = readdir(List)) {
    const std::string_view Name = Entry->d_name;
    if (Name != "." && Name != "..") {
      Empty = false;
      break;
    }
  }
  closedir(List);
  if (!Empty) throw ESnapshotExportError("The folder " + Dir + " is not empty");
  return Handle.Release();
}

// Creates the file Name below the folder open as FolderFd; never follows a symbolic link and
// never opens a file that exists.
void WriteNewFile(int FolderFd, const std::string& Name, const std::string& Bytes, const std::string& Shown) {
  TFileHandle File(openat(FolderFd, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (File.Get() < 0) throw ESnapshotExportError("Cannot create " + Shown + ": " + SystemErrorText(errno));
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Written = write(File.Get(), Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0) {
      if (errno == EINTR) continue;
      throw ESnapshotExportError("Cannot write " + Shown + ": " + SystemErrorText(errno));
    }
    Done += static_cast<size_t>(Written);
  }
  if (!File.Close()) throw ESnapshotExportError("Cannot write " + Shown + ": " + SystemErrorText(errno));
}

}  // namespace

TSnapshotExportResult ExportSnapshot(TSnapshotManager& Manager, const TSnapshot& Snapshot, const std::string& Dir,
                                     bool Highlight) {
  // Everything is read before the folder is touched: a snapshot that cannot be read leaves no
  // folder behind.
  const std::unique_ptr<TURL> MainUrl = RequireMainUrl(Manager, Snapshot);
  TSnapshotExportResult Result;
  std::vector<TExportFile> Files;
  Files.push_back(
      {MainUrl.get(), "index." + ExtensionOf(MainUrl->ContentType()), ReadMainPage(Manager, Snapshot, *MainUrl)});
  TUrlList Urls(true);
  Manager.GetSnapshotUrls(Snapshot.ID(), Urls);
  for (int I = 0; I < Urls.Count(); ++I) {
    const auto* Url = ItemAs<TURL>(Urls.Items(I));
    // Resources that did not load were not stored; their references keep leading to the web.
    if (!Url || Url->ID() == MainUrl->ID() || Url->State() != us_Loaded || Url->ContentHash() == 0) continue;
    std::string Bytes;
    if (!Manager.ReadContent(ContentGuid(Snapshot, *Url), Url->ContentHash(), Bytes)) {
      Result.Missing.push_back(Url->URI());
      continue;
    }
    const std::string Name =
        Format("%03d-", static_cast<int>(Files.size())) + SafeName(Url->URI()) + "." + ExtensionOf(Url->ContentType());
    Files.push_back({Url, std::string(kFilesFolder) + Name, std::move(Bytes)});
  }

  // A resource is found by its URL or by the place it was read from, the first file winning, as
  // the snapshot's URL lookups do.
  std::unordered_map<std::string, size_t> ByUrl;
  for (size_t F = 0; F < Files.size(); ++F) ByUrl.emplace(LookupKey(Files[F].Item->URI()), F);
  for (size_t F = 0; F < Files.size(); ++F)
    if (!IsBlank(Files[F].Item->RealLocation())) ByUrl.emplace(LookupKey(Files[F].Item->RealLocation()), F);

  for (TExportFile& File : Files) {
    const bool InFiles = File.Name.starts_with(kFilesFolder);
    const TLinkTarget Target = [&](const std::string& Url) -> std::string {
      const auto Found = ByUrl.find(LookupKey(Url));
      if (Found == ByUrl.end()) return "";
      const std::string& Name = Files[Found->second].Name;
      if (!InFiles) return Name;
      return Name.starts_with(kFilesFolder) ? Name.substr(kFilesFolder.size()) : "../" + Name;
    };
    const TURL& Item = *File.Item;
    if (SameText(Item.ContentType(), "text/html")) {
      if (Highlight) File.Content = WithHighlightStyle(Item, std::move(File.Content));
      File.Content = InsertContentPolicy(RewriteHtmlPage(File.Content, InitialBase(Item), Target));
    } else if (SameText(Item.ContentType(), "text/css")) {
      File.Content = RewriteCss(File.Content, InitialBase(Item), Target);
    } else if (SameText(Item.ContentType(), "image/svg+xml")) {
      File.Content = StripScripts(File.Content);
    }
  }

  TFileHandle Folder(OpenEmptyFolder(Dir));
  std::unique_ptr<TFileHandle> FilesFolder;
  if (Files.size() > 1) {
    const std::string Sub(kFilesFolder.substr(0, kFilesFolder.size() - 1));
    if (mkdirat(Folder.Get(), Sub.c_str(), 0755) != 0)
      throw ESnapshotExportError("Cannot create the folder " + Dir + "/" + Sub + ": " + SystemErrorText(errno));
    FilesFolder = std::make_unique<TFileHandle>(
        openat(Folder.Get(), Sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (FilesFolder->Get() < 0)
      throw ESnapshotExportError("Cannot open the folder " + Dir + "/" + Sub + ": " + SystemErrorText(errno));
  }
  for (const TExportFile& File : Files) {
    const bool InFiles = File.Name.starts_with(kFilesFolder);
    WriteNewFile(InFiles ? FilesFolder->Get() : Folder.Get(),
                 InFiles ? File.Name.substr(kFilesFolder.size()) : File.Name, File.Content, Dir + "/" + File.Name);
  }
  Result.MainFile = Dir + "/" + Files.front().Name;
  return Result;
}

}  // namespace twk
