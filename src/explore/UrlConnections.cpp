/*
 * Serves file: and res: URLs and holds the plumbing shared by the connection classes.
 * CreateURLConnection picks an object by scheme; its Get fills the content buffer, sets the
 * content kind and reports the end through OnDone with 0 for success or 1 for a failed read, which
 * is also rethrown. The buffer has to be chosen before the request, because Get creates an owned
 * one when none was supplied. The rest are stateless helpers that translate socket errors, compose
 * URL text and cut the title out of a page.
 */
#include "explore/UrlConnections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "explore/Charsets.h"
#include "explore/HttpConnections.h"
#include "explore/Resources.h"
#include "platform/PosixFile.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

// Runs the virtual Get on the calling thread, so OnDone fires before this returns. Swallowing the
// exception loses no result for a failed read, because the Get methods here call Done(1) before
// they rethrow.
void TURLConnection::GetAsync(const std::string& Url) {
  try {
    Get(Url);
  } catch (const std::exception&) {
    // The completion callback has reported the failure.
  }
}

// Does nothing when a buffer is already set, so one supplied through SetContent is kept and
// repeated calls do not discard content. FContent is the pointer to read through; FOwnedContent
// only keeps the string alive.
void TURLConnection::CreateContentStream() {
  if (FContent) return;
  FOwnedContent = std::make_unique<std::string>();
  FContent = FOwnedContent.get();
}

std::string& TURLConnection::Content() {
  CreateContentStream();
  return *FContent;
}

// The test is needed because calling an empty std::function throws std::bad_function_call.
void TURLConnection::Log(const std::string& Text) const {
  if (OnLog) OnLog(Text);
}

void TURLConnection::Progress(const std::string& Text, int64_t Position, int64_t Maximum) const {
  if (OnProgress) OnProgress(Text, Position, Maximum);
}

// ---------------------------------------------------------------------------------------------
// Socket errors

std::string WinSockErrorText(int Code) {
  // The codes 10067, 10091 to 10093 and 11001 to 11004 have texts here but no case in
  // SocketErrorOfErrno, so they have to come from another source than errno.
  switch (Code) {
    case 0: return "No Error";
    case 10004: return "Interrupted system call";
    case 10009: return "Bad file number";
    case 10013: return "Permission denied";
    case 10014: return "Bad address";
    case 10022: return "Invalid argument";
    case 10024: return "Too many open files";
    case 10035: return "Operation would block";
    case 10036: return "Operation now in progress";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on non-socket";
    case 10039: return "Destination address required";
    case 10040: return "Message too long";
    case 10041: return "Protocol wrong type for socket";
    case 10042: return "Protocol not available";
    case 10043: return "Protocol not supported";
    case 10044: return "Socket type not supported";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Address not available";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Connection aborted";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10059: return "Too many references: can't splice";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    case 10066: return "Directory not empty";
    case 10067: return "Too many processes";
    case 10068: return "Too many users";
    case 10069: return "Disc quota exceeded";
    case 10070: return "Stale NFS file handle";
    case 10071: return "Too many levels of remote in path";
    case 10091: return "Network sub-system is unusable";
    case 10092: return "WinSock DLL cannot support this application";
    case 10093: return "WinSock not initialized";
    case 11001: return "Host not found";
    case 11002: return "Non-authoritative host not found";
    case 11003: return "Non-recoverable error";
    case 11004: return "No Data";
    // SocketErrorOfErrno answers 0 for an unknown errno and 0 reads "No Error" above, so a caller
    // has to test for 0 before showing this text for a failure.
    default: return "Not a WinSock error";
  }
}

