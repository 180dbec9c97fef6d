/*
 * Performs HTTP and HTTPS requests through libcurl, either on the caller's thread or, for
 * GetAsync, on a thread with a second connection whose results are copied back. Request drives it:
 * Configure prepares one easy handle, Perform runs one hop, and Request decides whether a redirect
 * or a login answer calls for another. During a hop curl's callbacks pass header lines and body
 * bytes to HeaderLine and Body, which fill TRequest and the content. FinishReply then publishes
 * the reply, before a failure is thrown. FMultiLock guards the handle that Abort wakes from other
 * threads, and FReplyLock guards the reply texts.
 */
#include "explore/HttpConnections.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <netdb.h>

#include "explore/Charsets.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

const char* const kDefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)";

namespace {

constexpr long kBufferSize = 4096;
constexpr int kMaxRedirects = 20;
// The header lines of one hop's replies (interim 1xx ones included) may add up to this many
// bytes. A server that sends more, or one header line longer than the HTTP library keeps
// (100 KiB), fails the request with kHeadersTooLong instead of being read for ever.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
const char* const kHeadersTooLong = "The reply's headers are too long (more than 256 KiB)";

void InitCurl() {
  // The constructors and SslAvailable all come through here, possibly from several threads at
  // once; the flag makes sure the global setup runs once and is complete before any of them goes
  // on.
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The text of a header line after its name and ":", trimmed; Line includes the CR LF.
bool HeaderValue(std::string_view Line, std::string_view Name, std::string& Value) {
  // The length test comes first because it makes the access to Line[Name.size()] valid.
  // "Content-Type: text/html" with the name "Content-Type" has its ":" at index 12 and gives
  // "text/html".
  if (Line.size() <= Name.size() || Line[Name.size()] != ':' || !SameText(Line.substr(0, Name.size()), Name))
    return false;
  Value = TrimBlanks(Line.substr(Name.size() + 1));
  return true;
}

TDateTime HttpDateToLocal(const std::string& Text) {
  const time_t Seconds = curl_getdate(Text.c_str(), nullptr);
  // curl_getdate answers -1 for a text it cannot read; that becomes 0, which HttpDate in turn
  // treats as no date.
  return Seconds < 0 ? 0 : UnixToLocalDateTime(Seconds);
}

// The message of a failed transfer and the socket error behind it (0 when it was no socket error).
std::string FailureText(CURLcode Code, long OsErrno, const char* ErrorBuffer, int& SocketError) {
  // Failures are expressed as WinSock error numbers whatever the platform, so that
  // WinSockErrorText can supply the message.
  switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: SocketError = 11001; break;
    case CURLE_COULDNT_CONNECT:
      SocketError = SocketErrorOfErrno(static_cast<int>(OsErrno));
      // When errno is missing or has no counterpart, the general "connection refused" number
      // stands in, so a failed connect always reports a socket error. Send and receive errors do
      // the same with "connection reset".
      if (SocketError == 0) SocketError = 10061;
      break;
    case CURLE_OPERATION_TIMEDOUT: SocketError = 10060; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      SocketError = SocketErrorOfErrno(static_cast<int>(OsErrno));
      if (SocketError == 0) SocketError = 10054;
      break;
    case CURLE_ABORTED_BY_CALLBACK: SocketError = 10053; break;
    default: SocketError = 0; break;
  }
  if (SocketError != 0) return WinSockErrorText(SocketError);
  // The buffer is read only when there is no socket error. curl does not fill it for every
  // failure, so its general text for the code is the fallback.
  return ErrorBuffer[0] != '\0' ? std::string(ErrorBuffer) : std::string(curl_easy_strerror(Code));
}

}  // namespace

std::string HttpDate(TDateTime Local) {
  if (Local <= 0) return {};
  const time_t Seconds = static_cast<time_t>(LocalDateTimeToUnix(Local));
  if (Seconds == static_cast<time_t>(-1)) return {};
  struct tm Utc;
  // The reentrant form writes into a local struct; gmtime would share one static result between
  // threads.
  gmtime_r(&Seconds, &Utc);
  // Day and month names are the fixed English ones of HTTP, whatever the locale.
  static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_year counts from 1900, so 99 is written as 1999.
  return Format("%s, %02d %s %04d %02d:%02d:%02d GMT", Days[Utc.tm_wday], Utc.tm_mday, Months[Utc.tm_mon],
                Utc.tm_year + 1900, Utc.tm_hour, Utc.tm_min, Utc.tm_sec);
}

bool SslAvailable() {
  // Worked out on the first call and kept; the language makes other threads wait until this
  // initialization is done.
  static const bool Available = [] {
    InitCurl();
    const curl_version_info_data* Info = curl_version_info(CURLVERSION_NOW);
    return Info != nullptr && (Info->features & CURL_VERSION_SSL) != 0;
  }();
  return Available;
}

// ---------------------------------------------------------------------------------------------
// TCookieManager

struct TCookieManager::TLocks {
  // One mutex for each kind of data curl can ask to lock, indexed by the kind, so that holding one
  // kind does not block another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> Data;
};

TCookieManager::TCookieManager() : FLocks(std::make_unique<TLocks>()) {
  InitCurl();
  CURLSH* Share = curl_share_init();
  curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // The callbacks get this bare pointer. TLocks lives on the heap behind FLocks, so its address
  // holds for the life of the manager.
  curl_share_setopt(Share, CURLSHOPT_USERDATA, FLocks.get());
  // The "+" turns the lambda into a plain function pointer. It is needed because curl_share_setopt
  // takes variable arguments and would not convert the lambda itself. The access kind is ignored,
  // so readers exclude each other too.
  curl_share_setopt(Share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data Data, curl_lock_access, void* Locks) {
    static_cast<TLocks*>(Locks)->Data[Data].lock();
  });
  curl_share_setopt(Share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data Data, void* Locks) {
    static_cast<TLocks*>(Locks)->Data[Data].unlock();
  });
  FShare = Share;
}

// curl does not free a share that an easy handle still uses, so requests with this manager must
// have ended by now. FLocks still exists here, since members are destroyed after this body.
TCookieManager::~TCookieManager() { curl_share_cleanup(static_cast<CURLSH*>(FShare)); }

// ---------------------------------------------------------------------------------------------
// One request: the easy handle, the response being read, and what the callbacks need.

struct THTTPConnection::TRequest {
  THTTPConnection* Owner = nullptr;
  TMode Mode = TMode::Get;
  CURL* Easy = nullptr;
  // Borrowed from the unique_ptr in Request, so the destructor below leaves it alone.
  CURLM* Multi = nullptr;
  curl_slist* Headers = nullptr;
  std::string Url;     // the hop being read
  std::string Origin;  // of the URL asked for: the only one that gets credentials
  size_t Limit = 0;    // 0: none
  bool LimitReached = false;
  size_t HeaderBytes = 0;  // of the hop being read
  bool HeadersTooLong = false;
  bool Aborted = false;
  CURLcode Result = CURLE_OK;
  long OsErrno = 0;
  // The first exception a callback threw; Request throws it again after Perform.
  std::exception_ptr CallbackError;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  bool HttpOneZero = false;
  // One point in time for the whole request, so redirects and a login retry share a single time
  // budget.
  std::chrono::steady_clock::time_point Deadline;

  // The response being read (reset by each status line).
  std::string StatusLine;
  long Code = 0;
  std::string ContentType, Location, Allow, LastModified, Authenticate, ETag;
  int64_t AnnouncedLength = -1;
  bool WorkBegun = false;
  // Set by the first header line of a hop and cleared by Perform, not by StartResponse: a second
  // status line on the same hop is no new connection.
  bool Connected = false;

  ~TRequest() {
    if (Headers) curl_slist_free_all(Headers);
    if (Easy) curl_easy_cleanup(Easy);
  }

  // Fields of an earlier reply must not survive into the next one; a Location left over from a
  // previous hop, for example, could look like another redirect. HeaderBytes is left out because
  // it counts over all replies of a hop.
  void StartResponse() {
    StatusLine.clear();
    Code = 0;
    ContentType.clear();
    Location.clear();
    Allow.clear();
    LastModified.clear();
    Authenticate.clear();
    ETag.clear();
    AnnouncedLength = -1;
    WorkBegun = false;
  }
};

// libcurl's callbacks, friends of the connection. Nothing may throw through curl's C frames:
// an exception of a callback of ours is kept, ends the transfer, and is thrown again once curl
// has returned.
struct THttpCallbacks {
  // Failed is what the callback hands to curl when Call throws: a short count or a bad socket
  // makes curl stop.
  template <class F, class R>
  static R Guarded(THTTPConnection::TRequest& Request, R Failed, F&& Call) {
    try {
      return Call();
    } catch (...) {
      // Later exceptions are dropped, so the one rethrown is the one that started the trouble.
      if (!Request.CallbackError) Request.CallbackError = std::current_exception();
      return Failed;
    }
  }

  static size_t OnHeaderLine(char* Data, size_t Size, size_t Count, void* User) {
    auto& R = *static_cast<THTTPConnection::TRequest*>(User);
    return Guarded(R, size_t{0}, [&] {
      // Any count other than the one given tells curl to end the transfer, so a false from
      // HeaderLine becomes 0.
      return R.Owner->HeaderLine(R, std::string_view(Data, Size * Count)) ? Size * Count : size_t{0};
    });
  }

  static size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
    auto& R = *static_cast<THTTPConnection::TRequest*>(User);
    return Guarded(R, size_t{0}, [&] { return R.Owner->Body(R, std::string_view(Data, Size * Count)); });
  }

  static curl_socket_t OnOpenSocket(void* User, curlsocktype, curl_sockaddr* Address) {
    auto& R = *static_cast<THTTPConnection::TRequest*>(User);
    return Guarded(R, static_cast<curl_socket_t>(CURL_SOCKET_BAD), [&]() -> curl_socket_t {
      char Host[NI_MAXHOST] = "";
      char Service[NI_MAXSERV] = "";
      // The numeric flags keep this to formatting the address; no name lookup takes place inside
      // the callback.
      getnameinfo(&Address->addr, Address->addrlen, Host, sizeof Host, Service, sizeof Service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
      R.Owner->SetConnectionState(1, Format("Connecting to %s:%s.", Host, Service));
      // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts with
      // exec.
      const int Socket = socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
      // errno is saved before another call can change it; FailureText later turns it into the
      // reported socket error.
      if (Socket < 0) R.OsErrno = errno;
      return Socket < 0 ? CURL_SOCKET_BAD : Socket;
    });
  }

  static int OnCurlDebug(CURL*, curl_infotype Type, char* Data, size_t Size, void* User) {
    // Only curl's own status texts (resolving, connecting, TLS); never the headers, which can
    // carry credentials.
    if (Type != CURLINFO_TEXT) return 0;
    auto& R = *static_cast<THTTPConnection::TRequest*>(User);
    // Both outcomes return 0, so an exception from the log handler does not stop curl here; it is
    // kept and comes out once the hop has ended.
    return Guarded(R, 0, [&] {
      const std::string Text = TrimBlanks(std::string_view(Data, Size));
      if (!Text.empty()) R.Owner->Log(Text);
      return 0;
    });
  }
};