int SocketErrorOfErrno(int ErrorNumber) {
  switch (ErrorNumber) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // On Linux EAGAIN has the same value as EWOULDBLOCK and lands here too; a separate case for it
    // would be a duplicate label and not compile.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    // Two errno values share one code: writing to a connection whose reading end is gone (EPIPE)
    // is reported like a send after shutdown.
    case ESHUTDOWN: case EPIPE: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// file:

namespace {

// Compares exactly, so the argument must be lower-cased and include the dot, as PathExtension
// returns it. No extension, or an unknown one, counts as a page.
TContentKind KindOfExtension(const std::string& LowerExtension) {
  if (LowerExtension == ".bmp" || LowerExtension == ".gif" || LowerExtension == ".jpg" ||
      LowerExtension == ".jpeg" || LowerExtension == ".png")
    return ck_Image;
  if (LowerExtension == ".txt") return ck_PlainText;
  return ck_Page;
}

// The lower-cased extension of the last path segment, with its dot.
std::string PathExtension(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  const size_t Dot = Path.rfind('.');
  // A dot before the last slash belongs to a folder name: "/a.b/readme" has no extension, while
  // "/a.b/Photo.JPG" gives ".jpg".
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  return LowerCase(Path.substr(Dot));
}

// Reads at most Limit bytes of a regular file; throws with the file system's message.
std::string ReadRegularFile(const std::string& Path, size_t Limit, int64_t& Size) {
  auto Fail = [&Path](int ErrorNumber) {
    return EUrlConnectionError("Cannot open file \"" + Path + "\". " + SystemErrorText(ErrorNumber));
  };
  // c_str() ends at the first NUL, so a path holding one would open a different, shorter name; it
  // is reported as not found instead.
  if (Path.empty() || Path.find('\0') != std::string::npos) throw Fail(ENOENT);
  // O_NONBLOCK matters before the type check below: opening a pipe for reading without it would
  // wait for a writer.
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) throw Fail(errno);
  struct TCloser {
    int Fd;
    // Closes the descriptor on every way out, including the throws below.
    ~TCloser() { close(Fd); }
  } Closer{Fd};
  struct stat St;
  // Asks the open descriptor and not the path, so the file checked is the one read even if the
  // name is replaced meanwhile.
  if (fstat(Fd, &St) != 0) throw Fail(errno);
  // A device, pipe or folder is not a page: reading one could block or never end.
  if (!S_ISREG(St.st_mode)) throw EUrlConnectionError("Cannot open file \"" + Path + "\". Not a regular file");
  // Size is the full size while Data is capped: with a limit of 1048576, a file of 3000000 bytes
  // gives Size 3000000 and 1048576 bytes of data.
  Size = St.st_size;
  std::string Data(static_cast<size_t>(std::min<int64_t>(St.st_size, static_cast<int64_t>(Limit))), '\0');
  size_t Done = 0;
  // pread may deliver less than asked, so the loop continues at offset Done. An interrupted call
  // is retried, and 0 means the file ended earlier than fstat said.
  while (Done < Data.size()) {
    const ssize_t N = pread(Fd, Data.data() + Done, Data.size() - Done, static_cast<off_t>(Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw Fail(errno);
    if (N == 0) break;
    Done += static_cast<size_t>(N);
  }
  // Drops the zero bytes left at the end when the file shrank during the read.
  Data.resize(Done);
  return Data;
}

}  // namespace

void TFileConnection::Get(const std::string& Url) {
  // Everything from the first "?" is cut off before the conversion; without one, find gives npos
  // and substr keeps the whole URL.
  const std::string Path = FileUrlToPath(Url.substr(0, Url.find('?')));
  FFileName = Path;
  CreateContentStream();
  try {
    int64_t Size = 0;
    Content() = ReadRegularFile(Path, DownloadLimit, Size);
    FFileName = PathExtension(Path);
    SetContentKind(KindOfExtension(FFileName));
    // The length fields are 32-bit, so a larger size is held at INT32_MAX. The value is the file's
    // size and can exceed the bytes in Content().
    const int32_t Length = Size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Size);
    SetContentLength(Length);
    UrlInfo.ContentType = "text/html";
    UrlInfo.ContentLength = Length;
    UrlInfo.LastModified = 0;
    UrlInfo.RealLocation = Path;
    UrlInfo.Valid = true;
  } catch (const std::exception&) {
    Done(1);
    throw;
  }
  // Comes before Done so that an OnDone handler asking StatusCode() already gets 200.
  SetRead();
  Done(0);
}

// ---------------------------------------------------------------------------------------------
// res:

void TResourceConnection::Get(const std::string& Url) {
  const std::string Cut = Url.substr(0, Url.find('?'));
  std::string Name = Cut;
  const std::string Lower = LowerCase(Cut);
  if (const size_t P = Lower.find("res:///"); P != std::string::npos)
    Name.erase(P, 7);
  else if (const size_t Q = Lower.find("res://"); Q != std::string::npos)
    Name.erase(Q, 6);
  CreateContentStream();
  try {
    const std::string Extension = UpperCase(UrlExtension(Url));
    // Stays empty for an extension not listed below; the lookup then runs with an empty type and
    // the kind remains ck_Page.
    std::string Type;
    TContentKind Kind = ck_Page;
    if (Extension == "HTM" || Extension == "HTML" || Extension == "CSS") {
      Type = "HTML";
    } else if (Extension == "GIF" || Extension == "JPG" || Extension == "JPEG" || Extension == "PNG" ||
               Extension == "BMP") {
      Type = Extension;
      Kind = ck_Image;
    } else if (Extension == "TXT") {
      Type = "TEXT";
      Kind = ck_PlainText;
    }
    const TResourceEntry* Entry = FindResource(Name, Type);
    // Second try without the extension and its dot: "welcome.htm" has 11 characters, less 3 and 1
    // leaves "welcome". The size test keeps the subtraction from wrapping below zero.
    if (!Entry && !Extension.empty() && Name.size() > Extension.size())
      Entry = FindResource(Name.substr(0, Name.size() - Extension.size() - 1), Type);
    if (!Entry) throw EUrlConnectionError("Can't find resource: " + Name);
    Content().assign(reinterpret_cast<const char*>(Entry->Data), Entry->Size);
    SetContentKind(Kind);
  } catch (const std::exception&) {
    Done(1);
    throw;
  }
  Done(0);
  SetRead();
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TURLConnection> CreateURLConnection(const std::string& Url) {
  const std::string Scheme = UrlScheme(Url);
  if (Scheme == "http" || Scheme == "https") return std::make_unique<THTTPConnection>();
  if (Scheme == "file") return std::make_unique<TFileConnection>();
  if (Scheme == "res") return std::make_unique<TResourceConnection>();
  // Callers must test for null before configuring the connection.
  return nullptr;
}

std::string BuildUriText(const std::string& Protocol, const std::string& Host, const std::string& Port,
                         const std::string& PathAndQuery) {
  std::string Text = Protocol + "://" + Host;
  int32_t Number = 0;
  // Port is appended as given, the number serving only for the tests: http with 8080 gives
  // ":8080", http with 80 nothing, and https with 80 keeps ":80".
  if (!Port.empty() && TryStrToInt(Port, Number) && Number > 0) {
    const bool Default = (Number == 80 && SameText(Protocol, "http")) || (Number == 443 && SameText(Protocol, "https")) ||
                         (Number == 21 && SameText(Protocol, "ftp"));
    if (!Default) Text += ":" + Port;
  }
  return Text + PathAndQuery;
}

std::string ExtractTitle(const std::string& Content, const std::string& Charset) {
  // Offsets found in Head are applied to Content below, which relies on UpperCase keeping the byte
  // count.
  const std::string Head = UpperCase(std::string_view(Content).substr(0, 2048));
  const size_t End = Head.find("</TITLE>");
  if (End == std::string::npos) return {};
  const size_t Start = Head.find("<TITLE>");
  // Start + 7 is the first byte after "<TITLE>". The test rejects a closing tag that precedes the
  // opening one, where the length End - Start - 7 would wrap around.
  if (Start == std::string::npos || Start + 7 > End) return {};
  return TrimBlanks(DecodeHtmlText(TextToUtf8(std::string_view(Content).substr(Start + 7, End - Start - 7), Charset)));
}

}  // namespace twk