// ---------------------------------------------------------------------------------------------
// The asynchronous get: a thread with a connection of its own (HTTP/1.0). Its completion runs
// where PostToMainThread puts it, and only while the owning connection still wants it.

class THTTPAsync : public std::enable_shared_from_this<THTTPAsync> {
public:
  explicit THTTPAsync(THTTPConnection& Owner) : FOwner(&Owner) {}
  ~THTTPAsync() {
    // The last reference can be the thread's own, dropped as it ends.
    if (FThread.joinable()) {
      if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach();
      else
        FThread.join();
    }
  }

  void Start(const std::string& Url) {
    THTTPConnection& O = *FOwner;
    // The settings are copied before the thread starts, so the worker reads its own fields and
    // later changes to the owner's strings do not reach a get under way.
    FWorker.FHttpOneZero = true;
    FWorker.ProxyServer = O.ProxyServer;
    FWorker.ProxyPort = O.ProxyPort;
    FWorker.ProxyUsername = O.ProxyUsername;
    FWorker.ProxyPassword = O.ProxyPassword;
    FWorker.Username = O.Username;
    FWorker.Password = O.Password;
    FWorker.UserAgent = O.UserAgent;
    FWorker.CookieManager = O.CookieManager;
    FWorker.CaFile = O.CaFile;
    FWorker.Timeouts = O.Timeouts;
    FPost = O.PostToMainThread;
    // The thread holds a reference to this object, so it cannot vanish while Run is working.
    // shared_from_this needs the object to be owned by a shared_ptr already, as GetAsync arranges.
    FThread = std::thread([Self = shared_from_this(), Url] { Self->Run(Url); });
  }

  // Asks the get to stop; its completion is dropped.
  void Terminate() {
    // Set before the abort, so that when the worker's Get ends because of it, Run already sees
    // that no completion is wanted.
    FTerminated = true;
    FWorker.Abort();
  }

  // The owner goes away: drop the completion, stop the get and wait for the thread.
  void Cancel() {
    {
      // Waits for a completion running on another thread; one that comes later finds no owner. The
      // lock must be released before the join below, because the thread may itself be waiting for
      // it in Complete.
      std::lock_guard<std::recursive_mutex> Guard(FLock);
      FOwner = nullptr;
    }
    Terminate();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  }

private:
  void Run(const std::string& Url) {
    try {
      FWorker.Get(Url);
    } catch (const std::exception&) {
      // A failed get ends normally; its reply code says what happened.
    }
    if (FTerminated) return;
    // The captured reference keeps the worker and its results alive until the posted completion
    // has run, even if the thread is long finished.
    auto Complete = [Self = shared_from_this()] { Self->Complete(); };
    if (FPost)
      FPost(Complete);
    else
      Complete();
  }

  void Complete() {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    THTTPConnection* O = FOwner;
    // Checked under the lock, since the owner may have cancelled between the posting and this
    // call.
    if (!O || FTerminated) return;
    {
      // The reply fields are copied with both locks held, so StatusText or ContentLength on
      // another thread sees either the old reply or the new one and no mixture of the three.
      std::lock_guard<std::mutex> Reply(O->FReplyLock);
      std::lock_guard<std::mutex> WorkerReply(FWorker.FReplyLock);
      O->FReplyContentType = FWorker.FReplyContentType;
      O->FReplyContentLength = FWorker.FReplyContentLength;
      O->FReplyText = FWorker.FReplyText;
    }
    O->FStatusCode = FWorker.StatusCode();
    O->Content() = FWorker.Content();
    O->FConnectionState = 1;
    const int Code = FWorker.StatusCode();
    const bool Aborted = O->FAborted.load();
    // For a get that was not aborted, codes below 300 are reported as 0: 200 gives 0 and 404 gives
    // 404. Nothing may touch O after this call, because the handler may have freed it.
    if (O->OnDone) O->OnDone(O->Tag, true, Aborted ? Code : (Code >= 300 ? Code : 0));
  }

  // Recursive: OnDone, called under it, may free the owning connection, which cancels this.
  std::recursive_mutex FLock;
  // Null once Cancel has run; Complete reads it only under FLock.
  THTTPConnection* FOwner;
  THTTPConnection FWorker;
  std::function<void(std::function<void()>)> FPost;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

THTTPConnection::THTTPConnection() {
  InitCurl();
  UserAgent = kDefaultUserAgent;
}

THTTPConnection::~THTTPConnection() {
  // Runs before any member goes away, so a completion cannot reach a half-destroyed connection.
  if (FAsync) FAsync->Cancel();
}

void THTTPConnection::SetConnectionState(int State, const std::string& Text) {
  FConnectionState = State;
  Log(Text);
}

// Info is an ordinary GET, not a HEAD: it differs from Get in the log text and in being cut at
// InfoLimit, which is what lets it read a page title.
void THTTPConnection::GetInfo(const std::string& Url) { Request(Url, TMode::Info); }
void THTTPConnection::Get(const std::string& Url) { Request(Url, TMode::Get); }
void THTTPConnection::Post(const std::string& Url) { Request(Url, TMode::Post); }

// Called for every header line including the status line and the blank one at the end. Returning
// false ends the transfer.
bool THTTPConnection::HeaderLine(TRequest& R, std::string_view Line) {
  if (!R.Connected) {
    R.Connected = true;
    SetConnectionState(2, "Connected.");
  }
  R.HeaderBytes += Line.size();
  // The count runs on over interim replies, because only Perform resets it; a stream of endless
  // 1xx replies therefore meets the limit too.
  if (R.HeaderBytes > kMaxHeaderBytes) {
    R.HeadersTooLong = true;
    return false;  // ends the transfer
  }
  if (Line.size() >= 5 && Line.compare(0, 5, "HTTP/") == 0) {
    R.StartResponse();
    R.StatusLine = TrimBlanks(Line);
    const size_t Blank = R.StatusLine.find(' ');
    // In "HTTP/1.1 404 Not Found" the first blank is at index 8, so the three characters from
    // index 9 give 404.
    if (Blank != std::string::npos) R.Code = IntOrZero(R.StatusLine.substr(Blank + 1, 3));
    return true;
  }
  std::string Value;
  if (HeaderValue(Line, "Content-Type", Value)) {
    R.ContentType = Value;
  } else if (HeaderValue(Line, "Content-Length", Value)) {
    int64_t Length = -1;
    try {
      // stoll throws on a text without a leading number or one beyond 64 bits; the length then
      // counts as unknown, just as when the header is absent.
      Length = std::stoll(Value);
    } catch (...) {
      Length = -1;
    }
    R.AnnouncedLength = Length;
  } else if (HeaderValue(Line, "Location", Value)) {
    R.Location = Value;
  } else if (HeaderValue(Line, "Allow", Value)) {
    R.Allow = Value;
  } else if (HeaderValue(Line, "Last-Modified", Value)) {
    R.LastModified = Value;
  } else if (HeaderValue(Line, "WWW-Authenticate", Value)) {
    R.Authenticate = Value;
  } else if (HeaderValue(Line, "ETag", Value)) {
    R.ETag = Value;
  } else if (TrimBlanks(Line).empty() && R.Code >= 200) {
    WorkBegin(R);  // the end of a final or redirecting reply's headers (not of a 1xx)
  }
  return true;
}

// Runs at the end of the headers, before any body byte, so the handlers know type and length
// before OnWork is first called. A redirecting hop comes through here as well.
void THTTPConnection::WorkBegin(TRequest& R) {
  R.WorkBegun = true;
  Log("Downloading URL: " + HideUrlCredentials(R.Url));
  if (R.AnnouncedLength < 0)
    Log("Content-Length is unknown");
  else
    Log(Format("Content-Length = %lld bytes", static_cast<long long>(R.AnnouncedLength)));
  FBytesTransferred = 0;
  // The published length has 32 bits; anything larger is given as -1, unknown, while the log line
  // above shows the full number.
  SetContentLength(R.AnnouncedLength < 0 || R.AnnouncedLength > INT32_MAX ? -1 : static_cast<int32_t>(R.AnnouncedLength));
  if (OnHeaderInfo) {
    // The lock is released before the handler is called, because a handler that asks for
    // HeaderInfo takes the same mutex. Each call overwrites the text, so it has to be read during
    // the call.
    auto Announce = [this](const std::string& Text) {
      {
        std::lock_guard<std::mutex> Guard(FReplyLock);
        FHeaderInfo = Text;
      }
      OnHeaderInfo(*this);
    };
    if (!R.Location.empty())
      Announce("Location: " + R.Location);
    else if (!R.ContentType.empty())
      Announce("content-type: " + R.ContentType);
    if (!R.Allow.empty()) Announce("Allow: " + R.Allow);
  }
  if (OnWorkBegin) OnWorkBegin(*this);
}

size_t THTTPConnection::Body(TRequest& R, std::string_view Data) {
  std::string& Buffer = Content();
  size_t Take = Data.size();
  // The buffer never holds more than the limit, so the subtraction cannot wrap. With a limit of
  // 1000 and 900 bytes held, a piece of 300 is cut to 100. A body of exactly 1000 bytes does not
  // count as cut. The bytes counted are those after unpacking.
  if (R.Limit > 0 && Buffer.size() + Take > R.Limit) {
    Take = R.Limit - Buffer.size();
    R.LimitReached = true;
  }
  Buffer.append(Data.substr(0, Take));
  const int64_t Count = FBytesTransferred += static_cast<int64_t>(Take);
  if (OnWork) OnWork(*this);
  // A length that is unknown or 0 is passed on as a total of 0. For a packed body the announced
  // length is the packed size, so Count may go past it.
  if (R.AnnouncedLength <= 0)
    Progress(Format("Downloaded %lld bytes", static_cast<long long>(Count)), Count, 0);
  else
    Progress(Format("Downloaded %lld of %lld bytes", static_cast<long long>(Count),
                    static_cast<long long>(R.AnnouncedLength)),
             Count, R.AnnouncedLength);
  // Returning less than was given ends the transfer; the limit makes that a success.
  return R.LimitReached ? Take : Data.size();
}

void THTTPConnection::Configure(TRequest& R) {
  CURL* E = R.Easy;
  // Without this curl may use signals for its timeouts, which does not go together with requests
  // on several threads.
  curl_easy_setopt(E, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(E, CURLOPT_BUFFERSIZE, kBufferSize);
  // curl accepts no upload buffer below 16384 bytes, so the smaller general size is raised to
  // that.
  curl_easy_setopt(E, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize < 16384 ? 16384L : kBufferSize);
  curl_easy_setopt(E, CURLOPT_HTTP_VERSION, R.HttpOneZero ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(E, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed in Request, which refuses other schemes itself; should curl ever
  // follow one, the same rule holds.
  curl_easy_setopt(E, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(E, CURLOPT_FOLLOWLOCATION, 0L);  // followed hop by hop in Request
  curl_easy_setopt(E, CURLOPT_USERAGENT, UserAgent.c_str());
  // curl_slist_append returns the head of the list, so the result has to be stored each time.
  R.Headers = curl_slist_append(R.Headers, "Accept: text/html, */*");
  // Stored values are data: a line break in one would add headers of its own.
  auto OneLine = [](const std::string& V) { return V.find_first_of("\r\n") == std::string::npos; };
  if (!IfModifiedSince.empty() && OneLine(IfModifiedSince)) R.Headers = curl_slist_append(R.Headers, ("If-Modified-Since: " + IfModifiedSince).c_str());
  if (!IfNoneMatch.empty() && OneLine(IfNoneMatch)) R.Headers = curl_slist_append(R.Headers, ("If-None-Match: " + IfNoneMatch).c_str());
  if (R.Mode == TMode::Post && !PostContentType.empty())
    R.Headers = curl_slist_append(R.Headers, ("Content-Type: " + PostContentType).c_str());
  // curl keeps the pointer and makes no copy; the list stays alive until TRequest frees it, after
  // the last hop.
  curl_easy_setopt(E, CURLOPT_HTTPHEADER, R.Headers);
  curl_easy_setopt(E, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can unpack
  curl_easy_setopt(E, CURLOPT_COOKIEFILE, "");       // cookies kept in memory across the hops
  if (CookieManager) curl_easy_setopt(E, CURLOPT_SHARE, CookieManager->Share());

  if (ProxyServer.empty()) {
    curl_easy_setopt(E, CURLOPT_PROXY, "");  // direct, whatever the environment says
  } else {
    int32_t Port = 80;
    // A proxy port that is no number, or lies outside 1 to 65535, falls back to 80.
    if (!TryStrToInt(ProxyPort, Port) || Port <= 0 || Port > 65535) Port = 80;
    curl_easy_setopt(E, CURLOPT_PROXY, ProxyServer.c_str());
    curl_easy_setopt(E, CURLOPT_PROXYPORT, static_cast<long>(Port));
    // For https through a proxy, the proxy's own reply to CONNECT would otherwise arrive in
    // HeaderLine and be taken for a reply of the server.
    curl_easy_setopt(E, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!ProxyUsername.empty()) {
      curl_easy_setopt(E, CURLOPT_PROXYUSERNAME, ProxyUsername.c_str());
      curl_easy_setopt(E, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
    }
  }

  if (SslAvailable()) Log("Initializing Secure Socket Layer");
  // This names the lowest version accepted; newer ones may still be negotiated.
  curl_easy_setopt(E, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(E, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host being contacted, in addition to the
  // chain check above.
  curl_easy_setopt(E, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty()) curl_easy_setopt(E, CURLOPT_CAINFO, CaFile.c_str());

  curl_easy_setopt(E, CURLOPT_CONNECTTIMEOUT, static_cast<long>(Timeouts.ConnectSeconds));
  // Together with the next line: less than one byte per second over LowSpeedSeconds ends the
  // transfer as a timeout.
  curl_easy_setopt(E, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(E, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Timeouts.LowSpeedSeconds));

  curl_easy_setopt(E, CURLOPT_ERRORBUFFER, R.ErrorBuffer);
  curl_easy_setopt(E, CURLOPT_HEADERFUNCTION, &THttpCallbacks::OnHeaderLine);
  // curl stores the address of R for this and the other callbacks, so R must stay in place until
  // the handle is cleaned up.
  curl_easy_setopt(E, CURLOPT_HEADERDATA, &R);
  curl_easy_setopt(E, CURLOPT_WRITEFUNCTION, &THttpCallbacks::OnBody);
  curl_easy_setopt(E, CURLOPT_WRITEDATA, &R);
  curl_easy_setopt(E, CURLOPT_OPENSOCKETFUNCTION, &THttpCallbacks::OnOpenSocket);
  curl_easy_setopt(E, CURLOPT_OPENSOCKETDATA, &R);
  // Verbose mode is switched on only when someone listens, which spares curl from producing texts
  // that nobody reads.
  if (OnLog) {
    curl_easy_setopt(E, CURLOPT_DEBUGFUNCTION, &THttpCallbacks::OnCurlDebug);
    curl_easy_setopt(E, CURLOPT_DEBUGDATA, &R);
    curl_easy_setopt(E, CURLOPT_VERBOSE, 1L);
  }
  if (R.Mode == TMode::Post) {
    // The explicit size lets PostData contain zero bytes. curl does not copy the data, so PostData
    // must not change until the request has ended.
    curl_easy_setopt(E, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(PostData.size()));
    curl_easy_setopt(E, CURLOPT_POSTFIELDS, PostData.data());
  }
}

// Runs one hop to its end, failure or abort and leaves the outcome in R. The easy handle is
// detached again afterwards, so Request can change its options and run it for the next hop.
void THTTPConnection::Perform(TRequest& R) {
  R.Result = CURLE_OK;
  // Otherwise the message of an earlier hop could be reported for this one.
  R.ErrorBuffer[0] = '\0';
  R.Connected = false;
  R.HeaderBytes = 0;
  curl_easy_setopt(R.Easy, CURLOPT_URL, R.Url.c_str());
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(R.Deadline - std::chrono::steady_clock::now());
  // At least 1, because curl reads 0 as no time limit. With 30 seconds in total and 12 used by
  // earlier hops, this hop gets 18000 ms.
  curl_easy_setopt(R.Easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(Left.count(), 1)));
  SetConnectionState(3, "Resolving hostname " + SplitUrl(R.Url).Host + ".");
  // An abort already asked for stops here, before the handle is attached, so nothing has to be
  // undone.
  if (FAborted) {
    R.Aborted = true;
    return;
  }
  curl_multi_add_handle(R.Multi, R.Easy);
  int Running = 1;
  while (true) {
    curl_multi_perform(R.Multi, &Running);
    if (Running == 0) break;
    if (FAborted) {
      // R.Result still says CURLE_OK here, as no result message has come; Request must therefore
      // test Aborted before Result.
      R.Aborted = true;
      break;
    }
    // Abort wakes this poll, so an abort ends the transfer without waiting for the network.
    curl_multi_poll(R.Multi, nullptr, 0, 1000, nullptr);
  }
  int Queued = 0;
  // The result has to be read before the handle is removed, since its message does not outlive the
  // removal.
  while (CURLMsg* Message = curl_multi_info_read(R.Multi, &Queued))
    if (Message->msg == CURLMSG_DONE) R.Result = Message->data.result;
  long OsErrno = 0;
  curl_easy_getinfo(R.Easy, CURLINFO_OS_ERRNO, &OsErrno);
  // Zero is not copied, so that the errno kept by OnOpenSocket is not wiped out.
  if (OsErrno != 0) R.OsErrno = OsErrno;
  curl_multi_remove_handle(R.Multi, R.Easy);
  // The counterpart of OnWorkBegin: it is also called when the transfer failed or was aborted
  // after the headers.
  if (R.WorkBegun) {
    if (OnWorkEnd) OnWorkEnd(*this);
    Log("End of download");
  }
}

void THTTPConnection::Request(const std::string& Url, TMode Mode) {
  const std::string Shown = HideUrlCredentials(Url);
  Log((Mode == TMode::Get ? "HTTP GET: " : Mode == TMode::Info ? "HTTP GetInfo: " : "HTTP POST: ") + Shown);
  // A post keeps the UrlInfo of the request before it; the other modes start from a blank one.
  if (Mode != TMode::Post) UrlInfo = TUrlInfo();
  FTruncated = false;
  FNotModified = false;
  FStatusCode = 0;
  FBytesTransferred = 0;
  {
    std::lock_guard<std::mutex> Guard(FReplyLock);
    FReplyText.clear();
    FReplyContentType.clear();
    FReplyContentLength = -1;
    FLastError.clear();
  }
  Content().clear();
  FConnectionState = 0;

  TRequest R;
  R.Owner = this;
  R.Mode = Mode;
  R.Url = Url;
  R.HttpOneZero = FHttpOneZero;
  R.Origin = UrlOrigin(Url);
  R.Limit = Mode == TMode::Info ? InfoLimit : DownloadLimit;
  R.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Timeouts.TotalSeconds);
  R.Easy = curl_easy_init();
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> Multi(curl_multi_init(), &curl_multi_cleanup);
  R.Multi = Multi.get();
  if (!R.Easy || !R.Multi) throw EUrlConnectionError("The HTTP library could not start a request");
  // Done once: the options stay on the handle for every hop, and only address, time limit,
  // credentials and possibly the method change later.
  Configure(R);
  {
    // From here on Abort can wake the poll in Perform.
    std::lock_guard<std::mutex> Guard(FMultiLock);
    FMulti = R.Multi;
  }
  // An Abort that arrives before or during the request ends it; the next request starts afresh.
  struct TForgetMulti {
    THTTPConnection& C;
    ~TForgetMulti() {
      // ForgetMulti is declared after Multi and so is destroyed before it: under the lock the
      // pointer is gone before the handle is freed, and Abort cannot wake a dead one. This also
      // holds when an exception leaves the function.
      std::lock_guard<std::mutex> Guard(C.FMultiLock);
      C.FMulti = nullptr;
      C.FAborted = false;
    }
  } ForgetMulti{*this};

  // Working copies, so a name and password given by OnAuthorization serve this request without
  // changing the connection's own fields.
  std::string AnswerUser = Username, AnswerPassword = Password;
  bool Answered = false;
  std::string Failure;
  int SocketError = 0;
  for (int Redirects = 0;;) {
    // Credentials only for the origin asked for: a redirect elsewhere goes without them.
    if (!AnswerUser.empty() && UrlOrigin(R.Url) == R.Origin) {
      // With Basic as the single method allowed, curl sends the credentials at once and does not
      // wait for a 401.
      curl_easy_setopt(R.Easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(R.Easy, CURLOPT_USERNAME, AnswerUser.c_str());
      curl_easy_setopt(R.Easy, CURLOPT_PASSWORD, AnswerPassword.c_str());
    } else {
      // The handle keeps its options from hop to hop, so credentials set for an earlier one have
      // to be taken off.
      curl_easy_setopt(R.Easy, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(R.Easy, CURLOPT_PASSWORD, nullptr);
    }
    // If this hop fails before any status line, the code reported is 0 and not the redirect code
    // of the hop before.
    R.StartResponse();
    Perform(R);
    if (R.CallbackError) std::rethrow_exception(R.CallbackError);
    if (R.Aborted) {
      Failure = FailureText(CURLE_ABORTED_BY_CALLBACK, 0, "", SocketError);
      break;
    }
    // curl reports a write error when Body takes less than it was given; with LimitReached set,
    // that is the wanted end.
    const bool Finished = R.Result == CURLE_OK || (R.Result == CURLE_WRITE_ERROR && R.LimitReached);
    // Before the body, the library runs out of memory only for a header line beyond its own
    // limit (and says no more than "Out of memory").
    if (R.HeadersTooLong || (R.Result == CURLE_OUT_OF_MEMORY && !R.WorkBegun)) {
      Failure = kHeadersTooLong;
      break;
    }
    if (!Finished) {
      Failure = FailureText(R.Result, R.OsErrno, R.ErrorBuffer, SocketError);
      break;
    }
    // Content cut at the limit is final: neither a redirect nor a 401 in that reply is acted on.
    if (R.LimitReached) break;
    const bool Redirect = (R.Code == 301 || R.Code == 302 || R.Code == 303 || R.Code == 307 || R.Code == 308) &&
                          !R.Location.empty();
    if (Redirect) {
      char* Next = nullptr;
      // curl gives the target as an absolute address, resolved against the current one. The string
      // belongs to the handle, so it is copied before the handle is used again.
      curl_easy_getinfo(R.Easy, CURLINFO_REDIRECT_URL, &Next);
      const std::string NewUrl = Next ? Next : "";
      const std::string Scheme = UrlScheme(NewUrl);
      if (NewUrl.empty() || (Scheme != "http" && Scheme != "https")) {
        Failure = "Redirect to an address that is not http or https: " + HideUrlCredentials(R.Location);
        break;
      }
      // Twenty redirects are followed; the twenty-first ends the request with a failure.
      if (++Redirects > kMaxRedirects) {
        Failure = Format("Maximum (%d) redirects followed", kMaxRedirects);
        break;
      }
      Log("REDIRECT TO " + HideUrlCredentials(NewUrl));
      if (OnRedirect) OnRedirect(NewUrl);
      R.Url = NewUrl;
      // The body of the redirecting reply must not end up in front of the final page.
      Content().clear();
      // A post answered with 301, 302 or 303 goes on as a get, and FinishReply then fills UrlInfo
      // for it; 307 and 308 send the same post again.
      if (R.Mode == TMode::Post && R.Code != 307 && R.Code != 308) {
        curl_easy_setopt(R.Easy, CURLOPT_HTTPGET, 1L);
        R.Mode = TMode::Get;
      }
      continue;
    }
    // The handler is asked once per request and only for the origin first asked for. If it
    // declines, or the new answer is refused as well, the 401 ends the loop and becomes the
    // failure.
    if (R.Code == 401 && BasicAuthentication && OnAuthorization && !Answered && UrlOrigin(R.Url) == R.Origin) {
      Answered = true;
      TAuthentication A;
      const size_t Realm = LowerCase(R.Authenticate).find("realm=");
      // The search runs on a lower-case copy but the cut on the original, which keeps the
      // spelling. In Basic realm="Files" the match is at 6 and the cut starts at 12, leaving the
      // quoted name to be trimmed.
      if (Realm != std::string::npos) A.Realm = TrimChars(R.Authenticate.substr(Realm + 6), "\"");
      A.Username = AnswerUser;
      A.Password = AnswerPassword;
      if (OnAuthorization(A) && !A.Username.empty()) {
        AnswerUser = A.Username;
        AnswerPassword = A.Password;
        Content().clear();
        continue;
      }
    }
    break;
  }

  // Comes before the failure test, so status code, reply text and UrlInfo are in place for whoever
  // catches the exception.
  FinishReply(R);
  FTruncated = R.LimitReached;
  // A 304 is a success only if the request carried one of the two conditions; otherwise the next
  // line makes it a failure like any other code outside 200 to 299.
  FNotModified = Failure.empty() && R.Code == 304 && (!IfModifiedSince.empty() || !IfNoneMatch.empty());
  if (Failure.empty() && !FNotModified && (R.Code < 200 || R.Code > 299)) Failure = R.StatusLine.empty() ? "No reply" : R.StatusLine;
  if (!Failure.empty()) {
    // Keeps the message on one line for the log and the exception.
    Failure = ReplaceAll(Failure, "\r\n", " ");
    {
      std::lock_guard<std::mutex> Guard(FReplyLock);
      FLastError = Failure;
    }
    Log("ERROR: " + Failure);
    // SocketError is 0 when the server did answer but with a failing status; the code then tells
    // the caller what happened.
    throw EUrlConnectionError(Failure, SocketError, static_cast<int>(R.Code));
  }
  if (R.LimitReached)
    Log(Format("Size limit of %zu bytes reached: the content is cut there", R.Limit));
  if (FNotModified) Log("Not modified since the last request");
  Log(Format("DONE. %zu bytes transferred.", Content().size()));
}

void THTTPConnection::FinishReply(TRequest& R) {
  // A code of 0 means no status line was read, and UrlInfo then stays blank and not Valid.
  if (R.Code > 0 && R.Mode != TMode::Post) {
    UrlInfo.ContentType = R.ContentType;
    UrlInfo.ContentLength =
        R.AnnouncedLength < 0 || R.AnnouncedLength > INT32_MAX ? -1 : static_cast<int32_t>(R.AnnouncedLength);
    UrlInfo.LastModified = R.LastModified.empty() ? 0 : HttpDateToLocal(R.LastModified);
    const TUrlParts P = SplitUrl(R.Url);
    // Built from the last hop, so after redirects it names the place that really answered; an
    // empty path is written as "/".
    UrlInfo.RealLocation = BuildUriText(P.Scheme, P.Host, P.Port, P.Path.empty() ? "/" : P.Path);
    UrlInfo.ETag = R.ETag;
    UrlInfo.Valid = true;
    // The title is looked for in the bytes received, which may stop at the limit.
    if (UrlInfo.ContentType.find("text/html") != std::string::npos)
      UrlInfo.Title = ExtractTitle(Content(), DeclaredCharset(R.ContentType, Content()));
  }
  {
    std::lock_guard<std::mutex> Guard(FReplyLock);
    FReplyContentType = R.ContentType;
    FReplyContentLength =
        R.AnnouncedLength < 0 || R.AnnouncedLength > INT32_MAX ? -1 : static_cast<int32_t>(R.AnnouncedLength);
    FReplyText = R.StatusLine;
  }
  FStatusCode = static_cast<int>(R.Code);
  SetConnectionState(1, "Disconnected.");
}

void THTTPConnection::Abort() {
  Log("ABORTING HTTP CONNECTION");
  // Held through the wake-up, so the request cannot drop and free the handle in between.
  std::lock_guard<std::mutex> Guard(FMultiLock);
  // Set before the wake-up, because the loop in Perform looks at it as soon as its poll returns.
  FAborted = true;
  if (FMulti) curl_multi_wakeup(static_cast<CURLM*>(FMulti));
  if (FAsync) FAsync->Terminate();
}

std::string THTTPConnection::StatusText() const {
  // The server's status line comes first, then the last error, and the base class answers when
  // there is neither.
  std::lock_guard<std::mutex> Guard(FReplyLock);
  if (!FReplyText.empty()) return FReplyText;
  if (!FLastError.empty()) return FLastError;
  return TURLConnection::StatusText();
}

std::string THTTPConnection::HeaderInfo() const {
  std::lock_guard<std::mutex> Guard(FReplyLock);
  return FHeaderInfo;
}

TContentKind THTTPConnection::ContentKind() const {
  std::string Type;
  {
    std::lock_guard<std::mutex> Guard(FReplyLock);
    Type = LowerCase(FReplyContentType);
  }
  // Tested in this order; a missing type or any other one counts as a page.
  if (Type.find("image/") != std::string::npos) return ck_Image;
  if (Type.find("/plain") != std::string::npos) return ck_PlainText;
  return ck_Page;
}

int32_t THTTPConnection::ContentLength() const {
  std::lock_guard<std::mutex> Guard(FReplyLock);
  return FReplyContentLength;
}

void THTTPConnection::GetAsync(const std::string& Url) {
  std::shared_ptr<THTTPAsync> Previous;
  {
    std::lock_guard<std::mutex> Guard(FMultiLock);
    // Only the handover happens under the lock. Cancel may wait for a thread whose completion
    // handler calls Abort, and Abort needs this same lock.
    Previous = std::move(FAsync);
    // An abort of the previous get must not colour the code that Complete reports for this one.
    FAborted = false;
  }
  if (Previous) Previous->Cancel();
  auto Async = std::make_shared<THTTPAsync>(*this);
  FConnectionState = 0;
  {
    std::lock_guard<std::mutex> Guard(FMultiLock);
    // Stored before the thread starts, so an Abort from here on reaches the new get.
    FAsync = Async;
  }
  Async->Start(Url);
}

}  // namespace twk
